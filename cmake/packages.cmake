# What building and testing pointer-sizes needs beyond the targets' toolchains (targets.cmake
# names those), one call each:
#
#   pointer_sizes_tool(<name> PROGRAM <program> | FILE <path> | LIBRARY <name> | GTEST
#                      PACKAGES <package>...  NEED <need>  FOR <what it is used for>
#                      [MAKES_RELEASE])
#
# MAKES_RELEASE marks what the release's bytes come from, beside the targets' toolchains:
# the release's build record gives the version of each of their packages.
#
# where <need> is
#   build       the program itself
#   tests       the behaviour suite: configuring the tests stops without it
#   lint        the lint tests: configuring them stops without it
#   full check  the test preset's other checks: configuring them stops without it
#   optional    the tests that use it are skipped without it (they fail under CI)
#
# Run as a script, it prints every Debian package that the tools and targets come in, or with
# -DRELEASE=ON those the release is made with:
#   cmake [-DRELEASE=ON] -P cmake/packages.cmake
# It is CMake because configuring reads the same calls; as a script it only lists them.

function(pointer_sizes_tool name)
  cmake_parse_arguments(PARSE_ARGV 1 tool "GTEST;MAKES_RELEASE" "PROGRAM;FILE;LIBRARY;NEED;FOR" "PACKAGES")
  set(POINTER_SIZES_TOOLS ${POINTER_SIZES_TOOLS} ${name} PARENT_SCOPE)
  foreach(field GTEST MAKES_RELEASE PROGRAM FILE LIBRARY NEED FOR PACKAGES)
    set(pointer_sizes_tool_${name}_${field} "${tool_${field}}" PARENT_SCOPE)
  endforeach()
endfunction()

set(POINTER_SIZES_TOOLS)
pointer_sizes_tool(cmake PROGRAM cmake PACKAGES cmake NEED build FOR "the build" MAKES_RELEASE)
pointer_sizes_tool(ninja PROGRAM ninja PACKAGES ninja-build NEED build FOR "the presets' generator" MAKES_RELEASE)
pointer_sizes_tool(g++ PROGRAM g++ PACKAGES g++ NEED build FOR "the compiler" MAKES_RELEASE)
pointer_sizes_tool(GoogleTest GTEST PACKAGES libgtest-dev NEED tests FOR "the behaviour suite")
pointer_sizes_tool(libseccomp LIBRARY seccomp PACKAGES libseccomp-dev NEED tests
                   FOR "the system call filters the harness starts programs under")
pointer_sizes_tool(python3 PROGRAM python3 PACKAGES python3 NEED tests
                   FOR "the check that every case is wired into CTest once")
pointer_sizes_tool(pytest PROGRAM pytest-3 PACKAGES python3-pytest NEED "full check"
                   FOR "the self-tests of the scripts that check and write documents")
pointer_sizes_tool(locale-sources FILE /usr/share/i18n/locales/de_DE PACKAGES locales NEED tests
                   FOR "the German locale the locale cases build and use")
pointer_sizes_tool(translations FILE /usr/share/locale/de/LC_MESSAGES/libc.mo PACKAGES libc-l10n NEED tests
                   FOR "the German system messages that show the locale is loaded")
pointer_sizes_tool(clang-format PROGRAM clang-format PACKAGES clang-format NEED lint FOR "lint")
pointer_sizes_tool(clang-tidy PROGRAM clang-tidy PACKAGES clang-tidy NEED lint FOR "lint")
pointer_sizes_tool(cppcheck PROGRAM cppcheck PACKAGES cppcheck NEED lint FOR "lint")
pointer_sizes_tool(shellcheck PROGRAM shellcheck PACKAGES shellcheck NEED lint FOR "lint of the shell scripts")
pointer_sizes_tool(valgrind PROGRAM valgrind.bin PACKAGES valgrind NEED "full check" FOR "memcheck, the benchmark")
pointer_sizes_tool(clang++ PROGRAM clang++ PACKAGES clang NEED "full check" FOR "the clang builds" MAKES_RELEASE)
pointer_sizes_tool(readelf PROGRAM readelf PACKAGES binutils NEED "full check" FOR "the hardening check")
pointer_sizes_tool(dpkg-shlibdeps PROGRAM dpkg-shlibdeps PACKAGES dpkg-dev NEED "full check"
                   FOR "the Depends of the release's Debian packages" MAKES_RELEASE)
pointer_sizes_tool(git PROGRAM git PACKAGES git NEED lint FOR "the files lint reads, and applying the known-bad rows")
pointer_sizes_tool(fakeroot PROGRAM fakeroot PACKAGES fakeroot NEED "full check"
                   FOR "packing every file of the release as root's, whoever packs it" MAKES_RELEASE)
pointer_sizes_tool(tar PROGRAM tar PACKAGES tar gzip NEED "full check" FOR "the release's archives" MAKES_RELEASE)
pointer_sizes_tool(gpg PROGRAM gpg PACKAGES gpg gpg-agent NEED "full check" FOR "signing the release's SHA256SUMS")
pointer_sizes_tool(gpgv PROGRAM gpgv PACKAGES gpgv NEED "full check" FOR "checking a signature of SHA256SUMS")
pointer_sizes_tool(rpmbuild PROGRAM rpmbuild PACKAGES rpm NEED "full check" FOR "the release's RPM packages"
                   MAKES_RELEASE)
pointer_sizes_tool(rpmlint PROGRAM rpmlint PACKAGES rpmlint NEED "full check" FOR "the release's RPM packages")
pointer_sizes_tool(lintian PROGRAM lintian PACKAGES lintian NEED "full check" FOR "the release's Debian packages")
pointer_sizes_tool(mandoc PROGRAM mandoc PACKAGES mandoc NEED "full check" FOR "the manual page")
pointer_sizes_tool(groff PROGRAM groff PACKAGES groff-base NEED "full check" FOR "the manual page")
pointer_sizes_tool(debootstrap PROGRAM debootstrap PACKAGES debootstrap NEED "full check"
                   FOR "the clean Debian root the release's package is installed into")
pointer_sizes_tool(diffoscope PROGRAM diffoscope PACKAGES diffoscope-minimal NEED "full check"
                   FOR "showing how two releases differ")
pointer_sizes_tool(chromium PROGRAM chromium PACKAGES chromium NEED optional
                   FOR "the release's page, opened in a headless browser")
pointer_sizes_tool(firefox PROGRAM firefox-esr PACKAGES firefox-esr NEED optional
                   FOR "the release's page, opened in a second browser engine")
pointer_sizes_tool(node PROGRAM node PACKAGES nodejs NEED optional FOR "driving the browsers that open the page")
pointer_sizes_tool(npm PROGRAM npm PACKAGES npm NEED optional
                   FOR "installing the accessibility checker the page test runs, as its lock file pins it")
pointer_sizes_tool(pdftotext PROGRAM pdftotext PACKAGES poppler-utils NEED optional
                   FOR "reading the page as the browsers print it")
pointer_sizes_tool(ws FILE /usr/share/nodejs/ws/wrapper.mjs PACKAGES node-ws NEED optional
                   FOR "the WebSocket that reaches Firefox, which node 18 lacks")
pointer_sizes_tool(libc++ FILE /usr/lib/llvm-14/include/c++/v1/iostream PACKAGES libc++-14-dev libc++abi-14-dev
                   NEED optional FOR "the host build with LLVM's libc++")

# Sets <result> to where tool <name> is found here, or to nothing.
function(pointer_sizes_tool_find name result)
  set(found)
  if(pointer_sizes_tool_${name}_GTEST)
    find_package(GTest QUIET)
    if(GTest_FOUND)
      set(found GTest::gtest)
    endif()
  elseif(pointer_sizes_tool_${name}_PROGRAM)
    find_program(found ${pointer_sizes_tool_${name}_PROGRAM} NO_CACHE)
  elseif(pointer_sizes_tool_${name}_LIBRARY)
    find_library(found ${pointer_sizes_tool_${name}_LIBRARY} NO_CACHE)
  elseif(EXISTS ${pointer_sizes_tool_${name}_FILE})
    set(found ${pointer_sizes_tool_${name}_FILE})
  endif()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

# Sets <result> to the Debian packages of every tool and target, or with RELEASE, of those
# the release is made with. Needs cmake/matrix.cmake.
function(pointer_sizes_packages result)
  cmake_parse_arguments(PARSE_ARGV 1 only "RELEASE" "" "")
  set(packages)
  foreach(tool IN LISTS POINTER_SIZES_TOOLS)
    if(pointer_sizes_tool_${tool}_MAKES_RELEASE OR NOT only_RELEASE)
      list(APPEND packages ${pointer_sizes_tool_${tool}_PACKAGES})
    endif()
  endforeach()
  foreach(target IN LISTS POINTER_SIZES_TARGETS)
    list(APPEND packages ${pointer_sizes_${target}_PACKAGES})
  endforeach()
  list(REMOVE_DUPLICATES packages)
  set(${result} ${packages} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  include(${CMAKE_CURRENT_LIST_DIR}/matrix.cmake)
  if(RELEASE)
    pointer_sizes_packages(packages RELEASE)
  else()
    pointer_sizes_packages(packages)
  endif()
  list(JOIN packages "\n" text)
  # message() would write to standard error.
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${text}")
endif()
