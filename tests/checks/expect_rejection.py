#!/usr/bin/env python3
"""Runs a check of a known-bad program and passes only when the check fails in every case
named, each of which the suite must still hold.

    expect_rejection.py --json=<the suite's result> --build=<the program's build>
                        --cases=<Suite.Case/row>[,...] -- <check command>

The check runs only the cases named (--gtest_filter): a case that is gone, or renamed, would
run nothing and pass, so a name the suite no longer holds fails the row. A row whose every
case that did not reject the program was skipped here (a machine that cannot make its start)
shows nothing either way: it says "skipped", with the suite's reasons, which CTest reports as
a skip. The check's own words are shown only where it failed before any case ran. The
script's own failures end 125 with one line on stderr. Standard library only.
"""

import argparse
import os
import subprocess
import sys

from suite_results import read_result


def reasons(said):
    """The reasons GoogleTest printed for its skipped cases: the line after each "Skipped"."""
    lines = said.splitlines()
    return sorted({lines[at + 1] for at, line in enumerate(lines[:-1]) if line.endswith(": Skipped")})


def judge(json_path, build, cases, command):
    """Status and words for the check COMMAND of a known-bad build, which writes JSON_PATH."""
    if os.path.exists(json_path):
        os.remove(json_path)
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    result = read_result(json_path, build) if os.path.exists(json_path) else None
    if result:
        for case in cases:
            if case not in result.all_cases:
                return 1, f"the suite has no case {case}, which this row names"
    unjudged = [case for case in cases if result and case not in result.failed_cases]
    if unjudged and all(case in result.skipped_cases for case in unjudged):
        return 0, (f"expect_rejection: skipped: {', '.join(unjudged)} did not run here, so this row shows "
                   f"nothing:\n" + "\n".join(reasons(run.stdout.decode(errors="replace"))))
    if run.returncode == 0:
        return 1, "the check passed a program with this fault"
    if not result:
        said = run.stdout.decode(errors="replace")
        return 1, f"the check failed ({run.returncode}) before the suite ran any case:\n{said}"
    for case in cases:
        if case not in result.failed_cases:
            return 1, ("the check rejected the program, but not in " + case + "; it failed in:\n  " +
                       "\n  ".join(result.failed_cases))
    return 0, "rejected, as it must be, in " + ",".join(cases)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", maxsplit=1)[0])
    parser.error = lambda message: parser.exit(125, f"{parser.prog}: {message}\n")
    parser.add_argument("--json", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--cases", required=True)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    try:
        status, words = judge(args.json, args.build, args.cases.split(","), args.command)
    except (OSError, ValueError, KeyError) as error:
        print(f"expect_rejection: {error}", file=sys.stderr)
        return 125
    print(words, file=sys.stderr if status else sys.stdout)
    return status


if __name__ == "__main__":
    sys.exit(main())
