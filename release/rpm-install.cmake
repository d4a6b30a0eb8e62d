# Installs an RPM into an empty root (only the directories a filesystem package would own)
# with rpm's own --root, runs the program there, erases the package again and fails unless
# the root then holds what it held before:
#
#   cmake -DPACKAGE=<.rpm> -DROOT=DIR -DWIDTH=N -P release/rpm-install.cmake
#
# The program is statically linked, so it runs in the root with nothing else installed; rpm
# is told so (--nodeps), as the root has no packages to satisfy anything. It takes root, as
# rpm gives the files root's ownership.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/matrix.cmake)

# Runs rpm --root ROOT <arguments...>, with its database where distributions keep it (Debian's
# rpm would keep it in the home), failing with its words.
set(rpm rpm --root ${ROOT} --dbpath /var/lib/rpm)
function(rpm_in_root)
  execute_process(COMMAND ${rpm} ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "rpm --root ${ROOT} ${command} failed (${status}):\n${out}")
  endif()
endfunction()

# Sets <result> to every path in the root but rpm's own database, sorted.
function(paths_in_root result)
  file(GLOB_RECURSE paths LIST_DIRECTORIES ON RELATIVE ${ROOT} ${ROOT}/*)
  list(FILTER paths EXCLUDE REGEX "^var/lib/rpm(/|$)")
  list(SORT paths)
  set(${result} "${paths}" PARENT_SCOPE)
endfunction()

# The directories a system's filesystem package owns, which the package leaves to it.
file(REMOVE_RECURSE ${ROOT})
file(MAKE_DIRECTORY ${ROOT}/usr/bin ${ROOT}/usr/share/doc ${ROOT}/usr/share/man/man1 ${ROOT}/var/lib/rpm)
rpm_in_root(--initdb)
paths_in_root(before)
rpm_in_root(--install --nodeps ${PACKAGE})
execute_process(COMMAND ${ROOT}/usr/bin/pointer-sizes OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
pointer_sizes_report(${WIDTH} linux report)
if(NOT status EQUAL 0 OR NOT out STREQUAL report OR NOT err STREQUAL "")
  message(FATAL_ERROR "the installed program ended with ${status}, printed \"${out}\" and \"${err}\", "
                      "not the ${WIDTH}-byte report")
endif()
rpm_in_root(--query pointer-sizes)
rpm_in_root(--erase pointer-sizes)
paths_in_root(after)
execute_process(COMMAND ${rpm} --query pointer-sizes RESULT_VARIABLE still OUTPUT_QUIET ERROR_QUIET)
if(NOT after STREQUAL before OR still EQUAL 0)
  message(FATAL_ERROR "erased, pointer-sizes left in the root: ${after}")
endif()
file(REMOVE_RECURSE ${ROOT})
get_filename_component(name ${PACKAGE} NAME)
message("${name}: installed into an empty root, ran, and erased without a trace")
