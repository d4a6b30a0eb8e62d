# Run by CPack once the files of a package are staged, before it packs them. Every package
# gets its program without the compiler's .comment (as Debian's dh_strip leaves it), fixed
# modes and times, and the notices of what the program embeds (release/notices.cmake): an
# archive as NOTICES and licenses/ beside the program, with a README for whoever downloaded
# it; a Debian package in Debian's copyright file, with changelogs, Built-Using and the
# lintian overrides of its architecture.
#
# It is CMake because CPack runs it (CPACK_PRE_BUILD_SCRIPTS), in CPack's own process.

cmake_minimum_required(VERSION 3.25)
include(${CPACK_POINTER_SIZES_SOURCE}/release/notices.cmake)
set(root ${CPACK_TEMPORARY_DIRECTORY})
set(source ${CPACK_POINTER_SIZES_SOURCE})

if(CPACK_POINTER_SIZES_PLATFORM STREQUAL "linux")
  file(GLOB programs ${root}/bin/* ${root}/usr/bin/*)
  foreach(program IN LISTS programs)
    execute_process(COMMAND ${CPACK_POINTER_SIZES_OBJCOPY} --remove-section=.comment ${program}
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "objcopy cannot take .comment out of ${program}")
    endif()
  endforeach()
endif()

pointer_sizes_embedded(${CPACK_POINTER_SIZES_MAP} embedded)
# A dynamic program (alpha's) holds only the start-up files and static parts of the libraries
# it loads when it starts; a changed C library is then used as any program's is.
set(linked "is statically linked with")
set(holds "statically linked, so it holds these libraries too")
if(CPACK_POINTER_SIZES_LINK MATCHES "^dynamic")
  set(linked "holds the start-up files and static parts of")
  set(holds "dynamically linked: it loads the system's C library and C++ runtime\n"
            "when it starts, and holds the start-up files and static parts of these\nlibraries")
  string(JOIN "" holds ${holds})
  set(CPACK_POINTER_SIZES_RELINK)
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
  set(doc ${root}/usr/share/doc/pointer-sizes)
  # The licence in Debian's machine-readable copyright format, where MIT is called Expat,
  # then a paragraph for each library the program embeds.
  file(READ ${source}/LICENSE licence)
  string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" terms "${licence}")
  string(REGEX REPLACE "\n$" "" terms "${terms}")
  string(REPLACE "\n\n" "\n.\n" terms "${terms}")
  string(REPLACE "\n" "\n " terms " ${terms}")
  set(copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
                "Upstream-Name: pointer-sizes\n\n"
                "Files: *\nCopyright: 2026 the pointer-sizes authors\nLicense: Expat\n${terms}\n")
  foreach(library IN LISTS embedded_libraries)
    list(JOIN embedded_${library}_via ", " via)
    list(APPEND copyright "\nFiles: usr/bin/pointer-sizes\n"
         "Copyright: the authors of ${library}, as its Debian copyright file names them\n"
         "License: ${embedded_${library}_licence}\n"
         " The terms, file by file, are in /usr/share/doc/pointer-sizes/embedded/${library}.copyright\n"
         " (the Debian copyright file of ${via}). The licence texts it names are in\n"
         " /usr/share/common-licenses.\n"
         "Comment: The program ${linked} ${embedded_${library}_what},\n"
         " from the Debian source package ${library} ${embedded_${library}_version}.\n")
    if(library STREQUAL "glibc" AND CPACK_POINTER_SIZES_RELINK)
      string(REGEX REPLACE "\n$" "" relink "${CPACK_POINTER_SIZES_RELINK}")
      string(REPLACE "\n\n" "\n.\n" relink ".\n${relink}")
      string(REPLACE "\n" "\n " relink " ${relink}")
      list(APPEND copyright "${relink}\n")
    endif()
    file(MAKE_DIRECTORY ${doc}/embedded)
    list(GET embedded_${library}_copyright 0 first)
    file(COPY_FILE ${first} ${doc}/embedded/${library}.copyright)
  endforeach()
  string(JOIN "" copyright ${copyright})
  file(WRITE ${doc}/copyright "${copyright}")
  file(REMOVE ${doc}/LICENSE ${doc}/README.md)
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
  # CPack has no Built-Using of its own; the field goes on a line of its own after Section.
  set(CPACK_DEBIAN_PACKAGE_SECTION "${CPACK_DEBIAN_PACKAGE_SECTION}\nBuilt-Using: ${embedded_built_using}")
  # The lintian overrides of this package alone: a line whose qualifier names neither its
  # architecture nor its link is left out, with the comment above it, and the qualifier goes.
  file(READ ${source}/release/lintian-overrides lines)
  string(REPLACE "\n" ";" lines "${lines}")
  set(kept)
  set(comment)
  foreach(line IN LISTS lines)
    if(line MATCHES "^#")
      list(APPEND comment "${line}")
      continue()
    endif()
    if(line MATCHES "^pointer-sizes \\[([^]]*)\\]: (.*)$")
      string(REPLACE " " ";" for "${CMAKE_MATCH_1}")
      set(line "pointer-sizes: ${CMAKE_MATCH_2}")
      if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE IN_LIST for AND NOT CPACK_POINTER_SIZES_LINK IN_LIST for)
        set(line)
      endif()
    endif()
    if(line)
      list(APPEND kept ${comment} "${line}")
    endif()
    set(comment)
  endforeach()
  if(kept)
    list(JOIN kept "\n" kept)
    file(WRITE ${root}/usr/share/lintian/overrides/pointer-sizes "${kept}\n")
  endif()
else()
  if(CPACK_GENERATOR STREQUAL "RPM")
    # An RPM: the notices beside the README, LICENSE and NEWS in its documentation.
    set(top ${root}/usr/share/doc/pointer-sizes)
  else()
    # An archive: its README, LICENSE, NEWS and notices at the top, beside bin/ and share/.
    set(top ${root})
    set(doc ${root}/share/doc/pointer-sizes)
    foreach(file LICENSE NEWS)
      file(RENAME ${doc}/${file} ${root}/${file})
    endforeach()
    file(COPY_FILE ${CPACK_POINTER_SIZES_README} ${root}/README)
    file(REMOVE_RECURSE ${root}/share/doc)
  endif()
  set(notices "pointer-sizes ${CPACK_PACKAGE_VERSION}: what its program embeds\n\n"
              "pointer-sizes itself is under the MIT licence, in LICENSE. Its program is\n"
              "${holds}, each under its own licence:\n")
  set(texts)
  file(MAKE_DIRECTORY ${top}/licenses)
  foreach(library IN LISTS embedded_libraries)
    list(JOIN embedded_${library}_via ", " via)
    list(APPEND notices "\n* ${embedded_${library}_what}\n"
         "  Licence: ${embedded_${library}_words}\n"
         "  From the Debian source package ${library} ${embedded_${library}_version}, built as ${via}.\n"
         "  Its source is at https://snapshot.debian.org/package/${library}/${embedded_${library}_version}/\n"
         "  Copyright and licence, file by file: licenses/${library}.copyright\n")
    list(GET embedded_${library}_copyright 0 first)
    file(COPY_FILE ${first} ${top}/licenses/${library}.copyright)
    list(APPEND texts ${embedded_${library}_texts})
  endforeach()
  list(APPEND notices "\nThe licence texts those files name are in licenses/:")
  # common-licenses/GPL and LGPL are links to a version's text: each text once, by its name.
  set(real_texts)
  foreach(text IN LISTS texts)
    file(REAL_PATH ${text} real)
    list(APPEND real_texts ${real})
  endforeach()
  list(REMOVE_DUPLICATES real_texts)
  list(SORT real_texts)
  foreach(text IN LISTS real_texts)
    get_filename_component(name ${text} NAME)
    file(COPY_FILE ${text} ${top}/licenses/${name})
    list(APPEND notices " ${name}")
  endforeach()
  list(APPEND notices "\n")
  if("glibc" IN_LIST embedded_libraries AND CPACK_POINTER_SIZES_RELINK)
    list(APPEND notices "\n${CPACK_POINTER_SIZES_RELINK}")
  endif()
  string(JOIN "" notices ${notices})
  file(WRITE ${top}/NOTICES "${notices}")
endif()

# Whatever umask and clock the build had: directories and programs 0755, the rest 0644, all
# at the source's time.
execute_process(COMMAND find ${root} -type d -exec chmod 0755 {} +)
execute_process(COMMAND find ${root} -type f -exec chmod 0644 {} +)
execute_process(COMMAND find ${root} -type f -path */bin/* -exec chmod 0755 {} +)
execute_process(COMMAND find ${root} -exec touch -h -d @$ENV{SOURCE_DATE_EPOCH} {} + RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot set the times of the staged files")
endif()
