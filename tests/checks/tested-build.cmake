# Runs the suite against a build and fails unless the suite passed and its result says it
# tested that very build: its program, width, byte order and platform.
#
#   cmake -DBUILD=DIR -DJSON=<the result the suite writes> -P tested-build.cmake -- <suite command>

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/arguments.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/targets.cmake)
arguments_after_dashes(command)

file(REMOVE ${JSON})
execute_process(COMMAND ${command} RESULT_VARIABLE status)
if(NOT EXISTS ${JSON})
  message(FATAL_ERROR "the suite wrote no result (status ${status})")
endif()
pointer_sizes_read_result(${JSON} ${BUILD} tested)
if(tested_other_build)
  message(FATAL_ERROR "the suite tested another build than ${BUILD}: ${tested_other_build}")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${tested_failed} of ${tested_cases} cases failed")
endif()
message("${tested_cases} cases of ${BUILD}: ${tested_skipped} skipped, the rest passed")
