# The matrix: every target pointer-sizes is built for, one call each, and every other way the
# host's own build is made. cmake/cross.cmake builds any target by name; the tests, the target
# table and ./check's package list all read their rows from here (pointer_sizes_rows).
#
#   pointer_sizes_target(<name>
#     WIDTH <bytes>          the pointer width its ABI has: what its release must print
#     TRIPLE <triple>        the toolchain's triple: its g++ is <triple>-g++, clang's --target
#     [SYSTEM <name>]        CMAKE_SYSTEM_NAME: Linux (the default), Windows or WASI
#     [FLAGS <flag>...]      compiler flags that pick the ABI
#     [RUN <word>...]        the emulator that runs it off its own processor
#     [RUN_NEEDS <program>]  what must be installed for RUN to work, when not its first word
#     [NATIVE_ON <cpu>...]   host processors that run it natively besides its own
#     [CANNOT_RUN <why>]     nothing here runs it: it is only built
#     [DYNAMIC <why>]        link it dynamically, for this reason
#     [NO_GCC <why>]         g++ cannot build it
#     [NO_CLANG <why>]       clang++ cannot build it
#     ABI <text>             what sets the ABI apart, for the table
#     [DEB_ARCH <arch>]      the Debian architecture its package is for (Linux targets)
#     PACKAGES <package>...) the Debian packages that bring the toolchain and its runner
#
# A target runs natively on a host of its own processor.

function(pointer_sizes_target name)
  cmake_parse_arguments(PARSE_ARGV 1 row "" "WIDTH;TRIPLE;SYSTEM;RUN_NEEDS;CANNOT_RUN;DYNAMIC;NO_GCC;NO_CLANG;ABI;DEB_ARCH"
                        "FLAGS;RUN;NATIVE_ON;PACKAGES")
  if(NOT row_SYSTEM)
    set(row_SYSTEM Linux)
  endif()
  set(POINTER_SIZES_TARGETS ${POINTER_SIZES_TARGETS} ${name} PARENT_SCOPE)
  foreach(field WIDTH TRIPLE SYSTEM FLAGS RUN RUN_NEEDS NATIVE_ON CANNOT_RUN DYNAMIC NO_GCC NO_CLANG ABI DEB_ARCH PACKAGES)
    set(pointer_sizes_${name}_${field} "${row_${field}}" PARENT_SCOPE)
  endforeach()
endfunction()

set(POINTER_SIZES_TARGETS)
set(runners ${CMAKE_CURRENT_LIST_DIR}/../runners)
cmake_path(NORMAL_PATH runners)
set(no_llvm_backend "LLVM has no backend for it")
pointer_sizes_target(x86_64 WIDTH 8 DEB_ARCH amd64 TRIPLE x86_64-linux-gnu RUN qemu-x86_64-static ABI "x86-64 System V"
                     PACKAGES g++ qemu-user-static)
pointer_sizes_target(i686 WIDTH 4 DEB_ARCH i386 TRIPLE i686-linux-gnu RUN qemu-i386-static NATIVE_ON x86_64 ABI "i386 System V"
                     PACKAGES g++-i686-linux-gnu)
pointer_sizes_target(aarch64 WIDTH 8 DEB_ARCH arm64 TRIPLE aarch64-linux-gnu RUN qemu-aarch64-static ABI "LP64"
                     PACKAGES g++-aarch64-linux-gnu qemu-user-static)
pointer_sizes_target(armhf WIDTH 4 DEB_ARCH armhf TRIPLE arm-linux-gnueabihf RUN qemu-arm-static ABI "EABI, hard float"
                     PACKAGES g++-arm-linux-gnueabihf qemu-user-static)
pointer_sizes_target(armel WIDTH 4 DEB_ARCH armel TRIPLE arm-linux-gnueabi RUN qemu-arm-static ABI "EABI, soft float"
                     PACKAGES g++-arm-linux-gnueabi qemu-user-static)
pointer_sizes_target(riscv64 WIDTH 8 DEB_ARCH riscv64 TRIPLE riscv64-linux-gnu RUN qemu-riscv64-static ABI "LP64D"
                     PACKAGES g++-riscv64-linux-gnu qemu-user-static)
pointer_sizes_target(ppc64le WIDTH 8 DEB_ARCH ppc64el TRIPLE powerpc64le-linux-gnu RUN qemu-ppc64le-static ABI "ELFv2"
                     PACKAGES g++-powerpc64le-linux-gnu qemu-user-static)
pointer_sizes_target(ppc64 WIDTH 8 DEB_ARCH ppc64 TRIPLE powerpc64-linux-gnu RUN qemu-ppc64-static ABI "ELFv1"
                     PACKAGES g++-powerpc64-linux-gnu qemu-user-static)
# clang's default PLT for 32-bit PowerPC is writable and executable at once.
pointer_sizes_target(ppc WIDTH 4 DEB_ARCH powerpc TRIPLE powerpc-linux-gnu FLAGS -msecure-plt RUN qemu-ppc-static ABI "32-bit System V"
                     PACKAGES g++-powerpc-linux-gnu qemu-user-static)
pointer_sizes_target(s390x WIDTH 8 DEB_ARCH s390x TRIPLE s390x-linux-gnu RUN qemu-s390x-static ABI "z/Architecture"
                     PACKAGES g++-s390x-linux-gnu qemu-user-static)
pointer_sizes_target(mips WIDTH 4 DEB_ARCH mips TRIPLE mips-linux-gnu RUN qemu-mips-static ABI "o32"
                     PACKAGES g++-mips-linux-gnu qemu-user-static)
pointer_sizes_target(mipsel WIDTH 4 DEB_ARCH mipsel TRIPLE mipsel-linux-gnu RUN qemu-mipsel-static ABI "o32"
                     PACKAGES g++-mipsel-linux-gnu qemu-user-static)
pointer_sizes_target(mips64 WIDTH 8 DEB_ARCH mips64 TRIPLE mips64-linux-gnuabi64 RUN qemu-mips64-static ABI "n64"
                     PACKAGES g++-mips64-linux-gnuabi64 qemu-user-static)
pointer_sizes_target(mips64el WIDTH 8 DEB_ARCH mips64el TRIPLE mips64el-linux-gnuabi64 RUN qemu-mips64el-static ABI "n64"
                     PACKAGES g++-mips64el-linux-gnuabi64 qemu-user-static)
pointer_sizes_target(mipsn32el WIDTH 4 DEB_ARCH mipsn32el TRIPLE mips64el-linux-gnuabi64 FLAGS -mabi=n32 RUN qemu-mipsn32el-static
                     ABI "n32: 4-byte pointers on a 64-bit CPU"
                     PACKAGES g++-mips64el-linux-gnuabi64 g++-multilib-mips64el-linux-gnuabi64 qemu-user-static)
pointer_sizes_target(mipsr6el WIDTH 4 DEB_ARCH mipsr6el TRIPLE mipsisa32r6el-linux-gnu RUN qemu-mipsel-static -cpu mips32r6-generic
                     ABI "o32, MIPS R6" PACKAGES g++-mipsisa32r6el-linux-gnu qemu-user-static)
pointer_sizes_target(mips64r6el WIDTH 8 DEB_ARCH mips64r6el TRIPLE mipsisa64r6el-linux-gnuabi64 RUN qemu-mips64el-static -cpu I6400
                     ABI "n64, MIPS R6" PACKAGES g++-mipsisa64r6el-linux-gnuabi64 qemu-user-static)
pointer_sizes_target(sparc64 WIDTH 8 DEB_ARCH sparc64 TRIPLE sparc64-linux-gnu RUN qemu-sparc64-static ABI "SPARC V9"
                     PACKAGES g++-sparc64-linux-gnu qemu-user-static)
pointer_sizes_target(hppa WIDTH 4 DEB_ARCH hppa TRIPLE hppa-linux-gnu RUN qemu-hppa-static NO_CLANG "${no_llvm_backend}"
                     ABI "PA-RISC 1.1" PACKAGES g++-hppa-linux-gnu qemu-user-static)
pointer_sizes_target(m68k WIDTH 4 DEB_ARCH m68k TRIPLE m68k-linux-gnu RUN qemu-m68k-static
                     NO_CLANG "clang 14's m68k code overflows its 16-bit GOT offsets when linked with the static libstdc++"
                     ABI "m68020" PACKAGES g++-m68k-linux-gnu qemu-user-static)
pointer_sizes_target(alpha WIDTH 8 DEB_ARCH alpha TRIPLE alpha-linux-gnu RUN qemu-alpha-static
                     DYNAMIC "qemu-alpha 7.2 crashes on any static binary, even a C one"
                     NO_CLANG "${no_llvm_backend}" ABI "LP64" PACKAGES g++-alpha-linux-gnu qemu-user-static)
pointer_sizes_target(sh4 WIDTH 4 DEB_ARCH sh4 TRIPLE sh4-linux-gnu
                     CANNOT_RUN "qemu-sh4 7.2 hangs on any static binary and crashes on any dynamic one, even a C one"
                     NO_CLANG "${no_llvm_backend}" ABI "SH-4" PACKAGES g++-sh4-linux-gnu)
set(no_mingw_clang "clang 14 does not find the libstdc++ and libgcc of Debian's mingw-w64 GCC")
pointer_sizes_target(windows-x86_64 WIDTH 8 SYSTEM Windows TRIPLE x86_64-w64-mingw32 RUN ${runners}/wine-run RUN_NEEDS /usr/lib/wine/wine64
                     NO_CLANG "${no_mingw_clang}" ABI "Win64, LLP64"
                     PACKAGES g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64)
pointer_sizes_target(windows-i686 WIDTH 4 SYSTEM Windows TRIPLE i686-w64-mingw32 RUN ${runners}/wine-run RUN_NEEDS /usr/lib/wine/wine
                     NO_CLANG "${no_mingw_clang}" ABI "Win32"
                     PACKAGES g++-mingw-w64-i686 binutils-mingw-w64-i686 wine32:i386)
pointer_sizes_target(wasm32-wasi WIDTH 4 SYSTEM WASI TRIPLE wasm32-wasi FLAGS -fno-exceptions
                     RUN ${runners}/wasi-run RUN_NEEDS node NO_GCC "GCC has no WebAssembly backend"
                     ABI "wasm32, WASI preview 1"
                     PACKAGES clang lld-14 wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32
                              nodejs)
unset(runners)
unset(no_llvm_backend)
unset(no_mingw_clang)


# The other ways the host's own build is made, each tested as host.<name>:
#
#   pointer_sizes_variant(<name> LABEL <text> [COMPILER clang] [NEEDS <tool>] [OWN_SUITE]
#                         [OPTIONS <option>...])
#
# NEEDS names a tool of cmake/packages.cmake; OWN_SUITE: the options change the suite too, so
# the build makes the suite it runs.
function(pointer_sizes_variant name)
  cmake_parse_arguments(PARSE_ARGV 1 variant "OWN_SUITE" "LABEL;COMPILER;NEEDS" "OPTIONS")
  if(NOT variant_COMPILER)
    set(variant_COMPILER gcc)
  endif()
  set(POINTER_SIZES_VARIANTS ${POINTER_SIZES_VARIANTS} ${name} PARENT_SCOPE)
  foreach(field LABEL COMPILER NEEDS OWN_SUITE OPTIONS)
    set(pointer_sizes_variant_${name}_${field} "${variant_${field}}" PARENT_SCOPE)
  endforeach()
endfunction()

set(POINTER_SIZES_VARIANTS)
pointer_sizes_variant(clang LABEL clang COMPILER clang)
pointer_sizes_variant(libcxx LABEL "clang with libc++" COMPILER clang NEEDS libc++
                      OPTIONS -DCMAKE_CXX_FLAGS=-stdlib=libc++)
pointer_sizes_variant(sanitize LABEL "gcc with sanitizers" OWN_SUITE
                      OPTIONS -DPOINTER_SIZES_SANITIZE=ON -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)

# Sets <is_host> to whether target <name> is the host itself (Linux on the host's processor),
# and <native> to whether it runs here without an emulator.
function(pointer_sizes_runs_natively name is_host native)
  cmake_host_system_information(RESULT host QUERY OS_PLATFORM)
  set(host_itself OFF)
  set(natively OFF)
  if(pointer_sizes_${name}_SYSTEM STREQUAL "Linux" AND CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux")
    if(pointer_sizes_${name}_TRIPLE MATCHES "^${host}-")
      set(host_itself ON)
      set(natively ON)
    elseif(host IN_LIST pointer_sizes_${name}_NATIVE_ON)
      set(natively ON)
    endif()
  endif()
  set(${is_host} ${host_itself} PARENT_SCOPE)
  set(${native} ${natively} PARENT_SCOPE)
endfunction()

# Sets <name> to the target that is the host itself, or to nothing.
function(pointer_sizes_host_target name)
  set(found)
  foreach(target IN LISTS POINTER_SIZES_TARGETS)
    pointer_sizes_runs_natively(${target} is_host native)
    if(is_host)
      set(found ${target})
    endif()
  endforeach()
  set(${name} ${found} PARENT_SCOPE)
endfunction()

# Resolves what building and running target <name> with <compiler> (gcc or clang) takes here,
# setting in the caller's scope:
#   target_compiler    the compiler to use, when installed
#   target_missing     what is not installed, with its package; empty when all is there
#   target_emulator    the words that run the program; empty when it runs natively
#   target_cannot_run  why nothing here can run it; empty when something can
function(pointer_sizes_resolve name compiler)
  if(NOT DEFINED pointer_sizes_${name}_TRIPLE)
    list(JOIN POINTER_SIZES_TARGETS ", " known)
    message(FATAL_ERROR "pointer-sizes has no target ${name}; the targets are: ${known}")
  endif()
  set(triple ${pointer_sizes_${name}_TRIPLE})
  set(packages "${pointer_sizes_${name}_PACKAGES}")
  list(JOIN packages " " packages)
  set(missing)
  set(emulator)
  set(cannot_run "${pointer_sizes_${name}_CANNOT_RUN}")

  if(compiler STREQUAL "gcc")
    find_program(found_compiler ${triple}-g++ NO_CACHE)
  else()
    find_program(found_compiler clang++ NO_CACHE)
  endif()
  if(NOT found_compiler)
    set(missing "the ${compiler} toolchain for ${triple} (packages ${packages})")
    if(compiler STREQUAL "clang")
      string(APPEND missing " and clang++ (package clang)")
    endif()
  endif()

  pointer_sizes_runs_natively(${name} is_host native)
  if(NOT native AND NOT cannot_run)
    set(run_words ${pointer_sizes_${name}_RUN})
    set(needed ${pointer_sizes_${name}_RUN_NEEDS})
    if(NOT needed)
      list(GET run_words 0 needed)
    endif()
    find_program(found_runner ${needed} NO_CACHE)
    if(NOT found_runner)
      if(missing)
        string(APPEND missing ", and its runner ${needed}")
      else()
        set(missing "${needed}, which runs it (packages ${packages})")
      endif()
    elseif(run_words MATCHES "^qemu-")
      # -L lets a dynamically linked build find the target's loader and libraries.
      list(POP_FRONT run_words)
      set(emulator ${found_runner} ${run_words} -L /usr/${triple})
    else()
      set(emulator ${run_words})
    endif()
  endif()

  set(target_compiler ${found_compiler} PARENT_SCOPE)
  set(target_missing "${missing}" PARENT_SCOPE)
  set(target_emulator ${emulator} PARENT_SCOPE)
  set(target_cannot_run "${cannot_run}" PARENT_SCOPE)
endfunction()

# Sets POINTER_SIZES_ROWS to every build the tests make besides the default one, each by its
# test name, and for each row <test>, in the caller's scope:
#   row_<test>_TARGET     the target it is built for
#   row_<test>_LABEL      how the target table names it: the compiler, or what sets a variant apart
#   row_<test>_STATE      runs; cannot-run (it is built, but nothing here runs it); missing (its
#                         toolchain or runner is not installed here); not-built (no compiler can)
#   row_<test>_WHY        the reason, for every state but runs
#   row_<test>_OPTIONS    how its build is configured
#   row_<test>_OWN_SUITE  its build makes the suite it runs
#   row_<test>_PLAIN      the plain test run, without the full check, has it too: a 4-byte build
#                         that runs natively here shows a width written into the source
# Needs cmake/packages.cmake, whose tools the variants name.
function(pointer_sizes_rows)
  set(rows)
  pointer_sizes_host_target(host)
  foreach(variant IN LISTS POINTER_SIZES_VARIANTS)
    set(test host.${variant})
    list(APPEND rows ${test})
    set(row_${test}_TARGET ${host})
    set(row_${test}_LABEL "${pointer_sizes_variant_${variant}_LABEL}")
    set(row_${test}_OWN_SUITE ${pointer_sizes_variant_${variant}_OWN_SUITE})
    set(row_${test}_PLAIN OFF)
    set(options ${pointer_sizes_variant_${variant}_OPTIONS})
    set(missing)
    if(pointer_sizes_variant_${variant}_COMPILER STREQUAL "clang")
      pointer_sizes_tool_find(clang++ clang)
      if(clang)
        list(PREPEND options -DCMAKE_CXX_COMPILER=${clang})
      else()
        set(missing "clang++ (package ${pointer_sizes_tool_clang++_PACKAGES})")
      endif()
    endif()
    set(needs ${pointer_sizes_variant_${variant}_NEEDS})
    if(needs)
      pointer_sizes_tool_find(${needs} found)
      if(NOT found)
        list(APPEND missing "${needs} (packages ${pointer_sizes_tool_${needs}_PACKAGES})")
      endif()
    endif()
    set(row_${test}_OPTIONS ${options})
    if(missing)
      list(JOIN missing " and " missing)
      set(row_${test}_STATE missing)
      set(row_${test}_WHY "${missing} is not installed")
    else()
      set(row_${test}_STATE runs)
    endif()
  endforeach()

  foreach(name IN LISTS POINTER_SIZES_TARGETS)
    if(name STREQUAL host)
      continue()
    endif()
    pointer_sizes_runs_natively(${name} is_host native)
    foreach(compiler gcc clang)
      set(test target.${name}.${compiler})
      list(APPEND rows ${test})
      set(row_${test}_TARGET ${name})
      set(row_${test}_LABEL ${compiler})
      set(row_${test}_OWN_SUITE OFF)
      set(row_${test}_PLAIN OFF)
      if(native AND compiler STREQUAL "gcc")
        set(row_${test}_PLAIN ON)
      endif()
      string(TOUPPER "NO_${compiler}" cannot)
      if(pointer_sizes_${name}_${cannot})
        set(row_${test}_STATE not-built)
        set(row_${test}_WHY "${pointer_sizes_${name}_${cannot}}")
        continue()
      endif()
      pointer_sizes_resolve(${name} ${compiler})
      set(options --toolchain ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/cross.cmake -DPOINTER_SIZES_TARGET=${name})
      if(compiler STREQUAL "clang" AND target_compiler)
        list(APPEND options -DCMAKE_CXX_COMPILER=${target_compiler})
      endif()
      set(row_${test}_OPTIONS ${options})
      if(target_missing)
        set(row_${test}_STATE missing)
        set(row_${test}_WHY "${target_missing} is not installed")
      elseif(target_cannot_run)
        set(row_${test}_STATE cannot-run)
        set(row_${test}_WHY "${target_cannot_run}")
      else()
        set(row_${test}_STATE runs)
      endif()
    endforeach()
  endforeach()

  set(POINTER_SIZES_ROWS ${rows} PARENT_SCOPE)
  foreach(test IN LISTS rows)
    foreach(field TARGET LABEL STATE WHY OPTIONS OWN_SUITE PLAIN)
      set(row_${test}_${field} "${row_${test}_${field}}" PARENT_SCOPE)
    endforeach()
  endforeach()
endfunction()

# Reads the build-info.txt that every build writes beside its program into <prefix>_program,
# <prefix>_width, <prefix>_byte_order, <prefix>_link, <prefix>_platform and <prefix>_emulator,
# in the caller's scope; <prefix>_found is false where <dir> holds none.
function(pointer_sizes_read_build_info dir prefix)
  foreach(key found program width byte_order link platform emulator)
    set(${prefix}_${key} "" PARENT_SCOPE)
  endforeach()
  if(NOT dir OR NOT EXISTS ${dir}/build-info.txt)
    return()
  endif()
  file(STRINGS ${dir}/build-info.txt lines)
  set(emulator)
  foreach(line IN LISTS lines)
    if(line MATCHES "^(program|width|byte-order|link|platform)=(.*)")
      string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" key)
      set(${prefix}_${key} "${CMAKE_MATCH_2}" PARENT_SCOPE)
    elseif(line MATCHES "^emulator=(.*)")
      list(APPEND emulator "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${prefix}_emulator "${emulator}" PARENT_SCOPE)
  set(${prefix}_found ON PARENT_SCOPE)
endfunction()

# Reads the result the suite wrote (--gtest_output=json) for the build in <dir>, setting in
# the caller's scope <prefix>_cases, <prefix>_failed and <prefix>_skipped, the numbers of
# cases, <prefix>_failed_cases, the failed ones as Suite.Case, and <prefix>_other_build: what the result says the suite tested where that is not
# the program, width, byte order and platform of <dir>'s build-info.txt, else nothing.
function(pointer_sizes_read_result json_file dir prefix)
  file(READ ${json_file} json)
  pointer_sizes_read_build_info(${dir} built)
  set(other)
  foreach(fact program width byte-order platform)
    string(MAKE_C_IDENTIFIER "${fact}" key)
    string(JSON tested ERROR_VARIABLE missing GET "${json}" ${fact})
    if(missing OR NOT tested STREQUAL "${built_${key}}")
      list(APPEND other "${fact} ${tested}, not ${built_${key}}")
    endif()
  endforeach()
  set(cases 0)
  set(failed_cases)
  set(skipped 0)
  string(JSON suites LENGTH "${json}" testsuites)
  if(suites GREATER 0)
    math(EXPR last_suite "${suites} - 1")
    foreach(s RANGE ${last_suite})
      string(JSON suite GET "${json}" testsuites ${s} name)
      string(JSON count LENGTH "${json}" testsuites ${s} testsuite)
      math(EXPR last_case "${count} - 1")
      foreach(c RANGE ${last_case})
        math(EXPR cases "${cases} + 1")
        string(JSON case GET "${json}" testsuites ${s} testsuite ${c} name)
        string(JSON result GET "${json}" testsuites ${s} testsuite ${c} result)
        string(JSON failures ERROR_VARIABLE passed GET "${json}" testsuites ${s} testsuite ${c} failures)
        if(NOT passed)
          list(APPEND failed_cases "${suite}.${case}")
        elseif(result STREQUAL "SKIPPED")
          math(EXPR skipped "${skipped} + 1")
        endif()
      endforeach()
    endforeach()
  endif()
  list(JOIN other "; " other)
  list(LENGTH failed_cases failed)
  set(${prefix}_cases ${cases} PARENT_SCOPE)
  set(${prefix}_failed ${failed} PARENT_SCOPE)
  set(${prefix}_failed_cases "${failed_cases}" PARENT_SCOPE)
  set(${prefix}_skipped ${skipped} PARENT_SCOPE)
  set(${prefix}_other_build "${other}" PARENT_SCOPE)
endfunction()
