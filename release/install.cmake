# Installs a Debian package into a clean Debian 12 root, runs the program and its manual page
# there, then purges the package and fails unless nothing of it is left:
#
#   cmake -DPACKAGE=<.deb> -DROOT=DIR -DWIDTH=N -DDEBOOTSTRAP=debootstrap -P release/install.cmake
#   cmake -DROOT=DIR -DDEBOOTSTRAP=debootstrap -P release/install.cmake     only makes the root
#
# The root is made once, with debootstrap's smallest variant and man-db, from the Debian 12
# archive that apt's sources name here, in either format, and kept. It takes root, as chroot
# does.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/matrix.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/reproducible.cmake)

if(NOT EXISTS ${ROOT}/.made)
  # The Debian 12 archive apt takes its packages from, as apt reads its own sources in either
  # format (one-line sources.list or deb822 .sources). debootstrap checks it against Debian's
  # own keyring.
  execute_process(COMMAND apt-get indextargets --format "$(BASE_URI)" "Identifier: Packages" "Codename: bookworm"
                          "Origin: Debian"
                  OUTPUT_VARIABLE bases RESULT_VARIABLE status)
  string(REGEX MATCH "^[^\n]+/dists/bookworm/" base "${bases}")
  if(NOT status EQUAL 0 OR NOT base)
    message(FATAL_ERROR "apt's sources name no Debian 12 archive (apt-get indextargets)")
  endif()
  string(REGEX REPLACE "dists/bookworm/$" "" archive "${base}")
  file(REMOVE_RECURSE ${ROOT})
  file(MAKE_DIRECTORY ${ROOT})
  pointer_sizes_run_in_blank_free(${ROOT} status
                                  sh -c "exec \"$0\" \"$@\" >/dev/null" ${DEBOOTSTRAP} --variant=minbase
                                  --include=man-db bookworm @DIR@ ${archive})
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "debootstrap could not make a Debian 12 root in ${ROOT} from ${archive}")
  endif()
  # man-db builds its caches on its first run; that is the root's doing, not the package's.
  execute_process(COMMAND chroot ${ROOT} mandb --quiet OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "mandb failed in the new root ${ROOT}")
  endif()
  file(TOUCH ${ROOT}/.made)
endif()
if(NOT PACKAGE)
  message("a clean Debian 12 root is in ${ROOT}")
  return()
endif()

# Runs <command...> in the root; sets out.
function(in_root)
  execute_process(COMMAND chroot ${ROOT} env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin ${ARGN}
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "in the clean root, ${command} failed (${status}):\n${output}${errors}")
  endif()
  set(out "${output}" PARENT_SCOPE)
endfunction()

# Writes every path in the root, but dpkg's own records and the logs, to <file>. (Paths such
# as usr/bin/[ cannot be held in a CMake list.)
function(paths_in_root file)
  execute_process(COMMAND sh -c "cd \"$1\" && find . -path ./var/log -prune -o -path ./var/lib/dpkg -prune \
                                 -o -path ./tmp -prune -o -print | LC_ALL=C sort" sh ${ROOT}
                  OUTPUT_FILE ${file} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot list the paths in ${ROOT}")
  endif()
endfunction()

get_filename_component(name ${PACKAGE} NAME)
paths_in_root(${ROOT}.before)
file(COPY ${PACKAGE} DESTINATION ${ROOT}/tmp)
in_root(dpkg --install /tmp/${name})
in_root(pointer-sizes)
pointer_sizes_report(${WIDTH} linux report)
if(NOT out STREQUAL report)
  message(FATAL_ERROR "the installed program printed \"${out}\", not the ${WIDTH}-byte report")
endif()
# At a width other than the default, man-db keeps no formatted copy of the page.
in_root(env MANPAGER=cat MANWIDTH=100 man pointer-sizes)
if(NOT out MATCHES "NAME\n +pointer-sizes +- +print +the +storage +size")
  message(FATAL_ERROR "man pointer-sizes showed no manual page:\n${out}")
endif()
in_root(dpkg --purge pointer-sizes)
file(REMOVE ${ROOT}/tmp/${name})

paths_in_root(${ROOT}.after)
execute_process(COMMAND comm -13 ${ROOT}.before ${ROOT}.after OUTPUT_VARIABLE left)
string(STRIP "${left}" left)
execute_process(COMMAND chroot ${ROOT} dpkg-query --show --showformat=\${db:Status-Status} pointer-sizes
                OUTPUT_VARIABLE state ERROR_QUIET)
if(left OR (state AND NOT state STREQUAL "not-installed"))
  message(FATAL_ERROR "purged, pointer-sizes left in the root (state ${state}):\n${left}")
endif()
message("${name}: installed, ran, showed its manual page and purged without a trace in ${ROOT}")
