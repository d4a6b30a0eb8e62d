#!/usr/bin/env python3
"""Builds the release's source archive as Debian would, with the packaging in debian/ beside
this file: in a copy of a clean Debian 12 root, with only the Build-Depends installed, as a
user who is not root, with no network and with CI set (as a CI service sets it), natively
and cross for arm64, each running the behaviour suite at build time (the cross build's
built for the build machine, running the program under qemu). lintian must find nothing in
what they make, and the arm64 package's program must pass the behaviour suite too.

    debian.py --source=<pointer-sizes-VERSION.tar.gz> --version=V --root=<clean root> --work=DIR
              --lintian=lintian --suite=<pointer-sizes-tests> --suite-build=<aarch64 build>
              --probe=<harness-probe> --locales=DIR --call-lists=<tests/suite/allowed-calls> --seed=N

It takes root, as chroot does. The root's copy goes once the packages are built, or the build
fails; the logs and the packages stay in WORK. Status 1 with the fault; the check's own failures
end 125 with one line on stderr. Standard library only.
"""

import argparse
import fcntl
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from logged import ending_by_signals, Fault, run_logged

HERE = Path(__file__).resolve().parent


def slash_is_a_mount_point():
    with open("/proc/self/mountinfo", encoding="utf-8") as mounts:
        return any(line.split()[4] == "/" for line in mounts)


# In a chroot or a container whose / is not a mount point, unshare cannot make every mount
# private. The root is then bound onto itself first: that mount is private (and the ones
# below it too) only where nothing outside shares it; else it is taken back at once, and what
# is mounted in the root would have reached the machine's own mounts.
PRIVATE_ROOT = ('mount --bind "$0" "$0" && '
                'if [ "$(findmnt -n -o PROPAGATION --mountpoint "$0")" != private ]; then '
                'umount "$0"; echo "the root\'s mounts would be shared with the machine\'s: '
                'run this where / is a mount point, or in a private mount namespace" >&2; exit 1; fi && ')


def in_root(root, work, log, network, *command):
    """Runs COMMAND in ROOT, in a mount namespace of its own (so that /dev and /proc are there,
    and gone with it), its words in WORK/LOG.log; without NETWORK, offline."""
    private = slash_is_a_mount_point()
    unshare = ["unshare", "--mount", "--fork", f"--propagation={'private' if private else 'unchanged'}"]
    unshare += [] if network else ["--net"]
    mount_and_enter = (('' if private else PRIVATE_ROOT) +
                       'mount --rbind /dev "$0/dev" && mount -t proc proc "$0/proc" && '
                       'exec chroot "$0" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"')
    run_logged([*unshare, "sh", "-c", mount_and_enter, root, *command], work / f"{log}.log",
               f"in the root, {' '.join(command)}")


def build(args, work, root):
    """The packages dpkg-buildpackage makes of the source archive, natively and for arm64."""
    # Another run may be installing into the clean root: the copy waits for it, by the root's lock.
    # The copy stays on the root's own file system, whatever may be mounted inside it.
    with open(f"{args.root}.lock", "a", encoding="utf-8") as lock:
        fcntl.flock(lock, fcntl.LOCK_SH)
        if subprocess.run(["cp", "-a", "--one-file-system", args.root, root], check=False).returncode != 0:
            raise Fault(f"cannot copy the clean root {args.root}")
    shutil.copyfile("/etc/resolv.conf", root / "etc/resolv.conf")

    # The source as a distribution takes it: the release's archive as the upstream one, and the
    # packaging beside it.
    top = f"pointer-sizes-{args.version}"
    (root / "build").mkdir()
    shutil.copyfile(args.source, root / "build" / f"pointer-sizes_{args.version}.orig.tar.gz")
    if subprocess.run(["tar", "-xzf", f"pointer-sizes_{args.version}.orig.tar.gz"], cwd=root / "build",
                      check=False).returncode != 0:
        raise Fault(f"cannot unpack {args.source}")
    shutil.copytree(HERE / "debian", root / "build" / top / "debian")

    # Only the Build-Depends, for each build, from Debian's archive, and what every build of its
    # kind has: build-essential, and for arm64 crossbuild-essential-arm64 (as sbuild gives it).
    apt = "DEBIAN_FRONTEND=noninteractive apt-get"
    in_root(root, work, "setup", True, "sh", "-c",
            f"dpkg --add-architecture arm64 && apt-get update && {apt} build-dep -y /build/{top} && "
            f"{apt} install -y --no-install-recommends crossbuild-essential-arm64 && "
            f"{apt} build-dep -y -a arm64 /build/{top} && "
            "useradd --create-home builder && chown -R builder:builder /build")
    cores = len(os.sched_getaffinity(0))
    as_builder = ["setpriv", "--reuid=builder", "--regid=builder", "--init-groups", "env", "HOME=/home/builder",
                  "CI=true"]
    in_root(root, work, "native", False, *as_builder, f"DEB_BUILD_OPTIONS=parallel={cores}",
            "sh", "-c", f"cd /build/{top} && exec dpkg-buildpackage -us -uc")
    in_root(root, work, "arm64", False, *as_builder, f"DEB_BUILD_OPTIONS=parallel={cores}",
            "sh", "-c", f"cd /build/{top} && exec dpkg-buildpackage -a arm64 -B -us -uc")

    packages = work / "packages"
    packages.mkdir()
    for pattern in ("*.deb", "*.dsc", "*.changes", "*.buildinfo", "*.tar.*"):
        for made in glob.glob(str(root / "build" / pattern)):
            shutil.copy(made, packages)
    for name in (f"pointer-sizes_{args.version}-1_amd64.changes", f"pointer-sizes_{args.version}-1_arm64.deb"):
        if not (packages / name).exists():
            raise Fault(f"the builds made no {packages / name}")
    return packages


def lintian_faults(args, packages):
    """lintian reads a path with a letter such as é (as the build tree's may) as another: it
    reads copies of the packages, and unpacks them, in a directory of this run's, gone with it."""
    tmp = os.environ.get("TMPDIR", "")
    if not tmp or " " in tmp or not tmp.isascii() or len(tmp) > 60:
        tmp = "/tmp"
    own = Path(tempfile.mkdtemp(prefix="pointer-sizes-lintian.", dir=tmp))
    try:
        shutil.copytree(packages, own / "packages")
        lint = subprocess.run([args.lintian, "--pedantic", "-I", "--fail-on", "error,warning,info",
                               own / "packages" / f"pointer-sizes_{args.version}-1_amd64.changes",
                               own / "packages" / f"pointer-sizes_{args.version}-1_arm64.changes"],
                              env={**os.environ, "TMPDIR": str(own)}, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, check=False)
    finally:
        shutil.rmtree(own, ignore_errors=True)
    print(f"lintian --pedantic -I on both builds:\n{lint.stdout}{lint.stderr}", flush=True)
    return [f"lintian found what it should not (status {lint.returncode})"] if lint.returncode else []


def built_using_faults(args, packages):
    """The cross build's program holds the cross toolchain's libraries, not the build machine's:
    its Built-Using must name their sources."""
    package = packages / f"pointer-sizes_{args.version}-1_arm64.deb"
    field = subprocess.run(["dpkg-deb", "--field", package, "Built-Using"], capture_output=True, text=True,
                           check=False).stdout.strip()
    print(f"the arm64 package's Built-Using: {field}", flush=True)
    named = {entry.split(" ", 1)[0] for entry in field.split(", ") if entry}
    missing = {"cross-toolchain-base", "gcc-12-cross"} - named
    return [f"the arm64 package's Built-Using names no {', '.join(sorted(missing))}: \"{field}\""] if missing else []


# What each build's log must show of its tests: the native build's discovered cases, and the
# cross build's suite, built for the build machine, run against the arm64 program.
BUILD_TESTS = {"native": ["PointerSizes.EachLineIsHandedToTheSystemOnItsOwn"], "arm64": ["cross.harness", "cross.suite"]}


def build_test_faults(work):
    """The tests each build ran, as its log shows them: each passed, and all of them did."""
    faults = []
    for build, names in BUILD_TESTS.items():
        log = (work / f"{build}.log").read_text(encoding="utf-8", errors="replace")
        for name in names:
            if not re.search(rf"Test +#\d+: {re.escape(name)} \.* +Passed", log):
                faults.append(f"the {build} build's log shows no passing test {name}")
        if not re.search(r"^100% tests passed, 0 tests failed out of [1-9]", log, re.MULTILINE):
            faults.append(f"the {build} build's log shows no run of its tests with every one passed")
    return faults


def suite_faults(args, packages, work):
    """The cross build's program, as the package installs it, under the suite and its emulator."""
    arm64 = work / "arm64"
    unpacked = subprocess.run(["dpkg-deb", "-x", packages / f"pointer-sizes_{args.version}-1_arm64.deb", arm64],
                              check=False)
    suite = subprocess.run([args.suite, f"--build={args.suite_build}", f"--program={arm64}/usr/bin/pointer-sizes",
                            f"--probe={args.probe}", f"--locales={args.locales}", f"--call-lists={args.call_lists}",
                            f"--seed={args.seed}", "--gtest_brief=1"], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           check=False)
    print(f"the behaviour suite on the arm64 package's program:\n{suite.stdout}{suite.stderr}", flush=True)
    if unpacked.returncode != 0 or suite.returncode != 0:
        return ["the arm64 package's program failed the behaviour suite"]
    return []


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", maxsplit=1)[0])
    parser.error = lambda message: parser.exit(125, f"{parser.prog}: {message}\n")
    for name in ("source", "version", "root", "work", "lintian", "suite", "suite-build", "probe", "locales",
                 "call-lists", "seed"):
        parser.add_argument(f"--{name}", required=True)
    args = parser.parse_args()
    work = Path(args.work)
    root = work / "root"
    try:
        shutil.rmtree(work, ignore_errors=True)
        work.mkdir(parents=True)
        try:
            packages = build(args, work, root)
        finally:
            shutil.rmtree(root, ignore_errors=True)
        faults = (build_test_faults(work) + lintian_faults(args, packages) + built_using_faults(args, packages) +
                  suite_faults(args, packages, work))
    except Fault as fault:
        print(f"debian: {fault}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"debian: {error}", file=sys.stderr)
        return 125
    if faults:
        print("Debian's build of the source archive is not sound:\n  " + "\n  ".join(faults), file=sys.stderr)
        return 1
    print("dpkg-buildpackage built the source archive natively and for arm64, each suite passing, offline, "
          "as a user, in a clean root with only the Build-Depends; lintian found nothing")
    return 0


if __name__ == "__main__":
    sys.exit(ending_by_signals(main))
