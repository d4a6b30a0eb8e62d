#!/usr/bin/env python3
"""Shows that the RPM install check (release/rpm_install.py) rejects an RPM that leaves a
directory behind once erased: builds, with rpmbuild, an RPM of the program whose install
scriptlet makes a directory no package owns, as a careless package's would, and runs the
check on it, which must fail and say what was left.

    broken_rpm.py --program FILE --version V --rpm-arch ARCH --report-hex HEX --work DIR
                  --rpmbuild PATH

The scriptlet is Lua, which rpm runs itself, so the check's empty root needs no shell.
rpmbuild's own scripts take its top directory unquoted, so the package is built in a
directory of this run's own in /var/tmp, whose name holds no blank, and removed. Its own
failures end 125 with one line on stderr. Standard library only.
"""

import argparse
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

LEFT = "/var/lib/pointer-sizes"

RECIPE = """\
Name: pointer-sizes
Version: {version}
Release: 1
Summary: A package that leaves a directory behind
License: MIT
%global debug_package %{{nil}}
%global __os_install_post %{{nil}}

%description
The program, with an install scriptlet that makes a directory no package owns.

%install
mkdir -p %{{buildroot}}/usr/bin
cp %{{_sourcedir}}/pointer-sizes %{{buildroot}}/usr/bin/pointer-sizes

%post -p <lua>
posix.mkdir("{left}")

%files
/usr/bin/pointer-sizes
"""


def quit_with(why):
    print(f"broken_rpm: {why}", file=sys.stderr)
    sys.exit(125)


def build(args, top, work):
    """Builds the package in <top>, and moves it into <work>."""
    (top / "SOURCES").mkdir()
    shutil.copy(args.program, top / "SOURCES" / "pointer-sizes")
    recipe = top / "leaves-a-directory.recipe"
    recipe.write_text(RECIPE.format(version=args.version, left=LEFT))
    # Its scripts, which a failed step leaves behind, go there too.
    built = subprocess.run([args.rpmbuild, "--quiet", "--define", f"_topdir {top}", "--define", f"_tmppath {top}",
                            "--target", args.rpm_arch, "--nodeps", "-bb", str(recipe)],
                           capture_output=True, text=True, check=False)
    packages = list((top / "RPMS").rglob("*.rpm"))
    if built.returncode != 0 or len(packages) != 1:
        quit_with(f"rpmbuild did not build the package: {built.stderr.strip().splitlines()[-1:]}")
    return Path(shutil.move(str(packages[0]), str(work / packages[0].name)))


def main():
    parser = argparse.ArgumentParser()
    parser.error = lambda message: parser.exit(125, f"{parser.prog}: {message}\n")
    for option in ("--program", "--version", "--rpm-arch", "--report-hex", "--work", "--rpmbuild"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    work = Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    top = Path(tempfile.mkdtemp(prefix="pointer-sizes-rpm-", dir="/var/tmp"))
    try:
        package = build(args, top, work)
    finally:
        shutil.rmtree(top, ignore_errors=True)
    check = Path(__file__).resolve().parents[2] / "release" / "rpm_install.py"
    judged = subprocess.run([sys.executable, "-B", str(check), f"--package={package}", f"--root={work / 'root'}",
                             f"--report-hex={args.report_hex}"], capture_output=True, text=True, check=False)
    shutil.rmtree(work, ignore_errors=True)
    if judged.returncode == 0:
        print(f"the RPM install check passed a package that leaves {LEFT} behind:\n{judged.stderr}")
        return 1
    if "left in the root" not in judged.stderr or LEFT.lstrip("/") not in judged.stderr:
        print(f"the RPM install check failed, but not for what the package left behind:\n{judged.stderr}")
        return 1
    print(f"the RPM install check rejected a package that leaves {LEFT} behind")
    return 0


if __name__ == "__main__":
    sys.exit(main())
