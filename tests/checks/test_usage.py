"""Every script of ours with options: a wrong one is the script's own failure, which must not
pass for a judgement or the program's answer (status 1, 2...): status 125, and one line."""

import subprocess
import sys
from pathlib import Path

import pytest

TOP = Path(__file__).resolve().parents[2]
SCRIPTS = sorted(path for directory in ("release", "runners", "tests") for path in (TOP / directory).rglob("*.py")
                 if not path.name.startswith(("test_", "conftest")) and "argparse" in path.read_text())


def test_the_scripts_are_found():
    assert len(SCRIPTS) > 10, SCRIPTS


@pytest.mark.parametrize("script", SCRIPTS, ids=lambda path: str(path.relative_to(TOP)))
def test_a_wrong_option_ends_125_in_one_line(script):
    ran = subprocess.run([sys.executable, "-B", script, "--no-such-option"], capture_output=True, text=True,
                         stdin=subprocess.DEVNULL, check=False)
    assert (ran.returncode, ran.stdout, len(ran.stderr.splitlines())) == (125, "", 1), ran.stderr
