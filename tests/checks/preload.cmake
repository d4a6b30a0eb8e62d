# Runs the behaviour suite against the dynamically linked program with a library preloaded,
# once the library has shown on the harness's probe that it acts:
#
#   cmake -DLIBRARY=<lib.so> -DPROOF=<probe argument> -DPROOF_STATUS=<status> -DPROOF_ERR_MATCHES=<regex>
#         -DREADELF=readelf -DPROBE=... -DSUITE=... -DBUILD=DIR -DPROGRAM=...
#         -P preload.cmake -- <the suite's options>
#
# The probe, started with PROOF through the same words as the program, must end with
# PROOF_STATUS and a stderr that PROOF_ERR_MATCHES. Nothing is preloaded into a statically linked
# program, so one is refused. LD_PRELOAD splits at blanks, so it names the library alone, and
# its directory, which may hold a blank, is searched.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/arguments.cmake)
arguments_after_dashes(OPTIONS)

execute_process(COMMAND ${READELF} --program-headers ${PROGRAM} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT headers MATCHES "INTERP")
  message(FATAL_ERROR "${PROGRAM} is not dynamically linked: nothing would be preloaded into it")
endif()

get_filename_component(directory ${LIBRARY} DIRECTORY)
get_filename_component(name ${LIBRARY} NAME)
set(words /usr/bin/env LD_LIBRARY_PATH=${directory} LD_PRELOAD=${name})

execute_process(COMMAND ${words} ${PROBE} ${PROOF} RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_QUIET)
if(NOT status STREQUAL "${PROOF_STATUS}" OR NOT err MATCHES "${PROOF_ERR_MATCHES}")
  message(FATAL_ERROR "${name} did not act on the probe: status ${status} (${PROOF_STATUS} expected), "
                      "stderr \"${err}\" (to match \"${PROOF_ERR_MATCHES}\")")
endif()

list(TRANSFORM words PREPEND --emulator=)
execute_process(COMMAND ${SUITE} --build=${BUILD} --program=${PROGRAM} ${words} ${OPTIONS} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the suite failed with ${name} preloaded")
endif()
