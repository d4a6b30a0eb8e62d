# Makes the release's source archive, pointer-sizes-<version>.tar.gz in the release directory:
#
#   cmake -DSOURCE=DIR -DDIST=DIR -DVERSION=<version> -DSOURCE_TIME=<seconds> -DSOURCE_COMMIT=<id>
#         -P release/source.cmake
#
# It holds the files git tracks (or, made from an unpacked source archive, the files that
# archive held) under pointer-sizes-<version>/, with source-record.txt: the commit, the
# source's time, the version and the list of files, so that a release made from it needs no
# git and packs the same bytes. It fails when NEWS has no entry for the version.
#
# It is CMake because it packs with reproducible.cmake's pointer_sizes_pack, the one packer
# of the archives CPack does not make.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/reproducible.cmake)

file(STRINGS ${SOURCE}/NEWS entry REGEX "^pointer-sizes ${VERSION}$" ENCODING UTF-8)
if(NOT entry)
  message(FATAL_ERROR "NEWS has no entry for pointer-sizes ${VERSION}: say there what this release brings")
endif()

set(record ${SOURCE}/${POINTER_SIZES_SOURCE_RECORD})
if(EXISTS ${record})
  file(STRINGS ${record} files REGEX "^file=" ENCODING UTF-8)
  list(TRANSFORM files REPLACE "^file=" "")
else()
  execute_process(COMMAND git -c core.quotePath=false -C ${SOURCE} ls-files OUTPUT_VARIABLE listing
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "git cannot list the files of ${SOURCE}")
  endif()
  # No tracked name holds a semicolon or a line end.
  string(REPLACE "\n" ";" files "${listing}")
  list(FILTER files EXCLUDE REGEX "^$")
endif()
list(SORT files)

set(top pointer-sizes-${VERSION})
set(work ${DIST}/../source-archive)
file(REMOVE_RECURSE ${work})
set(lines "commit=${SOURCE_COMMIT}\ntime=${SOURCE_TIME}\nversion=${VERSION}\n")
foreach(file IN LISTS files)
  if(NOT EXISTS ${SOURCE}/${file})
    message(FATAL_ERROR "${file} is listed but not in ${SOURCE}")
  endif()
  get_filename_component(directory ${work}/${top}/${file} DIRECTORY)
  file(COPY ${SOURCE}/${file} DESTINATION ${directory})
  string(APPEND lines "file=${file}\n")
endforeach()
file(WRITE ${work}/${top}/${POINTER_SIZES_SOURCE_RECORD} "${lines}")
pointer_sizes_pack(${work} ${top} ${SOURCE_TIME} ${DIST}/${top}.tar.gz)
file(REMOVE_RECURSE ${work})
message("${DIST}/${top}.tar.gz")
