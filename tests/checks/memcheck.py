#!/usr/bin/env python3
"""Runs the behaviour suite with every start of the program under valgrind memcheck, and
shows valgrind's findings when it fails:

    memcheck.py --valgrind=valgrind.bin --logs=DIR --probe=... --suite=... --build=DIR --program=...
                -- <the suite's options>

First the same words run the harness's probe with a leak of its own, which must end with
valgrind's status; last, every start of the program must have left valgrind's log. So a
valgrind that runs the program and checks nothing fails here.

Each run logs to DIR/<pid>.log, and a failing case names the pid of its run. A finding, a leak
of any kind included, makes valgrind exit 99, which no case expects. No vgdb: its files would
fall under the file size limits that some cases set. Valgrind opens its log on the lowest free
descriptor, so a case that starts the program with stdout or stderr closed would test
valgrind's descriptors, not the program's; and a file size limit holds for valgrind's own log
too. The suite, told so (--under-valgrind), skips those cases, which the plain run covers.

Status 1 with the reason; the check's own failures end 125 with one line on stderr.
Standard library only.
"""

import argparse
import os
import shutil
import subprocess
import sys


def fresh(directory):
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)


def check(args, options):
    """The fault of the suite's run under memcheck, or None."""
    # Inlined frames are left out of the findings' stacks: reading them costs a tenth of each
    # start, and a finding is still told, with the function it is in.
    valgrind = [args.valgrind, "--quiet", "--vgdb=no", "--error-exitcode=99", "--leak-check=full",
                "--show-leak-kinds=all", "--errors-for-leak-kinds=all", "--read-inline-info=no",
                f"--log-file={args.logs}/%p.log"]
    fresh(args.logs)
    proof = subprocess.run([*valgrind, args.probe, "--probe-leak"], capture_output=True, check=False)
    if proof.returncode != 99:
        return f"valgrind did not find the probe's leak: status {proof.returncode}, not 99"
    fresh(args.logs)
    starts = os.path.join(args.logs, "starts")
    suite = subprocess.run([args.suite, f"--build={args.build}", f"--program={args.program}",
                            *(f"--emulator={word}" for word in valgrind), *options, "--time-limit=120",
                            "--under-valgrind", f"--record-starts={starts}"], check=False)
    pids = []
    if os.path.exists(starts):
        with open(starts, encoding="utf-8") as file:
            pids = file.read().split()
    unlogged = [pid for pid in pids if not os.path.exists(os.path.join(args.logs, f"{pid}.log"))]
    if not pids or unlogged:
        return f"of {len(pids)} starts of the program, these left no valgrind log: {' '.join(unlogged)}"
    if suite.returncode == 0:
        return None
    for name in sorted(os.listdir(args.logs)):
        if name.endswith(".log"):
            with open(os.path.join(args.logs, name), encoding="utf-8", errors="backslashreplace") as file:
                findings = file.read()
            if findings:
                print(f"--- valgrind, pid {name.removesuffix('.log')}:\n{findings}")
    return "the suite failed under memcheck; valgrind's findings, if any, are above by pid"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", maxsplit=1)[0])
    parser.error = lambda message: parser.exit(125, f"{parser.prog}: {message}\n")
    for option in ("--valgrind", "--logs", "--probe", "--suite", "--build", "--program"):
        parser.add_argument(option, required=True)
    parser.add_argument("options", nargs="*")
    args = parser.parse_args()
    try:
        fault = check(args, args.options)
    except OSError as error:
        print(f"memcheck: {error}", file=sys.stderr)
        return 125
    if fault:
        sys.stdout.flush()
        print(fault, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
