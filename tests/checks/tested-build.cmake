# Runs the suite against a build and fails unless the suite passed and its result says its
# cases ran that build's program.
#
#   cmake -DBUILD=DIR -DJSON=<the result the suite writes> -P tested-build.cmake -- <suite command>
#   cmake -DSELF_TEST=DIR -P tested-build.cmake
#       shows, in DIR, that the check fails a suite that failed, tested another build or
#       wrote no result, and passes one that passed

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/arguments.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/matrix.cmake)

if(SELF_TEST)
  file(REMOVE_RECURSE ${SELF_TEST})
  file(MAKE_DIRECTORY ${SELF_TEST})
  string(HEX "${SELF_TEST}/pointer-sizes" program_hex)
  set(facts "\"program\": \"${SELF_TEST}/pointer-sizes\", \"program-hex\": \"${program_hex}\"")
  set(passed "{\"name\": \"a\", \"status\": \"RUN\", \"result\": \"COMPLETED\"}")
  set(failed "{\"name\": \"c\", \"status\": \"RUN\", \"result\": \"COMPLETED\", \"failures\": [{\"failure\": \"x\"}]}")
  string(HEX "/elsewhere/pointer-sizes" program_hex)
  set(other_facts "\"program\": \"/elsewhere/pointer-sizes\", \"program-hex\": \"${program_hex}\"")
  # name | what the suite writes | its status | the check's last words
  set(cases "passed|{${facts}, \"testsuites\": [{\"name\": \"S\", \"testsuite\": [${passed}]}]}|0|1 cases of ")
  list(APPEND cases "failed|{${facts}, \"testsuites\": [{\"name\": \"S\", \"testsuite\": [${passed}, ${failed}]}]}|1|1 of 2 cases failed")
  list(APPEND cases "other_build|{${other_facts}, \"testsuites\": [{\"name\": \"S\", \"testsuite\": [${passed}]}]}|0|tested another build")
  list(APPEND cases "no_result||0|wrote no result")
  set(wrong)
  foreach(case IN LISTS cases)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 name)
    list(GET parts 1 json)
    list(GET parts 2 status)
    list(GET parts 3 expected)
    set(result ${SELF_TEST}/${name}.json)
    set(suite sh -c "exit ${status}")
    if(json)
      file(WRITE ${SELF_TEST}/${name}.written "${json}")
      set(suite sh -c "cp \"$0\" \"$1\" && exit ${status}" ${SELF_TEST}/${name}.written ${result})
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -DBUILD=${SELF_TEST} -DJSON=${result} -P ${CMAKE_CURRENT_LIST_FILE}
                            -- ${suite}
                    RESULT_VARIABLE check OUTPUT_VARIABLE said ERROR_VARIABLE said)
    set(judged failed)
    if(check EQUAL 0)
      set(judged passed)
    endif()
    if((judged STREQUAL "passed") EQUAL (name STREQUAL "passed") AND said MATCHES "${expected}")
      continue()
    endif()
    list(APPEND wrong "${name}: status ${check}, said \"${said}\"")
  endforeach()
  if(wrong)
    list(JOIN wrong "\n  " wrong)
    message(FATAL_ERROR "the tested-build check misjudges a suite's result:\n  ${wrong}")
  endif()
  message("the tested-build check passes a suite that passed and fails each other")
  return()
endif()

arguments_after_dashes(command)
file(REMOVE ${JSON})
# The suite reads nothing: a runner that would take a terminal from ctest gets none.
execute_process(COMMAND ${command} INPUT_FILE /dev/null RESULT_VARIABLE status)
if(NOT EXISTS ${JSON})
  message(FATAL_ERROR "the suite wrote no result (status ${status})")
endif()
pointer_sizes_read_result(${JSON} ${BUILD} tested)
if(tested_other_build)
  message(FATAL_ERROR "the suite tested another build than ${BUILD}: ${tested_other_build}")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${tested_failed} of ${tested_cases} cases failed")
endif()
message("${tested_cases} cases of ${BUILD}: ${tested_skipped} skipped, the rest passed")
