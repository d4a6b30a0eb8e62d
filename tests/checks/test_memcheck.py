"""The memcheck check against a stand-in valgrind and a stand-in suite, each of which can be
made to fail it one way."""

import stat
import subprocess
import sys
from pathlib import Path

import pytest

SCRIPT = Path(__file__).with_name("memcheck.py")

# Logs to --log-file's DIR/<its pid>.log as valgrind does, and finds the probe's leak.
VALGRIND = """import os, subprocess, sys
log = next(a for a in sys.argv if a.startswith("--log-file=")).split("=", 1)[1].replace("%p", str(os.getpid()))
words = [a for a in sys.argv[1:] if not a.startswith("-")]
if "--probe-leak" in sys.argv:
    sys.exit(99)
with open(log, "w") as file:
    file.write(os.environ.get("FINDINGS", ""))
sys.exit(subprocess.run(words).returncode)
"""

# Starts the program twice through the --emulator words, recording each start's pid.
SUITE = """import os, subprocess, sys
words = [a.split("=", 1)[1] for a in sys.argv if a.startswith("--emulator=")]
program = next(a for a in sys.argv if a.startswith("--program=")).split("=", 1)[1]
starts = next(a for a in sys.argv if a.startswith("--record-starts=")).split("=", 1)[1]
status = 0
for _ in range(2):
    child = subprocess.Popen([sys.executable, *words, program])
    with open(starts, "a") as file:
        file.write(f"{child.pid}\\n")
    status |= child.wait()
sys.exit(int(os.environ.get("SUITE_STATUS", status)))
"""


def script(path, source):
    path.write_text(f"#!{sys.executable}\n{source}")
    path.chmod(path.stat().st_mode | stat.S_IXUSR)
    return path


def memcheck(tmp_path, valgrind=VALGRIND, suite=SUITE, **environment):
    fake_valgrind = script(tmp_path / "valgrind", valgrind)
    fake_suite = script(tmp_path / "suite", suite)
    program = script(tmp_path / "program", "print('report')\n")
    return subprocess.run([sys.executable, "-B", SCRIPT, f"--valgrind={fake_valgrind}", f"--logs={tmp_path / 'logs'}",
                           f"--probe={program}", f"--suite={fake_suite}", f"--build={tmp_path}",
                           f"--program={program}", "--", "--gtest_brief=1"],
                          capture_output=True, text=True, check=False, env={"PATH": "/usr/bin:/bin", **environment})


def test_a_clean_run_under_valgrind_passes(tmp_path):
    result = memcheck(tmp_path)
    assert result.returncode == 0, result.stderr
    assert len(list((tmp_path / "logs").glob("*.log"))) == 2


@pytest.mark.parametrize("name, valgrind, suite, environment, says", [
    ("valgrind_finds_no_leak", VALGRIND.replace("sys.exit(99)", "sys.exit(0)"), SUITE, {},
     "did not find the probe's leak: status 0"),
    ("a_start_leaves_no_log", VALGRIND.replace("with open(log", "with open(os.devnull"), SUITE, {},
     "of 2 starts of the program, these left no valgrind log"),
    ("no_start_at_all", VALGRIND, SUITE.replace("range(2)", "range(0)"), {}, "of 0 starts of the program"),
    ("the_suite_fails", VALGRIND, SUITE, {"SUITE_STATUS": "1", "FINDINGS": "definitely lost: 16 bytes"},
     "the suite failed under memcheck"),
])
def test_memcheck_fails_a_run_that_proves_nothing_or_finds_something(tmp_path, name, valgrind, suite, environment,
                                                                     says):
    result = memcheck(tmp_path, valgrind, suite, **environment)
    assert result.returncode == 1, (name, result.stderr)
    assert says in result.stderr, name
    if "FINDINGS" in environment:
        assert "--- valgrind, pid" in result.stdout and "definitely lost: 16 bytes" in result.stdout
