# The release's build record, in the spirit of Debian's .buildinfo: the commit, the source's
# time, and the exact version of every Debian package the release is made with (the
# toolchains, emulators and packers that cmake/packages.cmake marks, and every package they
# depend on), so that a rebuild can be checked against it later.
#
#   cmake -DDIST=DIR -DVERSION=<version> -DSOURCE_TIME=<seconds> -DSOURCE_COMMIT=<id> -P release/record.cmake
#       writes DIR/pointer-sizes-<version>-build-record.txt
#   cmake -DRECORD=<a build record> -P release/record.cmake
#       prints each package whose version here differs from the record's

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/packages.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/matrix.cmake)

# Sets <result> to "<package>:<architecture> <version>" lines, sorted, for the installed
# packages the release is made with and all they depend on.
function(installed_versions result)
  pointer_sizes_packages(packages RELEASE)
  execute_process(COMMAND apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts
                          --no-breaks --no-replaces --no-enhances ${packages}
                  OUTPUT_VARIABLE tree RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "apt-cache cannot tell what the release's packages depend on")
  endif()
  string(REGEX MATCHALL "(^|\n)[^ \n<][^\n]*" names "${tree}")
  list(TRANSFORM names STRIP)
  list(REMOVE_DUPLICATES names)
  execute_process(COMMAND dpkg-query --show "--showformat=\${binary:Package} \${Version}\\n" ${names}
                  OUTPUT_VARIABLE versions ERROR_QUIET)
  string(REGEX REPLACE "\n$" "" versions "${versions}")
  string(REPLACE "\n" ";" versions "${versions}")
  # dpkg-query also lists what is known but not installed, with no version.
  list(FILTER versions INCLUDE REGEX "^[^ ]+ [^ ]+$")
  list(SORT versions)
  list(REMOVE_DUPLICATES versions)
  set(${result} ${versions} PARENT_SCOPE)
endfunction()

installed_versions(versions)
if(RECORD)
  file(STRINGS ${RECORD} recorded REGEX "^ [^ ]+ [^ ]+$" ENCODING UTF-8)
  list(TRANSFORM recorded STRIP)
  set(differ)
  foreach(line IN LISTS recorded)
    if(NOT line IN_LIST versions)
      string(REGEX REPLACE " .*" "" package "${line}")
      string(REGEX MATCH "(^|;)${package} [^;]*" here "${versions}")
      string(REGEX REPLACE "^;?[^ ]+ " "" here "${here}")
      if(NOT here)
        set(here "not installed")
      endif()
      list(APPEND differ "${line} in the record, ${here} here")
    endif()
  endforeach()
  if(differ)
    list(JOIN differ "\n  " differ)
    message("of the packages the release was made with, these differ here:\n  ${differ}")
  else()
    message("every package the release was made with is here at the version the record gives")
  endif()
  return()
endif()

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE)
list(JOIN versions "\n " listing)
set(record ${DIST}/pointer-sizes-${VERSION}-build-record.txt)
file(WRITE ${record} "Source: pointer-sizes ${VERSION}\nCommit: ${SOURCE_COMMIT}\nSource-Time: ${SOURCE_TIME}\n"
                     "Build-Architecture: ${arch}\nInstalled-Build-Depends:\n ${listing}\n")
message("${record}")
