"""What the distributions' builds share: a step whose words go to a log of its own, and a
fault that ends with that log's last lines. Standard library only."""

import os
import subprocess
import tempfile
from contextlib import contextmanager


class Fault(Exception):
    """The distribution's build, or what it made, is not sound."""


def end_of_log(path, lines=15):
    """The last LINES lines of the log at PATH that hold anything, indented."""
    with open(path, encoding="utf-8", errors="replace") as log:
        said = [line.rstrip("\n") for line in log if line.strip()]
    return "  " + "\n  ".join(said[-lines:])


def run_logged(command, log, what=None, **options):
    """Runs COMMAND with its output in LOG; a failure is a Fault naming WHAT and the log's end."""
    with open(log, "wb") as out:
        status = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                check=False, **options).returncode
    if status != 0:
        raise Fault(f"{what or ' '.join(map(str, command))} failed ({status}); the end of {log}:\n{end_of_log(log)}")


def blank_free_tmp():
    """TMPDIR where its path holds no blank, else /tmp."""
    tmp = tempfile.gettempdir()
    return tmp if " " not in tmp else "/tmp"


@contextmanager
def blank_free(path):
    """PATH, or where it holds a blank (which rpmbuild takes for two words) a link to it
    without one, in a directory of its own in TMPDIR (or /tmp, if TMPDIR holds a blank too),
    gone with the block."""
    if " " not in str(path):
        yield str(path)
        return
    place = tempfile.mkdtemp(prefix="pointer-sizes-link.", dir=blank_free_tmp())
    link = os.path.join(place, "work")
    os.symlink(path, link)
    try:
        yield link
    finally:
        os.remove(link)
        os.rmdir(place)
