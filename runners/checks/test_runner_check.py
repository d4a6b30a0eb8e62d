"""The runners' check against stand-in runners: one that runs a program as it should, and each
way of getting it wrong that the check must see."""

import stat
import subprocess
import sys
from pathlib import Path

import pytest

SCRIPT = Path(__file__).with_name("runner_check.py")

# Tells what it was started with, as shows_start.cpp does.
SHOWS_START = """import os, sys
for argument in sys.argv[1:]:
    print("arg", argument.encode().hex())
for name in ("POINTER_SIZES_SHOWN", "NODE_OPTIONS"):
    value = os.environ.get(name)
    print(name, "unset" if value is None else value.encode().hex())
if "POINTER_SIZES_WAIT" in os.environ:
    sys.stdout.flush()
    sys.stdin.read()
"""

# Runs the program as vm-run would: it refuses a directory, another processor's program and a
# kernel that does not exist with 125 and one line, and a standard output it cannot write too.
SOUND = """import os, subprocess, sys
if sys.argv[1] == "--":
    del sys.argv[1]
program = sys.argv[1]
def refuse(why):
    print("runner: " + why, file=sys.stderr, flush=True)
    # Not sys.exit: its flush of a standard output that cannot be written would make it 120.
    os._exit(125)
if os.path.isdir(program):
    refuse("a directory")
with open(program, "rb") as file:
    if file.read(4) == b"\\x7fELF":
        refuse("another processor's program")
if os.environ.get("POINTER_SIZES_VM_KERNEL") == "linux-image-none-such":
    refuse("no such kernel")
told = subprocess.run([sys.executable, program, *sys.argv[2:]], capture_output=True).stdout
try:
    sys.stdout.buffer.write(told)
    sys.stdout.flush()
except OSError:
    refuse("standard output cannot be written")
"""

BROKEN = {
    "drops_empty_arguments": ("*sys.argv[2:]]", "*[a for a in sys.argv[2:] if a]]"),
    "loses_the_users_environment": ("told = subprocess.run(", "os.environ.pop('POINTER_SIZES_SHOWN', None); told = subprocess.run("),
    "fails_as_the_program_would": ("    os._exit(125)", "    os._exit(1)"),
    "runs_a_directory": ("if os.path.isdir(program):\n    refuse", "if False:\n    refuse"),
    "passes_a_full_stdout": ('    refuse("standard output cannot be written")', "    os._exit(0)"),
    # As wine did, keeping its server's socket below the TMPDIR of the run that started it.
    "keeps_a_socket_in_tmpdir": ("told = subprocess.run(",
                                 "os.makedirs(os.path.join(os.environ['TMPDIR'], 'wine-x'), exist_ok=True); "
                                 "told = subprocess.run("),
}


def runner(tmp_path, source):
    path = tmp_path / "runner"
    path.write_text(f"#!{sys.executable}\n{source}")
    path.chmod(path.stat().st_mode | stat.S_IXUSR)
    program = tmp_path / "shows-start"
    program.write_text(SHOWS_START)
    return path, program


def check(tmp_path, source, *more):
    path, program = runner(tmp_path, source)
    return subprocess.run([sys.executable, "-B", SCRIPT, f"--runner={path}", f"--program={program}", "--refusals",
                           f"--work={tmp_path / 'work'}", *more], capture_output=True, text=True, check=False)


def test_a_sound_runner_passes_every_duty(tmp_path):
    result = check(tmp_path, SOUND, "--from-tmp")
    assert result.returncode == 0, result.stderr
    assert "refused a directory, a program of another processor" in result.stdout
    assert not (tmp_path / "work").exists()


@pytest.mark.parametrize("name, says", [
    ("drops_empty_arguments", "did not start"),
    ("loses_the_users_environment", "did not start"),
    ("fails_as_the_program_would", "did not refuse as it should"),
    ("runs_a_directory", "directory: status"),
    ("passes_a_full_stdout", "standard output on /dev/full: status 0"),
    ("keeps_a_socket_in_tmpdir", "left wine-x in the TMPDIR it was given"),
])
def test_a_runner_that_fails_a_duty_fails_the_check(tmp_path, name, says):
    old, new = BROKEN[name]
    assert old in SOUND, name
    result = check(tmp_path, SOUND.replace(old, new))
    assert result.returncode == 1, (name, result.stdout)
    assert says in result.stderr, name


def test_node_settings_must_reach_the_program_unless_withheld(tmp_path):
    withholds = SOUND.replace("told = subprocess.run(", "os.environ.pop('NODE_OPTIONS', None); told = subprocess.run(")
    assert check(tmp_path, withholds).returncode == 1
    assert check(tmp_path, withholds, "--node-settings-withheld").returncode == 0


# Runners that the interrupt duty takes: one in the program's place, as a runner that ends as
# the program ends should be, and two that run it as a child and get a signal wrong.
INTERRUPTED = {
    "takes_the_programs_place": "import os, sys\nos.execv(sys.executable, [sys.executable, *sys.argv[1:]])",
    "ends_0_when_interrupted": "import signal, subprocess, sys\n"
                               "for number in (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGHUP):\n"
                               "    signal.signal(number, lambda *_: sys.exit(0))\n"
                               "subprocess.run([sys.executable, *sys.argv[1:]])",
    "leaves_the_program_running": "import os, signal, subprocess, sys\n"
                                  "child = subprocess.Popen([sys.executable, *sys.argv[1:]])\n"
                                  "def end(number, frame):\n"
                                  "    signal.signal(number, signal.SIG_DFL)\n"
                                  "    os.kill(os.getpid(), number)\n"
                                  "for number in (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGHUP):\n"
                                  "    signal.signal(number, end)\n"
                                  "sys.exit(child.wait())",
}


@pytest.mark.parametrize("name, says", [
    ("takes_the_programs_place", None),
    ("ends_0_when_interrupted", "SIGINT to the runner alone: the runner ended with status 0"),
    ("leaves_the_program_running", "SIGINT to the runner alone: processes "),
])
def test_an_interrupted_runner_ends_by_the_signal_and_leaves_nothing(tmp_path, name, says):
    path, program = runner(tmp_path, INTERRUPTED[name])
    result = subprocess.run([sys.executable, "-B", SCRIPT, f"--runner={path}", f"--program={program}",
                             "--interrupts"], capture_output=True, text=True, check=False, timeout=100)
    if says is None:
        assert result.returncode == 0, result.stderr
        assert "ended by SIGINT, SIGQUIT, SIGTERM and SIGHUP" in result.stdout
    else:
        assert result.returncode == 1, result.stdout
        assert says in result.stderr, result.stderr
