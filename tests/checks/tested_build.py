#!/usr/bin/env python3
"""Runs the behaviour suite against a build and fails unless the suite passed and its result
says its cases ran that build's program.

    tested_build.py --build=DIR --json=<the result the suite writes> -- <suite command>

The suite reads nothing: it gets /dev/null as its input, so that a runner that would take a
terminal from ctest gets none. Status 1 with the reason when the suite failed, tested another
build or wrote no result; the script's own failures end 125 with one line on stderr.
Standard library only.
"""

import argparse
import os
import subprocess
import sys

from suite_results import read_result


def judge(build, json_path, command):
    """Status and words for the suite COMMAND's run against BUILD, which writes JSON_PATH."""
    if os.path.exists(json_path):
        os.remove(json_path)
    with open(os.devnull, "rb") as nothing:
        status = subprocess.run(command, stdin=nothing, check=False).returncode
    if not os.path.exists(json_path):
        return 1, f"the suite wrote no result (status {status})"
    result = read_result(json_path, build)
    if result.other_build:
        return 1, f"the suite tested another build than {build}: {result.other_build}"
    if status != 0:
        return 1, f"{result.failed} of {result.cases} cases failed"
    return 0, f"{result.cases} cases of {build}: {result.skipped} skipped, the rest passed"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", maxsplit=1)[0])
    parser.error = lambda message: parser.exit(125, f"{parser.prog}: {message}\n")
    parser.add_argument("--build", required=True)
    parser.add_argument("--json", required=True)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    try:
        status, words = judge(args.build, args.json, args.command)
    except (OSError, ValueError, KeyError) as error:
        print(f"tested_build: {error}", file=sys.stderr)
        return 125
    print(words, file=sys.stderr if status else sys.stdout)
    return status


if __name__ == "__main__":
    sys.exit(main())
