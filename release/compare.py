#!/usr/bin/env python3
"""Fails unless a second release holds the same bytes as the first.

    compare.py --first=DIR --second=DIR [--diffoscope=diffoscope] [--cmake=cmake]

The second release must hold exactly the files that the first one's SHA256SUMS names, and
SHA256SUMS itself, each with the bytes the sums give: its own files are read, never its
sums. A signature (*.asc) is the signer's, made with a key no rebuild has, and is left out.
Where a file differs, diffoscope shows how, and for each build record of the first release,
release/record.py lists the packages whose versions differ here.

Status 0: the same bytes; 1: they differ; 125, in one line on stderr: the comparison itself
could not be made. Standard library only.
"""

import argparse
import hashlib
import os
import subprocess
import sys
from pathlib import Path


class Unusable(Exception):
    """The releases cannot be compared: the script's own failure."""


def sums_of(first):
    """The names and digests that FIRST's SHA256SUMS gives, SHA256SUMS itself included."""
    try:
        lines = (first / "SHA256SUMS").read_text(encoding="utf-8").splitlines()
    except OSError as error:
        raise Unusable(f"cannot read the first release's sums: {error}") from error
    sums = {}
    for line in lines:
        digest, separator, name = line.partition("  ")
        if not separator or len(digest) != 64:
            raise Unusable(f"{first / 'SHA256SUMS'} holds a line that is not a sum: {line!r}")
        sums[name] = digest
    return sums


def digest_of(path):
    with open(path, "rb") as file:
        return hashlib.file_digest(file, "sha256").hexdigest()


def differences(first, second):
    """What tells SECOND apart from FIRST: files it lacks or has more, and files whose bytes differ."""
    if first.resolve() == second.resolve():
        raise Unusable(f"{first} would be compared with itself")
    sums = sums_of(first)
    named = set(sums) | {"SHA256SUMS"}
    held = {entry.name for entry in second.iterdir() if not entry.name.endswith(".asc")}
    found = [f"missing: {name}" for name in sorted(named - held)]
    found += [f"not in the first: {name}" for name in sorted(held - named)]
    for name in sorted(named & held):
        expected = sums.get(name)
        if expected is None:
            expected = digest_of(first / name)
        if digest_of(second / name) != expected:
            found.append(f"differs: {name}")
    return found


def explain(first, second, found, diffoscope, cmake):
    """Shows how each file that differs does, and which packages differ from the records."""
    for line in found:
        if line.startswith("differs: ") and diffoscope:
            name = line.removeprefix("differs: ")
            subprocess.run([diffoscope, "--text", "-", first / name, second / name], check=False)
    if cmake:
        record = Path(__file__).with_name("record.py")
        for build_record in sorted(first.glob("*-build-record.txt")):
            subprocess.run([sys.executable, "-B", record, f"--cmake={cmake}", f"--compare={build_record}"], check=False)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", maxsplit=1)[0])
    parser.error = lambda message: parser.exit(125, f"{parser.prog}: {message}\n")
    parser.add_argument("--first", required=True, type=Path)
    parser.add_argument("--second", required=True, type=Path)
    parser.add_argument("--diffoscope")
    parser.add_argument("--cmake")
    args = parser.parse_args()
    try:
        found = differences(args.first, args.second)
    except (OSError, Unusable) as error:
        print(f"compare: {error}", file=sys.stderr)
        return 125
    if not found:
        names = sorted(os.listdir(args.second))
        print("the second release, made elsewhere, holds the same bytes:\n  " + "\n  ".join(names))
        return 0
    sys.stdout.flush()
    explain(args.first, args.second, found, args.diffoscope, args.cmake)
    print("the second release differs from the first:\n  " + "\n  ".join(found), file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
