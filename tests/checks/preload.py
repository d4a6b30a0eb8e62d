#!/usr/bin/env python3
"""Runs the behaviour suite against the dynamically linked program with a library preloaded,
once the library has shown on the harness's probe that it acts:

    preload.py --library=<lib.so> --proof=<probe argument> --proof-status=<status>
               --proof-err-matches=<regex> --readelf=readelf --probe=... --suite=... --build=DIR
               --program=... -- <the suite's options>

The probe, started with the proof's argument through the same words as the program, must end
with that status and a stderr the regular expression finds. Nothing is preloaded into a
statically linked program, so one is refused. LD_PRELOAD splits at blanks, so it names the
library alone, and its directory, which may hold a blank, is searched.

Status 1 with the reason; the check's own failures end 125 with one line on stderr.
Standard library only.
"""

import argparse
import os
import re
import subprocess
import sys


def check(args, options):
    """The fault of the suite's run with the library preloaded, or None."""
    headers = subprocess.run([args.readelf, "--program-headers", args.program], capture_output=True, text=True,
                             check=False)
    if headers.returncode != 0 or "INTERP" not in headers.stdout:
        return f"{args.program} is not dynamically linked: nothing would be preloaded into it"
    name = os.path.basename(args.library)
    words = ["/usr/bin/env", f"LD_LIBRARY_PATH={os.path.dirname(args.library)}", f"LD_PRELOAD={name}"]
    proof = subprocess.run([*words, args.probe, args.proof], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           text=True, check=False)
    if str(proof.returncode) != args.proof_status or not re.search(args.proof_err_matches, proof.stderr):
        return (f"{name} did not act on the probe: status {proof.returncode} ({args.proof_status} expected), stderr "
                f"\"{proof.stderr}\" (to match \"{args.proof_err_matches}\")")
    suite = subprocess.run([args.suite, f"--build={args.build}", f"--program={args.program}",
                            *(f"--emulator={word}" for word in words), *options], check=False)
    if suite.returncode != 0:
        return f"the suite failed with {name} preloaded"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", maxsplit=1)[0])
    parser.error = lambda message: parser.exit(125, f"{parser.prog}: {message}\n")
    for option in ("--library", "--proof", "--proof-status", "--proof-err-matches", "--readelf", "--probe", "--suite",
                   "--build", "--program"):
        parser.add_argument(option, required=True)
    parser.add_argument("options", nargs="*")
    args = parser.parse_args()
    try:
        fault = check(args, args.options)
    except (OSError, re.error) as error:
        print(f"preload: {error}", file=sys.stderr)
        return 125
    if fault:
        print(fault, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
