# Runs the behaviour suite with every start of the program under valgrind memcheck, and
# shows valgrind's findings when it fails:
#
#   cmake -DVALGRIND=valgrind.bin -DLOGS=DIR -DSUITE=... -DBUILD=DIR -DPROGRAM=... -DOPTIONS=... -P memcheck.cmake
#
# Each run logs to DIR/<pid>.log, and a failing case names the pid of its run. A finding,
# a leak of any kind included, makes valgrind exit 99, which no case expects. No vgdb: its
# files would fall under the file size limits that some cases set. Valgrind opens its log
# on the lowest free descriptor, so a case that starts the program with stdout or stderr
# closed would test valgrind's descriptors, not the program's; and a file size limit holds
# for valgrind's own log too. The suite, told so (--under-valgrind), skips those cases,
# which the plain run covers.

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${LOGS})
file(MAKE_DIRECTORY ${LOGS})
set(valgrind ${VALGRIND} --quiet --vgdb=no --error-exitcode=99 --leak-check=full --show-leak-kinds=all
             --errors-for-leak-kinds=all --log-file=${LOGS}/%p.log)
list(TRANSFORM valgrind PREPEND --emulator=)
execute_process(COMMAND ${SUITE} --build=${BUILD} --program=${PROGRAM} ${valgrind} ${OPTIONS} --time-limit=120
                        --under-valgrind RESULT_VARIABLE status)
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
