# The runners' own checks, registered for each test row whose target runs under a runner of
# ours (wine-run, wasi-run, vm-run): runner_check.py gives the runner shows-start, a program
# that tells what it was started with, and compares what it tells with what it was given. The
# known-bad runners, each around a sound one, are what the check must refuse.

# Preloaded into wine by the check, to take the page where wine keeps its shared data.
enable_language(C)
add_library(wine-shared-page MODULE ${CMAKE_CURRENT_LIST_DIR}/wine_shared_page.c)

# Registers runner.<test> for row <test> of <target>, whose build is in <dir>.
function(pointer_sizes_runner_checks test target dir)
  # The runner gives the program what the cases mean it to have, though the program ignores it.
  list(GET pointer_sizes_${target}_RUN 0 runner)
  # node's settings could load code into the node that runs the module.
  set(suffix .wasm)
  set(withheld --node-settings-withheld)
  set(more_cases)
  if(pointer_sizes_${target}_SYSTEM STREQUAL "Windows")
    set(suffix .exe)
    set(withheld)
    set(more_cases --start-twice)
    # The page is wine's on x86-64, where the heap's start can land on it.
    if(pointer_sizes_${target}_WIDTH EQUAL 8)
      list(APPEND more_cases --shared-page-taker=$<TARGET_FILE:wine-shared-page>)
    endif()
  elseif(pointer_sizes_${target}_SUITE_INSIDE)
    set(suffix)
    set(withheld)
    set(more_cases --refusals --work=${dir}/runner-refusals)
  endif()
  set(runner_check ${TOOL_python3} -B ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/runner_check.py)
  add_test(NAME runner.${test} COMMAND ${runner_check} --runner=${runner} --program=${dir}/shows-start${suffix}
                                        ${withheld} --from-tmp --interrupts ${more_cases})
  # Not run, rather than failed in other words, when the build it runs did not pass.
  # vm-run boots a machine for each of its starts (eleven), which a loaded machine makes slow.
  set_tests_properties(runner.${test} PROPERTIES LABELS target TIMEOUT 400
                       FIXTURES_REQUIRED built.${row_${test}_TARGET}.${row_${test}_LABEL})
  if(suffix STREQUAL ".exe")
    set_property(TEST runner.${test} APPEND PROPERTY FIXTURES_REQUIRED wine)
  endif()
  # The check must refuse a runner whose own failure could pass for the program's.
  if(pointer_sizes_${target}_SUITE_INSIDE AND NOT TEST runner.known-bad.fails_as_the_program_would)
    set(broken ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/known-bad/fails_as_the_program_would)
    add_test(NAME runner.known-bad.fails_as_the_program_would
             COMMAND ${runner_check} --runner=${broken} --runner=${runner} --program=${dir}/shows-start
                     --refusals --work=${dir}/runner-refusals-known-bad)
    set_tests_properties(runner.known-bad.fails_as_the_program_would PROPERTIES LABELS "target;known-bad"
                         TIMEOUT 400 PASS_REGULAR_EXPRESSION "did not refuse as it should"
                         FIXTURES_REQUIRED built.${row_${test}_TARGET}.${row_${test}_LABEL})
  endif()
  # The check must refuse a runner that loses an empty argument; node's is the quickest.
  if(pointer_sizes_${target}_SYSTEM STREQUAL "WASI")
    set(broken ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/known-bad/drops_empty_arguments)
    add_test(NAME runner.known-bad.drops_empty_arguments
             COMMAND ${runner_check} --runner=${broken} --runner=${runner} --program=${dir}/shows-start${suffix}
                     ${withheld})
    set_tests_properties(runner.known-bad.drops_empty_arguments PROPERTIES LABELS "target;known-bad" TIMEOUT 60
                         PASS_REGULAR_EXPRESSION "did not start"
                         FIXTURES_REQUIRED built.${row_${test}_TARGET}.${row_${test}_LABEL})
  endif()
endfunction()
