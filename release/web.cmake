# Makes the release's page, pointer-sizes-<version>-web.tar.gz in the release directory:
#
#   cmake -DBUILD=<the test tree> -DDIST=DIR -DVERSION=<version> -DSOURCE_TIME=<seconds> -DPYTHON=python3
#         [-DTESTED=<the targets.json of the release made again>] -P release/web.cmake
#
# It holds the page (web/), the very WebAssembly program the release's archive holds, and
# targets.json: every target's report as the release's check saw its program print it, from
# the target table of this run (tests/checks/target_table.py), and what passed in the build
# released (TESTED's, where this release is made again); and what release/page.py writes from
# them: the page's HTML, with every report in it, README's text and the list of the release's
# other files with their sums. Owners, modes, order and times are fixed, as in the rest of the
# release.
#
# It is CMake because it packs with reproducible.cmake's pointer_sizes_pack, as the source
# archive is packed, and fills in the page's version as configuring fills in files.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/reproducible.cmake)
set(source ${CMAKE_CURRENT_LIST_DIR}/..)

set(top pointer-sizes-${VERSION}-web)
set(tested)
if(TESTED)
  set(tested --tested=${TESTED})
endif()
set(work ${BUILD}/web)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work}/${top} ${work}/unpacked)
file(COPY ${source}/web/ DESTINATION ${work}/${top} PATTERN index.html EXCLUDE)

set(archive ${DIST}/pointer-sizes-${VERSION}-wasm32-wasi.tar.gz)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${archive} WORKING_DIRECTORY ${work}/unpacked
                RESULT_VARIABLE status)
set(module ${work}/unpacked/pointer-sizes-${VERSION}-wasm32-wasi/bin/pointer-sizes.wasm)
if(NOT status EQUAL 0 OR NOT EXISTS ${module})
  message(FATAL_ERROR "the release holds no WebAssembly program to put in the page: ${archive}")
endif()
file(COPY ${module} DESTINATION ${work}/${top})

execute_process(COMMAND ${PYTHON} -B ${source}/tests/checks/target_table.py --build=${BUILD}
                        --json=${work}/${top}/targets.json --version=${VERSION} ${tested}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot write the page's table of targets")
endif()
# The answer and every report in the HTML itself, README and the release's files and sums
# beside it, and the module compressed.
execute_process(COMMAND ${PYTHON} -B ${source}/release/page.py --template=${source}/web/index.html
                        --record=${work}/${top}/targets.json --readme=${source}/README.md --dist=${DIST}
                        --version=${VERSION} --out=${work}/${top}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot write the page's HTML")
endif()

set(page ${DIST}/${top}.tar.gz)
pointer_sizes_pack(${work} ${top} ${SOURCE_TIME} ${page})
file(REMOVE_RECURSE ${work}/unpacked)
message("${page}")
