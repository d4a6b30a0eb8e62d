#!/usr/bin/env python3
"""Shows that a runner gives the program it runs every argument, byte for byte, and the
environment it should: a variable of the user's and, unless it keeps node's own settings from
the program (--node-settings-withheld), NODE_OPTIONS too; and that it leaves nothing in the
TMPDIR it is given, as a server it starts or finds could.

    runner_check.py --runner=WORD [--runner=WORD ...] --program=<shows-start built for its platform>
                    [--node-settings-withheld] [--refusals --work=<a directory of its own>] [--interrupts]
                    [--shared-page-taker=<wine_shared_page.c's library>] [--start-twice] [--from-tmp]

With --start-twice, `RUNNER --start` is called twice, and must succeed quietly both times: the
second finds the server that the first keeps running, as after a run that never stopped it.

With --shared-page-taker, the same start is made with that library preloaded into every
process of the run, taking the page where wine keeps its shared data, as the heap can: the
program must still start, as asked.

With --from-tmp, the same start is made with the program and the working directory in a
directory of this run's in /tmp, which a runner's machine may have its own of, and with "--"
before the program, which ends the runner's options.

With --interrupts, the program is one that does not end by itself, and SIGINT, SIGQUIT,
SIGTERM and SIGHUP, each to the runner alone and to its process group, must end the runner by that signal
(never with a status, which would pass for the program's), with no process of its group left;
so must SIGKILL to the runner alone, which gives it no time to stop what it started.

With --refusals, it also shows that the runner refuses what it cannot run (a directory, a
program of another processor, a kernel package that does not exist) with status 125, one line
on stderr and nothing on stdout, so that its failure cannot pass for the program's; and that a
standard output it cannot write (/dev/full) ends it the same way, never 0.

Status 1 with the fault when the runner fails; the check's own failures end 125 with one line
on stderr. Standard library only.
"""

import argparse
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# The empty argument first: a runner that drops it shifts every other.
ARGUMENTS = ["", "two words", 'a"quote', "back\\slash", "*", "-", "--option=1", "$HOME", "last"]
SHOWN = "one value, with = and blanks"
NODE_OPTIONS = "--no-deprecation"
# The first bytes of a Linux program for 64-bit Arm, which is all a runner reads of it.
ARM64_PROGRAM = b"\x7fELF\x02\x01\x01" + bytes(9) + b"\x02\x00\xb7\x00"
ONE_LINE = re.compile(r"[^\n]+\n")


class Fault(Exception):
    """The runner did not do what it must."""


class Stopped(BaseException):
    """SIGTERM or SIGHUP came: the check unwinds as from SIGINT, taking away what it made (its
    directories in /tmp and TMPDIR, the runs it started), then ends by that signal."""

    def __init__(self, number):
        super().__init__(number)
        self.number = number


def stopped(number, _frame):
    raise Stopped(number)


def expected(node_settings_withheld):
    """What shows-start tells when it was given ARGUMENTS and the environment it should have."""
    told = "".join(f"arg {argument.encode().hex()}\n" for argument in ARGUMENTS)
    told += f"POINTER_SIZES_SHOWN {SHOWN.encode().hex()}\n"
    return told + f"NODE_OPTIONS {'unset' if node_settings_withheld else NODE_OPTIONS.encode().hex()}\n"


def expect_start_as_asked(runner, program, withheld, when="", more=None, directory=None):
    environment = {**os.environ, "POINTER_SIZES_SHOWN": SHOWN, "NODE_OPTIONS": NODE_OPTIONS, **(more or {})}
    run = subprocess.run([*runner, program, *ARGUMENTS], env=environment, cwd=directory, capture_output=True,
                         check=False)
    # A Windows program writes text with CR LF.
    told = run.stdout.decode(errors="backslashreplace").replace("\r\n", "\n")
    want = expected(withheld)
    if run.returncode != 0 or told != want:
        raise Fault(f"{' '.join(runner)} did not start {program} as asked{when}: status {run.returncode}, stderr "
                    f"\"{run.stderr.decode(errors='backslashreplace')}\"; it told\n{told}where it should have told\n{want}")


def expect_start_twice(runner):
    for time in ("first", "second"):
        run = subprocess.run([*runner, "--start"], stdin=subprocess.DEVNULL, capture_output=True, check=False)
        if run.returncode != 0 or run.stdout or run.stderr:
            raise Fault(f"{' '.join(runner)} --start failed the {time} time: status {run.returncode}, stdout "
                        f"\"{run.stdout.decode(errors='replace')}\", stderr \"{run.stderr.decode(errors='replace')}\"")


def preloading(library):
    """The environment that preloads LIBRARY into every process; LD_PRELOAD splits at blanks, so
    it names the library alone, and its directory is searched. A user's WINELOADERNOEXEC would
    start wine without the preloader that keeps the page."""
    return {"LD_LIBRARY_PATH": os.path.dirname(library), "LD_PRELOAD": os.path.basename(library),
            "WINELOADERNOEXEC": "1"}


def expect_the_page_taken(library):
    run = subprocess.run(["cat", "/proc/self/maps"], env={**os.environ, **preloading(library)}, capture_output=True,
                         text=True, check=False)
    if run.returncode != 0 or not re.search(r"(^|\n)7ffe0000-7ffe1000 ", run.stdout):
        raise Fault(f"{os.path.basename(library)} did not take the page at 0x7ffe0000 of a process: status "
                    f"{run.returncode}, map\n{run.stdout}")


def group_of(leader):
    """The processes still in process group LEADER."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[2] == str(leader) and fields[0] != "Z":
            found.append(pid)
    return found


def interrupted(runner, program, number, to_group):
    """What was wrong when signal NUMBER ended a run of a program that does not end by itself,
    sent to the runner alone or to its group; None when nothing was."""
    name = f"{signal.Signals(number).name} to the {'group' if to_group else 'runner alone'}"
    with subprocess.Popen([*runner, program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, env={**os.environ, "POINTER_SIZES_WAIT": "1"},
                          start_new_session=True) as run:
        try:
            # The program has started once it has told what it was started with, which a
            # runner that holds the program's output back never shows.
            if not select.select([run.stdout], [], [], 60)[0]:
                return f"{name}: nothing of the program's output came within 60 s of its start"
            if not os.read(run.stdout.fileno(), 65536):
                return f"{name}: the program ended before the signal (status {run.wait()})"
            (os.killpg if to_group else os.kill)(run.pid, number)
            try:
                status = run.wait(60)
            except subprocess.TimeoutExpired:
                return f"{name}: the runner was still running 60 s later"
            if status != -number:
                ended = f"status {status}" if status >= 0 else f"signal {-status}"
                return f"{name}: the runner ended with {ended}"
            for _ in range(50):
                left = group_of(run.pid)
                if not left:
                    return None
                time.sleep(0.1)
            return f"{name}: processes {', '.join(left)} of the run were still there 5 s later"
        finally:
            run.stdin.close()
            # What is left may end by itself meanwhile, once its input has.
            if group_of(run.pid):
                try:
                    os.killpg(run.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass


def refusals(runner, program, work):
    """What the runner should have refused and did not, each with what it did."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with open(os.path.join(work, "arm64-program"), "wb") as file:
        file.write(ARM64_PROGRAM)
    faults = []
    for name, setting, given in (("directory", {}, work),
                                 ("other_processor", {}, os.path.join(work, "arm64-program")),
                                 ("missing_kernel", {"POINTER_SIZES_VM_KERNEL": "linux-image-none-such"}, program)):
        environment = {**os.environ, **setting, "XDG_CACHE_HOME": os.path.join(work, "cache")}
        run = subprocess.run([*runner, given], env=environment, stdin=subprocess.DEVNULL, capture_output=True,
                             check=False)
        err = run.stderr.decode(errors="backslashreplace")
        if run.returncode != 125 or run.stdout or not ONE_LINE.fullmatch(err):
            faults.append(f"{name}: status {run.returncode}, stdout \"{run.stdout.decode(errors='replace')}\", "
                          f"stderr \"{err}\"")
    with open("/dev/full", "wb") as full:
        run = subprocess.run([*runner, program], stdin=subprocess.DEVNULL, stdout=full, stderr=subprocess.PIPE,
                             check=False)
    err = run.stderr.decode(errors="backslashreplace")
    if run.returncode != 125 or not ONE_LINE.fullmatch(err):
        faults.append(f"standard output on /dev/full: status {run.returncode}, stderr \"{err}\"")
    shutil.rmtree(work, ignore_errors=True)
    return faults


def check(args):
    """Each of the runner's duties the options ask for, in turn; the words of each that held."""
    runner, program, withheld = args.runner, args.program, args.node_settings_withheld
    name = " ".join(runner)
    # Runs side by side each have a TMPDIR of their own, which each removes when it ends: a
    # runner that keeps a socket or a file there would break the other runs it serves.
    own_tmp = tempfile.mkdtemp(prefix="pointer-sizes-runner-tmp.")
    try:
        expect_start_as_asked(runner, program, withheld, more={"TMPDIR": own_tmp})
        left = sorted(os.listdir(own_tmp))
    finally:
        shutil.rmtree(own_tmp, ignore_errors=True)
    if left:
        raise Fault(f"{name} left {', '.join(left)} in the TMPDIR it was given")
    yield f"{name} gave the program every argument and the environment it should, and left its TMPDIR empty"
    if args.start_twice:
        expect_start_twice(runner)
        yield f"{name} --start found the server it had started"
    if args.shared_page_taker:
        expect_the_page_taken(args.shared_page_taker)
        expect_start_as_asked(runner, program, withheld, " with the page of wine's shared data taken before wine "
                              "started", preloading(args.shared_page_taker))
        yield f"{name} started the program though the page of wine's shared data was taken before wine started"
    if args.from_tmp:
        tmp = tempfile.mkdtemp(prefix="pointer-sizes-runner.", dir="/tmp")
        try:
            copy = os.path.join(tmp, os.path.basename(program))
            shutil.copy2(program, copy)
            expect_start_as_asked([*runner, "--"], "./" + os.path.basename(program), withheld,
                                  f" after --, from {tmp}, in /tmp", directory=tmp)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
        yield f"{name} ran a program in /tmp, from a working directory there, after --"
    if args.interrupts:
        cases = [(number, to_group) for number in (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGHUP)
                 for to_group in (False, True)] + [(signal.SIGKILL, False)]
        faults = [fault for number, to_group in cases if (fault := interrupted(runner, program, number, to_group))]
        if faults:
            raise Fault(f"{name} did not end as interrupted:\n  " + "\n  ".join(faults))
        yield (f"{name} ended by SIGINT, SIGQUIT, SIGTERM and SIGHUP, to it and to its group, and by SIGKILL to "
               "it alone, and left no process")
    if args.refusals:
        faults = refusals(runner, program, args.work)
        if faults:
            raise Fault(f"{name} did not refuse as it should:\n  " + "\n  ".join(faults))
        yield (f"{name} refused a directory, a program of another processor, a missing kernel and a full standard "
               "output with 125 and one line")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", maxsplit=1)[0])
    parser.error = lambda message: parser.exit(125, f"{parser.prog}: {message}\n")
    parser.add_argument("--runner", action="append", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--node-settings-withheld", action="store_true")
    parser.add_argument("--refusals", action="store_true")
    parser.add_argument("--interrupts", action="store_true")
    parser.add_argument("--work")
    parser.add_argument("--shared-page-taker")
    parser.add_argument("--start-twice", action="store_true")
    parser.add_argument("--from-tmp", action="store_true")
    args = parser.parse_args()
    if args.refusals and not args.work:
        print("runner_check: --refusals takes --work", file=sys.stderr)
        return 125
    for number in (signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(number) == signal.SIG_DFL:
            signal.signal(number, stopped)
    try:
        for held in check(args):
            print(held)
    except Stopped as stop:
        signal.signal(stop.number, signal.SIG_DFL)
        os.kill(os.getpid(), stop.number)
        return 128 + stop.number
    except Fault as fault:
        print(fault, file=sys.stderr)
        return 1
    except OSError as error:
        print(f"runner_check: {error}", file=sys.stderr)
        return 125
    return 0


if __name__ == "__main__":
    sys.exit(main())
