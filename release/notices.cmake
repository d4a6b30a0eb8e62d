# What a released program embeds of other projects, read from its link map: every library
# archive and object file the linker put in it (all of the C and C++ libraries in a static
# program; their start-up files and static parts in a dynamic one), so that their licences
# and notices travel with it. A file that no Debian package owns, or a package that no row
# of the table below carries, stops the release by its name: a new toolchain cannot bring in
# a library without its notice.
#
#   cmake -DMAP=<link map> [-DWITHOUT=<source package>] -P release/notices.cmake
#       prints what the program embeds, with the table less WITHOUT's row, or fails as the
#       release would
#
# pointer_sizes_embedded(<link map> <prefix>) sets, in the caller's scope,
#   <prefix>_libraries  the Debian source package of each embedded library, in the table below
#   <prefix>_built_using the Built-Using field: every source package whose files were linked
#                        in, with its exact version
#   <prefix>_<source>_version, _what, _licence, _words, _via (the binary packages its files came
#                        from), _copyright (their copyright files), _texts (the licence
#                        texts in /usr/share/common-licenses those files refer to)

cmake_minimum_required(VERSION 3.25)

# source package | what of it programs embed | its licence as a copyright file's License
# field names it | the same in words | the binary packages that carry it, as patterns (a
# cross package is built by a source of its own, and names the library's in its Built-Using)
set(pointer_sizes_embeddable
    "glibc|the GNU C Library: the C and maths libraries and the start-up files|LGPL-2.1+|\
the GNU Lesser General Public License, version 2.1 or later|^libc6"
    "gcc-12|the GCC runtime: libstdc++, libsupc++, libgcc, libgcc_eh and the start-up files|\
GPL-3+ with GCC-exception-3.1|the GNU General Public License, version 3 or later, with the GCC Runtime \
Library Exception 3.1, which lets any program be linked with these libraries|\
^lib[0-9nx]*stdc[+][+]-12 ^lib[0-9nx]*gcc-12 ^gcc-mingw-w64 ^g[+][+]-mingw-w64"
    "mingw-w64|the mingw-w64 runtime: the C runtime's start-up, its extensions and the Windows import \
libraries|mingw-w64-runtime|several licences, file by file, most of them permissive (ZPL-2.1, Expat, \
BSD) or the public domain, and LGPL-2.1+ for some|^mingw-w64-"
    "wasi-libc|wasi-libc, the WASI C library, with parts of musl|wasi-libc|several permissive licences, \
file by file: MIT, Apache-2.0, BSD and others|^wasi-libc$"
    "llvm-toolchain-14|LLVM's libc++, libc++abi and compiler-rt builtins|Apache-2.0 with LLVM-exception|\
the Apache License 2.0 with LLVM Exceptions|^libc[+][+]-14 ^libc[+][+]abi-14 ^libclang-rt-14")

function(pointer_sizes_embedded map prefix)
  file(STRINGS ${map} lines REGEX "/usr/[^ ():]+\\.(a|o)" ENCODING UTF-8)
  set(files)
  foreach(line IN LISTS lines)
    string(REGEX MATCHALL "/usr/[^ ():]+\\.(a|o)" found "${line}")
    foreach(file IN LISTS found)
      file(REAL_PATH ${file} file)
      list(APPEND files ${file})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES files)
  if(NOT files)
    message(FATAL_ERROR "${map} names no library the program was linked with")
  endif()
  execute_process(COMMAND dpkg-query --search ${files} OUTPUT_VARIABLE owners ERROR_VARIABLE unowned)
  string(REGEX MATCHALL "no path found matching pattern [^\n]+" unowned "${unowned}")
  if(unowned)
    list(TRANSFORM unowned REPLACE "^no path found matching pattern " "")
    list(JOIN unowned ", " unowned)
    message(FATAL_ERROR "the program embeds ${unowned}, which no Debian package owns: its notice cannot be told")
  endif()
  string(REGEX MATCHALL "(^|\n)[^:\n]+(:[a-z0-9]+)?:" packages "${owners}")
  list(TRANSFORM packages REPLACE "^\n?([^:]+)(:[a-z0-9]+)?:$" "\\1")
  list(REMOVE_DUPLICATES packages)
  list(SORT packages)

  set(built_using)
  set(libraries)
  set(unknown)
  foreach(package IN LISTS packages)
    execute_process(COMMAND dpkg-query --show "--showformat=\${source:Package}\\n\${source:Version}\\n\${Built-Using}"
                            ${package}
                    OUTPUT_VARIABLE fields RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-query knows no package ${package}")
    endif()
    string(REPLACE "\n" ";" fields "${fields}")
    list(GET fields 0 source)
    list(GET fields 1 version)
    set(used "${source}=${version}")
    list(LENGTH fields count)
    if(count GREATER 2)
      list(GET fields 2 also)
      string(REGEX MATCHALL "[a-z0-9.+-]+ \\(= [^)]+\\)" also "${also}")
      foreach(entry IN LISTS also)
        string(REGEX REPLACE "^([^ ]+) \\(= ([^)]+)\\)$" "\\1=\\2" entry "${entry}")
        list(APPEND used "${entry}")
      endforeach()
    endif()
    # The library the package carries, at the version of its source: the package's own, or
    # the one its Built-Using names.
    set(covered OFF)
    foreach(row IN LISTS pointer_sizes_embeddable)
      string(REPLACE "|" ";" row "${row}")
      list(GET row 4 carriers)
      string(REPLACE " " ";" carriers "${carriers}")
      set(carries OFF)
      foreach(pattern IN LISTS carriers)
        if(package MATCHES "${pattern}")
          set(carries ON)
        endif()
      endforeach()
      if(NOT carries)
        continue()
      endif()
      set(covered ON)
      list(GET row 0 name)
      list(GET row 1 what)
      list(GET row 2 licence)
      list(GET row 3 words)
      set(library_version)
      foreach(entry IN LISTS used)
        if(entry MATCHES "^${name}=(.*)$")
          set(library_version ${CMAKE_MATCH_1})
        endif()
      endforeach()
      if(NOT library_version)
        message(FATAL_ERROR "${package} carries ${name}, but names no version of it")
      endif()
      list(APPEND built_using "${name} (= ${library_version})")
      list(APPEND libraries ${name})
      set(${prefix}_${name}_what "${what}" PARENT_SCOPE)
      set(${prefix}_${name}_licence "${licence}" PARENT_SCOPE)
      set(${prefix}_${name}_words "${words}" PARENT_SCOPE)
      set(${prefix}_${name}_version ${library_version} PARENT_SCOPE)
      list(APPEND via_${name} ${package})
      list(APPEND copyright_${name} /usr/share/doc/${package}/copyright)
    endforeach()
    if(NOT covered)
      list(APPEND unknown "${package} (source ${source})")
    endif()
    list(APPEND built_using "${source} (= ${version})")
  endforeach()
  if(unknown)
    list(JOIN unknown ", " unknown)
    message(FATAL_ERROR "the program embeds files of ${unknown}, which no notice names: "
                        "add its library to pointer_sizes_embeddable in release/notices.cmake")
  endif()
  list(REMOVE_DUPLICATES built_using)
  list(SORT built_using)
  list(REMOVE_DUPLICATES libraries)
  list(SORT libraries)
  foreach(name IN LISTS libraries)
    list(REMOVE_DUPLICATES via_${name})
    list(REMOVE_DUPLICATES copyright_${name})
    set(texts)
    foreach(copyright IN LISTS copyright_${name})
      file(STRINGS ${copyright} refers REGEX "/usr/share/common-licenses/" ENCODING UTF-8)
      string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9]" refers "${refers}")
      list(APPEND texts ${refers})
    endforeach()
    list(REMOVE_DUPLICATES texts)
    list(SORT texts)
    set(${prefix}_${name}_via "${via_${name}}" PARENT_SCOPE)
    set(${prefix}_${name}_copyright "${copyright_${name}}" PARENT_SCOPE)
    set(${prefix}_${name}_texts "${texts}" PARENT_SCOPE)
  endforeach()
  list(JOIN built_using ", " built_using)
  set(${prefix}_built_using "${built_using}" PARENT_SCOPE)
  set(${prefix}_libraries "${libraries}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(WITHOUT)
    list(FILTER pointer_sizes_embeddable EXCLUDE REGEX "^${WITHOUT}[|]")
  endif()
  pointer_sizes_embedded(${MAP} embedded)
  message("${MAP}: the program embeds ${embedded_libraries}; Built-Using: ${embedded_built_using}")
endif()
