# Run by CPack once the files of a package are staged, before it packs them: release/stage.py
# readies them (the program's .comment, the notices, the changelogs, modes and times).
#
# It is CMake because CPack runs it (CPACK_PRE_BUILD_SCRIPTS), in CPack's own process, and a
# package field set here is what CPack writes: CPack has no Built-Using of its own, so the
# field goes on a line of its own after Section, the one field CPack writes as it is given.

cmake_minimum_required(VERSION 3.25)
if(NOT CPACK_POINTER_SIZES_PYTHON)
  message(FATAL_ERROR "packing needs python3, which configuring found nowhere")
endif()
set(deb)
if(CPACK_GENERATOR STREQUAL "DEB")
  set(deb --deb-release=${CPACK_DEBIAN_PACKAGE_RELEASE} --deb-arch=${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}
          "--contact=${CPACK_PACKAGE_CONTACT}")
endif()
execute_process(COMMAND ${CPACK_POINTER_SIZES_PYTHON} -B ${CPACK_POINTER_SIZES_SOURCE}/release/stage.py
                        --root=${CPACK_TEMPORARY_DIRECTORY} --generator=${CPACK_GENERATOR}
                        --source=${CPACK_POINTER_SIZES_SOURCE} --platform=${CPACK_POINTER_SIZES_PLATFORM}
                        --link=${CPACK_POINTER_SIZES_LINK} --map=${CPACK_POINTER_SIZES_MAP}
                        --version=${CPACK_PACKAGE_VERSION} "--relink=${CPACK_POINTER_SIZES_RELINK}"
                        --objcopy=${CPACK_POINTER_SIZES_OBJCOPY} --gzip=${CPACK_POINTER_SIZES_GZIP}
                        --readme=${CPACK_POINTER_SIZES_README} --source-time=${CPACK_POINTER_SIZES_SOURCE_TIME}
                        ${deb}
                OUTPUT_VARIABLE built_using OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "release/stage.py could not ready the ${CPACK_GENERATOR} package's files (${status})")
endif()
if(deb)
  set(CPACK_DEBIAN_PACKAGE_SECTION "${CPACK_DEBIAN_PACKAGE_SECTION}\nBuilt-Using: ${built_using}")
endif()
