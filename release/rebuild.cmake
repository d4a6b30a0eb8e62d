# Makes the release a second time, from a copy of the source tree in another directory (its
# path holds a blank), with another umask, time zone and locale, and fails unless both
# releases hold the same bytes; diffoscope shows how a file that differs does:
#
#   cmake -DSOURCE=DIR -DBUILD=DIR -DLOCALES=DIR -DDIFFOSCOPE=diffoscope -P release/rebuild.cmake
#
# BUILD is the first release's build tree, whose dist/SHA256SUMS the second must match.

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND git -C ${SOURCE} log -1 --format=%ct OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE status)
execute_process(COMMAND git -C ${SOURCE} ls-files --cached --others --exclude-standard OUTPUT_VARIABLE listing
                RESULT_VARIABLE listed)
if(NOT status EQUAL 0 OR NOT listed EQUAL 0)
  message(FATAL_ERROR "git cannot tell the files and time of the source tree ${SOURCE}")
endif()
string(REPLACE "\n" ";" files "${listing}")

set(work "${BUILD}/rebuild/another source")
file(REMOVE_RECURSE ${BUILD}/rebuild)
foreach(file IN LISTS files)
  if(file AND EXISTS ${SOURCE}/${file})
    get_filename_component(directory "${work}/${file}" DIRECTORY)
    file(COPY ${SOURCE}/${file} DESTINATION "${directory}")
  endif()
endforeach()

# What the machine, the user, the clock and the language may set differently elsewhere.
set(elsewhere ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch} TZ=Pacific/Chatham LOCPATH=${LOCALES}
              LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8)
set(tree "${work}/build/release")
foreach(step configure build test)
  if(step STREQUAL "configure")
    set(command ${CMAKE_COMMAND} -S "${work}" -B "${tree}" -G Ninja -DBUILD_TESTING=ON
                -DPOINTER_SIZES_FULL_CHECK=ON -DPOINTER_SIZES_RELEASE_TWICE=OFF)
  elseif(step STREQUAL "build")
    set(command ${CMAKE_COMMAND} --build "${tree}")
  else()
    cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
    set(command ${CMAKE_CTEST_COMMAND} --test-dir "${tree}" -j ${cores} -R "^release\\.(package\\..*|sha256sums)$")
  endif()
  execute_process(COMMAND sh -c "umask 077 && exec \"$0\" \"$@\"" ${elsewhere} ${command}
                  OUTPUT_FILE ${BUILD}/rebuild/${step}.log ERROR_FILE ${BUILD}/rebuild/${step}.log
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the second release's ${step} failed; see ${BUILD}/rebuild/${step}.log")
  endif()
endforeach()

file(READ ${BUILD}/dist/SHA256SUMS first)
file(READ "${tree}/dist/SHA256SUMS" second)
if(first STREQUAL second)
  message("the second release, made elsewhere, holds the same bytes:\n${second}")
  return()
endif()
string(REPLACE "\n" ";" lines "${first}")
foreach(line IN LISTS lines)
  if(line AND NOT second MATCHES "${line}")
    string(REGEX REPLACE "^[0-9a-f]+  " "" name "${line}")
    execute_process(COMMAND ${DIFFOSCOPE} --text - ${BUILD}/dist/${name} "${tree}/dist/${name}")
  endif()
endforeach()
message(FATAL_ERROR "the second release differs from the first; diffoscope's report of each file is above")
