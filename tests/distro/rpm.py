#!/usr/bin/env python3
"""Builds the release's source archive as a distribution that uses RPM would, with the recipe
beside this file (rpmbuild -ba: the source RPM and the program's), and fails unless rpmlint
finds nothing in them (rpmlint.toml beside this file gives the reason for each finding it
lets pass) and the packaged program prints its report. The recipe is pointer-sizes.spec, by
the suffix rpmlint looks for in a source RPM.

    rpm.py --source=<pointer-sizes-VERSION.tar.gz> --work=DIR --rpmbuild=rpmbuild
           --rpmlint=rpmlint --report-hex=<the report the host's program prints, in hex>

Debian's rpm has no build dependencies installed to check against, and none of the macros
that Fedora's cmake-rpm-macros and redhat-rpm-config give: the ones the recipe uses are given
here as Fedora defines them, with rpm's home and database in WORK.

Status 1 with the fault; the check's own failures end 125 with one line on stderr.
Standard library only.
"""

import argparse
import os
import shutil
import subprocess
import sys
from pathlib import Path

from logged import blank_free, ending_by_signals, Fault, run_logged

HERE = Path(__file__).resolve().parent
RECIPE = "pointer-sizes.spec"


def fedora_macros(top):
    """The macros the recipe uses, as Fedora defines them, with rpm's tree at TOP."""
    macros = {
        # rpmbuild's scripts go in the tree, rather than in /var/tmp, where a stopped build leaves them.
        "_topdir": top, "_dbpath": f"{top}/rpmdb", "_tmppath": f"{top}/tmp", "_docdir_fmt": "%%{NAME}",
        "debug_package": "%{nil}",
        "__cmake_builddir": "redhat-linux-build",
        "cmake": "cmake -S . -B %{__cmake_builddir} -G Ninja -DCMAKE_INSTALL_PREFIX:PATH=%{_prefix} "
                 "-DCMAKE_INSTALL_LIBDIR:PATH=%{_libdir} -DCMAKE_INSTALL_MANDIR:PATH=%{_mandir} "
                 "-DCMAKE_INSTALL_DOCDIR:PATH=%{_docdir}/%{name} -DCMAKE_BUILD_TYPE=RelWithDebInfo "
                 '"-DCMAKE_CXX_FLAGS=%{optflags}"',
        "cmake_build": "cmake --build %{__cmake_builddir} --verbose",
        "cmake_install": 'DESTDIR="%{buildroot}" cmake --install %{__cmake_builddir}',
    }
    return [argument for name, value in macros.items() for argument in ("--define", f"{name} {value}")]


def build(args, work):
    shutil.rmtree(work, ignore_errors=True)
    for directory in ("SOURCES", "SPECS", "home", "tmp"):
        (work / directory).mkdir(parents=True)
    # With the modes a packager's tree gives them, whatever the umask this checkout was made
    # with: the source RPM keeps them.
    recipe = work / "SPECS" / RECIPE
    for source, copy in ((args.source, work / "SOURCES" / Path(args.source).name), (HERE / RECIPE, recipe)):
        shutil.copyfile(source, copy)
        copy.chmod(0o644)
    with blank_free(work) as top:
        run_logged([args.rpmbuild, "-ba", "--nodeps", *fedora_macros(top), f"{top}/SPECS/{RECIPE}"],
                   work / "rpmbuild.log", "rpmbuild -ba", env={**os.environ, "HOME": f"{top}/home"})
    rpms = sorted(work.glob("RPMS/**/*.rpm")) + sorted(work.glob("SRPMS/*.rpm"))
    if len(rpms) != 2:
        raise Fault(f"rpmbuild -ba made {len(rpms)} packages, not a source RPM and the program's: {rpms}")
    return rpms


def faults_in(args, work, rpms):
    faults = []
    # rpmlint checks spelling with enchant, which keeps its settings in the home.
    lint = subprocess.run([args.rpmlint, "--config", HERE / "rpmlint.toml", *rpms], capture_output=True, text=True,
                          env={**os.environ, "HOME": str(work / "home")}, check=False)
    print(f"rpmlint on what rpmbuild made:\n{lint.stdout}{lint.stderr}", flush=True)
    if lint.returncode != 0 or " 0 errors, 0 warnings" not in lint.stdout + lint.stderr:
        faults.append(f"rpmlint found what it should not (status {lint.returncode})")

    program_rpm = next(rpm for rpm in rpms if not rpm.name.endswith(".src.rpm"))
    unpacked = work / "unpacked"
    unpacked.mkdir()
    with subprocess.Popen(["rpm2cpio", program_rpm], stdout=subprocess.PIPE) as archive:
        unpacking = subprocess.run(["cpio", "--quiet", "-idm"], stdin=archive.stdout, cwd=unpacked, check=False)
    program = unpacked / "usr/bin/pointer-sizes"
    if unpacking.returncode != 0 or archive.returncode != 0 or not program.exists():
        faults.append("the package holds no program at /usr/bin/pointer-sizes")
    else:
        ran = subprocess.run([program], capture_output=True, check=False)
        if ran.returncode != 0 or ran.stdout != bytes.fromhex(args.report_hex):
            faults.append(f"the packaged program printed {ran.stdout!r} with status {ran.returncode}")
    for file in ("usr/share/man/man1/pointer-sizes.1.gz", "usr/share/licenses/pointer-sizes/LICENSE",
                 "usr/share/doc/pointer-sizes/README.md"):
        if not (unpacked / file).exists():
            faults.append(f"the package holds no /{file}")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", maxsplit=1)[0])
    parser.error = lambda message: parser.exit(125, f"{parser.prog}: {message}\n")
    for name in ("source", "work", "rpmbuild", "rpmlint", "report-hex"):
        parser.add_argument(f"--{name}", required=True)
    args = parser.parse_args()
    work = Path(args.work)
    try:
        rpms = build(args, work)
        faults = faults_in(args, work, rpms)
    except Fault as fault:
        print(f"rpm: {fault}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"rpm: {error}", file=sys.stderr)
        return 125
    if faults:
        print("the distribution's RPM build of the source archive is not sound:\n  " + "\n  ".join(faults),
              file=sys.stderr)
        return 1
    for made in ("BUILD", "BUILDROOT", "unpacked"):
        shutil.rmtree(work / made, ignore_errors=True)
    print("rpmbuild -ba built the source archive with the distribution's recipe; rpmlint found nothing")
    return 0


if __name__ == "__main__":
    sys.exit(ending_by_signals(main))
