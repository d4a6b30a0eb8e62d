#!/usr/bin/env python3
"""Shows that the release check rejects a broken release: copies one target's archive,
Debian package and RPM, breaks one of them as a row of BREAKAGES says, and runs the check
(release/verify.py) on the copy, which must fail and say what the row names. The row
"sound" breaks nothing, and the check must pass it.

    broken_release.py --dist DIR --build DIR --name TARGET --version V --deb-arch ARCH
                      --rpm-arch ARCH --other-rpm RPM --work DIR ROW

Its own failures end 125 with one line on stderr. Standard library only.
"""

import argparse
import shutil
import struct
import subprocess
import sys
from pathlib import Path

from tarballs import rewritten


def quit_with(why):
    print(f"broken_release: {why}", file=sys.stderr)
    sys.exit(125)


def executable_stack(program):
    """The ELF program with its GNU_STACK header marked executable."""
    data = bytearray(program)
    if data[:4] != b"\x7fELF":
        quit_with("the archive's program is not an ELF file")
    wide = data[4] == 2
    order = "<" if data[5] == 1 else ">"
    if wide:
        phoff, = struct.unpack_from(order + "Q", data, 0x20)
        phentsize, phnum = struct.unpack_from(order + "HH", data, 0x36)
        flags_at = 4
    else:
        phoff, = struct.unpack_from(order + "I", data, 0x1C)
        phentsize, phnum = struct.unpack_from(order + "HH", data, 0x2A)
        flags_at = 24
    for index in range(phnum):
        header = phoff + index * phentsize
        kind, = struct.unpack_from(order + "I", data, header)
        if kind == 0x6474E551:  # PT_GNU_STACK
            flags, = struct.unpack_from(order + "I", data, header + flags_at)
            struct.pack_into(order + "I", data, header + flags_at, flags | 1)  # PF_X
            return bytes(data)
    quit_with("the archive's program has no GNU_STACK header to break")


def rewrite_archive(path, change):
    """Writes the archive again in place, each member through change(name, bytes) -> bytes or None."""
    rewritten(path, path, change)


def rewrite_deb(path, work, change_control):
    tree = work / "deb"
    shutil.rmtree(tree, ignore_errors=True)
    run(["dpkg-deb", "--raw-extract", str(path), str(tree)])
    control = tree / "DEBIAN" / "control"
    control.write_text(change_control(control.read_text()))
    run(["dpkg-deb", "--root-owner-group", "--build", str(tree), str(path)])
    shutil.rmtree(tree)


def run(command):
    done = subprocess.run(command, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        quit_with(f"{command[0]} failed: {done.stderr.strip().splitlines()[-1:] or done.returncode}")


def break_nothing(files, args):
    del files, args


def break_stack(files, args):
    program = f"pointer-sizes-{args.version}-{args.name}/bin/pointer-sizes"
    rewrite_archive(files["archive"], lambda name, content: executable_stack(content) if name == program else content)


def drop_notices(files, args):
    notices = f"pointer-sizes-{args.version}-{args.name}/NOTICES"
    rewrite_archive(files["archive"], lambda name, content: None if name == notices else content)


def drop_built_using(files, args):
    rewrite_deb(files["deb"], Path(args.work),
                lambda control: "".join(line for line in control.splitlines(True)
                                        if not line.startswith("Built-Using:")))


def another_builds_rpm(files, args):
    shutil.copyfile(args.other_rpm, files["rpm"])


# Each row: how it breaks the release, and what the check must say of it.
BREAKAGES = {
    "sound": (break_nothing, "hold what they must"),
    "executable_stack": (break_stack, "the program's stack is executable"),
    "archive_without_notices": (drop_notices, "no NOTICES"),
    "deb_without_built_using": (drop_built_using, "names no source package it embeds"),
    "rpm_of_another_build": (another_builds_rpm, "the RPM's program is not the archive's"),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.error = lambda message: parser.exit(125, f"{parser.prog}: {message}\n")
    for option in ("--dist", "--build", "--name", "--version", "--deb-arch", "--rpm-arch", "--other-rpm", "--work"):
        parser.add_argument(option, required=True)
    parser.add_argument("row", choices=sorted(BREAKAGES))
    args = parser.parse_args()
    breaker, expected = BREAKAGES[args.row]

    work = Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    dist = work / "dist"
    build = work / "build"
    dist.mkdir(parents=True)
    build.mkdir()
    shutil.copyfile(Path(args.build) / "build-info.txt", build / "build-info.txt")
    files = {}
    for kind, name in (("archive", f"pointer-sizes-{args.version}-{args.name}.tar.gz"),
                       ("deb", f"pointer-sizes_{args.version}-1_{args.deb_arch}.deb"),
                       ("rpm", f"pointer-sizes-{args.version}-1.{args.rpm_arch}.rpm")):
        files[kind] = dist / name
        try:
            shutil.copyfile(Path(args.dist) / name, files[kind])
        except OSError as error:
            quit_with(f"cannot copy {name} from {args.dist}: {error.strerror}")
    breaker(files, args)

    check = subprocess.run([sys.executable, "-B", Path(__file__).resolve().parents[2] / "release" / "verify.py",
                            f"--dist={dist}", f"--build={build}", f"--name={args.name}", f"--version={args.version}",
                            f"--deb-arch={args.deb_arch}", f"--rpm-arch={args.rpm_arch}", "--rpms=1"],
                           capture_output=True, text=True, check=False)
    said = check.stdout + check.stderr
    shutil.rmtree(work)
    print(said, end="")
    passed = check.returncode == 0
    if args.row == "sound" and not passed:
        print(f"the check rejected the sound release of {args.name}", file=sys.stderr)
        return 1
    if args.row != "sound" and passed:
        print(f"the check passed a release broken as {args.row}", file=sys.stderr)
        return 1
    if expected not in " ".join(said.split()):
        print(f"the check did not say \"{expected}\"", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
