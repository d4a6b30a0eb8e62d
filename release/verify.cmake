# Checks a release directory:
#
#   cmake -DDIST=DIR -DARCHIVES=N -DPACKAGES=N -DRPMS=N -P release/verify.cmake
#       fails unless it holds N archives, N Debian packages and N RPMs, then writes SHA256SUMS
#       over them and the build record
#   cmake -DDIST=DIR -DBUILD=DIR -DNAME=<target> -DVERSION=<version> [-DRPMS=1] -P release/verify.cmake
#       unpacks the target's archive and Debian package (and RPM, with RPMS), checks what they
#       hold, and runs the program of each through the build's emulator: it must print the
#       report of the width the target's row declares

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/matrix.cmake)

set(version ${VERSION})

if(NOT NAME)
  file(GLOB archives RELATIVE ${DIST} ${DIST}/*.tar.gz ${DIST}/*.zip)
  file(GLOB packages RELATIVE ${DIST} ${DIST}/*.deb)
  file(GLOB rpms RELATIVE ${DIST} ${DIST}/*.rpm)
  list(LENGTH archives archive_count)
  list(LENGTH packages package_count)
  list(LENGTH rpms rpm_count)
  if(NOT archive_count EQUAL ARCHIVES OR NOT package_count EQUAL PACKAGES OR NOT rpm_count EQUAL RPMS)
    message(FATAL_ERROR "${DIST} holds ${archive_count} archives, ${package_count} Debian packages and "
                        "${rpm_count} RPMs, not ${ARCHIVES}, ${PACKAGES} and ${RPMS}")
  endif()
  file(GLOB records RELATIVE ${DIST} ${DIST}/*-build-record.txt)
  set(files ${archives} ${packages} ${rpms} ${records})
  list(SORT files)
  file(REMOVE ${DIST}/SHA256SUMS)
  execute_process(COMMAND sha256sum -- ${files} WORKING_DIRECTORY ${DIST} OUTPUT_FILE ${DIST}/SHA256SUMS
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "sha256sum failed")
  endif()
  message("${DIST}: ${archive_count} archives, ${package_count} Debian packages and ${rpm_count} RPMs; "
          "SHA256SUMS sums them")
  return()
endif()

# The width the target's row declares, not the one its compiler reported: a release must
# print what its ABI has.
pointer_sizes_read_build_info(${BUILD} built)
set(width ${pointer_sizes_${NAME}_WIDTH})
pointer_sizes_report(${width} "${built_platform}" report)
get_filename_component(program_name ${built_program} NAME)

set(work ${BUILD}/release-check)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work}/archive ${work}/package)
set(checked)

# Sets faults in the caller's scope: what <dir> lacks of <files>.
function(require_files dir)
  foreach(file IN LISTS ARGN)
    if(NOT EXISTS ${dir}/${file})
      list(APPEND faults "no ${file}")
    endif()
  endforeach()
  set(faults ${faults} PARENT_SCOPE)
endfunction()

# Runs <program> through the build's emulator and appends to faults what differs from the report.
# The output is compared in hex, through a file: execute_process and file(READ) as text would
# drop the CR of each CR LF. What it printed stays in <printed>: the release's page shows it.
function(require_report program printed)
  execute_process(COMMAND ${built_emulator} ${program} INPUT_FILE /dev/null OUTPUT_FILE ${printed} ERROR_VARIABLE err
                  RESULT_VARIABLE status)
  file(READ ${printed} out HEX)
  string(HEX "${report}" expected)
  if(NOT status EQUAL 0 OR NOT out STREQUAL expected OR NOT err STREQUAL "")
    list(APPEND faults "${program} ended with ${status}, stdout \"${out}\", stderr \"${err}\"")
  endif()
  set(faults ${faults} PARENT_SCOPE)
endfunction()

set(faults)
set(top pointer-sizes-${version}-${NAME})
if(built_platform STREQUAL "windows")
  set(archive ${DIST}/${top}.zip)
else()
  set(archive ${DIST}/${top}.tar.gz)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${archive} WORKING_DIRECTORY ${work}/archive RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${archive}")
endif()
require_files(${work}/archive/${top} bin/${program_name} share/man/man1/pointer-sizes.1.gz README LICENSE NEWS
              NOTICES)
file(GLOB licences ${work}/archive/${top}/licenses/*.copyright)
if(NOT licences)
  list(APPEND faults "no copyright file of an embedded library in licenses/")
endif()
require_report(${work}/archive/${top}/bin/${program_name} ${work}/archive.printed)
list(APPEND checked ${archive})
file(SHA256 ${work}/archive/${top}/bin/${program_name} archives_program)

# Appends to faults when <program>, from the <kind>, is not the archive's byte for byte.
function(require_archives_program program kind)
  file(SHA256 ${program} sum)
  if(NOT sum STREQUAL archives_program)
    list(APPEND faults "the ${kind}'s program is not the archive's")
  endif()
  set(faults ${faults} PARENT_SCOPE)
endfunction()

if(built_platform STREQUAL "linux")
  # No target's program may have a stack that can be executed, whatever its C library's
  # objects say.
  execute_process(COMMAND readelf --program-headers --wide ${work}/archive/${top}/bin/${program_name}
                  OUTPUT_VARIABLE headers RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT headers MATCHES "GNU_STACK[^\n]* RW  ")
    list(APPEND faults "the program's stack is executable, or it has no GNU_STACK header")
  endif()
  set(package ${DIST}/pointer-sizes_${version}-1_${pointer_sizes_${NAME}_DEB_ARCH}.deb)
  execute_process(COMMAND dpkg-deb --extract ${package} ${work}/package RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${package}")
  endif()
  execute_process(COMMAND dpkg-deb --field ${package} Architecture OUTPUT_VARIABLE arch
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT arch STREQUAL pointer_sizes_${NAME}_DEB_ARCH)
    list(APPEND faults "${package} is for ${arch}")
  endif()
  require_files(${work}/package usr/bin/pointer-sizes usr/share/man/man1/pointer-sizes.1.gz
                usr/share/doc/pointer-sizes/copyright usr/share/doc/pointer-sizes/changelog.gz)
  execute_process(COMMAND dpkg-deb --field ${package} Built-Using OUTPUT_VARIABLE built_using
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT built_using MATCHES "^[a-z0-9.+-]+ \\(= [^)]+\\)(, [a-z0-9.+-]+ \\(= [^)]+\\))*$")
    list(APPEND faults "${package} names no source package it embeds (Built-Using: \"${built_using}\")")
  endif()
  require_archives_program(${work}/package/usr/bin/pointer-sizes "Debian package")
  require_report(${work}/package/usr/bin/pointer-sizes ${work}/package.printed)
  list(APPEND checked ${package})
endif()

set(rpm_arch ${pointer_sizes_${NAME}_RPM_ARCH})
if(built_platform STREQUAL "linux" AND rpm_arch AND RPMS)
  set(rpm ${DIST}/pointer-sizes-${version}-1.${rpm_arch}.rpm)
  file(MAKE_DIRECTORY ${work}/rpm)
  execute_process(COMMAND sh -c "rpm2cpio \"$1\" | cpio --quiet -idm" sh ${rpm} WORKING_DIRECTORY ${work}/rpm
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${rpm}")
  endif()
  # Debian's rpm would keep a database in the home.
  execute_process(COMMAND rpm --dbpath ${work}/rpmdb -qp --queryformat "%{ARCH}" ${rpm} OUTPUT_VARIABLE arch
                  ERROR_QUIET)
  if(NOT arch STREQUAL rpm_arch)
    list(APPEND faults "${rpm} is for ${arch}")
  endif()
  require_files(${work}/rpm usr/bin/pointer-sizes usr/share/man/man1/pointer-sizes.1.gz
                usr/share/doc/pointer-sizes/LICENSE usr/share/doc/pointer-sizes/NOTICES)
  require_archives_program(${work}/rpm/usr/bin/pointer-sizes RPM)
  list(APPEND checked ${rpm})
endif()

if(faults)
  list(JOIN faults "\n  " faults)
  message(FATAL_ERROR "the release of ${NAME} is not as tested:\n  ${faults}")
endif()
list(JOIN checked " and " checked)
message("${checked} hold what they must, and print the ${width}-byte report")
