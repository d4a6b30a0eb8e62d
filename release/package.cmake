# Packs one build that passed the suite into the release directory, with CPack:
#
#   cmake -DBUILD=DIR -DDIST=DIR -DSOURCE_TIME=<seconds> [-DFAKEROOT=fakeroot] -P release/package.cmake
#
# Every time written into a package is the source's, and CPack runs with a fixed umask, time
# zone and locale, and under fakeroot, so that every file is root's whoever packs it: a
# rebuild from the same source anywhere, by anyone, packs the same bytes.
#
# It is CMake because it is a build step: the build's own target, then CPack on its config.

cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/matrix.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/reproducible.cmake)
set(ENV{SOURCE_DATE_EPOCH} ${SOURCE_TIME})

# The manual page is made in the build tree; the program there is packed as it was tested.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target manual OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot make the manual page in ${BUILD}")
endif()

set(staging ${BUILD}/package)
file(REMOVE_RECURSE ${staging})
file(MAKE_DIRECTORY ${staging}/home)
# rpmbuild takes no path with a blank, and Debian's rpm keeps a database in the home: the
# packing's home is the staging directory.
pointer_sizes_run_in_blank_free(${staging} status
                                sh -c "umask 022 && exec \"$0\" \"$@\"" ${CMAKE_COMMAND} -E env TZ=UTC LC_ALL=C.UTF-8
                                HOME=@DIR@/home ${FAKEROOT} ${CMAKE_CPACK_COMMAND} --config ${BUILD}/CPackConfig.cmake -B @DIR@)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed in ${BUILD}")
endif()
file(GLOB packages ${staging}/*.tar.gz ${staging}/*.zip ${staging}/*.deb ${staging}/*.rpm)
if(NOT packages)
  message(FATAL_ERROR "cpack made no package in ${staging}")
endif()
file(MAKE_DIRECTORY ${DIST})
file(COPY ${packages} DESTINATION ${DIST})
foreach(package IN LISTS packages)
  get_filename_component(name ${package} NAME)
  message("${DIST}/${name}")
endforeach()
