# Makes the release a second time, from the first one's source archive unpacked in another
# directory (its path holds a blank), by another user, with another umask, time zone, locale
# and host name, and fails unless both releases hold the same bytes; diffoscope shows how a
# file that differs does. The second tree is removed, whatever the outcome; its logs stay.
#
#   cmake -DBUILD=DIR -DVERSION=<version> -DLOCALES=DIR -DDIFFOSCOPE=diffoscope -P release/rebuild.cmake
#   cmake -DSELF_TEST=DIR -DDIFFOSCOPE=diffoscope -P release/rebuild.cmake
#       shows, in DIR, that the comparison fails two small releases that differ in one byte of
#       one file, or in which files they hold, and passes two that are the same
#
# BUILD is the first release's build tree, whose dist/SHA256SUMS the second must match.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/matrix.cmake)

# Fails unless release directory <second> holds exactly the files that <first>'s SHA256SUMS
# names, each with those bytes: the second release's own files are read, never its sums.
function(compare_releases first second)
  if(first STREQUAL second)
    message(FATAL_ERROR "${first} would be compared with itself")
  endif()
  file(GLOB held RELATIVE "${second}" "${second}/*")
  # A signature is the signer's, made with a key no rebuild has.
  list(FILTER held EXCLUDE REGEX "\\.asc$")
  file(STRINGS "${first}/SHA256SUMS" lines ENCODING UTF-8)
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
# host name. nobody works in a directory of this run's own, which it can reach wherever the
# first tree is (/root, a home only its owner may enter), with its own TMPDIR: nothing of it
# is shared with another run's, nor left behind, but for the user's cache, which runs share
# as they always do. The logs stay in the tree.
set(rebuild ${BUILD}/rebuild)
file(REMOVE_RECURSE ${rebuild})
file(MAKE_DIRECTORY ${rebuild})
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(uid STREQUAL "0")
  execute_process(COMMAND mktemp -d /var/tmp/pointer-sizes-rebuild.XXXXXX OUTPUT_VARIABLE place
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR place STREQUAL "")
    message(FATAL_ERROR "cannot make a directory for the second release in /var/tmp")
  endif()
else()
  set(place ${rebuild}/work)
endif()
# Whatever happens next, the second tree goes with this run.
function(leave why)
  file(REMOVE_RECURSE "${place}")
  message(FATAL_ERROR "${why}")
endfunction()
set(work "${place}/another source")
file(MAKE_DIRECTORY "${work}" ${place}/home ${place}/cache ${place}/tmp)
file(COPY ${LOCALES}/ DESTINATION ${place}/locales)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${BUILD}/dist/pointer-sizes-${VERSION}.tar.gz
                WORKING_DIRECTORY "${work}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  leave("cannot unpack the release's source archive into ${work}")
endif()
set(work "${work}/pointer-sizes-${VERSION}")
# The first release's builds passed their suites, and the comparison shows the second packs
# the same: it builds and packs, taking what passed from the first release's page.
set(tested ${place}/tested)
file(MAKE_DIRECTORY ${tested})
set(page ${BUILD}/dist/pointer-sizes-${VERSION}-web.tar.gz)
if(EXISTS ${page})
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${page} pointer-sizes-${VERSION}-web/targets.json
                  WORKING_DIRECTORY ${tested} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    leave("cannot read what passed from the first release's page, ${page}")
  endif()
  set(tested ${tested}/pointer-sizes-${VERSION}-web/targets.json)
else()
  set(tested ${tested}/targets.json)
  file(WRITE ${tested} "{\"targets\": []}\n")
endif()
set(as_another)
# What a user's runs make once (wine's prefix, the machine's kernel) the second release takes
# from that user's cache, as any run does, rather than making it again each time.
pointer_sizes_user_cache(cache)
get_filename_component(cache_home "${cache}" DIRECTORY)
if(NOT cache MATCHES "/pointer-sizes$")
  set(cache_home ${place}/cache)
endif()
set(identity HOME=${place}/home XDG_CACHE_HOME=${cache_home} TMPDIR=${place}/tmp)
if(uid STREQUAL "0")
  execute_process(COMMAND chown -R nobody:nogroup ${place} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    leave("cannot give ${place} to nobody")
  endif()
  # nobody's home in the password database cannot be written: it gets none, as a user
  # without one would, and the runners keep its state where they keep such a user's, in
  # /var/tmp/pointer-sizes-UID, which only nobody may enter, made on this machine's first
  # rebuild and reused by the next.
  set(identity --unset=HOME --unset=XDG_CACHE_HOME USER=nobody LOGNAME=nobody TMPDIR=${place}/tmp)
  set(as_another unshare --uts sh -c "hostname pointer-sizes-rebuild && exec setpriv --reuid=nobody --regid=nogroup --clear-groups \"$0\" \"$@\"")
  set(who "as nobody, on the host name pointer-sizes-rebuild")
else()
  set(who "as this user (only root may switch to another), on this host name")
endif()

# What the machine, the user, the clock and the language may set differently elsewhere; the
# time comes from the source archive's record alone.
set(elsewhere ${CMAKE_COMMAND} -E env --unset=SOURCE_DATE_EPOCH ${identity}
              TZ=Pacific/Chatham LOCPATH=${place}/locales LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8)
set(tree "${work}/build/release")
# As many tests at once as this process may use cores, not as the machine has.
execute_process(COMMAND nproc OUTPUT_VARIABLE cores OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(step configure build test)
  if(step STREQUAL "configure")
    set(command ${CMAKE_COMMAND} -S "${work}" -B "${tree}" -G Ninja -DBUILD_TESTING=ON
                -DPOINTER_SIZES_FULL_CHECK=ON -DPOINTER_SIZES_RELEASE_TWICE=OFF -DPOINTER_SIZES_TESTED=${tested})
  elseif(step STREQUAL "build")
    # The program alone: the suites' programs test, and this tree tests nothing.
    set(command ${CMAKE_COMMAND} --build "${tree}" --target pointer-sizes)
  else()
    set(command ${CMAKE_CTEST_COMMAND} --test-dir "${tree}" -j ${cores} -R "^release\\.(package\\..*|sha256sums)$")
  endif()
  execute_process(COMMAND ${as_another} sh -c "umask 077 && exec \"$0\" \"$@\"" ${elsewhere} ${command}
                  OUTPUT_FILE ${rebuild}/${step}.log ERROR_FILE ${rebuild}/${step}.log
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    pointer_sizes_end_of_log(${rebuild}/${step}.log last)
    leave("the second release's ${step} failed (${status}), ${who}; the end of ${rebuild}/${step}.log:\n${last}")
  endif()
endforeach()
message("the second release was made from the source archive, ${who}")
# The comparison fails the script by itself: the second tree goes first, its dist kept.
file(REMOVE_RECURSE ${rebuild}/dist)
file(COPY "${tree}/dist/" DESTINATION ${rebuild}/dist)
file(REMOVE_RECURSE "${place}")
compare_releases(${BUILD}/dist ${rebuild}/dist)
file(REMOVE_RECURSE ${rebuild}/dist)
