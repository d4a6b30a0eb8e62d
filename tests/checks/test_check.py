"""./check itself, interrupted at each step, with stand-ins for apt-get, sudo, cmake and the
README writer on PATH, so that each step waits as long as the test likes: the check must end by
the signal, stop every process of its run (a daemon that left its process group too), and
leave README as it was."""

import os
import shutil
import signal
import stat
import subprocess
import time
from pathlib import Path

import pytest

CHECK = Path(__file__).resolve().parent.parent.parent / "check"

# Each stand-in waits at the step STAND_IN_STEP names, after saying so in $PROOF/started; the
# workflow's first leaves a daemon of its own session behind, as fakeroot's faked does.
STAND_INS = {
    "sudo": '#!/bin/sh\nexec "$@"\n',
    "apt-get": '#!/bin/sh\nfor word; do [ "$word" = install ] && [ "$STAND_IN_STEP" = install ] && '
               '{ echo $$ >"$PROOF/started"; exec sleep 300; }; done\nexit 0\n',
    "cmake": '#!/bin/sh\ncase $1 in\n-P) echo stand-in-package ;;\n'
             '--workflow)\n    setsid sh -c \'echo $$ >"$PROOF/daemon"; exec sleep 300\' </dev/null >/dev/null 2>&1 &\n'
             '    [ "$STAND_IN_STEP" = test ] && { echo $$ >"$PROOF/started"; exec sleep 300; } ;;\nesac\nexit 0\n',
    "python3": '#!/bin/sh\n[ "$STAND_IN_STEP" = readme ] && { echo $$ >"$PROOF/started"; sleep 5; '
               'echo written >>README.md; }\nexit 0\n',
}


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as file:
            return file.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


@pytest.mark.skipif(os.geteuid() != 0, reason="the check's lock for apt is in /run, which takes root")
@pytest.mark.parametrize("step, number, to_group", [
    ("install", signal.SIGINT, True),
    ("test", signal.SIGINT, True),
    ("test", signal.SIGTERM, False),
    ("test", signal.SIGHUP, False),
    ("readme", signal.SIGINT, False),
    ("readme", signal.SIGTERM, True),
])
def test_an_interrupted_check_ends_by_the_signal_and_leaves_nothing(tmp_path, step, number, to_group):
    tree, tools, proof = tmp_path / "tree", tmp_path / "bin", tmp_path / "proof"
    for directory in (tree, tools, proof):
        directory.mkdir()
    shutil.copy(CHECK, tree / "check")
    (tree / "README.md").write_text("as it was\n")
    for name, text in STAND_INS.items():
        (tools / name).write_text(text)
        (tools / name).chmod(stat.S_IRWXU)
    environment = {**os.environ, "PATH": f"{tools}:{os.environ['PATH']}", "STAND_IN_STEP": step, "PROOF": str(proof)}
    # As a shell at a terminal starts it, whatever this process was given.
    with subprocess.Popen(["env", "--default-signal=INT,QUIT,TERM,HUP", str(tree / "check")], cwd=tree, env=environment, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True) as run:
        try:
            for _ in range(300):
                if (proof / "started").exists() or run.poll() is not None:
                    break
                time.sleep(0.1)
            assert (proof / "started").exists(), run.stderr.read()
            (os.killpg if to_group else os.kill)(run.pid, number)
            status = run.wait(30)
            said = run.stderr.read().decode(errors="replace")
        finally:
            if run.poll() is None:
                os.killpg(run.pid, signal.SIGKILL)
    assert status == -number, said
    # What the check stopped has gone by the time it ends; a moment for the kernel to say so.
    time.sleep(1)
    left = [name for name in ("started", "daemon") if (proof / name).exists()
            and alive((proof / name).read_text().strip())]
    assert not left, f"{left} still running; the check said {said}"
    assert (tree / "README.md").read_text() == "as it was\n"


def slash_is_a_mount_point():
    with open("/proc/self/mountinfo", encoding="utf-8") as mounts:
        return any(line.split()[4] == "/" for line in mounts)


@pytest.mark.skipif(os.geteuid() != 0, reason="a small file system is mounted for the case, which takes root")
@pytest.mark.skipif(not slash_is_a_mount_point(), reason="/ is not a mount point here (a chroot, a container), "
                    "so unshare cannot keep the case's mounts from the machine's")
@pytest.mark.parametrize("name, small, said", [
    ("tmpdir_nearly_full", "tmp", "TMPDIR ("),
    ("tree_nearly_full", "tree", "the build tree's file system ("),
])
def test_a_check_without_room_says_where_before_it_installs(tmp_path, name, small, said):
    tree, tools, tmp = tmp_path / "tree", tmp_path / "bin", tmp_path / "tmp"
    for directory in (tree, tools, tmp):
        directory.mkdir()
    # apt-get's stand-in leaves a mark, which a check that went on to install would leave.
    (tools / "apt-get").write_text('#!/bin/sh\n: >"$PROOF"\n')
    (tools / "apt-get").chmod(stat.S_IRWXU)
    proof = tmp_path / "apt-get-ran"
    environment = {**os.environ, "PATH": f"{tools}:{os.environ['PATH']}", "PROOF": str(proof), "TMPDIR": str(tmp)}
    # In a mount namespace of its own, the small file system is gone with the case.
    run = subprocess.run(["unshare", "--mount", "--propagation=private", "sh", "-c",
                          'mount -t tmpfs -o size=16m tmpfs "$0" && cp "$1" "$2/check" && exec "$2/check"',
                          tmp_path / small, CHECK, tree], cwd=tmp_path, env=environment, stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, check=False)
    assert run.returncode == 125, f"{name}: {run.returncode} {run.stderr}"
    assert run.stderr.count("\n") == 1 and said in run.stderr and "MiB free" in run.stderr, f"{name}: {run.stderr}"
    assert not proof.exists(), name
