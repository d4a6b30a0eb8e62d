# What the rows of cmake/targets.cmake are on this machine: which target is the host, what
# building and running each takes here, and the state of each test row; and the matrix as
# JSON, for the scripts that read it. Every file that needs the matrix
# includes this one, which reads the rows at its end.

function(pointer_sizes_target name)
  cmake_parse_arguments(PARSE_ARGV 1 row "SUITE_INSIDE" "MACHINE;WIDTH;BYTE_ORDER;TRIPLE;SYSTEM;CANNOT_RUN;DYNAMIC;NO_GCC;NO_CLANG;ABI;DEB_ARCH;RPM_ARCH;SHARDS;SOUND_BYTES;WRITABLE_CODE;WRITABLE_GOT"
                        "FLAGS;RUN;RUN_NEEDS;NATIVE_ON;PACKAGES")
  if(NOT row_SYSTEM)
    set(row_SYSTEM Linux)
  endif()
  set(POINTER_SIZES_TARGETS ${POINTER_SIZES_TARGETS} ${name} PARENT_SCOPE)
  if(NOT row_SHARDS)
    set(row_SHARDS 1)
  endif()
  if(NOT row_SOUND_BYTES MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "target ${name} gives no SOUND_BYTES: the size of its largest sound build, in bytes")
  endif()
  foreach(field MACHINE WIDTH BYTE_ORDER TRIPLE SYSTEM FLAGS RUN RUN_NEEDS SUITE_INSIDE NATIVE_ON CANNOT_RUN DYNAMIC NO_GCC NO_CLANG ABI
                DEB_ARCH RPM_ARCH SHARDS SOUND_BYTES WRITABLE_CODE WRITABLE_GOT PACKAGES)
    set(pointer_sizes_${name}_${field} "${row_${field}}" PARENT_SCOPE)
  endforeach()
endfunction()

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

# Sets <is_host> to whether target <name> is Linux on the kernel's own processor,
# and <native> to whether it runs here without an emulator.
function(pointer_sizes_runs_natively name is_host native)
  cmake_host_system_information(RESULT host QUERY OS_PLATFORM)
  set(host_itself OFF)
  set(natively OFF)
  if(pointer_sizes_${name}_SYSTEM STREQUAL "Linux" AND CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux")
    if(pointer_sizes_${name}_TRIPLE STREQUAL "${host}-linux-gnu")
      set(host_itself ON)
      set(natively ON)
    elseif(host IN_LIST pointer_sizes_${name}_NATIVE_ON)
      set(natively ON)
    endif()
  endif()
  set(${is_host} ${host_itself} PARENT_SCOPE)
  set(${native} ${natively} PARENT_SCOPE)
endfunction()

# Sets <name> to the target that is the host itself, or to nothing: what the build's compiler
# targets, where that runs here without an emulator. The kernel's processor is not enough: an
# i386 root on an x86-64 kernel builds for i686. A script, which has no compiler, takes the
# target of the kernel's own processor.
function(pointer_sizes_host_target name)
  set(found)
  if(CMAKE_CXX_COMPILER)
    pointer_sizes_row_of_compiler(row)
    if(row)
      pointer_sizes_runs_natively(${row} is_host native)
      if(native)
        set(found ${row})
      endif()
    endif()
  else()
    foreach(target IN LISTS POINTER_SIZES_TARGETS)
      pointer_sizes_runs_natively(${target} is_host native)
      if(is_host)
        set(found ${target})
      endif()
    endforeach()
  endif()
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
    set(not_found)
    set(found_programs)
    foreach(program IN LISTS needed)
      # find_program does not search again while its variable holds a program found before.
      unset(found_runner)
      find_program(found_runner ${program} NO_CACHE)
      if(found_runner)
        list(APPEND found_programs ${found_runner})
      else()
        list(APPEND not_found ${program})
      endif()
    endforeach()
    list(JOIN not_found " and " not_found)
    if(not_found)
      if(missing)
        string(APPEND missing ", and its runner's ${not_found}")
      else()
        set(missing "${not_found}, which runs it (packages ${packages})")
      endif()
    elseif(run_words MATCHES "^qemu-")
      # -L lets a dynamically linked build find the target's loader and libraries.
      # The emulator is the first program the row needs, and was found above.
      list(POP_FRONT run_words)
      list(GET found_programs 0 emulator_program)
      set(emulator ${emulator_program} ${run_words} -L /usr/${triple})
    else()
      set(emulator ${run_words})
      if(emulator MATCHES "@USER_CACHE@")
        pointer_sizes_user_cache(cache)
        string(REPLACE "@USER_CACHE@" "${cache}" emulator "${emulator}")
        if(NOT cache)
          set(emulator)
          set(cannot_run "its runner keeps what it makes once in this user's cache, and this user has none to write")
        endif()
      endif()
    endif()
  endif()

  set(target_compiler ${found_compiler} PARENT_SCOPE)
  set(target_missing "${missing}" PARENT_SCOPE)
  set(target_emulator ${emulator} PARENT_SCOPE)
  set(target_cannot_run "${cannot_run}" PARENT_SCOPE)
endfunction()

# Sets <name> to the directory where this user's runs keep what they make once, as
# runners/user-cache says from this environment (empty where there is none).
function(pointer_sizes_user_cache name)
  execute_process(COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../runners/user-cache OUTPUT_VARIABLE cache
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET INPUT_FILE /dev/null)
  set(${name} "${cache}" PARENT_SCOPE)
endfunction()

# Sets <flags> to what a static link for <triple> needs besides the toolchain's defaults,
# written below <dir>. Debian 12's x32 libm.a is a linker script that names
# /usr/lib/x86_64-linux-gnux32/libm-2.36.a and libmvec.a, where its package installs them
# below /usr/x86_64-linux-gnux32/lib: the link finds a script of the build's first, which
# names them where they are.
function(pointer_sizes_static_link_flags triple dir flags)
  set(found)
  if(triple STREQUAL "x86_64-linux-gnux32")
    file(GLOB libm /usr/${triple}/lib/libm-*.a)
    if(libm)
      file(WRITE ${dir}/x32-libm/libm.a "GROUP ( ${libm} /usr/${triple}/lib/libmvec.a )\n")
      set(found "-L${dir}/x32-libm")
    endif()
  endif()
  set(${flags} "${found}" PARENT_SCOPE)
endfunction()

# Resolves what a build of target <name> with the compiler the user asked for (<asked>, a
# path or empty) takes, as pointer_sizes_resolve does, and sets in the caller's scope
# target_compiler_kind (gcc or clang: the one asked for, else g++ where it can build the
# target) and target_error: why the build cannot be made here, or nothing.
macro(pointer_sizes_toolchain name asked)
  if("${asked}" MATCHES "clang")
    set(target_compiler_kind clang)
  elseif(NOT "${asked}" STREQUAL "" OR NOT pointer_sizes_${name}_NO_GCC)
    set(target_compiler_kind gcc)
  else()
    set(target_compiler_kind clang)
  endif()
  pointer_sizes_resolve(${name} ${target_compiler_kind})
  string(TOUPPER "NO_${target_compiler_kind}" target_cannot)
  set(target_error)
  if(pointer_sizes_${name}_${target_cannot})
    set(target_error "${name} cannot be built with ${target_compiler_kind}: ${pointer_sizes_${name}_${target_cannot}}")
  elseif(NOT target_compiler)
    set(target_error "${name}: ${target_missing} is not installed")
  endif()
endmacro()

# Stops configuring where the build of target <name> is not what its row declares: the
# pointer width and byte order its compiler gives (<width>, <byte_order> as little or big)
# and, for a Debian architecture, what dpkg's table says of it where dpkg-architecture is
# installed (its own table, whatever a dpkg-buildpackage in the environment exports).
function(pointer_sizes_check_row name width byte_order)
  set(declared "${pointer_sizes_${name}_WIDTH} bytes, ${pointer_sizes_${name}_BYTE_ORDER}-endian")
  set(found "${width} bytes, ${byte_order}-endian")
  set(faults)
  if(NOT found STREQUAL declared)
    list(APPEND faults "its compiler gives ${found}")
  endif()
  find_program(dpkg_architecture dpkg-architecture NO_CACHE)
  if(pointer_sizes_${name}_DEB_ARCH AND dpkg_architecture)
    execute_process(COMMAND ${dpkg_architecture} -f -a${pointer_sizes_${name}_DEB_ARCH} -qDEB_HOST_ARCH_BITS
                    OUTPUT_VARIABLE bits OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${dpkg_architecture} -f -a${pointer_sizes_${name}_DEB_ARCH} -qDEB_HOST_ARCH_ENDIAN
                    OUTPUT_VARIABLE endian OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(bits MATCHES "^[0-9]+$")
      math(EXPR bytes "${bits} / 8")
      set(table "${bytes} bytes, ${endian}-endian")
      if(NOT table STREQUAL declared)
        list(APPEND faults "dpkg's table gives ${pointer_sizes_${name}_DEB_ARCH} ${table}")
      endif()
    endif()
  endif()
  if(faults)
    list(JOIN faults " and " faults)
    message(FATAL_ERROR "the row of ${name} in cmake/targets.cmake declares ${declared}, but ${faults}")
  endif()
endfunction()

# Sets <name> to the row of the target this configuration's C++ compiler builds for, by the
# triple it targets (vendors "pc" and "unknown" aside) and the ABI flags it is given: a row
# whose triple it is and all of whose FLAGS it has, the one with the most of them. Sets it to
# nothing when no row matches, or when it is given an ABI flag that the row does not name (a
# -m32 changes the width, not the triple g++ reports).
function(pointer_sizes_row_of_compiler name)
  set(words)
  if(CMAKE_CXX_COMPILER_TARGET)
    list(APPEND words --target=${CMAKE_CXX_COMPILER_TARGET})
  endif()
  separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${words} -dumpmachine OUTPUT_VARIABLE machine
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  set(found)
  if(status EQUAL 0)
    string(REGEX REPLACE "^([^-]+)-(pc|unknown)-" "\\1-" triple "${machine}")
    set(most -1)
    foreach(target IN LISTS POINTER_SIZES_TARGETS)
      if(NOT pointer_sizes_${target}_TRIPLE STREQUAL triple)
        continue()
      endif()
      set(row_flags ${pointer_sizes_${target}_FLAGS})
      set(all_given ON)
      foreach(flag IN LISTS row_flags)
        if(NOT flag IN_LIST flags)
          set(all_given OFF)
        endif()
      endforeach()
      list(LENGTH row_flags count)
      if(all_given AND count GREATER most)
        set(found ${target})
        set(most ${count})
      endif()
    endforeach()
    foreach(flag IN LISTS flags)
      if(found AND flag MATCHES "^-m(16|31|32|64|x32|abi=.*)$" AND NOT flag IN_LIST pointer_sizes_${found}_FLAGS)
        set(found)
      endif()
    endforeach()
  endif()
  set(${name} ${found} PARENT_SCOPE)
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

# Sets <result> to the report a program of <width>-byte pointers prints on <platform> (linux,
# windows or wasi): five lines, with CR LF on Windows.
function(pointer_sizes_report width platform result)
  set(end "\n")
  if(platform STREQUAL "windows")
    set(end "\r\n")
  endif()
  string(REPEAT "${width} bytes (where each byte has 8 bits) ${end}" 5 report)
  set(${result} "${report}" PARENT_SCOPE)
endfunction()

# Sets <result> to <text> as a JSON string, in its quotes.
function(pointer_sizes_json_string text result)
  foreach(special "\\" "\"")
    string(REPLACE "${special}" "\\${special}" text "${text}")
  endforeach()
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  set(${result} "\"${text}\"" PARENT_SCOPE)
endfunction()

# Sets <result> to a JSON array of an object for each name after <fields>: its name, and each
# field as <prefix><name>_<FIELD> holds it, in lower case; a list is its words joined by blanks.
function(pointer_sizes_json_array result prefix fields)
  set(array)
  foreach(name IN LISTS ARGN)
    pointer_sizes_json_string("${name}" entry)
    set(entry "{\"name\": ${entry}")
    foreach(field IN LISTS fields)
      string(REPLACE ";" " " value "${${prefix}${name}_${field}}")
      pointer_sizes_json_string("${value}" value)
      string(TOLOWER ${field} key)
      string(APPEND entry ", \"${key}\": ${value}")
    endforeach()
    if(array)
      string(APPEND array ",")
    endif()
    string(APPEND array "\n    ${entry}}")
  endforeach()
  set(${result} "${array}" PARENT_SCOPE)
endfunction()

# Sets <result> to the matrix as JSON, for the scripts that read it (tests/checks/*.py), which
# keep no copy of it: the host's target, every target's fields in the matrix's order, the
# report README shows and, where pointer_sizes_rows() has run, every row as configuring found
# it. CMake writes it because the matrix is CMake's; a list is a value's words joined by blanks.
function(pointer_sizes_facts result)
  pointer_sizes_host_target(host)
  pointer_sizes_json_string("${host}" host)
  pointer_sizes_report(8 linux example)
  pointer_sizes_json_string("${example}" example)
  pointer_sizes_json_array(targets pointer_sizes_ "MACHINE;WIDTH;BYTE_ORDER;TRIPLE;SYSTEM;FLAGS;CANNOT_RUN;ABI;DEB_ARCH;RPM_ARCH;SHARDS"
             ${POINTER_SIZES_TARGETS})
  pointer_sizes_json_array(rows row_ "TARGET;LABEL;STATE;WHY" ${POINTER_SIZES_ROWS})
  set(${result} "{\n  \"host\": ${host},\n  \"example_report\": ${example},\n  \"targets\": [${targets}\n  ],\n  \"rows\": [${rows}\n  ]\n}\n"
      PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)

# Sets <result> to the last lines of log <file> that say anything, indented for a message.
function(pointer_sizes_end_of_log file result)
  file(STRINGS ${file} said ENCODING UTF-8)
  list(FILTER said EXCLUDE REGEX "^ *$")
  list(LENGTH said lines)
  math(EXPR from "${lines} - 15")
  if(from LESS 0)
    set(from 0)
  endif()
  list(SUBLIST said ${from} -1 last)
  list(JOIN last "\n  " last)
  set(${result} "  ${last}" PARENT_SCOPE)
endfunction()

# Sets <result> to where a run's own directories go: TMPDIR, or /tmp where TMPDIR's path holds
# a blank or is too long for a socket in it (a socket's path holds at most 107 bytes). Each is
# named <name>.<process>.XXXXXX, for the process that removes it; a CMake script cannot when a
# signal ends it. One whose process is gone, a directory of this user's, is removed here,
# saying so. Sets <pid> to this script's process.
function(pointer_sizes_tmp_base result pid)
  set(tmp $ENV{TMPDIR})
  string(LENGTH "${tmp}" length)
  if(NOT tmp OR tmp MATCHES " " OR length GREATER 60)
    set(tmp /tmp)
  endif()
  execute_process(COMMAND sh -c [=[
      for left in "$0"/pointer-sizes-*.*.??????; do
          { [ -d "$left" ] && [ ! -L "$left" ] && [ -O "$left" ]; } || continue
          pid=${left%.*}
          pid=${pid##*.}
          case $pid in '' | *[!0-9]*) continue ;; esac
          [ -e "/proc/$pid" ] || { rm -rf -- "$left" && echo "removed $left, which a run that did not end left"; }
      done
      echo "$PPID"]=] ${tmp}
    OUTPUT_VARIABLE said OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX MATCH "[0-9]+$" this "${said}")
  string(REGEX REPLACE "\n?[0-9]+$" "" said "${said}")
  if(said)
    message("${said}")
  endif()
  set(${result} ${tmp} PARENT_SCOPE)
  set(${pid} ${this} PARENT_SCOPE)
endfunction()

# Sets <result> to a new directory of this run's own, <name>.<process>.XXXXXX where
# pointer_sizes_tmp_base says; it stops the script where none can be made. Its maker removes it.
function(pointer_sizes_own_tmp name result)
  pointer_sizes_tmp_base(tmp pid)
  execute_process(COMMAND mktemp -d ${tmp}/${name}.${pid}.XXXXXX OUTPUT_VARIABLE made OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot make a directory in ${tmp}")
  endif()
  set(${result} ${made} PARENT_SCOPE)
endfunction()
