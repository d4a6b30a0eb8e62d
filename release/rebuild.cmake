# Makes the release a second time, from the first one's source archive unpacked in another
# directory (its path holds a blank), by another user, with another umask, time zone, locale
# and host name, and fails unless both releases hold the same bytes; diffoscope shows how a
# file that differs does. The second tree is removed once they compare the same.
#
#   cmake -DBUILD=DIR -DVERSION=<version> -DLOCALES=DIR -DDIFFOSCOPE=diffoscope -P release/rebuild.cmake
#   cmake -DSELF_TEST=DIR -DDIFFOSCOPE=diffoscope -P release/rebuild.cmake
#       shows, in DIR, that the comparison fails two small releases that differ in one byte of
#       one file, or in which files they hold, and passes two that are the same
#
# BUILD is the first release's build tree, whose dist/SHA256SUMS the second must match.

cmake_minimum_required(VERSION 3.25)

# Fails unless release directory <second> holds exactly the files that <first>'s SHA256SUMS
# names, each with those bytes: the second release's own files are read, never its sums.
function(compare_releases first second)
  if(first STREQUAL second)
    message(FATAL_ERROR "${first} would be compared with itself")
  endif()
  file(GLOB held RELATIVE "${second}" "${second}/*")
  # A signature is the signer's, made with a key no rebuild has.
  list(FILTER held EXCLUDE REGEX "\\.asc$")
  file(STRINGS "${first}/SHA256SUMS" lines)
  set(named SHA256SUMS)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[0-9a-f]+  " "" name "${line}")
    list(APPEND named "${name}")
  endforeach()
  list(SORT held)
  list(SORT named)
  execute_process(COMMAND sha256sum --check --strict --quiet "${first}/SHA256SUMS" WORKING_DIRECTORY "${second}"
                  OUTPUT_VARIABLE differ ERROR_VARIABLE differ RESULT_VARIABLE status)
  if(status EQUAL 0 AND held STREQUAL named)
    message("the second release, made elsewhere, holds the same bytes:\n${named}")
    return()
  endif()
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[0-9a-f]+  " "" name "${line}")
    if(differ MATCHES "${name}: FAILED")
      execute_process(COMMAND ${DIFFOSCOPE} --text - "${first}/${name}" "${second}/${name}")
    endif()
  endforeach()
  file(GLOB records "${first}/*-build-record.txt")
  foreach(record IN LISTS records)
    execute_process(COMMAND ${CMAKE_COMMAND} -DRECORD=${record} -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/record.cmake)
  endforeach()
  message(FATAL_ERROR "the second release differs from the first; it holds ${held} where the first holds "
                      "${named}, and its bytes differ as above:\n${differ}")
endfunction()

if(SELF_TEST)
  # name | a file the second release changes, or adds | its bytes there | whether it passes (1)
  set(cases "same|a.tar.gz|1|1" "one_byte_differs|a.tar.gz|2|0" "one_file_more|c.deb|3|0")
  set(wrong)
  foreach(case IN LISTS cases)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 name)
    list(GET parts 1 file)
    list(GET parts 2 bytes)
    list(GET parts 3 passes)
    set(work ${SELF_TEST}/${name})
    file(REMOVE_RECURSE ${work})
    foreach(release first second)
      file(WRITE ${work}/${release}/a.tar.gz "1")
      file(WRITE ${work}/${release}/b.deb "2")
      execute_process(COMMAND sha256sum a.tar.gz b.deb WORKING_DIRECTORY ${work}/${release}
                      OUTPUT_FILE ${work}/${release}/SHA256SUMS)
    endforeach()
    file(WRITE ${work}/second/${file} "${bytes}")
    execute_process(COMMAND ${CMAKE_COMMAND} -DCOMPARE=${work}/first -DWITH=${work}/second -DDIFFOSCOPE=${DIFFOSCOPE}
                            -P ${CMAKE_CURRENT_LIST_FILE}
                    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if((status EQUAL 0) EQUAL passes)
      continue()
    endif()
    list(APPEND wrong "${name}: status ${status}")
  endforeach()
  file(REMOVE_RECURSE ${SELF_TEST})
  if(wrong)
    list(JOIN wrong "\n  " wrong)
    message(FATAL_ERROR "the comparison of two releases misjudges:\n  ${wrong}")
  endif()
  message("the comparison passes the same release and fails one that differs in a byte or a file")
  return()
endif()

if(COMPARE)
  compare_releases("${COMPARE}" "${WITH}")
  return()
endif()

# The second release is made from the first one's source archive alone, unpacked where no
# git repository of its own is, as another user where this one may switch (root), on another
# host name.
set(rebuild ${BUILD}/rebuild)
set(work "${rebuild}/another source")
file(REMOVE_RECURSE ${rebuild})
file(MAKE_DIRECTORY "${work}" ${rebuild}/home)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${BUILD}/dist/pointer-sizes-${VERSION}.tar.gz
                WORKING_DIRECTORY "${work}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot unpack the release's source archive into ${work}")
endif()
set(work "${work}/pointer-sizes-${VERSION}")
set(as_another)
set(identity HOME=${rebuild}/home)
set(nobody_state)
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
set(nobody setpriv --reuid=nobody --regid=nogroup --clear-groups)
if(uid STREQUAL "0")
  execute_process(COMMAND chown -R nobody:nogroup ${rebuild} COMMAND_ERROR_IS_FATAL ANY)
  # nobody must reach the tree: not through a directory only its owner may enter (/root).
  execute_process(COMMAND ${nobody} sh -c "cd \"$0\"" "${work}" RESULT_VARIABLE reached OUTPUT_QUIET ERROR_QUIET)
  set(switch)
  if(reached EQUAL 0)
    string(JOIN " " switch ${nobody})
    string(APPEND switch " ")
    # nobody's home in the password database cannot be written: without a HOME, every
    # program of its run, the ones the suite starts with no environment too, keeps its state
    # in the same place (wine: /var/tmp/pointer-sizes-65534).
    set(identity --unset=HOME USER=nobody LOGNAME=nobody)
    set(nobody_state /var/tmp/pointer-sizes-65534)
    if(EXISTS ${nobody_state})
      set(nobody_state)
    endif()
    set(who "as nobody, on the host name pointer-sizes-rebuild")
  else()
    set(who "as root, as nobody cannot reach ${rebuild}, on the host name pointer-sizes-rebuild")
  endif()
  set(as_another unshare --uts sh -c "hostname pointer-sizes-rebuild && exec ${switch}\"$0\" \"$@\"")
else()
  set(who "as this user (only root may switch to another), on this host name")
endif()

# What the machine, the user, the clock and the language may set differently elsewhere; the
# time comes from the source archive's record alone.
set(elsewhere ${CMAKE_COMMAND} -E env --unset=SOURCE_DATE_EPOCH ${identity}
              TZ=Pacific/Chatham LOCPATH=${LOCALES} LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8)
set(tree "${work}/build/release")
set(failed)
file(GLOB before_sockets /tmp/wine-*)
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
  execute_process(COMMAND ${as_another} sh -c "umask 077 && exec \"$0\" \"$@\"" ${elsewhere} ${command}
                  OUTPUT_FILE ${rebuild}/${step}.log ERROR_FILE ${rebuild}/${step}.log
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    set(failed ${step})
    break()
  endif()
endforeach()

# The cases that give a Windows program no HOME run it in the prefix of the user's home in
# the password database, or in /var/tmp: wine servers the second release started on their
# own, whose socket directories stay in /tmp. nobody's state, outside the tree, goes too.
file(GLOB after_sockets /tmp/wine-*)
foreach(socket IN LISTS after_sockets)
  if(NOT socket IN_LIST before_sockets)
    file(REMOVE_RECURSE ${socket})
  endif()
endforeach()
file(REMOVE_RECURSE ${nobody_state})
if(failed)
  message(FATAL_ERROR "the second release's ${failed} failed; see ${rebuild}/${failed}.log")
endif()
message("the second release was made from the source archive, ${who}")
compare_releases(${BUILD}/dist "${tree}/dist")
# The logs stay; the tree and the home of the second release, with its wine prefix, go.
file(REMOVE_RECURSE "${rebuild}/another source" ${rebuild}/home)
