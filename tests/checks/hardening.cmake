# Reads a built program's headers and fails unless it is hardened as a distribution's
# package is:
#
#   cmake -DBUILD=DIR -DREADELF=readelf -P hardening.cmake                     an ELF program
#   cmake -DBUILD=DIR -DOBJDUMP=x86_64-w64-mingw32-objdump -P hardening.cmake  a Windows one
#
# The program, its width and its link come from the build's build-info.txt.
#
# An ELF program: all relocations done at start-up (BIND_NOW), the global offset table
# read-only after that (inside GNU_RELRO), a stack that cannot be executed and, for a
# position-independent build, a file of type DYN that address-space randomisation can move.
# A Windows program: movable (DYNAMIC_BASE, with the relocations that moving takes), data
# that cannot be executed (NX_COMPAT) and, at 64 bits, randomised across the whole address
# space (HIGH_ENTROPY_VA).

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/matrix.cmake)

pointer_sizes_read_build_info(${BUILD} built)
if(NOT built_found)
  message(FATAL_ERROR "${BUILD} holds no build-info.txt: is it a configured build?")
endif()
set(PROGRAM ${built_program})
set(faults)
if(OBJDUMP)
  execute_process(COMMAND ${OBJDUMP} -p -h ${PROGRAM} OUTPUT_VARIABLE pe RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} cannot read ${PROGRAM}")
  endif()
  set(flags DYNAMIC_BASE NX_COMPAT)
  if(built_width EQUAL 8)
    list(APPEND flags HIGH_ENTROPY_VA)
  endif()
  foreach(flag IN LISTS flags)
    if(NOT pe MATCHES "DllCharacteristics[^\n]*\n([\t ]+[A-Z_]+\n)*[\t ]+${flag}\n")
      list(APPEND faults "${flag} is not set")
    endif()
  endforeach()
  if(NOT pe MATCHES " \\.reloc ")
    list(APPEND faults "there is no .reloc section: the loader cannot move it, whatever DYNAMIC_BASE says")
  endif()
  set(hardened "movable, data not executable")
else()
  execute_process(COMMAND ${READELF} -W --file-header --program-headers --section-headers --dynamic ${PROGRAM}
                  OUTPUT_VARIABLE elf RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READELF} cannot read ${PROGRAM}")
  endif()
  if(NOT elf MATCHES "\\(FLAGS\\)[ ]+[A-Z_ ]*BIND_NOW" AND NOT elf MATCHES "\\(FLAGS_1\\)[ ]+Flags:[A-Z_ ]* NOW")
    list(APPEND faults "BIND_NOW is not set: relocations may be resolved lazily, into writable slots")
  endif()
  if(NOT elf MATCHES "GNU_STACK[ ]+0x[0-9a-f]+ 0x[0-9a-f]+ 0x[0-9a-f]+ 0x[0-9a-f]+ 0x[0-9a-f]+ RW ")
    list(APPEND faults "the stack is executable, or GNU_STACK is missing")
  endif()
  if(built_link MATCHES "-pie$" AND NOT elf MATCHES "Type:[ ]+DYN")
    list(APPEND faults "a position-independent build is not of type DYN")
  endif()

  # GNU_RELRO: offset, virtual address, physical address, file size, memory size.
  if(elf MATCHES "GNU_RELRO[ ]+0x[0-9a-f]+ (0x[0-9a-f]+) 0x[0-9a-f]+ 0x[0-9a-f]+ (0x[0-9a-f]+)")
    math(EXPR relro_start "${CMAKE_MATCH_1}")
    math(EXPR relro_end "${CMAKE_MATCH_1} + ${CMAKE_MATCH_2}")
    set(tables 0)
    foreach(section .got .got.plt)
      string(REPLACE "." "\\." pattern ${section})
      # Section headers: [nr] name type address offset size ...
      if(elf MATCHES "\\] ${pattern}[ ]+[A-Z]+[ ]+([0-9a-f]+) [0-9a-f]+ ([0-9a-f]+)")
        math(EXPR tables "${tables} + 1")
        math(EXPR start "0x${CMAKE_MATCH_1}")
        math(EXPR end "0x${CMAKE_MATCH_1} + 0x${CMAKE_MATCH_2}")
        if(start LESS relro_start OR end GREATER relro_end)
          list(APPEND faults "${section} is not inside GNU_RELRO: it stays writable")
        endif()
      endif()
    endforeach()
    if(tables EQUAL 0)
      list(APPEND faults "there is no .got to check")
    endif()
  else()
    list(APPEND faults "there is no GNU_RELRO segment: nothing is made read-only after relocation")
  endif()
  set(hardened "BIND_NOW, .got read-only after relocation, stack not executable")
endif()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "${PROGRAM} is not hardened:\n  ${text}")
endif()
message("${PROGRAM}: ${hardened}")
