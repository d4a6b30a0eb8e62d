# Run by CPack once the files of a package are staged, before it packs them. Every package
# gets fixed modes and times; a Debian package gets Debian's copyright file, changelogs and
# lintian overrides in place of the licence and NEWS.

cmake_minimum_required(VERSION 3.25)
set(root ${CPACK_TEMPORARY_DIRECTORY})
set(source ${CPACK_POINTER_SIZES_SOURCE})

if(CPACK_GENERATOR STREQUAL "DEB")
  set(doc ${root}/usr/share/doc/pointer-sizes)
  # The licence in Debian's machine-readable copyright format, where MIT is called Expat.
  file(READ ${source}/LICENSE licence)
  string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" terms "${licence}")
  string(REGEX REPLACE "\n$" "" terms "${terms}")
  string(REPLACE "\n\n" "\n.\n" terms "${terms}")
  string(REPLACE "\n" "\n " terms " ${terms}")
  file(WRITE ${doc}/copyright
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: pointer-sizes\n\n"
       "Files: *\nCopyright: 2026 the pointer-sizes authors\nLicense: Expat\n${terms}\n")
  file(REMOVE ${doc}/LICENSE)
  file(RENAME ${doc}/NEWS ${doc}/changelog)
  string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(WRITE ${doc}/changelog.Debian
       "pointer-sizes (${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}) unstable; urgency=medium\n\n"
       "  * Packaged from the release of pointer-sizes ${CPACK_PACKAGE_VERSION}.\n\n"
       " -- ${CPACK_PACKAGE_CONTACT}  ${date}\n")
  foreach(changelog changelog changelog.Debian)
    execute_process(COMMAND ${CPACK_POINTER_SIZES_GZIP} -9 -n ${doc}/${changelog} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "gzip failed on ${changelog}")
    endif()
  endforeach()
  file(COPY ${source}/release/lintian-overrides/ DESTINATION ${root}/usr/share/lintian/overrides)
endif()

# Whatever umask and clock the build had: directories and programs 0755, the rest 0644, all
# at the time of the last commit.
execute_process(COMMAND find ${root} -type d -exec chmod 0755 {} +)
execute_process(COMMAND find ${root} -type f -exec chmod 0644 {} +)
execute_process(COMMAND find ${root} -type f -path */bin/* -exec chmod 0755 {} +)
execute_process(COMMAND find ${root} -exec touch -h -d @$ENV{SOURCE_DATE_EPOCH} {} + RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot set the times of the staged files")
endif()
