# Runs a check of a known-bad program and passes only when the check fails in every case named:
#
#   cmake -DJSON=<the suite's result> -DBUILD=<the program's build> -DCASES=<Suite.Case/row>[,...]
#         -P expect-rejection.cmake -- <check command>

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../checks/arguments.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/matrix.cmake)
arguments_after_dashes(command)

file(REMOVE ${JSON})
execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(status EQUAL 0)
  message(FATAL_ERROR "the check passed a program with this fault")
endif()
if(NOT EXISTS ${JSON})
  message(FATAL_ERROR "the check failed (${status}) before the suite ran any case:\n${out}")
endif()

pointer_sizes_read_result(${JSON} ${BUILD} result)
set(failed ${result_failed_cases})
string(REPLACE "," ";" cases "${CASES}")
foreach(case IN LISTS cases)
  if(NOT case IN_LIST failed)
    list(JOIN failed "\n  " failed)
    message(FATAL_ERROR "the check rejected the program, but not in ${case}; it failed in:\n  ${failed}")
  endif()
endforeach()
message("rejected, as it must be, in ${CASES}")
