"""What the distributions' builds share: a step whose words go to a log of its own, a fault
that ends with that log's last lines, and an end by SIGTERM or SIGHUP that takes away what the
build made, as SIGINT's does. Standard library only."""

import os
import signal
import subprocess
import tempfile
from contextlib import contextmanager


class Fault(Exception):
    """The distribution's build, or what it made, is not sound."""


class Stopped(BaseException):
    """SIGTERM or SIGHUP came, which unwinds the build as SIGINT does."""

    def __init__(self, number):
        super().__init__(number)
        self.number = number


def ending_by_signals(main):
    """MAIN's status, with SIGTERM and SIGHUP (unless they came ignored) unwinding it, so that
    its blocks take away what they made (a link in TMPDIR, a copy of the clean root); a build
    so stopped then ends by that signal."""
    def stopped(number, _frame):
        raise Stopped(number)
    for number in (signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(number) == signal.SIG_DFL:
            signal.signal(number, stopped)
    try:
        return main()
    except Stopped as stop:
        signal.signal(stop.number, signal.SIG_DFL)
        os.kill(os.getpid(), stop.number)
        return 128 + stop.number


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
