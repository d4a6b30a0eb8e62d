#!/usr/bin/env python3
"""Installs a Debian package into a clean Debian 12 root, runs the program and its manual page
there, then purges the package and fails unless nothing of it is left:

    install.py --root=DIR --debootstrap=debootstrap --package=<.deb> --report-hex=<the report>
    install.py --root=DIR --debootstrap=debootstrap      only makes the root

The root is made once, with debootstrap's smallest variant and man-db, from the Debian 12
archive that apt's sources name here, in either format, and kept. It is made under ROOT.new and
moved to ROOT once whole, so a run that was stopped half-way leaves nothing that passes for it;
a root that is not whole is made again, saying so. A root with anything mounted inside it (a
/proc that debootstrap could not unmount) is neither used, removed nor made again: that would
reach into what is mounted there. Runs side by side share it:
each holds ROOT.lock while it makes the root or installs into it (a distribution's build
copies it under the same lock, shared). It takes root, as chroot does. Status 1 with the fault; the check's own failures end 125 with one line on stderr.
Standard library only.
"""

import argparse
import fcntl
import os
import re
import shutil
import subprocess
import sys
import tempfile


class Fault(Exception):
    """The package, or the root, is not as it must be."""


def debian_archive():
    """The Debian 12 archive apt takes its packages from, as apt reads its own sources."""
    run = subprocess.run(["apt-get", "indextargets", "--format", "$(BASE_URI)", "Identifier: Packages",
                          "Codename: bookworm", "Origin: Debian"], capture_output=True, text=True, check=False)
    base = re.match(r"[^\n]+/dists/bookworm/", run.stdout)
    if run.returncode != 0 or not base:
        raise Fault("apt's sources name no Debian 12 archive (apt-get indextargets)")
    return base[0].removesuffix("dists/bookworm/")


def unescaped(field):
    """A path as /proc/self/mountinfo writes it, with a blank, tab, line break or backslash as
    an octal escape."""
    return re.sub(rb"\\([0-7]{3})", lambda octal: bytes([int(octal[1], 8)]), field)


def mounted_inside(root):
    """The mount points below ROOT, in this process's mount namespace."""
    top = os.path.realpath(os.fsencode(root)).rstrip(b"/") + b"/"
    with open("/proc/self/mountinfo", "rb") as mounts:
        points = [unescaped(line.split()[4]) for line in mounts]
    return sorted(os.fsdecode(point) for point in points if point.startswith(top))


def refuse_mounted(root):
    inside = mounted_inside(root)
    if inside:
        raise Fault(f"{root} has {', '.join(inside)} mounted inside it, so it is neither used nor removed: "
                    f"unmount it (umount --recursive {inside[0]}), then run again")


def remove_root(root):
    """Removes ROOT, where nothing is mounted; a root that is not there is already gone."""
    if os.path.lexists(root):
        refuse_mounted(root)
        shutil.rmtree(root)


def make_root(final, debootstrap):
    if os.path.lexists(final):
        print(f"{final} is not a whole clean root (it has no .made): making it again")
        remove_root(final)
    root = f"{final}.new"
    remove_root(root)
    os.makedirs(root)
    archive = debian_archive()
    # debootstrap takes no path with a blank: it is given a link to the root without one, in
    # /tmp, as TMPDIR may hold a blank too.
    link = None
    target = root
    if " " in root:
        link = os.path.join(tempfile.mkdtemp(prefix="pointer-sizes-root.", dir="/tmp"), "root")
        os.symlink(root, link)
        target = link
    try:
        made = subprocess.run([debootstrap, "--variant=minbase", "--include=man-db", "bookworm", target, archive],
                              stdout=subprocess.DEVNULL, check=False)
    finally:
        if link:
            os.remove(link)
            os.rmdir(os.path.dirname(link))
    if made.returncode != 0:
        raise Fault(f"debootstrap could not make a Debian 12 root in {root} from {archive}")
    # man-db builds its caches on its first run; that is the root's doing, not the package's.
    if subprocess.run(["chroot", root, "mandb", "--quiet"], stdout=subprocess.DEVNULL, check=False).returncode:
        raise Fault(f"mandb failed in the new root {root}")
    # debootstrap goes on when it cannot unmount what it mounted (a reader in /proc held it).
    for point in reversed(mounted_inside(root)):
        subprocess.run(["umount", point], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    refuse_mounted(root)
    open(os.path.join(root, ".made"), "w", encoding="utf-8").close()
    os.rename(root, final)


def in_root(root, *command):
    run = subprocess.run(["chroot", root, "env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", *command],
                         capture_output=True, check=False)
    if run.returncode != 0:
        raise Fault(f"in the clean root, {' '.join(command)} failed ({run.returncode}):\n"
                    f"{run.stdout.decode(errors='replace')}{run.stderr.decode(errors='replace')}")
    return run.stdout


def paths_in(root):
    """Every path in ROOT but dpkg's own records, the logs and /tmp, as bytes: any name."""
    skipped = {b"var/log", b"var/lib/dpkg", b"tmp"}
    found = []
    for directory, names, files in os.walk(os.fsencode(root)):
        relative = os.path.relpath(directory, os.fsencode(root))
        names[:] = [name for name in names if os.path.normpath(os.path.join(relative, name)) not in skipped]
        found += [os.path.normpath(os.path.join(relative, name)) for name in names + files]
    return set(found)


def install(root, package, report):
    name = os.path.basename(package)
    before = paths_in(root)
    shutil.copy(package, os.path.join(root, "tmp", name))
    in_root(root, "dpkg", "--install", f"/tmp/{name}")
    printed = in_root(root, "pointer-sizes")
    if printed != report:
        raise Fault(f"the installed program printed \"{printed.decode(errors='replace')}\", not the report")
    # At a width other than the default, man-db keeps no formatted copy of the page.
    page = in_root(root, "env", "MANPAGER=cat", "MANWIDTH=100", "man", "pointer-sizes").decode(errors="replace")
    if not re.search(r"NAME\n +pointer-sizes +- +print +the +storage +size", page):
        raise Fault(f"man pointer-sizes showed no manual page:\n{page}")
    in_root(root, "dpkg", "--purge", "pointer-sizes")
    os.remove(os.path.join(root, "tmp", name))
    left = sorted(paths_in(root) - before)
    state = subprocess.run(["chroot", root, "dpkg-query", "--show", "--showformat=${db:Status-Status}", "pointer-sizes"],
                           capture_output=True, text=True, check=False).stdout
    if left or (state and state != "not-installed"):
        raise Fault(f"purged, pointer-sizes left in the root (state {state}):\n" +
                    "\n".join(os.fsdecode(path) for path in left))
    return f"{name}: installed, ran, showed its manual page and purged without a trace in {root}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", maxsplit=1)[0])
    parser.error = lambda message: parser.exit(125, f"{parser.prog}: {message}\n")
    parser.add_argument("--root", required=True)
    parser.add_argument("--debootstrap", required=True)
    parser.add_argument("--package")
    parser.add_argument("--report-hex")
    args = parser.parse_args()
    try:
        os.makedirs(os.path.dirname(os.path.abspath(args.root)), exist_ok=True)
        with open(f"{args.root}.lock", "a", encoding="utf-8") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if not os.path.exists(os.path.join(args.root, ".made")):
                make_root(args.root, args.debootstrap)
            refuse_mounted(args.root)
            if not args.package:
                print(f"a clean Debian 12 root is in {args.root}")
                return 0
            print(install(args.root, args.package, bytes.fromhex(args.report_hex or "")))
    except Fault as fault:
        print(fault, file=sys.stderr)
        return 1
    except OSError as error:
        print(f"install: {error}", file=sys.stderr)
        return 125
    return 0


if __name__ == "__main__":
    sys.exit(main())
