# Builds pointer-sizes with a Debian cross toolchain and runs the behaviour suite against it.
#
#   cmake -DTRIPLE=aarch64-linux-gnu -DEMULATOR=qemu-aarch64-static -DSOURCE_DIR=...
#         -DBUILD_DIR=... -DSUITE=... -P target.cmake
#
# EMULATOR is empty for a target the host runs natively. A missing compiler or emulator
# prints the skip marker that CTest is told to look for, so the target shows as skipped.

foreach(input TRIPLE GENERATOR SOURCE_DIR BUILD_DIR SUITE)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "${input} is not set")
  endif()
endforeach()

find_program(compiler ${TRIPLE}-g++ NO_CACHE)
if(NOT compiler)
  message("pointer-sizes-target-skipped: ${TRIPLE}-g++ is not installed (package g++-${TRIPLE})")
  return()
endif()
set(emulator_words)
if(EMULATOR)
  find_program(emulator ${EMULATOR} NO_CACHE)
  if(NOT emulator)
    message("pointer-sizes-target-skipped: ${EMULATOR} is not installed (package qemu-user-static)")
    return()
  endif()
  # -L lets a dynamically linked build find the target's loader and libraries.
  set(emulator_words "${emulator} -L /usr/${TRIPLE}")
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TRIPLE}: '${ARGN}' failed: ${status}")
  endif()
endfunction()

string(REGEX MATCH "^[^-]+" processor "${TRIPLE}")
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -G ${GENERATOR}
    -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=${processor}
    -DCMAKE_CXX_COMPILER=${compiler} -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DBUILD_TESTING=OFF)
run(${CMAKE_COMMAND} --build ${BUILD_DIR} --target pointer-sizes)

# The width the suite expects is the one this compiler gives a pointer, never a table's.
execute_process(COMMAND ${compiler} -dM -E -x c++ /dev/null
                OUTPUT_VARIABLE macros RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT macros MATCHES "#define __SIZEOF_POINTER__ ([0-9]+)")
  message(FATAL_ERROR "${TRIPLE}: the compiler does not tell its pointer width")
endif()
set(width ${CMAKE_MATCH_1})

load_cache(${BUILD_DIR} READ_WITH_PREFIX built_ POINTER_SIZES_LINKS_STATIC_PIE POINTER_SIZES_LINKS_STATIC)
if(built_POINTER_SIZES_LINKS_STATIC_PIE)
  set(link static-pie)
elseif(built_POINTER_SIZES_LINKS_STATIC)
  set(link static)
else()
  set(link dynamic)
endif()
separate_arguments(emulator_list UNIX_COMMAND "${emulator_words}")
execute_process(COMMAND ${emulator_list} ${BUILD_DIR}/pointer-sizes OUTPUT_VARIABLE report)
string(REGEX MATCH "^[^\n]*" first_line "${report}")
message("| ${TRIPLE} | ${width} | ${link} | `${first_line}` |")

run(${SUITE} --program=${BUILD_DIR}/pointer-sizes --width=${width} --emulator=${emulator_words})
