# Every target pointer-sizes is built for, one call each. cmake/cross.cmake builds any of them
# by name; the full test run builds each with every compiler that can and runs the suite
# against it; the target table and ./check's package list come from here too.
#
#   pointer_sizes_target(<name>
#     TRIPLE <triple>        the toolchain's triple: its g++ is <triple>-g++, clang's --target
#     [SYSTEM <name>]        CMAKE_SYSTEM_NAME: Linux (the default), Windows or WASI
#     [FLAGS <flag>...]      compiler flags that pick the ABI
#     [RUN <word>...]        the emulator that runs it off its own processor
#     [CANNOT_RUN <why>]     nothing here runs it: it is only built
#     [DYNAMIC <why>]        link it dynamically, for this reason
#     [NO_GCC <why>]         g++ cannot build it
#     [NO_CLANG <why>]       clang++ cannot build it
#     ABI <text>             what sets the ABI apart, for the table
#     PACKAGES <package>...) the Debian packages that bring the toolchain and its runner
#
# A target runs natively on a host of its own processor, and i686 on an x86-64 host.

function(pointer_sizes_target name)
  cmake_parse_arguments(PARSE_ARGV 1 row "" "TRIPLE;SYSTEM;CANNOT_RUN;DYNAMIC;NO_GCC;NO_CLANG;ABI"
                        "FLAGS;RUN;PACKAGES")
  if(NOT row_SYSTEM)
    set(row_SYSTEM Linux)
  endif()
  set(POINTER_SIZES_TARGETS ${POINTER_SIZES_TARGETS} ${name} PARENT_SCOPE)
  foreach(field TRIPLE SYSTEM FLAGS RUN CANNOT_RUN DYNAMIC NO_GCC NO_CLANG ABI PACKAGES)
    set(pointer_sizes_${name}_${field} "${row_${field}}" PARENT_SCOPE)
  endforeach()
endfunction()

set(POINTER_SIZES_TARGETS)
set(no_llvm_backend "LLVM has no backend for it")
pointer_sizes_target(x86_64 TRIPLE x86_64-linux-gnu RUN qemu-x86_64-static ABI "x86-64 System V"
                     PACKAGES g++ qemu-user-static)
pointer_sizes_target(i686 TRIPLE i686-linux-gnu RUN qemu-i386-static ABI "i386 System V"
                     PACKAGES g++-i686-linux-gnu)
pointer_sizes_target(aarch64 TRIPLE aarch64-linux-gnu RUN qemu-aarch64-static ABI "LP64"
                     PACKAGES g++-aarch64-linux-gnu qemu-user-static)
pointer_sizes_target(armhf TRIPLE arm-linux-gnueabihf RUN qemu-arm-static ABI "EABI, hard float"
                     PACKAGES g++-arm-linux-gnueabihf qemu-user-static)
pointer_sizes_target(armel TRIPLE arm-linux-gnueabi RUN qemu-arm-static ABI "EABI, soft float"
                     PACKAGES g++-arm-linux-gnueabi qemu-user-static)
pointer_sizes_target(riscv64 TRIPLE riscv64-linux-gnu RUN qemu-riscv64-static ABI "LP64D"
                     PACKAGES g++-riscv64-linux-gnu qemu-user-static)
pointer_sizes_target(ppc64le TRIPLE powerpc64le-linux-gnu RUN qemu-ppc64le-static ABI "ELFv2"
                     PACKAGES g++-powerpc64le-linux-gnu qemu-user-static)
pointer_sizes_target(ppc64 TRIPLE powerpc64-linux-gnu RUN qemu-ppc64-static ABI "ELFv1"
                     PACKAGES g++-powerpc64-linux-gnu qemu-user-static)
# clang's default PLT for 32-bit PowerPC is writable and executable at once.
pointer_sizes_target(ppc TRIPLE powerpc-linux-gnu FLAGS -msecure-plt RUN qemu-ppc-static ABI "32-bit System V"
                     PACKAGES g++-powerpc-linux-gnu qemu-user-static)
pointer_sizes_target(s390x TRIPLE s390x-linux-gnu RUN qemu-s390x-static ABI "z/Architecture"
                     PACKAGES g++-s390x-linux-gnu qemu-user-static)
pointer_sizes_target(mips TRIPLE mips-linux-gnu RUN qemu-mips-static ABI "o32"
                     PACKAGES g++-mips-linux-gnu qemu-user-static)
pointer_sizes_target(mipsel TRIPLE mipsel-linux-gnu RUN qemu-mipsel-static ABI "o32"
                     PACKAGES g++-mipsel-linux-gnu qemu-user-static)
pointer_sizes_target(mips64 TRIPLE mips64-linux-gnuabi64 RUN qemu-mips64-static ABI "n64"
                     PACKAGES g++-mips64-linux-gnuabi64 qemu-user-static)
pointer_sizes_target(mips64el TRIPLE mips64el-linux-gnuabi64 RUN qemu-mips64el-static ABI "n64"
                     PACKAGES g++-mips64el-linux-gnuabi64 qemu-user-static)
pointer_sizes_target(mipsn32el TRIPLE mips64el-linux-gnuabi64 FLAGS -mabi=n32 RUN qemu-mipsn32el-static
                     ABI "n32: 4-byte pointers on a 64-bit CPU"
                     PACKAGES g++-mips64el-linux-gnuabi64 g++-multilib-mips64el-linux-gnuabi64 qemu-user-static)
pointer_sizes_target(mipsr6el TRIPLE mipsisa32r6el-linux-gnu RUN qemu-mipsel-static -cpu mips32r6-generic
                     ABI "o32, MIPS R6" PACKAGES g++-mipsisa32r6el-linux-gnu qemu-user-static)
pointer_sizes_target(mips64r6el TRIPLE mipsisa64r6el-linux-gnuabi64 RUN qemu-mips64el-static -cpu I6400
                     ABI "n64, MIPS R6" PACKAGES g++-mipsisa64r6el-linux-gnuabi64 qemu-user-static)
pointer_sizes_target(sparc64 TRIPLE sparc64-linux-gnu RUN qemu-sparc64-static ABI "SPARC V9"
                     PACKAGES g++-sparc64-linux-gnu qemu-user-static)
pointer_sizes_target(hppa TRIPLE hppa-linux-gnu RUN qemu-hppa-static NO_CLANG "${no_llvm_backend}"
                     ABI "PA-RISC 1.1" PACKAGES g++-hppa-linux-gnu qemu-user-static)
pointer_sizes_target(m68k TRIPLE m68k-linux-gnu RUN qemu-m68k-static
                     NO_CLANG "clang 14's m68k code overflows its 16-bit GOT offsets when linked with the static libstdc++"
                     ABI "m68020" PACKAGES g++-m68k-linux-gnu qemu-user-static)
pointer_sizes_target(alpha TRIPLE alpha-linux-gnu RUN qemu-alpha-static
                     DYNAMIC "qemu-alpha 7.2 crashes on any static binary, even a C one"
                     NO_CLANG "${no_llvm_backend}" ABI "LP64" PACKAGES g++-alpha-linux-gnu qemu-user-static)
pointer_sizes_target(sh4 TRIPLE sh4-linux-gnu
                     CANNOT_RUN "qemu-sh4 7.2 hangs on any static binary and crashes on any dynamic one, even a C one"
                     NO_CLANG "${no_llvm_backend}" ABI "SH-4" PACKAGES g++-sh4-linux-gnu)
set(no_mingw_clang "clang 14 does not find the libstdc++ and libgcc of Debian's mingw-w64 GCC")
pointer_sizes_target(windows-x86_64 SYSTEM Windows TRIPLE x86_64-w64-mingw32 RUN /usr/lib/wine/wine64
                     NO_CLANG "${no_mingw_clang}" ABI "Win64, LLP64"
                     PACKAGES g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64)
pointer_sizes_target(windows-i686 SYSTEM Windows TRIPLE i686-w64-mingw32 RUN /usr/lib/wine/wine
                     NO_CLANG "${no_mingw_clang}" ABI "Win32"
                     PACKAGES g++-mingw-w64-i686 binutils-mingw-w64-i686 wine32:i386)
pointer_sizes_target(wasm32-wasi SYSTEM WASI TRIPLE wasm32-wasi FLAGS -fno-exceptions
                     RUN ${CMAKE_CURRENT_LIST_DIR}/wasi-run NO_GCC "GCC has no WebAssembly backend"
                     ABI "wasm32, WASI preview 1"
                     PACKAGES clang lld-14 wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32
                              nodejs)
unset(no_llvm_backend)
unset(no_mingw_clang)

# Sets <result> to whether target <name> is the host itself: Linux on the host's processor.
function(pointer_sizes_is_host name result)
  cmake_host_system_information(RESULT host QUERY OS_PLATFORM)
  set(is_host OFF)
  if(pointer_sizes_${name}_SYSTEM STREQUAL "Linux" AND CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux"
     AND pointer_sizes_${name}_TRIPLE MATCHES "^${host}-")
    set(is_host ON)
  endif()
  set(${result} ${is_host} PARENT_SCOPE)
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

  pointer_sizes_is_host(${name} native)
  cmake_host_system_information(RESULT host QUERY OS_PLATFORM)
  if(pointer_sizes_${name}_SYSTEM STREQUAL "Linux" AND CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux"
     AND triple MATCHES "^i686-" AND host STREQUAL "x86_64")
    set(native ON)
  endif()
  if(NOT native AND NOT cannot_run)
    set(run_words ${pointer_sizes_${name}_RUN})
    list(POP_FRONT run_words runner)
    find_program(found_runner ${runner} NO_CACHE)
    if(found_runner)
      set(emulator ${found_runner} ${run_words})
    elseif(missing)
      string(APPEND missing ", and its runner ${runner}")
    else()
      set(missing "${runner}, which runs it (packages ${packages})")
    endif()
  endif()

  set(target_compiler ${found_compiler} PARENT_SCOPE)
  set(target_missing "${missing}" PARENT_SCOPE)
  set(target_emulator ${emulator} PARENT_SCOPE)
  set(target_cannot_run "${cannot_run}" PARENT_SCOPE)
endfunction()
