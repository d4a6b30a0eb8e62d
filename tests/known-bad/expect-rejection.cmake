# Runs a check of a known-bad program and passes only when the check fails in every case named,
# each of which the suite must still hold:
#
#   cmake -DJSON=<the suite's result> -DBUILD=<the program's build> -DCASES=<Suite.Case/row>[,...]
#         -P expect-rejection.cmake -- <check command>

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../checks/arguments.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/matrix.cmake)
arguments_after_dashes(command)

file(REMOVE ${JSON})
execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REPLACE "," ";" cases "${CASES}")
# The check runs only the cases named: one that is gone, or renamed, would run nothing.
if(EXISTS ${JSON})
  pointer_sizes_read_result(${JSON} ${BUILD} result)
  foreach(case IN LISTS cases)
    if(NOT case IN_LIST result_all_cases)
      message(FATAL_ERROR "the suite has no case ${case}, which this row names")
    endif()
  endforeach()
endif()
if(status EQUAL 0)
  message(FATAL_ERROR "the check passed a program with this fault")
endif()
if(NOT EXISTS ${JSON})
  message(FATAL_ERROR "the check failed (${status}) before the suite ran any case:\n${out}")
endif()

set(failed ${result_failed_cases})
foreach(case IN LISTS cases)
  if(NOT case IN_LIST failed)
    list(JOIN failed "\n  " failed)
    message(FATAL_ERROR "the check rejected the program, but not in ${case}; it failed in:\n  ${failed}")
  endif()
endforeach()
message("rejected, as it must be, in ${CASES}")
