# Shows that a runner gives the program it runs every argument, byte for byte, and the
# environment it should: a variable of the user's and, unless it keeps node's own settings
# from the program (NODE_SETTINGS_WITHHELD), NODE_OPTIONS too.
#
#   cmake -DRUNNER=<runners/...> -DPROGRAM=<shows-start built for its platform>
#         [-DNODE_SETTINGS_WITHHELD=ON] [-DREFUSALS=ON -DWORK=<a directory of its own>]
#         [-DSHARED_PAGE_TAKER=<wine_shared_page.c's library>] [-DSTART_TWICE=ON] [-DFROM_TMP=ON]
#         -P runner.cmake
#
# With START_TWICE, `RUNNER --start` is called twice, and must succeed quietly both times: the
# second finds the server that the first keeps running, as after a run that never stopped it.
#
# With SHARED_PAGE_TAKER, the same start is made with that library preloaded into every
# process of the run, taking the page where wine keeps its shared data, as the heap can:
# the program must still start, as asked.
#
# With FROM_TMP, the same start is made with the program and the working directory in a
# directory of this run's in /tmp, which a runner's machine may have its own of.
#
# With REFUSALS, it also shows that the runner refuses what it cannot run (a directory, a
# program of another processor, a kernel package that does not exist) with status 125, one
# line on stderr and nothing on stdout, so that its failure cannot pass for the program's;
# and that a standard output it cannot write (/dev/full) ends it the same way, never 0.

cmake_minimum_required(VERSION 3.25)

# An empty argument goes on the command line by itself: a list would drop it.
set(arguments "two words" "a\"quote" "back\\slash" "*" "-" "--option=1" "$HOME" "last")
set(shown "one value, with = and blanks")
set(expected "arg \n")
foreach(argument IN LISTS arguments)
  string(HEX "${argument}" hex)
  string(APPEND expected "arg ${hex}\n")
endforeach()
set(node_options --no-deprecation)
string(HEX "${shown}" hex)
string(APPEND expected "POINTER_SIZES_SHOWN ${hex}\n")
string(HEX "${node_options}" hex)
if(NODE_SETTINGS_WITHHELD)
  set(hex unset)
endif()
string(APPEND expected "NODE_OPTIONS ${hex}\n")

# Starts the program through the runner, with <ARGN> added to its environment (in directory
# start_in, where set), and sets start_fault unless it tells what it was given. <when> says
# under what the start was made.
function(expect_start_as_asked when)
  set(where)
  if(start_in)
    set(where WORKING_DIRECTORY ${start_in})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "POINTER_SIZES_SHOWN=${shown}" NODE_OPTIONS=${node_options} ${ARGN}
                          ${RUNNER} ${PROGRAM} "" ${arguments}
                  ${where} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  # A Windows program writes text with CR LF.
  string(REPLACE "\r\n" "\n" out "${out}")
  set(start_fault "" PARENT_SCOPE)
  if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
    set(start_fault "${RUNNER} did not start ${PROGRAM} as asked${when}: status ${status}, stderr \"${err}\"; "
                    "it told\n${out}where it should have told\n${expected}" PARENT_SCOPE)
  endif()
endfunction()
expect_start_as_asked("")
if(start_fault)
  message(FATAL_ERROR "${start_fault}")
endif()
message("${RUNNER} gave the program every argument and the environment it should")

if(START_TWICE)
  foreach(time first second)
    execute_process(COMMAND ${RUNNER} --start INPUT_FILE /dev/null OUTPUT_VARIABLE out ERROR_VARIABLE err
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
      message(FATAL_ERROR "${RUNNER} --start failed the ${time} time: status ${status}, stdout \"${out}\", "
                          "stderr \"${err}\"")
    endif()
  endforeach()
  message("${RUNNER} --start found the server it had started")
endif()

if(SHARED_PAGE_TAKER)
  # LD_PRELOAD splits at blanks, so it names the library alone, and its directory is searched.
  get_filename_component(directory ${SHARED_PAGE_TAKER} DIRECTORY)
  get_filename_component(name ${SHARED_PAGE_TAKER} NAME)
  # A user's WINELOADERNOEXEC would start wine without the preloader that keeps the page.
  set(preload LD_LIBRARY_PATH=${directory} LD_PRELOAD=${name} WINELOADERNOEXEC=1)
  # First, that it takes the page in a process where nothing else holds it.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${preload} cat /proc/self/maps OUTPUT_VARIABLE maps
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT maps MATCHES "(^|\n)7ffe0000-7ffe1000 ")
    message(FATAL_ERROR "${name} did not take the page at 0x7ffe0000 of a process: status ${status}, map\n${maps}")
  endif()
  expect_start_as_asked(" with the page of wine's shared data taken before wine started" ${preload})
  if(start_fault)
    message(FATAL_ERROR "${start_fault}")
  endif()
  message("${RUNNER} started the program though the page of wine's shared data was taken before wine started")
endif()

if(FROM_TMP)
  execute_process(COMMAND mktemp -d /tmp/pointer-sizes-runner.XXXXXX OUTPUT_VARIABLE tmp
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  get_filename_component(name ${PROGRAM} NAME)
  file(COPY_FILE ${PROGRAM} ${tmp}/${name})
  set(given ${PROGRAM})
  set(PROGRAM ./${name})
  set(start_in ${tmp})
  expect_start_as_asked(" from ${tmp}, in /tmp")
  file(REMOVE_RECURSE ${tmp})
  if(start_fault)
    message(FATAL_ERROR "${start_fault}")
  endif()
  set(PROGRAM ${given})
  unset(start_in)
  message("${RUNNER} ran a program in /tmp, from a working directory there")
endif()

if(NOT REFUSALS)
  return()
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
# The first bytes of a Linux program for 64-bit Arm, which is all the runner reads of it.
execute_process(COMMAND printf "\\177ELF\\002\\001\\001\\000\\000\\000\\000\\000\\000\\000\\000\\000\\002\\000\\267\\000"
                OUTPUT_FILE ${WORK}/arm64-program)
# name | environment | program
set(cases "directory||${WORK}" "other_processor||${WORK}/arm64-program"
          "missing_kernel|POINTER_SIZES_VM_KERNEL=linux-image-none-such|${PROGRAM}")
set(faults)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 setting)
  list(GET parts 2 program)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${setting} XDG_CACHE_HOME=${WORK}/cache ${RUNNER} ${program}
                  INPUT_FILE /dev/null OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 125 OR NOT out STREQUAL "" OR NOT err MATCHES "^[^\n]+\n$")
    list(APPEND faults "${name}: status ${status}, stdout \"${out}\", stderr \"${err}\"")
  endif()
endforeach()
execute_process(COMMAND ${RUNNER} ${PROGRAM} INPUT_FILE /dev/null OUTPUT_FILE /dev/full ERROR_VARIABLE err
                RESULT_VARIABLE status)
if(NOT status EQUAL 125 OR NOT err MATCHES "^[^\n]+\n$")
  list(APPEND faults "standard output on /dev/full: status ${status}, stderr \"${err}\"")
endif()
file(REMOVE_RECURSE ${WORK})
if(faults)
  list(JOIN faults "\n  " faults)
  message(FATAL_ERROR "${RUNNER} did not refuse as it should:\n  ${faults}")
endif()
message("${RUNNER} refused a directory, a program of another processor, a missing kernel and a full "
        "standard output with 125 and one line")
