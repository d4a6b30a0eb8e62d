# Prints the matrix as JSON (pointer_sizes_facts in matrix.cmake), for the scripts that read
# it where no test tree is at hand:
#
#   cmake -P cmake/facts.cmake
#
# It is CMake because the matrix is CMake's own data: this only hands it on.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/matrix.cmake)
pointer_sizes_facts(facts)
# message() would write to standard error.
execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "${facts}")
