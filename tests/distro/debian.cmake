# Builds the release's source archive as Debian would, with the packaging in debian/ beside
# this file: in a copy of a clean Debian 12 root, with only the Build-Depends installed, as a
# user who is not root, with no network and with CI set (as a CI service sets it), natively
# (running the behaviour suite at build time) and cross for arm64. lintian must find nothing
# in what they make, and the arm64 program must pass the behaviour suite under its emulator.
#
#   cmake -DSOURCE=<pointer-sizes-VERSION.tar.gz> -DVERSION=<version> -DROOT=<clean root>
#         -DWORK=DIR -DLINTIAN=lintian -DSUITE=<pointer-sizes-tests> -DSUITE_BUILD=<aarch64 build>
#         -DPROBE=<harness-probe> -DLOCALES=DIR -DCALL_LISTS=<tests/suite/allowed-calls>
#         -P tests/distro/debian.cmake
#
# It takes root, as chroot does. The root's copy goes once the packages are checked; the logs
# and the packages stay in WORK.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/matrix.cmake)

set(root ${WORK}/root)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
function(leave why)
  file(REMOVE_RECURSE ${root})
  message(FATAL_ERROR "${why}")
endfunction()

# Another run may be installing into the root: the copy waits for it, by the root's lock.
execute_process(COMMAND flock --shared ${ROOT}.lock cp -a ${ROOT} ${root} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  leave("cannot copy the clean root ${ROOT}")
endif()
file(COPY_FILE /etc/resolv.conf ${root}/etc/resolv.conf)

# Runs <command...> in the root, in a mount namespace of its own (so that /dev and /proc are
# there, and gone with it), writing its words to WORK/<log>.log; with NETWORK OFF, offline.
function(in_root log network)
  set(unshare unshare --mount --fork)
  if(NOT network)
    list(APPEND unshare --net)
  endif()
  execute_process(COMMAND ${unshare} sh -c "mount --rbind /dev \"$0/dev\" && mount -t proc proc \"$0/proc\" && \
                                            exec chroot \"$0\" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \"$@\""
                          ${root} ${ARGN}
                  OUTPUT_FILE ${WORK}/${log}.log ERROR_FILE ${WORK}/${log}.log RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    pointer_sizes_end_of_log(${WORK}/${log}.log last)
    list(JOIN ARGN " " command)
    leave("in the root, ${command} failed (${status}); the end of ${WORK}/${log}.log:\n${last}")
  endif()
endfunction()

# The source as a distribution takes it: the release's archive as the upstream one, and the
# packaging beside it.
set(top pointer-sizes-${VERSION})
file(MAKE_DIRECTORY ${root}/build)
file(COPY_FILE ${SOURCE} ${root}/build/pointer-sizes_${VERSION}.orig.tar.gz)
execute_process(COMMAND tar -xzf pointer-sizes_${VERSION}.orig.tar.gz WORKING_DIRECTORY ${root}/build RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  leave("cannot unpack ${SOURCE}")
endif()
file(COPY ${CMAKE_CURRENT_LIST_DIR}/debian DESTINATION ${root}/build/${top})

# Only the Build-Depends, for each build, from Debian's archive, and what every build of its
# kind has: build-essential, and for arm64 crossbuild-essential-arm64 (as sbuild gives it).
in_root(setup ON sh -c "dpkg --add-architecture arm64 && apt-get update && \
  DEBIAN_FRONTEND=noninteractive apt-get build-dep -y /build/${top} && \
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends crossbuild-essential-arm64 && \
  DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -a arm64 -Pnocheck /build/${top} && \
  useradd --create-home builder && chown -R builder:builder /build")

execute_process(COMMAND nproc OUTPUT_VARIABLE cores OUTPUT_STRIP_TRAILING_WHITESPACE)
set(as_builder setpriv --reuid=builder --regid=builder --init-groups env HOME=/home/builder CI=true)
in_root(native OFF ${as_builder} DEB_BUILD_OPTIONS=parallel=${cores}
        sh -c "cd /build/${top} && exec dpkg-buildpackage -us -uc")
in_root(arm64 OFF ${as_builder} "DEB_BUILD_OPTIONS=nocheck parallel=${cores}"
        sh -c "cd /build/${top} && exec dpkg-buildpackage -a arm64 -Pnocheck -B -us -uc")

set(faults)
file(GLOB made ${root}/build/*.deb ${root}/build/*.dsc ${root}/build/*.changes ${root}/build/*.buildinfo
               ${root}/build/*.tar.*)
file(COPY ${made} DESTINATION ${WORK}/packages)
set(native_changes ${WORK}/packages/pointer-sizes_${VERSION}-1_amd64.changes)
set(arm64_deb ${WORK}/packages/pointer-sizes_${VERSION}-1_arm64.deb)
foreach(file IN ITEMS ${native_changes} ${arm64_deb})
  if(NOT EXISTS ${file})
    leave("the builds made no ${file}")
  endif()
endforeach()
file(REMOVE_RECURSE ${root})

# lintian reads a path with a letter such as é (as the build tree's may) as another: it
# reads copies of the packages, and unpacks them, in a directory of this run's, gone with it.
pointer_sizes_own_tmp(pointer-sizes-lintian tmp)
file(COPY ${WORK}/packages/ DESTINATION ${tmp}/packages)
execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${tmp}
                        ${LINTIAN} --pedantic -I --fail-on error,warning,info
                        ${tmp}/packages/pointer-sizes_${VERSION}-1_amd64.changes
                        ${tmp}/packages/pointer-sizes_${VERSION}-1_arm64.changes
                OUTPUT_VARIABLE hints ERROR_VARIABLE hints RESULT_VARIABLE status)
file(REMOVE_RECURSE ${tmp})
message("lintian --pedantic -I on both builds:\n${hints}")
if(NOT status EQUAL 0)
  list(APPEND faults "lintian found what it should not (status ${status})")
endif()

# The cross build's program, as the package installs it, under the suite and its emulator.
execute_process(COMMAND dpkg-deb -x ${arm64_deb} ${WORK}/arm64 RESULT_VARIABLE status)
execute_process(COMMAND ${SUITE} --build=${SUITE_BUILD} --program=${WORK}/arm64/usr/bin/pointer-sizes --probe=${PROBE}
                        --locales=${LOCALES} --call-lists=${CALL_LISTS} --gtest_brief=1
                INPUT_FILE /dev/null OUTPUT_VARIABLE suite ERROR_VARIABLE suite RESULT_VARIABLE status)
message("the behaviour suite on the arm64 package's program:\n${suite}")
if(NOT status EQUAL 0)
  list(APPEND faults "the arm64 package's program failed the behaviour suite")
endif()
if(faults)
  list(JOIN faults "\n  " faults)
  message(FATAL_ERROR "Debian's build of the source archive is not sound:\n  ${faults}")
endif()
message("dpkg-buildpackage built the source archive natively (its suite passing) and for arm64, offline, "
        "as a user, in a clean root with only the Build-Depends; lintian found nothing")
