# Shows that a runner gives the program it runs every argument, byte for byte, and the
# environment it should: a variable of the user's and, unless it keeps node's own settings
# from the program (NODE_SETTINGS_WITHHELD), NODE_OPTIONS too.
#
#   cmake -DRUNNER=<runners/...> -DPROGRAM=<shows-start built for its platform>
#         [-DNODE_SETTINGS_WITHHELD=ON] -P runner.cmake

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

execute_process(COMMAND ${CMAKE_COMMAND} -E env "POINTER_SIZES_SHOWN=${shown}" NODE_OPTIONS=${node_options}
                        ${RUNNER} ${PROGRAM} "" ${arguments}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
# A Windows program writes text with CR LF.
string(REPLACE "\r\n" "\n" out "${out}")
if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
  message(FATAL_ERROR "${RUNNER} did not start ${PROGRAM} as asked: status ${status}, stderr \"${err}\"; "
                      "it told\n${out}where it should have told\n${expected}")
endif()
message("${RUNNER} gave the program every argument and the environment it should")
