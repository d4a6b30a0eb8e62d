# What a released program embeds of other projects, read from its link map: the program is
# statically linked, so the libraries it was linked with are in it, and their licences and
# notices travel with it.
#
# pointer_sizes_embedded(<link map> <prefix>) sets, in the caller's scope,
#   <prefix>_libraries  the Debian source package of each embedded library, in the table below
#   <prefix>_built_using the Built-Using field: every source package whose files were linked
#                        in, with its exact version
#   <prefix>_<source>_version, _what, _licence, _words, _via (the binary packages its files came
#                        from), _copyright (their copyright files), _texts (the licence
#                        texts in /usr/share/common-licenses those files refer to)

# source package | what of it programs embed | its licence as a copyright file's License
# field names it | the same in words | the binary packages that carry it, as patterns (a
# cross package is built by a source of its own, and names the library's in its Built-Using)
set(pointer_sizes_embeddable
    "glibc|the GNU C Library: the C and maths libraries and the start-up files|LGPL-2.1+|\
the GNU Lesser General Public License, version 2.1 or later|^libc6"
    "gcc-12|the GCC runtime: libstdc++, libsupc++, libgcc, libgcc_eh and the start-up files|\
GPL-3+ with GCC-exception-3.1|the GNU General Public License, version 3 or later, with the GCC Runtime \
Library Exception 3.1, which lets any program be linked with these libraries|^libstdc[+][+]-12 ^libgcc-12 ^gcc-mingw-w64 ^g[+][+]-mingw-w64"
    "mingw-w64|the mingw-w64 runtime: the C runtime's start-up, its extensions and the Windows import \
libraries|mingw-w64-runtime|several licences, file by file, most of them permissive (ZPL-2.1, Expat, \
BSD) or the public domain, and LGPL-2.1+ for some|^mingw-w64-"
    "wasi-libc|wasi-libc, the WASI C library, with parts of musl|wasi-libc|several permissive licences, \
file by file: MIT, Apache-2.0, BSD and others|^wasi-libc$"
    "llvm-toolchain-14|LLVM's libc++, libc++abi and compiler-rt builtins|Apache-2.0 with LLVM-exception|\
the Apache License 2.0 with LLVM Exceptions|^libc[+][+]-14 ^libc[+][+]abi-14 ^libclang-rt-14")

function(pointer_sizes_embedded map prefix)
  file(STRINGS ${map} lines REGEX "/usr/[^ ():]+\\.(a|o)")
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
  execute_process(COMMAND dpkg-query --search ${files} OUTPUT_VARIABLE owners ERROR_QUIET)
  string(REGEX MATCHALL "(^|\n)[^:\n]+(:[a-z0-9]+)?:" packages "${owners}")
  list(TRANSFORM packages REPLACE "^\n?([^:]+)(:[a-z0-9]+)?:$" "\\1")
  list(REMOVE_DUPLICATES packages)
  list(SORT packages)

  set(built_using)
  set(libraries)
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
    list(APPEND built_using "${source} (= ${version})")
  endforeach()
  list(REMOVE_DUPLICATES built_using)
  list(SORT built_using)
  list(REMOVE_DUPLICATES libraries)
  list(SORT libraries)
  foreach(name IN LISTS libraries)
    list(REMOVE_DUPLICATES via_${name})
    list(REMOVE_DUPLICATES copyright_${name})
    set(texts)
    foreach(copyright IN LISTS copyright_${name})
      file(STRINGS ${copyright} refers REGEX "/usr/share/common-licenses/")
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
