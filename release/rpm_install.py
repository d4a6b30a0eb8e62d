#!/usr/bin/env python3
"""Installs an RPM into an empty root (only the directories a filesystem package would own)
with rpm's own --root, runs the program there, erases the package again and fails unless the
root then holds what it held before:

    rpm_install.py --package=<.rpm> --root=DIR --report-hex=<the report the program must print>

The program is statically linked, so it runs in the root with nothing else installed; rpm is
told so (--nodeps), as the root has no packages to satisfy anything. It takes root, as rpm
gives the files root's ownership. rpm's database is where distributions keep it (Debian's rpm
would keep it in the home).

Status 1 with the fault; the check's own failures end 125 with one line on stderr.
Standard library only.
"""

import argparse
import os
import shutil
import subprocess
import sys


class Fault(Exception):
    """The package is not as it must be."""


def paths_in(root):
    """Every path below ROOT but rpm's own database, as bytes, sorted: a name may be any bytes."""
    found = []
    for directory, names, files in os.walk(os.fsencode(root)):
        for name in names + files:
            path = os.path.relpath(os.path.join(directory, name), os.fsencode(root))
            if path != b"var/lib/rpm" and not path.startswith(b"var/lib/rpm/"):
                found.append(path)
    return sorted(found)


def check(package, root, report):
    rpm = ["rpm", "--root", root, "--dbpath", "/var/lib/rpm"]

    def in_root(*arguments):
        run = subprocess.run([*rpm, *arguments], capture_output=True, text=True, check=False)
        if run.returncode != 0:
            raise Fault(f"rpm --root {root} {' '.join(arguments)} failed ({run.returncode}):\n{run.stdout}{run.stderr}")

    # The directories a system's filesystem package owns, which the package leaves to it.
    shutil.rmtree(root, ignore_errors=True)
    for directory in ("usr/bin", "usr/share/doc", "usr/share/man/man1", "var/lib/rpm"):
        os.makedirs(os.path.join(root, directory))
    in_root("--initdb")
    before = paths_in(root)
    in_root("--install", "--nodeps", package)
    run = subprocess.run([os.path.join(root, "usr/bin/pointer-sizes")], capture_output=True, check=False)
    if run.returncode != 0 or run.stdout != report or run.stderr:
        raise Fault(f"the installed program ended with {run.returncode}, printed \"{run.stdout.decode(errors='replace')}\" "
                    f"and \"{run.stderr.decode(errors='replace')}\", not the report")
    in_root("--query", "pointer-sizes")
    in_root("--erase", "pointer-sizes")
    after = paths_in(root)
    still = subprocess.run([*rpm, "--query", "pointer-sizes"], capture_output=True, check=False).returncode == 0
    if after != before or still:
        left = sorted(set(after) - set(before))
        raise Fault("erased, pointer-sizes left in the root: " + ", ".join(os.fsdecode(path) for path in left))
    shutil.rmtree(root)
    return f"{os.path.basename(package)}: installed into an empty root, ran, and erased without a trace"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", maxsplit=1)[0])
    parser.error = lambda message: parser.exit(125, f"{parser.prog}: {message}\n")
    for option in ("--package", "--root", "--report-hex"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    try:
        print(check(args.package, args.root, bytes.fromhex(args.report_hex)))
    except Fault as fault:
        print(fault, file=sys.stderr)
        return 1
    except (OSError, ValueError) as error:
        print(f"rpm_install: {error}", file=sys.stderr)
        return 125
    return 0


if __name__ == "__main__":
    sys.exit(main())
