# Runs the behaviour suite with every start of the program under valgrind memcheck, and
# shows valgrind's findings when it fails:
#
#   cmake -DVALGRIND=valgrind.bin -DLOGS=DIR -DPROBE=... -DSUITE=... -DBUILD=DIR -DPROGRAM=...
#         -P memcheck.cmake -- <the suite's options>
#
# First the same words run the harness's probe with a leak of its own, which must end with
# valgrind's status; last, every start of the program must have left valgrind's log. So a
# valgrind that runs the program and checks nothing fails here.
#
# Each run logs to DIR/<pid>.log, and a failing case names the pid of its run. A finding,
# a leak of any kind included, makes valgrind exit 99, which no case expects. No vgdb: its
# files would fall under the file size limits that some cases set. Valgrind opens its log
# on the lowest free descriptor, so a case that starts the program with stdout or stderr
# closed would test valgrind's descriptors, not the program's; and a file size limit holds
# for valgrind's own log too. The suite, told so (--under-valgrind), skips those cases,
# which the plain run covers.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/arguments.cmake)
arguments_after_dashes(OPTIONS)

file(REMOVE_RECURSE ${LOGS})
file(MAKE_DIRECTORY ${LOGS})
set(valgrind ${VALGRIND} --quiet --vgdb=no --error-exitcode=99 --leak-check=full --show-leak-kinds=all
             --errors-for-leak-kinds=all --log-file=${LOGS}/%p.log)

execute_process(COMMAND ${valgrind} ${PROBE} --probe-leak RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(NOT status STREQUAL "99")
  message(FATAL_ERROR "valgrind did not find the probe's leak: status ${status}, not 99")
endif()
file(REMOVE_RECURSE ${LOGS})
file(MAKE_DIRECTORY ${LOGS})

list(TRANSFORM valgrind PREPEND --emulator=)
execute_process(COMMAND ${SUITE} --build=${BUILD} --program=${PROGRAM} ${valgrind} ${OPTIONS} --time-limit=120
                        --under-valgrind --record-starts=${LOGS}/starts RESULT_VARIABLE status)
set(pids)
if(EXISTS ${LOGS}/starts)
  file(STRINGS ${LOGS}/starts pids ENCODING UTF-8)
endif()
list(LENGTH pids starts)
set(unlogged)
foreach(pid IN LISTS pids)
  if(NOT EXISTS ${LOGS}/${pid}.log)
    list(APPEND unlogged ${pid})
  endif()
endforeach()
if(starts EQUAL 0 OR unlogged)
  message(FATAL_ERROR "of ${starts} starts of the program, these left no valgrind log: ${unlogged}")
endif()
if(status EQUAL 0)
  return()
endif()
file(GLOB logs ${LOGS}/*.log)
foreach(log IN LISTS logs)
  file(READ ${log} findings)
  if(findings)
    get_filename_component(pid ${log} NAME_WE)
    message("--- valgrind, pid ${pid}:\n${findings}")
  endif()
endforeach()
message(FATAL_ERROR "the suite failed under memcheck; valgrind's findings, if any, are above by pid")
