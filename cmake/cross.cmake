# A toolchain file that builds pointer-sizes for any target of cmake/targets.cmake by name:
#
#   cmake -S . -B build/aarch64 --toolchain cmake/cross.cmake -DPOINTER_SIZES_TARGET=aarch64
#   cmake -S . -B build/aarch64-clang --toolchain cmake/cross.cmake -DPOINTER_SIZES_TARGET=aarch64 \
#         -DCMAKE_CXX_COMPILER=clang++
#
# It picks the target's g++ (or clang++ with the target's triple, when asked for clang++),
# the ABI flags and where to look for the target's files, and sets
# CMAKE_CROSSCOMPILING_EMULATOR to what runs the result here. A compiler that cannot build
# the target stops configuring, with the reason.

include(${CMAKE_CURRENT_LIST_DIR}/matrix.cmake)
# Platform/ holds what CMake itself does not know of a system (WASI).
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})

if(NOT POINTER_SIZES_TARGET)
  list(JOIN POINTER_SIZES_TARGETS ", " known)
  message(FATAL_ERROR "Name the target with -DPOINTER_SIZES_TARGET=<name>; the targets are: ${known}")
endif()
# try_compile projects read this file again and need to know the target too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES POINTER_SIZES_TARGET)

pointer_sizes_toolchain(${POINTER_SIZES_TARGET} "${CMAKE_CXX_COMPILER}")
if(target_error)
  message(FATAL_ERROR "${target_error}")
endif()
set(compiler ${target_compiler_kind})

set(triple ${pointer_sizes_${POINTER_SIZES_TARGET}_TRIPLE})
set(CMAKE_SYSTEM_NAME ${pointer_sizes_${POINTER_SIZES_TARGET}_SYSTEM})
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR ${triple})
if(compiler STREQUAL "gcc" OR NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER ${target_compiler})
endif()
list(JOIN pointer_sizes_${POINTER_SIZES_TARGET}_FLAGS " " CMAKE_CXX_FLAGS_INIT)

if(compiler STREQUAL "clang")
  set(CMAKE_CXX_COMPILER_TARGET ${triple})
  # clang++ takes the C++ library and start files of the first GCC cross installation it
  # finds for the processor family, which for MIPS R6 is the pre-R6 one. A prefix holding
  # only this triple's installation leaves it no other choice.
  file(GLOB installations LIST_DIRECTORIES true /usr/lib/gcc-cross/${triple}/*)
  if(installations)
    list(GET installations -1 installation)
    get_filename_component(version ${installation} NAME)
    set(prefix ${CMAKE_BINARY_DIR}/gcc-cross-prefix)
    if(NOT EXISTS ${prefix}/lib/gcc-cross/${triple}/${version})
      file(MAKE_DIRECTORY ${prefix}/lib/gcc-cross/${triple})
      file(CREATE_LINK ${installation} ${prefix}/lib/gcc-cross/${triple}/${version} SYMBOLIC)
    endif()
    # clang names the headers it finds there by a path through the prefix's own <triple>,
    # which the kernel reads through the link above but the build's record of dependencies
    # takes as it is: without this, that record names headers that are not there, and every
    # build of the tree compiles and links the program again, under whatever reads it.
    if(NOT EXISTS ${prefix}/${triple})
      file(CREATE_LINK /usr/${triple} ${prefix}/${triple} SYMBOLIC)
    endif()
    set(CMAKE_CXX_COMPILER_EXTERNAL_TOOLCHAIN ${prefix})
  endif()
endif()

# Debian installs each cross toolchain's libraries and headers below /usr/<triple>.
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(pointer_sizes_${POINTER_SIZES_TARGET}_DYNAMIC)
  set(POINTER_SIZES_STATIC OFF CACHE BOOL "${pointer_sizes_${POINTER_SIZES_TARGET}_DYNAMIC}" FORCE)
endif()

pointer_sizes_static_link_flags(${triple} ${CMAKE_BINARY_DIR} link_flags)
if(link_flags)
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " \"${link_flags}\"")
endif()

# The build says once why nothing here runs it (CMakeLists.txt); this file is read again
# by every check CMake compiles.
if(target_emulator AND NOT target_missing AND NOT target_cannot_run)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${target_emulator}" CACHE STRING "What runs this build's programs here")
endif()
