# What makes the release the same bytes wherever it is made: one time for every file, the
# source's own, and one way to pack a tree.
#
# pointer_sizes_source_time(<source dir> <prefix>) sets <prefix>_time (seconds since the
# epoch), <prefix>_commit and, where neither can be told, <prefix>_why. The time is
# SOURCE_DATE_EPOCH where the caller sets it; else that of the source archive's record
# (source-record.txt, written into every source archive); else that of the last commit, when
# <source dir> is the top of a git checkout of its own. A tree that merely sits inside
# another repository is not taken for that repository's.
#
# It is CMake because configuring includes it: the release's times are the build's.
set(POINTER_SIZES_SOURCE_RECORD source-record.txt)

function(pointer_sizes_source_time source prefix)
  set(time)
  set(commit)
  set(why)
  if(EXISTS ${source}/${POINTER_SIZES_SOURCE_RECORD})
    file(STRINGS ${source}/${POINTER_SIZES_SOURCE_RECORD} lines REGEX "^(commit|time)=" ENCODING UTF-8)
    foreach(line IN LISTS lines)
      if(line MATCHES "^(commit|time)=(.*)$")
        set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
      endif()
    endforeach()
  else()
    find_program(git git NO_CACHE)
    if(git)
      execute_process(COMMAND ${git} -C ${source} rev-parse --show-toplevel OUTPUT_VARIABLE top
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      file(REAL_PATH "${source}" real_source)
      if(top STREQUAL real_source)
        execute_process(COMMAND ${git} -C ${source} log -1 --format=%ct%n%H OUTPUT_VARIABLE last
                        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(last MATCHES "^([0-9]+)\n([0-9a-f]+)$")
          set(time ${CMAKE_MATCH_1})
          set(commit ${CMAKE_MATCH_2})
        endif()
      endif()
    endif()
  endif()
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(time $ENV{SOURCE_DATE_EPOCH})
  endif()
  if(NOT time MATCHES "^[0-9]+$")
    set(time)
    if(NOT git AND EXISTS ${source}/.git)
      # A checkout, but nothing here reads it.
      set(why "the time of the source is unknown: ${source} is a git checkout, and git is not installed \
(package git), which tells its last commit's time; SOURCE_DATE_EPOCH is not set")
    else()
      set(why "the time of the source is unknown: ${source} is neither a git checkout with a commit nor an \
unpacked source archive (which holds ${POINTER_SIZES_SOURCE_RECORD}), and SOURCE_DATE_EPOCH is not set")
    endif()
  endif()
  if(NOT commit)
    set(commit unknown)
  endif()
  foreach(fact time commit why)
    set(${prefix}_${fact} "${${fact}}" PARENT_SCOPE)
  endforeach()
endfunction()

# Sets <result> to <time> (seconds since the epoch) written as string(TIMESTAMP) <format>
# writes it, in UTC, leaving the environment as it was.
function(pointer_sizes_format_time time format result)
  set(had_epoch OFF)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(had_epoch ON)
    set(saved $ENV{SOURCE_DATE_EPOCH})
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${time})
  string(TIMESTAMP formatted "${format}" UTC)
  if(had_epoch)
    set(ENV{SOURCE_DATE_EPOCH} ${saved})
  else()
    unset(ENV{SOURCE_DATE_EPOCH})
  endif()
  set(${result} "${formatted}" PARENT_SCOPE)
endfunction()

# Packs directory <top>, in <dir>, into the gzip'd tar <archive>: names in byte order, owner
# and group 0, modes 0644 or 0755 by the owner's execute bit, every time <time>.
function(pointer_sizes_pack dir top time archive)
  execute_process(COMMAND tar --sort=name --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX
                          --mtime=@${time} --format=gnu -cf ${archive}.tar ${top}
                  WORKING_DIRECTORY ${dir} RESULT_VARIABLE status)
  if(status EQUAL 0)
    execute_process(COMMAND gzip -9 -n -c ${archive}.tar OUTPUT_FILE ${archive} RESULT_VARIABLE status)
  endif()
  file(REMOVE ${archive}.tar)
  if(NOT status EQUAL 0)
    file(REMOVE ${archive})
    message(FATAL_ERROR "cannot pack ${dir}/${top} into ${archive}")
  endif()
endfunction()

# Runs <command...> with every @DIR@ in it replaced by <dir>, or, where <dir>'s path holds a
# blank that the command cannot take (debootstrap, rpmbuild), by a link to it without one
# that lives only while the command runs. A shell around the command makes the link, in a
# directory of its own where pointer_sizes_tmp_base (cmake/matrix.cmake) says, and runs the
# command as a runner's child (runners/as-child): a signal to the shell stops the command, and
# the shell removes the directory once it has ended, which this script could not. Sets <status>
# to the command's.
function(pointer_sizes_run_in_blank_free dir status)
  if(dir MATCHES " ")
    pointer_sizes_tmp_base(tmp pid)
    execute_process(COMMAND sh -c [=[quit() { echo "packing: $1" >&2; exit 125; }
                                     tmp=$1
                                     target=$2
                                     . "$3"
                                     shift 3
                                     own=
                                     as_child_cleanup='rm -rf -- ${own:+"$own"}'
                                     own=$(mktemp -d "$tmp/pointer-sizes-link.$$.XXXXXX") || exit 125
                                     ln -s -- "$target" "$own/dir" || { rm -rf -- "$own"; exit 125; }
                                     for word; do
                                         shift
                                         case $word in *@DIR@*) word=${word%%@DIR@*}$own/dir${word#*@DIR@} ;; esac
                                         set -- "$@" "$word"
                                     done
                                     as_child "$@"
                                     as_child_wait
                                     rm -rf -- "$own"
                                     exit "$as_child_status"]=]
                            sh ${tmp} ${dir} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../runners/as-child ${ARGN}
                    RESULT_VARIABLE result)
  else()
    list(TRANSFORM ARGN REPLACE "@DIR@" "${dir}" OUTPUT_VARIABLE command)
    execute_process(COMMAND ${command} RESULT_VARIABLE result)
  endif()
  set(${status} ${result} PARENT_SCOPE)
endfunction()

