#!/usr/bin/env python3
"""Checks a release directory.

    verify.py --dist=DIR --archives=N --packages=N --rpms=N
        fails unless it holds N archives, N Debian packages and N RPMs, then writes SHA256SUMS
        over them and the build record
    verify.py --dist=DIR --modes
        fails unless the directory is 0755 and each of its files 0644, and each member of every
        archive and package (their control parts included) is a directory or program 0755, or
        a file 0644: the modes a user expects, whatever the umask of whoever made the release
    verify.py --dist=DIR --build=DIR --name=TARGET --version=V [--deb-arch=A] [--rpm-arch=A] [--rpms=1]
        unpacks the target's archive and Debian package (and RPM, with --rpms=1), checks what
        they hold, and runs the program of each through the build's emulator: it must print
        the report the build's build-info.txt gives (the report's one definition, for the
        width the target's row declares, which configuring held the compiler to)

Status 1 with every fault; the check's own failures (a file it cannot unpack, a tool it cannot
run) end 125 with one line on stderr. Standard library only.
"""

import argparse
import glob
import io
import os
import re
import shutil
import subprocess
import stat
import sys
import tarfile
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "checks"))
from suite_results import read_build_info  # noqa: E402  (the tests' reader of build-info.txt)
from compare import digest_of  # noqa: E402  (the release's one digest of a file)

BUILT_USING = re.compile(r"[a-z0-9.+-]+ \(= [^)]+\)(, [a-z0-9.+-]+ \(= [^)]+\))*")


class Unusable(Exception):
    """The release cannot be checked: the check's own failure."""


def sums(dist, archives, packages, rpms):
    names = sorted(os.listdir(dist))
    found = {kind: [name for name in names if any(name.endswith(end) for end in ends)]
             for kind, ends in (("archives", (".tar.gz", ".zip")), ("packages", (".deb",)), ("rpms", (".rpm",)))}
    counts = [len(found[kind]) for kind in ("archives", "packages", "rpms")]
    if counts != [archives, packages, rpms]:
        return [f"{dist} holds {counts[0]} archives, {counts[1]} Debian packages and {counts[2]} RPMs, not "
                f"{archives}, {packages} and {rpms}"]
    files = sorted(found["archives"] + found["packages"] + found["rpms"] +
                   [name for name in names if name.endswith("-build-record.txt")])
    lines = [f"{digest_of(os.path.join(dist, name))}  {name}\n" for name in files]
    with open(os.path.join(dist, "SHA256SUMS"), "w", encoding="utf-8") as file:
        file.writelines(lines)
    print(f"{dist}: {counts[0]} archives, {counts[1]} Debian packages and {counts[2]} RPMs; SHA256SUMS sums them")
    return []


def ar_members(path):
    """The name and bytes of each member of ar archive PATH (a Debian package)."""
    with open(path, "rb") as file:
        if file.read(8) != b"!<arch>\n":
            raise Unusable(f"{path} is not an ar archive")
        while header := file.read(60):
            if len(header) != 60:
                raise Unusable(f"{path} ends inside a member's header")
            name, size = header[:16].decode().strip().rstrip("/"), int(header[48:58])
            yield name, file.read(size)
            file.read(size % 2)


def member_modes(path):
    """(member, kind, mode) for every member of archive or package PATH; kind is "dir",
    "file" or "other" (links, whose modes mean nothing)."""
    def of_tar(archive, within=""):
        for member in archive.getmembers():
            kind = "dir" if member.isdir() else "file" if member.isfile() else "other"
            yield f"{within}{member.name}", kind, member.mode & 0o7777
    try:
        if path.endswith(".tar.gz"):
            with tarfile.open(path) as archive:
                yield from of_tar(archive)
        elif path.endswith(".zip"):
            with zipfile.ZipFile(path) as archive:
                for entry in archive.infolist():
                    mode = entry.external_attr >> 16
                    kind = "dir" if entry.is_dir() else "file" if stat.S_ISREG(mode) else "other"
                    yield entry.filename, kind, mode & 0o7777
        elif path.endswith(".deb"):
            for name, data in ar_members(path):
                if name.startswith(("control.tar", "data.tar")):
                    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
                        yield from of_tar(archive, f"{name}:")
        elif path.endswith(".rpm"):
            # Debian's rpm would keep a database in the home.
            with tempfile.TemporaryDirectory() as database:
                listed = tool("rpm", "--dbpath", database, "-qp", "--queryformat",
                              "[%{FILEMODES:octal} %{FILENAMES}\n]", path)
            for line in listed.splitlines():
                mode, _, name = line.partition(" ")
                mode = int(mode, 8)
                yield name, "dir" if stat.S_ISDIR(mode) else "file" if stat.S_ISREG(mode) else "other", mode & 0o7777
    except (tarfile.TarError, zipfile.BadZipFile, ValueError) as error:
        raise Unusable(f"cannot read the members of {path}: {error}") from error


def modes(dist):
    """What in DIST, or in its archives and packages, has a mode a user would not expect."""
    faults = []
    mode = stat.S_IMODE(os.stat(dist).st_mode)
    if mode != 0o755:
        faults.append(f"{dist} is {mode:04o}, not 0755")
    for name in sorted(os.listdir(dist)):
        path = os.path.join(dist, name)
        found = os.lstat(path).st_mode
        mode = stat.S_IMODE(found)
        if not stat.S_ISREG(found) or mode != 0o644:
            faults.append(f"{path} is {mode:04o}, not a file 0644")
            continue
        if name.endswith((".tar.gz", ".zip", ".deb", ".rpm")):
            faults += [f"{name}: {member} is {mode:04o}" for member, kind, mode in member_modes(path)
                       if (kind == "dir" and mode != 0o755) or (kind == "file" and mode not in (0o644, 0o755))]
    if not faults:
        print(f"{dist} and every member of its archives and packages have the modes a user expects")
    return faults


def tool(*command, cwd=None):
    """The words COMMAND prints; its failure is the check's own."""
    try:
        return subprocess.run(command, cwd=cwd, capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError) as error:
        raise Unusable(f"{command[0]} failed on {command[-1]}: {error}") from error


class Check:
    """One target's release, unpacked in BUILD/release-check, and what it lacks."""

    def __init__(self, args):
        self.args = args
        built = read_build_info(args.build)
        if not built or "program" not in built or "report-hex" not in built:
            raise Unusable(f"{args.build} holds no build-info.txt with a program and its report")
        self.built = built
        self.report = bytes.fromhex(built["report-hex"])
        self.program_name = os.path.basename(built["program"])
        self.work = os.path.join(args.build, "release-check")
        self.faults = []
        self.checked = []

    def require_files(self, directory, *names):
        self.faults += [f"no {name}" for name in names if not os.path.exists(os.path.join(directory, name))]

    def require_report(self, program, printed):
        """PROGRAM, run through the build's emulator, must print the report; what it printed stays
        in PRINTED, which the release's page shows."""
        run = subprocess.run([*self.built["emulator"], program], stdin=subprocess.DEVNULL, capture_output=True,
                             check=False)
        with open(printed, "wb") as file:
            file.write(run.stdout)
        if run.returncode != 0 or run.stdout != self.report or run.stderr:
            self.faults.append(f"{program} ended with {run.returncode}, stdout \"{run.stdout.hex()}\", stderr "
                               f"\"{run.stderr.decode(errors='backslashreplace')}\"")

    def archive(self):
        top = f"pointer-sizes-{self.args.version}-{self.args.name}"
        windows = self.built.get("platform") == "windows"
        archive = os.path.join(self.args.dist, top + (".zip" if windows else ".tar.gz"))
        unpacked = os.path.join(self.work, "archive")
        os.makedirs(unpacked)
        if windows:
            try:
                with zipfile.ZipFile(archive) as packed:
                    packed.extractall(unpacked)
                    # With the modes it records, as an unzip would give them.
                    for entry in packed.infolist():
                        if entry.external_attr >> 16:
                            os.chmod(os.path.join(unpacked, entry.filename), (entry.external_attr >> 16) & 0o7777)
            except (OSError, zipfile.BadZipFile) as error:
                raise Unusable(f"cannot unpack {archive}: {error}") from error
        else:
            tool("tar", "-xf", archive, "-C", unpacked)
        root = os.path.join(unpacked, top)
        self.require_files(root, f"bin/{self.program_name}", "share/man/man1/pointer-sizes.1.gz", "README", "LICENSE",
                           "NEWS", "NOTICES")
        if not glob.glob(os.path.join(glob.escape(root), "licenses", "*.copyright")):
            self.faults.append("no copyright file of an embedded library in licenses/")
        program = os.path.join(root, "bin", self.program_name)
        self.require_report(program, os.path.join(self.work, "archive.printed"))
        self.checked.append(archive)
        return digest_of(program) if os.path.exists(program) else None

    def require_archives_program(self, program, kind, archives):
        if not os.path.exists(program) or digest_of(program) != archives:
            self.faults.append(f"the {kind}'s program is not the archive's")

    def debian_package(self, archives):
        program = os.path.join(self.work, "archive", f"pointer-sizes-{self.args.version}-{self.args.name}", "bin",
                               self.program_name)
        # No target's program may have a stack that can be executed, whatever its C library's objects say.
        headers = subprocess.run(["readelf", "--program-headers", "--wide", program], capture_output=True, text=True,
                                 check=False)
        if headers.returncode != 0 or not re.search(r"GNU_STACK[^\n]* RW  ", headers.stdout):
            self.faults.append("the program's stack is executable, or it has no GNU_STACK header")
        package = os.path.join(self.args.dist, f"pointer-sizes_{self.args.version}-1_{self.args.deb_arch}.deb")
        unpacked = os.path.join(self.work, "package")
        tool("dpkg-deb", "--extract", package, unpacked)
        arch = tool("dpkg-deb", "--field", package, "Architecture")
        if arch != self.args.deb_arch:
            self.faults.append(f"{package} is for {arch}")
        self.require_files(unpacked, "usr/bin/pointer-sizes", "usr/share/man/man1/pointer-sizes.1.gz",
                           "usr/share/doc/pointer-sizes/copyright", "usr/share/doc/pointer-sizes/changelog.gz")
        built_using = tool("dpkg-deb", "--field", package, "Built-Using")
        if not BUILT_USING.fullmatch(built_using):
            self.faults.append(f"{package} names no source package it embeds (Built-Using: \"{built_using}\")")
        self.require_archives_program(os.path.join(unpacked, "usr/bin/pointer-sizes"), "Debian package", archives)
        self.require_report(os.path.join(unpacked, "usr/bin/pointer-sizes"), os.path.join(self.work, "package.printed"))
        self.checked.append(package)

    def rpm(self, archives):
        rpm = os.path.join(self.args.dist, f"pointer-sizes-{self.args.version}-1.{self.args.rpm_arch}.rpm")
        unpacked = os.path.join(self.work, "rpm")
        os.makedirs(unpacked)
        tool("sh", "-c", 'rpm2cpio "$1" | cpio --quiet -idm', "sh", rpm, cwd=unpacked)
        # Debian's rpm would keep a database in the home.
        arch = tool("rpm", "--dbpath", os.path.join(self.work, "rpmdb"), "-qp", "--queryformat", "%{ARCH}", rpm)
        if arch != self.args.rpm_arch:
            self.faults.append(f"{rpm} is for {arch}")
        self.require_files(unpacked, "usr/bin/pointer-sizes", "usr/share/man/man1/pointer-sizes.1.gz",
                           "usr/share/doc/pointer-sizes/LICENSE", "usr/share/doc/pointer-sizes/NOTICES")
        self.require_archives_program(os.path.join(unpacked, "usr/bin/pointer-sizes"), "RPM", archives)
        self.checked.append(rpm)

    def run(self):
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        archives = self.archive()
        linux = self.built.get("platform") == "linux"
        if linux:
            self.debian_package(archives)
        if linux and self.args.rpm_arch and self.args.rpms:
            self.rpm(archives)
        if self.faults:
            return [f"the release of {self.args.name} is not as tested:\n  " + "\n  ".join(self.faults)]
        print(f"{' and '.join(self.checked)} hold what they must, and print the {self.built.get('width')}-byte report")
        return []


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", maxsplit=1)[0])
    parser.error = lambda message: parser.exit(125, f"{parser.prog}: {message}\n")
    parser.add_argument("--dist", required=True)
    parser.add_argument("--archives", type=int)
    parser.add_argument("--packages", type=int)
    parser.add_argument("--rpms", type=int, default=0)
    parser.add_argument("--build")
    parser.add_argument("--name")
    parser.add_argument("--version")
    parser.add_argument("--modes", action="store_true")
    parser.add_argument("--deb-arch", default="")
    parser.add_argument("--rpm-arch", default="")
    args = parser.parse_args()
    try:
        if args.modes:
            faults = modes(args.dist)
        elif args.name:
            faults = Check(args).run()
        else:
            faults = sums(args.dist, args.archives, args.packages, args.rpms)
    except (OSError, Unusable) as error:
        print(f"verify: {error}", file=sys.stderr)
        return 125
    if faults:
        print("\n".join(faults), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
