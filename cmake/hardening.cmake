# Reads a built program's ELF headers and fails unless it is hardened as a distribution's
# package is: all relocations done at start-up (BIND_NOW), the global offset table read-only
# after that (inside GNU_RELRO), a stack that cannot be executed and, for a static-pie
# build, a position-independent file that address-space randomisation can move.
#
#   cmake -DREADELF=readelf -DPROGRAM=... -DLINK=static-pie|static|dynamic -P hardening.cmake

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${READELF} -W --file-header --program-headers --section-headers --dynamic ${PROGRAM}
                OUTPUT_VARIABLE elf RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READELF} cannot read ${PROGRAM}")
endif()

set(faults)
if(NOT elf MATCHES "\\(FLAGS\\)[ ]+[A-Z_ ]*BIND_NOW" AND NOT elf MATCHES "\\(FLAGS_1\\)[ ]+Flags:[A-Z_ ]* NOW")
  list(APPEND faults "BIND_NOW is not set: relocations may be resolved lazily, into writable slots")
endif()
if(NOT elf MATCHES "GNU_STACK[ ]+0x[0-9a-f]+ 0x[0-9a-f]+ 0x[0-9a-f]+ 0x[0-9a-f]+ 0x[0-9a-f]+ RW ")
  list(APPEND faults "the stack is executable, or GNU_STACK is missing")
endif()
if(LINK STREQUAL "static-pie" AND NOT elf MATCHES "Type:[ ]+DYN")
  list(APPEND faults "a static-pie build is not of type DYN")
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

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "${PROGRAM} is not hardened:\n  ${text}")
endif()
message("${PROGRAM}: BIND_NOW, .got read-only after relocation, stack not executable")
