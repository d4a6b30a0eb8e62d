# The release's tests, included by tests/CMakeLists.txt once every build and suite is
# registered: the release is made from the builds that passed (release.package.*), checked
# (release.check.*, lintian, rpmlint, the install tests), made again elsewhere
# (release.reproducible), and built from its source archive as Debian and an RPM
# distribution would (distro.*). Working directories are in the tests' build directory.

# Every time in the release is the source's; with no way to tell it, there is no release.
if(POINTER_SIZES_SOURCE_WHY)
  add_unavailable(release "${POINTER_SIZES_SOURCE_WHY}")
  set_tests_properties(release PROPERTIES LABELS release)
  return()
endif()

# Every target that runs here is released from the very build that passed its suite in this
# run: the host's own, else the one g++ builds, else clang++'s. A target that nothing here
# runs is not released.
set(dist ${PROJECT_BINARY_DIR}/dist)
# Whatever the umask of whoever makes the release, what it writes is for anyone to read.
set(for_users sh -c "umask 022 && exec \"$0\" \"$@\"")
# An earlier run's files would pass for this one's.
add_test(NAME release.empty COMMAND ${for_users} sh -c "rm -rf \"$0\" && mkdir \"$0\"" ${dist})
set_tests_properties(release.empty PROPERTIES LABELS release FIXTURES_SETUP release-dist TIMEOUT 60)
set(time -DSOURCE_TIME=${POINTER_SIZES_SOURCE_TIME})
# The source the release is made from, which a release made from it packs again.
add_test(NAME release.source
         COMMAND ${for_users} ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DDIST=${dist}
                 -DVERSION=${PROJECT_VERSION} ${time} -DSOURCE_COMMIT=${POINTER_SIZES_SOURCE_COMMIT}
                 -P ${PROJECT_SOURCE_DIR}/release/source.cmake)
set_tests_properties(release.source PROPERTIES LABELS release FIXTURES_REQUIRED release-dist
                     FIXTURES_SETUP release-source TIMEOUT 120)
# What the release is made with, so that a rebuild can be checked against it.
add_test(NAME release.record
         COMMAND ${for_users} ${TOOL_python3} -B ${PROJECT_SOURCE_DIR}/release/record.py --cmake=${CMAKE_COMMAND}
                 --dist=${dist} --version=${PROJECT_VERSION} --source-time=${POINTER_SIZES_SOURCE_TIME}
                 --source-commit=${POINTER_SIZES_SOURCE_COMMIT})
set_tests_properties(release.record PROPERTIES LABELS release FIXTURES_REQUIRED release-dist
                     FIXTURES_SETUP release-record TIMEOUT 120)
set(archives 1)
set(packages 0)
set(rpms 0)
foreach(name IN LISTS POINTER_SIZES_TARGETS)
  if(name STREQUAL host)
    set(dir ${PROJECT_BINARY_DIR})
    set(fixture built.${host})
    if(POINTER_SIZES_TESTED)
      set(fixture)
    endif()
  else()
    set(row target.${name}.gcc)
    if(row_${row}_STATE STREQUAL "not-built")
      set(row target.${name}.clang)
    endif()
    if(row_${row}_STATE STREQUAL "cannot-run")
      continue()
    endif()
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${row})
    set(fixture built.${name}.${row_${row}_LABEL})
    if(NOT row_${row}_STATE STREQUAL "runs")
      foreach(step package check)
        add_unavailable(release.${step}.${name} "${row}: ${row_${row}_WHY}")
        set_tests_properties(release.${step}.${name} PROPERTIES LABELS release)
      endforeach()
      continue()
    endif()
  endif()
  math(EXPR archives "${archives} + 1")
  if(pointer_sizes_${name}_SYSTEM STREQUAL "Linux")
    math(EXPR packages "${packages} + 1")
  endif()
  set(rpm 0)
  if(pointer_sizes_${name}_SYSTEM STREQUAL "Linux" AND pointer_sizes_${name}_RPM_ARCH)
    set(rpm 1)
    math(EXPR rpms "${rpms} + 1")
    if(NOT name STREQUAL host AND NOT other_rpm_target)
      set(other_rpm_target ${name})
    endif()
  endif()
  add_test(NAME release.package.${name}
           COMMAND ${for_users} ${CMAKE_COMMAND} -DBUILD=${dir} -DDIST=${dist} ${time} -DFAKEROOT=${TOOL_fakeroot}
                   -P ${PROJECT_SOURCE_DIR}/release/package.cmake)
  set_tests_properties(release.package.${name} PROPERTIES LABELS release FIXTURES_REQUIRED "${fixture};release-dist"
                       FIXTURES_SETUP "release;release.${name}" TIMEOUT 300)
  add_test(NAME release.check.${name}
           COMMAND ${TOOL_python3} -B ${PROJECT_SOURCE_DIR}/release/verify.py --build=${dir} --dist=${dist} --name=${name}
                   --version=${PROJECT_VERSION} --deb-arch=${pointer_sizes_${name}_DEB_ARCH}
                   --rpm-arch=${pointer_sizes_${name}_RPM_ARCH} --rpms=${rpm})
  # Each target's check starts once its own packages are made, not every target's.
  set(needs release.${name})
  if(pointer_sizes_${name}_SYSTEM STREQUAL "Windows")
    list(APPEND needs wine)
  endif()
  set_tests_properties(release.check.${name} PROPERTIES LABELS release FIXTURES_REQUIRED "${needs}"
                       FIXTURES_SETUP release-checked TIMEOUT 300)
  if(name STREQUAL "wasm32-wasi")
    set(web_module_row ${row})
  endif()
endforeach()
# The release check must reject a broken release: each row breaks a copy of the host's
# release one way (an RPM of another target's stands in for one of another build). Python
# writes no bytecode beside the scripts (-B): the source tree is not the tests' to change.
if(other_rpm_target AND pointer_sizes_${host}_RPM_ARCH)
  foreach(breakage IN ITEMS sound executable_stack archive_without_notices deb_without_built_using
                            rpm_of_another_build)
    set(other_rpm ${dist}/pointer-sizes-${PROJECT_VERSION}-1.${pointer_sizes_${other_rpm_target}_RPM_ARCH}.rpm)
    add_test(NAME release.known-bad.${breakage}
             COMMAND ${TOOL_python3} -B ${PROJECT_SOURCE_DIR}/tests/checks/broken_release.py --dist=${dist}
                     --build=${PROJECT_BINARY_DIR} --name=${host} --version=${PROJECT_VERSION}
                     --deb-arch=${pointer_sizes_${host}_DEB_ARCH} --rpm-arch=${pointer_sizes_${host}_RPM_ARCH}
                     --other-rpm=${other_rpm} --work=${CMAKE_CURRENT_BINARY_DIR}/known-bad-release/${breakage}
                     ${breakage})
    set_tests_properties(release.known-bad.${breakage} PROPERTIES LABELS "release;known-bad"
                         FIXTURES_REQUIRED "release.${host};release.${other_rpm_target}" TIMEOUT 120)
  endforeach()
endif()
# The page: the released WebAssembly program, run in the browser, beside every target's
# report as the checks above saw it printed.
set(release_parts release release-source release-record)
if(web_module_row)
  math(EXPR archives "${archives} + 1")
  list(APPEND release_parts release-web)
  add_test(NAME release.web
           COMMAND ${for_users} ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR} -DDIST=${dist}
                   -DVERSION=${PROJECT_VERSION} ${time} -DTESTED=${POINTER_SIZES_TESTED} -DPYTHON=${TOOL_python3}
                   -P ${PROJECT_SOURCE_DIR}/release/web.cmake)
  # It lists every other file of the release, with its sum.
  set_tests_properties(release.web PROPERTIES LABELS release
                       FIXTURES_REQUIRED "release-checked;release-source;release-record"
                       FIXTURES_SETUP release-web TIMEOUT 300)
  # The accessibility checker, installed from the registry as its lock file pins it, once a tree.
  # npm keeps its cache and logs in the tree too: a home may be read-only, or not there.
  set(checker ${CMAKE_CURRENT_BINARY_DIR}/page-checker)
  if(TOOL_npm)
    file(COPY checks/page-checker/package.json checks/page-checker/package-lock.json DESTINATION ${checker})
    add_test(NAME release.page.checker
             COMMAND ${TOOL_npm} ci --prefix ${checker} --cache=${checker}/npm-cache --ignore-scripts --no-audit
                     --no-fund --update-notifier=false --loglevel=error)
    set_tests_properties(release.page.checker PROPERTIES FIXTURES_SETUP page-checker TIMEOUT 300)
  else()
    add_unavailable(release.page.checker
                    "the page's accessibility checker is installed with npm (package ${pointer_sizes_tool_npm_PACKAGES})")
  endif()
  set_tests_properties(release.page.checker PROPERTIES LABELS release)
  foreach(engine chromium firefox)
    if(TOOL_${engine} AND TOOL_node AND TOOL_npm AND TOOL_ws AND TOOL_pdftotext)
      set(page_test ${TOOL_node} ${PROJECT_SOURCE_DIR}/tests/checks/page.mjs
                    --engine=${engine} --browser=${TOOL_${engine}} --websocket=${TOOL_ws}
                    --page=${dist}/pointer-sizes-${PROJECT_VERSION}-web.tar.gz --dist=${dist}
                    --readme=${PROJECT_SOURCE_DIR}/README.md
                    --changed=${CMAKE_CURRENT_BINARY_DIR}/known-bad/literal_width_in_wasm/build/pointer-sizes.wasm
                    --wasi-run=${PROJECT_SOURCE_DIR}/runners/wasi-run
                    --checker=${checker}/node_modules/axe-core/axe.min.js --pdftotext=${TOOL_pdftotext})
      add_test(NAME release.page.${engine}
               COMMAND ${page_test} --work=${CMAKE_CURRENT_BINARY_DIR}/page/${engine}
                       --screenshots=${CMAKE_CURRENT_BINARY_DIR}/page/screenshots)
      set_tests_properties(release.page.${engine} PROPERTIES
                           FIXTURES_REQUIRED "release-web;changed-module;page-checker" TIMEOUT 300)
      # The page test must reject a broken page: each row changes one place in one of its files.
      # Chromium alone: the rows show the test's judgement, which both engines share.
      if(engine STREQUAL "chromium")
        execute_process(COMMAND ${TOOL_python3} -B ${PROJECT_SOURCE_DIR}/tests/checks/broken_page.py --rows
                        OUTPUT_VARIABLE breakages RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT status EQUAL 0)
          message(FATAL_ERROR "cannot read the broken pages' rows from tests/checks/broken_page.py")
        endif()
        string(REPLACE "\n" ";" breakages "${breakages}")
        foreach(breakage IN LISTS breakages)
          set(work ${CMAKE_CURRENT_BINARY_DIR}/known-bad-page/${breakage})
          add_test(NAME release.known-bad.page.${breakage}
                   COMMAND ${TOOL_python3} -B ${PROJECT_SOURCE_DIR}/tests/checks/broken_page.py --row=${breakage}
                           --work=${work}/page -- ${page_test} --work=${work}/test --screenshots=${work}/screenshots)
          set_tests_properties(release.known-bad.page.${breakage} PROPERTIES LABELS "release;known-bad"
                               FIXTURES_REQUIRED "release-web;changed-module;page-checker" TIMEOUT 300)
        endforeach()
      endif()
    else()
      set(needs ${pointer_sizes_tool_${engine}_PACKAGES} ${pointer_sizes_tool_node_PACKAGES}
                ${pointer_sizes_tool_npm_PACKAGES} ${pointer_sizes_tool_ws_PACKAGES}
                ${pointer_sizes_tool_pdftotext_PACKAGES})
      list(JOIN needs " " needs)
      add_unavailable(release.page.${engine} "the page is opened in ${engine}, driven by node (packages ${needs})")
    endif()
    set_tests_properties(release.page.${engine} PROPERTIES LABELS release)
  endforeach()
else()
  add_unavailable(release.web "the page runs the released WebAssembly program, and none is released")
  set_tests_properties(release.web PROPERTIES LABELS release)
endif()
add_test(NAME release.sha256sums
         COMMAND ${for_users} ${TOOL_python3} -B ${PROJECT_SOURCE_DIR}/release/verify.py --dist=${dist}
                 --archives=${archives} --packages=${packages} --rpms=${rpms})
set_tests_properties(release.sha256sums PROPERTIES LABELS release FIXTURES_REQUIRED "${release_parts}"
                     FIXTURES_SETUP release-sums TIMEOUT 60)
add_test(NAME release.modes COMMAND ${TOOL_python3} -B ${PROJECT_SOURCE_DIR}/release/verify.py --dist=${dist} --modes)
set_tests_properties(release.modes PROPERTIES LABELS release FIXTURES_REQUIRED release-sums TIMEOUT 120)
# With a key of the user's, the sums are signed; the signing is shown to work with a key of
# the test's own.
set(POINTER_SIZES_SIGNING_KEY "" CACHE STRING "The OpenPGP key (in gpg's keyring) that signs the release's SHA256SUMS")
if(POINTER_SIZES_SIGNING_KEY)
  add_test(NAME release.sign COMMAND ${for_users} ${TOOL_python3} -B ${PROJECT_SOURCE_DIR}/release/sign.py
                                     --sums=${dist}/SHA256SUMS --key=${POINTER_SIZES_SIGNING_KEY} --gpg=${TOOL_gpg})
  set_tests_properties(release.sign PROPERTIES LABELS release FIXTURES_REQUIRED release-sums TIMEOUT 60)
endif()
# The release rebuilds to the same bytes elsewhere. The second release does not make a third.
option(POINTER_SIZES_RELEASE_TWICE "Make the release a second time, elsewhere, and compare" ON)
# The tests that take root (chroot, the files rpm makes root's) run as root, or for a user who
# may use sudo without a password, through it, as ./check runs apt: what such a test writes in
# this tree is given back to the user when it ends, and its clean root is root's, in root's
# cache, where the user's own runs never write.
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
pointer_sizes_user_cache(cache)
set(root_cache ${cache})
set(as_root)
set(can_be_root OFF)
set(takes_root "run the check as root, or as a user who may use sudo without a password")
if(uid STREQUAL "0")
  set(can_be_root ON)
else()
  execute_process(COMMAND sudo -n true RESULT_VARIABLE refused OUTPUT_QUIET ERROR_QUIET)
  if(refused EQUAL 0)
    set(can_be_root ON)
    set(as_root sudo -n -H)
    execute_process(COMMAND id -g OUTPUT_VARIABLE gid OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${as_root} ${PROJECT_SOURCE_DIR}/runners/user-cache OUTPUT_VARIABLE root_cache
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET INPUT_FILE /dev/null)
  endif()
endif()
# Sets <result> to the words that run a command as root that writes below <dir>.
function(pointer_sizes_as_root_writing dir result)
  set(words)
  if(as_root)
    # Lines, not semicolons, which would split the script into list items.
    set(words ${as_root} env "POINTER_SIZES_GIVE_BACK=${dir}" sh -c
              "\"$0\" \"$@\"\nstatus=$?\n[ ! -e \"$POINTER_SIZES_GIVE_BACK\" ] || \
chown -R ${uid}:${gid} \"$POINTER_SIZES_GIVE_BACK\"\nexit $status")
  endif()
  set(${result} ${words} PARENT_SCOPE)
endfunction()
# The second release (as root) and the distribution's build take namespaces of their own,
# which a container run with the default capabilities refuses.
set(no_namespaces)
if(can_be_root)
  # Propagation unchanged: where / is not a mount point (a chroot), no mount can be made
  # private, and the distribution's build does without.
  execute_process(COMMAND ${as_root} unshare --mount --propagation unchanged --uts --net true
                  RESULT_VARIABLE refused ERROR_VARIABLE refusal OUTPUT_QUIET ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT refused EQUAL 0)
    set(no_namespaces "it takes namespaces of its own, which this machine refuses (${refusal}): in a container, run \
it privileged (docker run --privileged, or privileged = true for a GitLab runner)")
  endif()
endif()
if(POINTER_SIZES_RELEASE_TWICE AND no_namespaces)
  add_unavailable(release.reproducible "${no_namespaces}")
  set_tests_properties(release.reproducible PROPERTIES LABELS release)
elseif(POINTER_SIZES_RELEASE_TWICE)
  # As root, nobody makes the second release in a directory below PLACES, named for the
  # script's process and start time. The script runs as a runner's child does
  # (runners/as-child): a signal to the test stops it, which a signal would end before it could
  # remove that directory, and the test removes it once the script has ended.
  set(places /var/cache/pointer-sizes-rebuild)
  add_test(NAME release.reproducible
           COMMAND sh -c [=[quit() { echo "rebuild: $1" >&2; exit 125; }
                            places=$1
                            . "$2"
                            shift 2
                            as_child_cleanup='rm -rf -- "$places/$as_child_pid".*'
                            as_child "$@"
                            as_child_wait
                            exit "$as_child_status"]=]
                   sh ${places} ${PROJECT_SOURCE_DIR}/runners/as-child ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR}
                   -DVERSION=${PROJECT_VERSION} -DLOCALES=${locales} -DDIFFOSCOPE=${TOOL_diffoscope}
                   -DPYTHON=${TOOL_python3} -DPLACES=${places} -P ${PROJECT_SOURCE_DIR}/release/rebuild.cmake)
  set_tests_properties(release.reproducible PROPERTIES LABELS release FIXTURES_REQUIRED release-sums TIMEOUT 2400)
endif()
# The notices come from the link map: a library without a row of its own stops the release
# by its package's name, as here the host's libstdc++ once the GCC runtime's row is gone.
add_test(NAME release.notices COMMAND ${TOOL_python3} -B ${PROJECT_SOURCE_DIR}/release/notices.py
                                      --map=${PROJECT_BINARY_DIR}/pointer-sizes.map --without=gcc-12)
set_tests_properties(release.notices PROPERTIES LABELS release TIMEOUT 60
                     PASS_REGULAR_EXPRESSION "libstdc[+][+]-12-dev[ \n]+\\(source[ \n]+gcc-12\\)")
# Whoever follows the relinking steps that NOTICES gives gets a program of their C library.
add_test(NAME release.relink COMMAND ${CMAKE_COMMAND} -DDIST=${dist} -DNAME=${host} -DVERSION=${PROJECT_VERSION}
                                     -DWORK=${CMAKE_CURRENT_BINARY_DIR}/relink -P ${PROJECT_SOURCE_DIR}/release/relink.cmake)
set_tests_properties(release.relink PROPERTIES LABELS release FIXTURES_REQUIRED "release;release-source" TIMEOUT 300)
add_test(NAME release.manual COMMAND sh -c "\"$0\" -T lint -W warning \"$2\" && \"$1\" -man -ww -z \"$2\""
                                     ${TOOL_mandoc} ${TOOL_groff} ${PROJECT_BINARY_DIR}/release/pointer-sizes.1)
set_tests_properties(release.manual PROPERTIES LABELS release TIMEOUT 60)
# The host's own package, installed into a clean Debian 12 root and purged again.
# What the installed program must print, from the report's one definition.
pointer_sizes_report(${pointer_sizes_${host}_WIDTH} linux host_report)
string(HEX "${host_report}" host_report)
# The clean root is made once for root, in the cache its runs share, and kept: runs side by
# side take turns at it by its lock (install.py and debian.py take it).
set(clean_root ${root_cache}/debian-root)
if(pointer_sizes_${host}_DEB_ARCH)
  if(can_be_root AND NOT root_cache)
    add_unavailable(release.install "the clean root is kept in root's cache, and root has none to write")
    add_unavailable(distro.debian "the clean root is kept in root's cache, and root has none to write")
    set_tests_properties(distro.debian PROPERTIES LABELS "release;distro")
  elseif(can_be_root)
    # The clean root: the install test works in it, the distribution's build in a copy of it.
    set(install ${as_root} ${TOOL_python3} -B ${PROJECT_SOURCE_DIR}/release/install.py --root=${clean_root}
                --debootstrap=${TOOL_debootstrap})
    add_test(NAME release.clean-root COMMAND ${install})
    set_tests_properties(release.clean-root PROPERTIES LABELS release FIXTURES_SETUP clean-root TIMEOUT 1200)
    add_test(NAME release.install
             COMMAND ${install} --package=${dist}/pointer-sizes_${PROJECT_VERSION}-1_${pointer_sizes_${host}_DEB_ARCH}.deb
                     --report-hex=${host_report})
    set_tests_properties(release.install PROPERTIES FIXTURES_REQUIRED "release;clean-root" RESOURCE_LOCK clean-root
                         TIMEOUT 1200)
    # Debian's own build of the source archive, with the packaging a distribution would write.
    if(no_namespaces)
      add_unavailable(distro.debian "${no_namespaces}")
    else()
      pointer_sizes_as_root_writing(${CMAKE_CURRENT_BINARY_DIR}/distro-debian as_root_here)
      add_test(NAME distro.debian
               COMMAND ${as_root_here} ${TOOL_python3} -B ${PROJECT_SOURCE_DIR}/tests/distro/debian.py
                       --source=${dist}/pointer-sizes-${PROJECT_VERSION}.tar.gz --version=${PROJECT_VERSION}
                       --root=${clean_root} --work=${CMAKE_CURRENT_BINARY_DIR}/distro-debian --lintian=${TOOL_lintian}
                       --suite=$<TARGET_FILE:pointer-sizes-tests> --suite-build=${CMAKE_CURRENT_BINARY_DIR}/target.aarch64.gcc
                       --probe=$<TARGET_FILE:harness-probe> --locales=${locales}
                       --call-lists=${PROJECT_SOURCE_DIR}/tests/suite/allowed-calls --seed=${POINTER_SIZES_SEED})
      set_tests_properties(distro.debian PROPERTIES RESOURCE_LOCK clean-root TIMEOUT 2400
                           FIXTURES_REQUIRED "release-source;clean-root;built.aarch64.gcc")
    endif()
    set_tests_properties(distro.debian PROPERTIES LABELS "release;distro")
  else()
    add_unavailable(release.install "installing into a clean root takes root, as chroot does: ${takes_root}")
    add_unavailable(distro.debian "building in a clean root takes root, as chroot does: ${takes_root}")
    set_tests_properties(distro.debian PROPERTIES LABELS "release;distro")
  endif()
  set_tests_properties(release.install PROPERTIES LABELS release)
endif()
# The host's RPM, installed into an empty root with rpm's own --root, run there, and erased.
if(pointer_sizes_${host}_RPM_ARCH)
  if(can_be_root)
    pointer_sizes_as_root_writing(${CMAKE_CURRENT_BINARY_DIR}/rpm-root as_root_here)
    add_test(NAME release.rpm-install
             COMMAND ${as_root_here} ${TOOL_python3} -B ${PROJECT_SOURCE_DIR}/release/rpm_install.py
                     --package=${dist}/pointer-sizes-${PROJECT_VERSION}-1.${pointer_sizes_${host}_RPM_ARCH}.rpm
                     --root=${CMAKE_CURRENT_BINARY_DIR}/rpm-root --report-hex=${host_report})
    set_tests_properties(release.rpm-install PROPERTIES FIXTURES_REQUIRED release TIMEOUT 300)
    # And it must reject a package that leaves a directory behind.
    pointer_sizes_as_root_writing(${CMAKE_CURRENT_BINARY_DIR}/known-bad-rpm as_root_here)
    add_test(NAME release.known-bad.rpm_leaving_a_directory
             COMMAND ${as_root_here} ${TOOL_python3} -B ${PROJECT_SOURCE_DIR}/tests/checks/broken_rpm.py
                     --program=$<TARGET_FILE:pointer-sizes> --version=${PROJECT_VERSION}
                     --rpm-arch=${pointer_sizes_${host}_RPM_ARCH} --report-hex=${host_report}
                     --work=${CMAKE_CURRENT_BINARY_DIR}/known-bad-rpm --rpmbuild=${TOOL_rpmbuild})
    set_tests_properties(release.known-bad.rpm_leaving_a_directory PROPERTIES TIMEOUT 120)
  else()
    add_unavailable(release.rpm-install "rpm installs files as root's, which takes root: ${takes_root}")
    add_unavailable(release.known-bad.rpm_leaving_a_directory
                    "rpm installs files as root's, which takes root: ${takes_root}")
  endif()
  set_tests_properties(release.rpm-install PROPERTIES LABELS release)
  set_tests_properties(release.known-bad.rpm_leaving_a_directory PROPERTIES LABELS "release;known-bad")
endif()
if(rpms GREATER 0)
  # release/rpmlint.toml gives the reason for each finding it lets pass.
  # Debian's rpm keeps its database in the home (~/.rpmdb): rpmlint's is the test tree's.
  add_test(NAME release.rpmlint COMMAND sh -c "mkdir -p \"$3\" && HOME=\"$3\" exec \"$0\" --config \"$1\" \"$2\"/*.rpm"
                                        ${TOOL_rpmlint} ${PROJECT_SOURCE_DIR}/release/rpmlint.toml ${dist}
                                        ${CMAKE_CURRENT_BINARY_DIR}/rpmlint-home)
  set_tests_properties(release.rpmlint PROPERTIES LABELS release FIXTURES_REQUIRED release TIMEOUT 600)
endif()
# A distribution's RPM build of the source archive, with the recipe it would write.
add_test(NAME distro.rpm
         COMMAND ${TOOL_python3} -B ${PROJECT_SOURCE_DIR}/tests/distro/rpm.py
                 --source=${dist}/pointer-sizes-${PROJECT_VERSION}.tar.gz --work=${CMAKE_CURRENT_BINARY_DIR}/distro-rpm
                 --rpmbuild=${TOOL_rpmbuild} --rpmlint=${TOOL_rpmlint} --report-hex=${host_report})
set_tests_properties(distro.rpm PROPERTIES LABELS "release;distro" FIXTURES_REQUIRED release-source TIMEOUT 600)
if(packages GREATER 0)
  # Every tag but the pedantic ones fails it, and so does an override that no tag needs.
  # lintian unpacks into TMPDIR and leaves caches there, and reads a path with a letter such as
  # é as another: it gets a directory of its own in /tmp, removed when it ends. lintian runs as
  # a runner's child does (runners/as-child): a signal to the test stops it, and the test
  # removes the directory once it has ended (it writes there until then) and ends by that
  # signal.
  add_test(NAME release.lintian
           COMMAND sh -c [=[quit() { echo "lintian: $1" >&2; exit 125; }
                            . "$2"
                            tmp=$(mktemp -d /tmp/pointer-sizes-lintian.XXXXXX) || exit 125
                            as_child_cleanup='rm -rf "$tmp"'
                            as_child env TMPDIR="$tmp" "$0" --pedantic -I --fail-on error,warning,info "$1"/*.deb
                            as_child_wait
                            rm -rf "$tmp"
                            exit "$as_child_status"]=]
                   ${TOOL_lintian} ${dist} ${PROJECT_SOURCE_DIR}/runners/as-child)
  set_tests_properties(release.lintian PROPERTIES LABELS release FIXTURES_REQUIRED release TIMEOUT 600)
endif()
