#!/usr/bin/env python3
"""Fails unless CTest runs every case of the test programs exactly once, each harness case as a
set-up of the fixture that every case of the program requires, and each CTest test's own
command selects its case and no other:

    wiring.py --ctest=ctest --tests=<build tree> --harness=<harness-tests> --suite=<pointer-sizes-tests>

A filter that drops cases, an option that overrides a test's own filter, or a case registered
twice or outside the fixture, fails here. Its own failures (a program that cannot list its
cases, a ctest that cannot list the tests) end 125 with one line on stderr.
"""

import argparse
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile


def quit_with(why):
    print(f"wiring: {why}", file=sys.stderr)
    sys.exit(125)


def cases_in(listing):
    """The cases a --gtest_list_tests listing names, as Suite.Case."""
    cases = []
    suite = ""
    for line in listing.splitlines():
        if re.match(r"^[^ ].*\.$", line):
            suite = line
        elif match := re.match(r"^  ([^ ]+)", line):
            cases.append(suite + match.group(1))
    return cases


def listed(command):
    ran = subprocess.run([*command, "--gtest_list_tests"], stdin=subprocess.DEVNULL, capture_output=True,
                         text=True, errors="surrogateescape", check=False)
    return ran.returncode, cases_in(ran.stdout)


def registered_tests(ctest, tree):
    """Every test CTest would run in <tree>, with its command and properties. ctest writes
    Testing/Temporary/LastTest.log in the tree it lists, --show-only too, over the log of the
    run this check is part of: it lists a copy of the tree's test files instead, which name
    every test's command by absolute paths."""
    with tempfile.TemporaryDirectory(prefix="pointer-sizes-wiring-") as copy:
        pending = ["."]
        while pending:
            directory = pending.pop()
            source = os.path.join(tree, directory, "CTestTestfile.cmake")
            if not os.path.exists(source):
                continue
            os.makedirs(os.path.join(copy, directory), exist_ok=True)
            shutil.copyfile(source, os.path.join(copy, directory, "CTestTestfile.cmake"))
            with open(source, encoding="utf-8", errors="surrogateescape") as text:
                pending += [os.path.join(directory, sub) for sub in re.findall(r'subdirs\("([^"]+)"\)', text.read())]
        ran = subprocess.run([ctest, "--test-dir", copy, "--show-only=json-v1"], stdin=subprocess.DEVNULL,
                             capture_output=True, check=False)
    if ran.returncode != 0:
        quit_with(f"ctest --show-only failed: {ran.stderr.decode(errors='replace').strip()}")
    return json.loads(ran.stdout)["tests"]


def faults_of(harness_cases, program_cases, tests):
    """What is wired wrong, one sentence each."""
    by_name = {}
    for test in tests:
        by_name.setdefault(test["name"], []).append(test)

    def fixtures(test, name):
        for prop in test.get("properties", []):
            if prop["name"] == name:
                return prop["value"]
        return []

    checked = []
    faults = []
    for kind, cases in (("harness", harness_cases), ("program", program_cases)):
        for case in cases:
            found = by_name.get(case, [])
            if len(found) != 1:
                faults.append(f"{case} is registered {len(found)} times")
                continue
            test = found[0]
            if kind == "harness" and "harness" not in fixtures(test, "FIXTURES_SETUP"):
                faults.append(f"{case} does not set up the harness fixture")
            elif kind == "program" and "harness" not in fixtures(test, "FIXTURES_REQUIRED"):
                faults.append(f"{case} does not require the harness fixture")
            checked.append((case, test.get("command", [])))
    # What each test's own command would run, as the program itself lists it.
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for (case, _), (status, selected) in zip(checked, pool.map(lambda item: listed(item[1]), checked)):
            if status != 0 or selected != [case]:
                faults.append(f"the test {case} runs \"{';'.join(selected)}\"")
    if not harness_cases or not program_cases:
        faults.append("a test program lists no case")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.error = lambda message: parser.exit(125, f"{parser.prog}: {message}\n")
    for option in ("ctest", "tests", "harness", "suite"):
        parser.add_argument(f"--{option}", required=True)
    options = parser.parse_args()
    programs = {}
    for kind, program in (("harness", options.harness), ("program", options.suite)):
        status, programs[kind] = listed([program])
        if status != 0:
            quit_with(f"{program} --gtest_list_tests failed (status {status})")
    faults = faults_of(programs["harness"], programs["program"], registered_tests(options.ctest, options.tests))
    if faults:
        print("the tests are not wired as they must be:\n  " + "\n  ".join(faults), file=sys.stderr)
        return 1
    print(f"{len(programs['harness'])} harness cases and {len(programs['program'])} program cases, "
          "each registered once")
    return 0


if __name__ == "__main__":
    sys.exit(main())
