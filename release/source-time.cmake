# Sets SOURCE_DATE_EPOCH, unless the caller set it, to the time of the last commit: every time
# written into the release is that one, so a rebuild from the same commit packs the same bytes.

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C ${CMAKE_CURRENT_LIST_DIR}/.. log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "no SOURCE_DATE_EPOCH, and git cannot tell the time of the last commit")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
