"""The clean root install.py keeps, with something mounted inside it: it is refused, and
nothing below the mount is removed. Each case mounts in a mount namespace of its own, which
takes root, so that nothing it mounts outlives it or reaches the machine's."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

INSTALL = Path(__file__).resolve().parent / "install.py"


def slash_is_a_mount_point():
    with open("/proc/self/mountinfo", encoding="utf-8") as mounts:
        return any(line.split()[4] == "/" for line in mounts)


@pytest.mark.skipif(os.geteuid() != 0, reason="mounting inside the root takes root")
@pytest.mark.skipif(not slash_is_a_mount_point(), reason="/ is not a mount point here (a chroot, a container), "
                    "so unshare cannot keep the case's mounts from the machine's")
@pytest.mark.parametrize("name, made, mounted", [
    # A whole root where /proc stayed mounted when debootstrap could not unmount it.
    ("whole_with_proc", True, "proc"),
    # Half-made, which would be removed and made again: removing it would reach into the mount.
    ("half_made_with_a_bind", False, "mnt"),
    # What a stopped run left at the new root's name, removed before it is made again.
    ("left_new_with_a_bind", None, "mnt"),
])
def test_a_root_with_a_mount_inside_is_neither_used_nor_removed(tmp_path, name, made, mounted):
    # A blank and an é, which the kernel's list of mounts writes escaped and as they are.
    root = tmp_path / "clean root é"
    inside = Path(f"{root}.new") if made is None else root
    (inside / mounted).mkdir(parents=True)
    if made:
        (root / ".made").touch()
    watched = tmp_path / "watched"
    watched.mkdir()
    (watched / "kept").write_text("a file of the machine's\n")
    mount = (f'mount -t proc proc "$1/{mounted}"' if mounted == "proc"
             else f'mount --bind "$2" "$1/{mounted}"')
    run = subprocess.run(["unshare", "--mount", "--propagation=private", "sh", "-c",
                          f'{mount} && exec "$3" -B "$4" --root="$0" --debootstrap=false',
                          root, inside, watched, sys.executable, INSTALL],
                         capture_output=True, text=True, check=False)
    assert run.returncode == 1, f"{name}: {run.returncode} {run.stdout}{run.stderr}"
    assert f"{inside}/{mounted} mounted inside it" in run.stderr, name
    assert (watched / "kept").exists(), name
    assert (inside / mounted).is_dir(), name
