# Follows the relinking steps that the host's release archive gives in its NOTICES, word for
# word, with a copy of this system's GNU C Library standing in for the user's own, and fails
# unless the program they build was linked with that copy's libc.a and start-up files (its
# link map says so) and prints the report.
#
# It is CMake because the steps it follows are CMake's: configuring and building the archive.
#
#   cmake -DDIST=DIR -DNAME=<host target> -DVERSION=<version> -DWORK=DIR -P release/relink.cmake
#   cmake -DNOTICES=FILE -DDIST=DIR -DNAME=... -DVERSION=... -DWORK=DIR -P release/relink.cmake
#       the same, with the steps of another NOTICES file

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/matrix.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/archive)
# The steps take the library's path unquoted, as a user's would be: the copy goes where no
# blank is, in a directory of this run's that goes with it.
pointer_sizes_own_tmp(pointer-sizes-relink glibc)
function(leave why)
  file(REMOVE_RECURSE ${glibc})
  message(FATAL_ERROR "${why}")
endfunction()
if(NOT NOTICES)
  execute_process(COMMAND tar -xzf ${DIST}/pointer-sizes-${VERSION}-${NAME}.tar.gz -C ${WORK}/archive
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    leave("cannot unpack the archive of ${NAME}")
  endif()
  set(NOTICES ${WORK}/archive/pointer-sizes-${VERSION}-${NAME}/NOTICES)
endif()
file(READ ${NOTICES} notices)
# The steps: the indented lines from the first "cmake -S", a backslash joining a line to the next.
string(REGEX MATCH "\n    cmake -S[^\n]*(\n    [^\n]*)*" steps "${notices}")
string(REPLACE "\\\n" " " steps "${steps}")
string(REGEX REPLACE "\n +" "\n" steps "${steps}")
string(STRIP "${steps}" steps)
if(NOT steps MATCHES "/your/glibc/lib")
  leave("${NOTICES} gives no steps that name the user's library (/your/glibc/lib)")
endif()

# The user's library: every archive and start-up file of the host's glibc development package.
execute_process(COMMAND dpkg-query --listfiles libc6-dev OUTPUT_VARIABLE listed RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  leave("dpkg-query cannot list libc6-dev")
endif()
string(REGEX MATCHALL "/usr/lib/[^\n]+/[^/\n]+\\.(a|o)" files "${listed}")
foreach(file IN LISTS files)
  file(COPY ${file} DESTINATION ${glibc} FOLLOW_SYMLINK_CHAIN)
endforeach()

execute_process(COMMAND tar -xzf ${DIST}/pointer-sizes-${VERSION}.tar.gz -C ${WORK} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  leave("cannot unpack the source archive")
endif()
string(REPLACE "/your/glibc/lib" "${glibc}" steps "${steps}")
string(REPLACE "\n" ";" steps "${steps}")
foreach(step IN LISTS steps)
  execute_process(COMMAND sh -c "${step}" WORKING_DIRECTORY ${WORK} OUTPUT_FILE ${WORK}/steps.log
                  ERROR_FILE ${WORK}/steps.log RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(READ ${WORK}/steps.log log)
    leave("the step \"${step}\" of NOTICES failed:\n${log}")
  endif()
endforeach()

set(faults)
set(map ${WORK}/build/pointer-sizes.map)
if(NOT EXISTS ${map})
  leave("the steps of NOTICES built no program with a link map in ${WORK}/build")
endif()
file(READ ${map} linked)
foreach(part libc.a crti.o crtn.o)
  string(FIND "${linked}" "${glibc}/${part}" at)
  if(at LESS 0)
    list(APPEND faults "the program was not linked with the user's ${part}")
  endif()
endforeach()
if(NOT linked MATCHES "${glibc}/(rcrt1|crt1|Scrt1)\\.o")
  list(APPEND faults "the program was not started by the user's crt1.o, rcrt1.o or Scrt1.o")
endif()
execute_process(COMMAND ${WORK}/build/pointer-sizes OUTPUT_VARIABLE printed RESULT_VARIABLE status)
pointer_sizes_report(${pointer_sizes_${NAME}_WIDTH} linux report)
if(NOT status EQUAL 0 OR NOT printed STREQUAL report)
  list(APPEND faults "the program printed \"${printed}\" with status ${status}")
endif()
if(faults)
  list(JOIN faults "\n  " faults)
  leave("the relinking steps of NOTICES do not do what they say:\n  ${faults}")
endif()
file(REMOVE_RECURSE ${WORK} ${glibc})
message("the relinking steps of NOTICES built the program against a copy of the C library, start-up files included")
