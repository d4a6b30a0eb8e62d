# Prints the table of every target with what its last test run found:
#
#   cmake -DTARGETS=targets.txt -DRESULTS=DIR -DHOST_LINK=static-pie -P target-table.cmake
#
# Each target test leaves in DIR/<test name> either "passed|width|byte order|link",
# "built, not run: <why>|width|byte order|link" or "skipped: <why>"; a test that failed
# or did not run leaves nothing.

cmake_minimum_required(VERSION 3.25)

# Appends "<label>: <outcome>" to outcomes; the first build that left facts gives the row's.
macro(take label test)
  if(EXISTS ${RESULTS}/${test})
    file(READ ${RESULTS}/${test} text)
    string(REPLACE "|" ";" cells "${text}")
    list(POP_FRONT cells outcome)
    if(cells AND NOT facts)
      set(facts "${cells}")
    endif()
  else()
    set(outcome "failed or not run")
  endif()
  list(APPEND outcomes "${label}: ${outcome}")
endmacro()

macro(print target abi)
  if(NOT facts)
    set(facts "?;?;?")
  endif()
  list(GET facts 0 width)
  list(GET facts 1 byte_order)
  list(GET facts 2 link)
  list(JOIN outcomes "; " outcome_text)
  message("| ${target} | ${abi} | ${byte_order} | ${width} | ${link} | ${outcome_text} |")
endmacro()

message("| target | ABI | byte order | pointer width | link | what passed |")
message("|---|---|---|---:|---|---|")

set(facts "8;little;${HOST_LINK}")
set(outcomes "g++: the default build, which the suite's own tests run")
take("clang++" host.clang++)
take("clang++ with libc++" host.libc++)
take("g++ with sanitizers" host.sanitize)
print("x86_64-linux-gnu (host)" "x86-64 System V")

file(STRINGS ${TARGETS} targets REGEX "^[^#]")
foreach(line IN LISTS targets)
  string(REPLACE "|" ";" cells "${line}")
  list(TRANSFORM cells STRIP)
  list(GET cells 0 name)
  list(GET cells 1 triple)
  list(GET cells 2 flags)
  list(GET cells 5 clang)
  list(GET cells 6 abi)
  set(facts)
  set(outcomes)
  take("g++" target.${name}.g++)
  if(clang STREQUAL "yes")
    take("clang++" target.${name}.clang++)
  else()
    string(REGEX REPLACE "^no: " "" why "${clang}")
    list(APPEND outcomes "clang++: not built, ${why}")
  endif()
  string(STRIP "${triple} ${flags}" target)
  print("${target}" "${abi}")
endforeach()
