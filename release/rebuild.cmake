# Makes the release a second time, from the first one's source archive unpacked in another
# directory (its path holds a blank), by another user, with another umask, time zone, locale
# and host name, and fails unless both releases hold the same bytes; diffoscope shows how a
# file that differs does. The second tree is removed, whatever the outcome; its logs stay.
#
#   cmake -DBUILD=DIR -DVERSION=<version> -DLOCALES=DIR -DDIFFOSCOPE=diffoscope -DPYTHON=python3
#         -DPLACES=DIR -P release/rebuild.cmake
#
# BUILD is the first release's build tree, whose dist/SHA256SUMS the second must match. As root,
# the second is made below PLACES, a directory only root may write, which it makes.
#
# It stays CMake: it is the steps of a build (configure, build, test) run as another user,
# which CMake's own commands say most plainly; the comparison, which judges, is Python.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/matrix.cmake)

# Fails unless release directory <second> holds the bytes <first>'s SHA256SUMS gives
# (release/compare.py, which shows how any file differs).
function(compare_releases first second)
  execute_process(COMMAND ${PYTHON} -B ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/compare.py --first=${first} --second=${second}
                          --diffoscope=${DIFFOSCOPE} --cmake=${CMAKE_COMMAND}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the second release differs from the first, as above (status ${status})")
  endif()
endfunction()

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
  # nobody's directory is in one that only root may write, where no other user can make or
  # link a name first. Each is named for this process, by its number and start time, so that
  # one whose rebuild was stopped before it could remove it (SIGKILL, a lost machine) is known
  # for a leftover, and removed, by the next.
  set(this_run [=[p=$PPID; echo "$p.$(sed 's/.*) //' /proc/$p/stat | cut -d' ' -f20)"]=])
  execute_process(COMMAND install -d -m 755 -o root -g root ${PLACES}
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND sh -c "${this_run}" OUTPUT_VARIABLE run OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB earlier LIST_DIRECTORIES true ${PLACES}/*)
  foreach(left IN LISTS earlier)
    get_filename_component(name ${left} NAME)
    set(alive OFF)
    if(name MATCHES "^([0-9]+)\\.([0-9]+)$" AND EXISTS /proc/${CMAKE_MATCH_1}/stat)
      set(started ${CMAKE_MATCH_2})
      execute_process(COMMAND sh -c [=[sed 's/.*) //' "/proc/$0/stat" | cut -d' ' -f20]=] ${CMAKE_MATCH_1}
                      OUTPUT_VARIABLE now OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(now STREQUAL started)
        set(alive ON)
      endif()
    endif()
    if(NOT alive)
      message("removing ${left}, which a second release that did not end left")
      file(REMOVE_RECURSE ${left})
    endif()
  endforeach()
  set(place ${PLACES}/${run})
  file(MAKE_DIRECTORY ${place})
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
  # nobody's home in the password database cannot be written. Its cache, where the runners
  # keep its wine prefix and the machine's kernel from one rebuild to the next, is in
  # /var/cache, where only root makes directories: no other user can have made or linked it.
  # The path is short, as wine's socket below it must be (wine-run).
  set(nobody_cache /var/cache/pointer-sizes)
  execute_process(COMMAND install -d -m 700 -o nobody -g nogroup ${nobody_cache} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    leave("cannot make nobody's cache ${nobody_cache}")
  endif()
  set(identity --unset=HOME XDG_CACHE_HOME=${nobody_cache} USER=nobody LOGNAME=nobody TMPDIR=${place}/tmp)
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
    # What a failing test said stays in the log, as the second tree does not.
    set(command ${CMAKE_CTEST_COMMAND} --test-dir "${tree}" -j ${cores} --output-on-failure -R "^release\\.(package\\..*|sha256sums|modes)$")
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
