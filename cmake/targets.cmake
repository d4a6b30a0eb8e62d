# The matrix: every target pointer-sizes is built for, one call each, and every other way the
# host's own build is made. It holds the rows alone; cmake/matrix.cmake, which reads this
# file, says what each row is on this machine (pointer_sizes_rows). cmake/cross.cmake builds
# any target by name; the tests, the target table and ./check's package list all read their
# rows from there.
#
#   pointer_sizes_target(<name>
#     MACHINE <text>         what a machine that runs it calls itself (uname -m), or the
#                            platform, for the table of downloads
#     WIDTH <bytes>          the pointer width its ABI has: what its release must print
#     BYTE_ORDER little|big  its byte order
#                            (configuring a build checks both against its compiler and, for a
#                            Debian architecture, against dpkg's table of them)
#     TRIPLE <triple>        the toolchain's triple: its g++ is <triple>-g++, clang's --target
#     [SYSTEM <name>]        CMAKE_SYSTEM_NAME: Linux (the default), Windows or WASI
#     [FLAGS <flag>...]      compiler flags that pick the ABI
#     [RUN <word>...]        the emulator that runs it off its own processor; @USER_CACHE@ in
#                            a word becomes the user's cache (runners/user-cache) when
#                            configuring, so that every case, whatever environment it gives
#                            the program, runs in the same state
#     [RUN_NEEDS <program>...] what must be installed for RUN to work, when not its first word
#     [SUITE_INSIDE]         RUN starts a machine: the behaviour suite runs inside it, with the
#                            program's own processor, rather than starting one for each case
#     [SHARDS <count>]       run its suite as that many tests side by side, each a share of
#                            the cases, where one run of all would hold the check up for minutes
#     [NATIVE_ON <cpu>...]   host processors that run it natively besides its own
#     [CANNOT_RUN <why>]     nothing here runs it: it is only built
#     [DYNAMIC <why>]        link it dynamically, for this reason
#     [NO_GCC <why>]         g++ cannot build it
#     [NO_CLANG <why>]       clang++ cannot build it
#     SOUND_BYTES <bytes>    the size of its largest sound build (of either compiler), as
#                            Debian 12's toolchains built it on 2027-01-04: a build may take
#                            half as much again, and no more
#     [WRITABLE_CODE <why>]  its program has a segment loaded writable and executable, for this
#                            reason of its ABI's
#     [WRITABLE_GOT <why>]   its program's .got stays writable after start-up, for this reason
#     ABI <text>             what sets the ABI apart, for the table
#     [DEB_ARCH <arch>]      the Debian architecture its package is for (Linux targets)
#     [RPM_ARCH <arch>]      rpm's name for its architecture, where rpm has one: the RPM is for it
#     PACKAGES <package>...) the Debian packages that bring the toolchain and its runner
#
# The host's own target is the one whose triple is exactly the host's: x86_64-linux-gnux32
# is not x86_64-linux-gnu. A target runs natively on a host of its own processor, and on the
# ones NATIVE_ON names.

set(POINTER_SIZES_TARGETS)
set(runners ${CMAKE_CURRENT_LIST_DIR}/../runners)
cmake_path(NORMAL_PATH runners)
set(no_llvm_backend "LLVM has no backend for it")
pointer_sizes_target(x86_64 MACHINE x86_64 WIDTH 8 BYTE_ORDER little SOUND_BYTES 1642032 DEB_ARCH amd64 RPM_ARCH x86_64 TRIPLE x86_64-linux-gnu RUN qemu-x86_64-static ABI "x86-64 System V"
                     PACKAGES g++ qemu-user-static)
pointer_sizes_target(i686 MACHINE i686 WIDTH 4 BYTE_ORDER little SOUND_BYTES 1666796 DEB_ARCH i386 RPM_ARCH i686 TRIPLE i686-linux-gnu RUN qemu-i386-static NATIVE_ON x86_64 ABI "i386 System V"
                     PACKAGES g++-i686-linux-gnu)
# No user-mode emulator runs x32, and a kernel may lack its system calls: it runs in a
# virtual machine that boots Debian's own kernel.
pointer_sizes_target(x32 MACHINE "x86_64 (x32 userland)" WIDTH 4 BYTE_ORDER little SOUND_BYTES 1571372 DEB_ARCH x32 TRIPLE x86_64-linux-gnux32
                     RUN ${runners}/vm-run RUN_NEEDS qemu-system-x86_64 busybox cpio SUITE_INSIDE SHARDS 3
                     ABI "x32: 4-byte pointers on x86-64" PACKAGES g++-x86-64-linux-gnux32 qemu-system-x86 busybox-static cpio)
pointer_sizes_target(aarch64 MACHINE aarch64 WIDTH 8 BYTE_ORDER little SOUND_BYTES 1569248 DEB_ARCH arm64 RPM_ARCH aarch64 TRIPLE aarch64-linux-gnu RUN qemu-aarch64-static ABI "LP64"
                     PACKAGES g++-aarch64-linux-gnu qemu-user-static)
pointer_sizes_target(armhf MACHINE armv7l WIDTH 4 BYTE_ORDER little SOUND_BYTES 1036528 DEB_ARCH armhf RPM_ARCH armv7hl TRIPLE arm-linux-gnueabihf RUN qemu-arm-static ABI "EABI, hard float"
                     PACKAGES g++-arm-linux-gnueabihf qemu-user-static)
pointer_sizes_target(armel MACHINE armv5tel WIDTH 4 BYTE_ORDER little SOUND_BYTES 1346844 DEB_ARCH armel RPM_ARCH armv5tel TRIPLE arm-linux-gnueabi RUN qemu-arm-static ABI "EABI, soft float"
                     PACKAGES g++-arm-linux-gnueabi qemu-user-static)
pointer_sizes_target(riscv64 MACHINE riscv64 WIDTH 8 BYTE_ORDER little SOUND_BYTES 1167496 DEB_ARCH riscv64 RPM_ARCH riscv64 TRIPLE riscv64-linux-gnu RUN qemu-riscv64-static ABI "LP64D"
                     PACKAGES g++-riscv64-linux-gnu qemu-user-static)
pointer_sizes_target(ppc64le MACHINE ppc64le WIDTH 8 BYTE_ORDER little SOUND_BYTES 2431088 DEB_ARCH ppc64el RPM_ARCH ppc64le TRIPLE powerpc64le-linux-gnu RUN qemu-ppc64le-static ABI "ELFv2"
                     PACKAGES g++-powerpc64le-linux-gnu qemu-user-static)
pointer_sizes_target(ppc64 MACHINE ppc64 WIDTH 8 BYTE_ORDER big SOUND_BYTES 2126256 DEB_ARCH ppc64 RPM_ARCH ppc64 TRIPLE powerpc64-linux-gnu RUN qemu-ppc64-static ABI "ELFv1"
                     PACKAGES g++-powerpc64-linux-gnu qemu-user-static)
# clang's default PLT for 32-bit PowerPC is writable and executable at once.
pointer_sizes_target(ppc MACHINE ppc WIDTH 4 BYTE_ORDER big SOUND_BYTES 1888424 DEB_ARCH powerpc RPM_ARCH ppc TRIPLE powerpc-linux-gnu FLAGS -msecure-plt RUN qemu-ppc-static ABI "32-bit System V"
                     PACKAGES g++-powerpc-linux-gnu qemu-user-static)
pointer_sizes_target(s390x MACHINE s390x WIDTH 8 BYTE_ORDER big SOUND_BYTES 1527296 DEB_ARCH s390x RPM_ARCH s390x TRIPLE s390x-linux-gnu RUN qemu-s390x-static ABI "z/Architecture"
                     PACKAGES g++-s390x-linux-gnu qemu-user-static)
pointer_sizes_target(mips MACHINE mips WIDTH 4 BYTE_ORDER big SOUND_BYTES 1512496 DEB_ARCH mips RPM_ARCH mips TRIPLE mips-linux-gnu RUN qemu-mips-static ABI "o32"
                     PACKAGES g++-mips-linux-gnu qemu-user-static)
pointer_sizes_target(mipsel MACHINE "mips (little-endian)" WIDTH 4 BYTE_ORDER little SOUND_BYTES 1512496 DEB_ARCH mipsel RPM_ARCH mipsel TRIPLE mipsel-linux-gnu RUN qemu-mipsel-static ABI "o32"
                     PACKAGES g++-mipsel-linux-gnu qemu-user-static)
pointer_sizes_target(mips64 MACHINE mips64 WIDTH 8 BYTE_ORDER big SOUND_BYTES 1622016 DEB_ARCH mips64 RPM_ARCH mips64 TRIPLE mips64-linux-gnuabi64 RUN qemu-mips64-static ABI "n64"
                     PACKAGES g++-mips64-linux-gnuabi64 qemu-user-static)
pointer_sizes_target(mips64el MACHINE "mips64 (little-endian)" WIDTH 8 BYTE_ORDER little SOUND_BYTES 1622016 DEB_ARCH mips64el RPM_ARCH mips64el TRIPLE mips64el-linux-gnuabi64 RUN qemu-mips64el-static ABI "n64"
                     PACKAGES g++-mips64el-linux-gnuabi64 qemu-user-static)
pointer_sizes_target(mipsn32el MACHINE "mips64 (n32 userland)" WIDTH 4 BYTE_ORDER little SOUND_BYTES 1512724 DEB_ARCH mipsn32el TRIPLE mips64el-linux-gnuabi64 FLAGS -mabi=n32 RUN qemu-mipsn32el-static
                     ABI "n32: 4-byte pointers on a 64-bit CPU"
                     PACKAGES g++-mips64el-linux-gnuabi64 g++-multilib-mips64el-linux-gnuabi64 qemu-user-static)
pointer_sizes_target(mipsr6el MACHINE "mips (R6, little-endian)" WIDTH 4 BYTE_ORDER little SOUND_BYTES 1886864 DEB_ARCH mipsr6el RPM_ARCH mipsr6el TRIPLE mipsisa32r6el-linux-gnu RUN qemu-mipsel-static -cpu mips32r6-generic
                     ABI "o32, MIPS R6" PACKAGES g++-mipsisa32r6el-linux-gnu qemu-user-static)
pointer_sizes_target(mips64r6el MACHINE "mips64 (R6, little-endian)" WIDTH 8 BYTE_ORDER little SOUND_BYTES 2208520 DEB_ARCH mips64r6el RPM_ARCH mips64r6el TRIPLE mipsisa64r6el-linux-gnuabi64 RUN qemu-mips64el-static -cpu I6400
                     ABI "n64, MIPS R6" PACKAGES g++-mipsisa64r6el-linux-gnuabi64 qemu-user-static)
pointer_sizes_target(sparc64 MACHINE sparc64 WIDTH 8 BYTE_ORDER big SOUND_BYTES 2327480 DEB_ARCH sparc64 RPM_ARCH sparc64 TRIPLE sparc64-linux-gnu RUN qemu-sparc64-static ABI "SPARC V9"
                     WRITABLE_CODE "the SPARC ABI keeps PLT entries in writable, executable memory, and static glibc's IFUNCs take them (.iplt)"
                     PACKAGES g++-sparc64-linux-gnu qemu-user-static)
pointer_sizes_target(hppa MACHINE parisc WIDTH 4 BYTE_ORDER big SOUND_BYTES 1413444 DEB_ARCH hppa RPM_ARCH hppa1.1 TRIPLE hppa-linux-gnu RUN qemu-hppa-static NO_CLANG "${no_llvm_backend}"
                     ABI "PA-RISC 1.1" PACKAGES g++-hppa-linux-gnu qemu-user-static)
pointer_sizes_target(m68k MACHINE m68k WIDTH 4 BYTE_ORDER big SOUND_BYTES 1218736 DEB_ARCH m68k RPM_ARCH m68k TRIPLE m68k-linux-gnu RUN qemu-m68k-static
                     NO_CLANG "clang 14's m68k code overflows its 16-bit GOT offsets when linked with the static libstdc++"
                     ABI "m68020" PACKAGES g++-m68k-linux-gnu qemu-user-static)
pointer_sizes_target(alpha MACHINE alpha WIDTH 8 BYTE_ORDER little SOUND_BYTES 70576 DEB_ARCH alpha RPM_ARCH alpha TRIPLE alpha-linux-gnu RUN qemu-alpha-static
                     DYNAMIC "qemu-alpha 7.2 crashes on any static binary, even a C one"
                     WRITABLE_GOT "binutils 2.40's linker script for alpha places .got after the end of GNU_RELRO"
                     NO_CLANG "${no_llvm_backend}" ABI "LP64" PACKAGES g++-alpha-linux-gnu qemu-user-static)
pointer_sizes_target(sh4 MACHINE sh4 WIDTH 4 BYTE_ORDER little SOUND_BYTES 1178096 DEB_ARCH sh4 TRIPLE sh4-linux-gnu
                     CANNOT_RUN "a static build never reaches main, as __libc_start_main in Debian 12's own libc.a for sh4 branches to itself with nothing in the loop to end it, and a dynamic one crashes in its loader under qemu-sh4 7.2"
                     NO_CLANG "${no_llvm_backend}" ABI "SH-4" PACKAGES g++-sh4-linux-gnu)
set(no_mingw_clang "clang 14 does not find the libstdc++ and libgcc of Debian's mingw-w64 GCC")
pointer_sizes_target(windows-x86_64 MACHINE "Windows on x86-64" WIDTH 8 BYTE_ORDER little SOUND_BYTES 2278024 SYSTEM Windows TRIPLE x86_64-w64-mingw32 RUN ${runners}/wine-run --cache=@USER_CACHE@
                     RUN_NEEDS /usr/lib/wine/wine64 /usr/lib/wine/wine64-preloader SHARDS 6
                     NO_CLANG "${no_mingw_clang}" ABI "Win64, LLP64"
                     PACKAGES g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64 wine64-preloader)
pointer_sizes_target(windows-i686 MACHINE "Windows on x86" WIDTH 4 BYTE_ORDER little SOUND_BYTES 2057612 SYSTEM Windows TRIPLE i686-w64-mingw32 RUN ${runners}/wine-run --cache=@USER_CACHE@
                     RUN_NEEDS /usr/lib/wine/wine /usr/lib/wine/wine-preloader SHARDS 6
                     NO_CLANG "${no_mingw_clang}" ABI "Win32"
                     PACKAGES g++-mingw-w64-i686 binutils-mingw-w64-i686 wine32:i386 wine32-preloader:i386)
pointer_sizes_target(wasm32-wasi MACHINE "any WASI runtime" WIDTH 4 BYTE_ORDER little SOUND_BYTES 220390 SYSTEM WASI TRIPLE wasm32-wasi FLAGS -fno-exceptions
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
set(POINTER_SIZES_VARIANTS)
pointer_sizes_variant(clang LABEL clang COMPILER clang)
pointer_sizes_variant(libcxx LABEL "clang with libc++" COMPILER clang NEEDS libc++
                      OPTIONS -DCMAKE_CXX_FLAGS=-stdlib=libc++)
# Unoptimised, with debug information: the sanitizers check the same at any level, and the
# build of the suite takes a third of the processor time it does optimised.
pointer_sizes_variant(sanitize LABEL "gcc with sanitizers" OWN_SUITE
                      OPTIONS -DPOINTER_SIZES_SANITIZE=ON -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=Debug)
