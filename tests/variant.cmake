# Builds pointer-sizes another way, in a build directory of its own, and runs the behaviour
# suite against that build:
#
#   cmake -DNAME=target.aarch64.g++ -DSOURCE_DIR=... -DBUILD_DIR=... -DGENERATOR=Ninja
#         -DSUITE=... -DRESULT=... -DREQUIRE=OFF
#         [-DCOMPILER=g++|clang++] [-DTRIPLE=aarch64-linux-gnu] [-DFLAGS=...]
#         [-DRUN=qemu-aarch64-static] [-DLINK=static] [-DSANITIZE=ON] -P variant.cmake
#
# TRIPLE names a Debian cross toolchain; without it the build is for the host. RUN is the
# emulator command, "native", or "none: <why>"; LINK is "static" or "dynamic: <why>".
# SANITIZE builds the program and the suite with the sanitizers, and runs that suite.
# A compiler, library or emulator that is not installed skips the test, or fails it with
# REQUIRE. RESULT receives what the target table shows: status, width, byte order, link.

cmake_minimum_required(VERSION 3.25)

foreach(input NAME SOURCE_DIR BUILD_DIR GENERATOR SUITE RESULT)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "${input} is not set")
  endif()
endforeach()
if(NOT COMPILER)
  set(COMPILER g++)
endif()
file(REMOVE ${RESULT})
# Configured afresh each run, so that no check result outlives a change to the build.
file(REMOVE_RECURSE ${BUILD_DIR})
file(MAKE_DIRECTORY ${BUILD_DIR})

function(unavailable why)
  if(REQUIRE)
    message(FATAL_ERROR "${NAME}: ${why}, and every target is required here")
  endif()
  file(WRITE ${RESULT} "skipped: ${why}")
  message("pointer-sizes-skipped: ${why}")
endfunction()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${NAME}: '${command}' failed: ${status}")
  endif()
endfunction()

# --- The compiler, its flags, and what runs the result ------------------------------------

set(cache -DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
if(SANITIZE)
  list(APPEND cache -DPOINTER_SIZES_SANITIZE=ON -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
endif()
set(compile_words ${FLAGS})
if(COMPILER STREQUAL "g++")
  set(compiler_name g++)
  if(TRIPLE)
    set(compiler_name ${TRIPLE}-g++)
  endif()
  find_program(compiler ${compiler_name} NO_CACHE)
  if(NOT compiler)
    unavailable("${compiler_name} is not installed (package g++-${TRIPLE})")
    return()
  endif()
else()
  find_program(compiler clang++ NO_CACHE)
  if(NOT compiler)
    unavailable("clang++ is not installed (package clang)")
    return()
  endif()
  if(TRIPLE)
    # clang++ takes the C++ library and start files of the first GCC cross installation
    # it finds for the processor family, which for MIPS R6 is the pre-R6 one. A private
    # prefix holding only this triple's installation leaves it no other choice.
    file(GLOB installation LIST_DIRECTORIES true /usr/lib/gcc-cross/${TRIPLE}/*)
    if(NOT installation)
      unavailable("there is no GCC cross installation for ${TRIPLE} (package g++-${TRIPLE})")
      return()
    endif()
    list(GET installation -1 installation)
    get_filename_component(version ${installation} NAME)
    set(prefix ${BUILD_DIR}/gcc-cross-prefix)
    file(MAKE_DIRECTORY ${prefix}/lib/gcc-cross/${TRIPLE})
    file(CREATE_LINK ${installation} ${prefix}/lib/gcc-cross/${TRIPLE}/${version} SYMBOLIC)
    list(APPEND compile_words --target=${TRIPLE} --gcc-toolchain=${prefix})
  endif()
endif()
list(JOIN compile_words " " compile_flags)
list(APPEND cache -DCMAKE_CXX_COMPILER=${compiler} "-DCMAKE_CXX_FLAGS=${compile_flags}")
if(TRIPLE)
  string(REGEX MATCH "^[^-]+" processor "${TRIPLE}")
  list(APPEND cache -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=${processor})
endif()
if(LINK MATCHES "^dynamic")
  list(APPEND cache -DPOINTER_SIZES_STATIC=OFF)
endif()

# The compiler must link a C++ program with these flags at all: a missing C++ library
# (libc++ is optional) is a missing tool, not a fault of pointer-sizes.
file(WRITE ${BUILD_DIR}/probe.cpp "#include <iostream>\nint main() { std::cout << 1 << std::endl; }\n")
separate_arguments(probe_flags UNIX_COMMAND "${compile_flags}")
execute_process(COMMAND ${compiler} ${probe_flags} ${BUILD_DIR}/probe.cpp -o ${BUILD_DIR}/probe
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE probe_errors)
if(NOT status EQUAL 0)
  string(REGEX MATCH "[^\n]*(error|cannot find)[^\n]*" first_error "${probe_errors}")
  unavailable("${compiler} ${compile_flags} cannot link a C++ program: ${first_error}")
  return()
endif()

set(emulator_words)
if(RUN MATCHES "^none: (.*)")
  set(cannot_run "${CMAKE_MATCH_1}")
elseif(RUN AND NOT RUN STREQUAL "native")
  separate_arguments(run_words UNIX_COMMAND "${RUN}")
  list(POP_FRONT run_words emulator_name)
  find_program(emulator ${emulator_name} NO_CACHE)
  if(NOT emulator)
    unavailable("${emulator_name} is not installed (package qemu-user-static)")
    return()
  endif()
  # -L lets a dynamically linked build find the target's loader and libraries.
  set(emulator_words ${emulator} ${run_words} -L /usr/${TRIPLE})
endif()

# --- Build, then run the suite ----------------------------------------------------------

run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -G ${GENERATOR} ${cache})
if(SANITIZE)
  run(${CMAKE_COMMAND} --build ${BUILD_DIR})
  set(SUITE ${BUILD_DIR}/tests/pointer-sizes-tests)
else()
  run(${CMAKE_COMMAND} --build ${BUILD_DIR} --target pointer-sizes)
endif()

# The width the suite expects is the one this compiler gives a pointer, never a table's.
execute_process(COMMAND ${compiler} ${probe_flags} -dM -E -x c++ /dev/null
                OUTPUT_VARIABLE macros RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT macros MATCHES "#define __SIZEOF_POINTER__ ([0-9]+)")
  message(FATAL_ERROR "${NAME}: the compiler does not tell its pointer width")
endif()
set(width ${CMAKE_MATCH_1})
if(macros MATCHES "#define __BYTE_ORDER__ __ORDER_BIG_ENDIAN__")
  set(byte_order big)
else()
  set(byte_order little)
endif()
load_cache(${BUILD_DIR} READ_WITH_PREFIX built_ POINTER_SIZES_LINK)
set(facts "${width}|${byte_order}|${built_POINTER_SIZES_LINK}")

if(DEFINED cannot_run)
  file(WRITE ${RESULT} "built, not run: ${cannot_run}|${facts}")
  message("pointer-sizes-skipped: built; cannot run here: ${cannot_run}")
  return()
endif()
list(JOIN emulator_words " " emulator_option)
run(${SUITE} --program=${BUILD_DIR}/pointer-sizes --width=${width} --emulator=${emulator_option})
file(WRITE ${RESULT} "passed|${facts}")
