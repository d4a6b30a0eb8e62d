# Builds the release's source archive as a distribution that uses RPM would, with the recipe
# beside this file (rpmbuild -ba: the source RPM and the program's), and fails unless rpmlint
# finds nothing in them (rpmlint.toml beside this file gives the reason for each finding it
# lets pass) and the packaged program prints its report. The recipe is pointer-sizes.spec, by
# the suffix rpmlint looks for in a source RPM.
#
#   cmake -DSOURCE=<pointer-sizes-VERSION.tar.gz> -DWORK=DIR -DRPMBUILD=rpmbuild -DRPMLINT=rpmlint
#         -DWIDTH=<the host's pointer width> -P tests/distro/rpm.cmake
#
# Debian's rpm has no build dependencies installed to check against, and none of the macros
# that Fedora's cmake-rpm-macros and redhat-rpm-config give: the ones the recipe uses are given
# here as Fedora defines them, with rpm's home and database in WORK.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/matrix.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../../release/reproducible.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/SOURCES ${WORK}/home)
file(COPY ${SOURCE} DESTINATION ${WORK}/SOURCES)
# rpmbuild takes no path with a blank: WORK is @DIR@, a link to it without one where need be.
set(fedora
    --define "_topdir @DIR@" --define "_dbpath @DIR@/rpmdb" --define "_docdir_fmt %%{NAME}"
    --define "debug_package %{nil}" --define "__cmake_builddir redhat-linux-build"
    --define "cmake cmake -S . -B %{__cmake_builddir} -G Ninja -DCMAKE_INSTALL_PREFIX:PATH=%{_prefix} \
-DCMAKE_INSTALL_LIBDIR:PATH=%{_libdir} -DCMAKE_INSTALL_MANDIR:PATH=%{_mandir} \
-DCMAKE_INSTALL_DOCDIR:PATH=%{_docdir}/%{name} -DCMAKE_BUILD_TYPE=RelWithDebInfo \"-DCMAKE_CXX_FLAGS=%{optflags}\""
    --define "cmake_build cmake --build %{__cmake_builddir} --verbose"
    --define "cmake_install DESTDIR=\"%{buildroot}\" cmake --install %{__cmake_builddir}")
pointer_sizes_run_in_blank_free(${WORK} status sh -c "log=$1 && shift && exec \"$@\" >\"$log\" 2>&1" sh @DIR@/rpmbuild.log
                                ${CMAKE_COMMAND} -E env HOME=@DIR@/home
                                ${RPMBUILD} -ba --nodeps ${fedora} ${CMAKE_CURRENT_LIST_DIR}/pointer-sizes.spec)
if(NOT status EQUAL 0)
  pointer_sizes_end_of_log(${WORK}/rpmbuild.log last)
  message(FATAL_ERROR "rpmbuild -ba failed (${status}); the end of ${WORK}/rpmbuild.log:\n${last}")
endif()

file(GLOB_RECURSE rpms ${WORK}/RPMS/*.rpm ${WORK}/SRPMS/*.rpm)
list(LENGTH rpms count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "rpmbuild -ba made ${count} packages, not a source RPM and the program's: ${rpms}")
endif()
set(faults)
# rpmlint checks spelling with enchant, which keeps its settings in the home.
execute_process(COMMAND ${CMAKE_COMMAND} -E env HOME=${WORK}/home
                        ${RPMLINT} --config ${CMAKE_CURRENT_LIST_DIR}/rpmlint.toml ${rpms}
                OUTPUT_VARIABLE findings ERROR_VARIABLE findings RESULT_VARIABLE status)
message("rpmlint on what rpmbuild made:\n${findings}")
if(NOT status EQUAL 0 OR NOT findings MATCHES " 0 errors, 0 warnings")
  list(APPEND faults "rpmlint found what it should not (status ${status})")
endif()

list(FILTER rpms EXCLUDE REGEX "\\.src\\.rpm$")
file(MAKE_DIRECTORY ${WORK}/unpacked)
execute_process(COMMAND sh -c "rpm2cpio \"$1\" | cpio --quiet -idm" sh ${rpms} WORKING_DIRECTORY ${WORK}/unpacked
                RESULT_VARIABLE status)
execute_process(COMMAND ${WORK}/unpacked/usr/bin/pointer-sizes OUTPUT_VARIABLE printed RESULT_VARIABLE ran)
pointer_sizes_report(${WIDTH} linux report)
if(NOT status EQUAL 0 OR NOT ran EQUAL 0 OR NOT printed STREQUAL report)
  list(APPEND faults "the packaged program printed \"${printed}\" with status ${ran}")
endif()
foreach(file usr/share/man/man1/pointer-sizes.1.gz usr/share/licenses/pointer-sizes/LICENSE
             usr/share/doc/pointer-sizes/README.md)
  if(NOT EXISTS ${WORK}/unpacked/${file})
    list(APPEND faults "the package holds no /${file}")
  endif()
endforeach()
if(faults)
  list(JOIN faults "\n  " faults)
  message(FATAL_ERROR "the distribution's RPM build of the source archive is not sound:\n  ${faults}")
endif()
file(REMOVE_RECURSE ${WORK}/BUILD ${WORK}/BUILDROOT ${WORK}/unpacked)
message("rpmbuild -ba built the source archive with the distribution's recipe; rpmlint found nothing")
