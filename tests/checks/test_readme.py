"""The README check against small READMEs and a stand-in for the table generator."""

import os
import stat
import subprocess
import sys
from pathlib import Path

import pytest

import readme

SCRIPT = Path(__file__).with_name("readme.py")
MACHINES = "| `uname -m` | archive |\n|---|---|\n| `x86_64` | `x86_64` |\n"
TARGETS = "| target | what passed |\n|---|---|\n| `x86_64` | gcc: passed |\n"


def page(machines=MACHINES, targets=TARGETS, report="report\n"):
    return (f"# Title\n\nprose\n<!-- generated: targets -->\n{targets}<!-- end of targets -->\n"
            f"more prose\n<!-- generated: machines -->\n{machines}<!-- end of machines -->\n"
            f"<!-- generated: report -->\n{report}<!-- end of report -->\nend\n")


@pytest.fixture(name="generator")
def fixture_generator(tmp_path):
    """A cmake that prints MACHINES for -DMACHINES=ON and TARGETS for -DBUILD=..."""
    (tmp_path / "machines").write_text(MACHINES)
    (tmp_path / "targets").write_text(TARGETS)
    fake = tmp_path / "cmake"
    fake.write_text(f'#!/bin/sh\ncase "$1" in -DMACHINES=ON) cat "{tmp_path}/machines";; -DREPORT_EXAMPLE=ON) echo report;; '
                    f'-DBUILD=*) cat "{tmp_path}/targets";; *) exit 3;; esac\n')
    fake.chmod(fake.stat().st_mode | stat.S_IXUSR)
    return tmp_path


def run(generator, text, *more):
    path = generator / "README.md"
    path.write_text(text)
    result = subprocess.run([sys.executable, "-B", SCRIPT, f"--readme={path}", f"--cmake={generator / 'cmake'}",
                             "--tables=tables.cmake", f"--build={generator}", *more],
                            capture_output=True, text=True, check=False, env={**os.environ, "PYTHONPATH": ""})
    return result, path.read_text()


def test_each_block_is_read_and_replaced_between_its_markers():
    text = page()
    assert readme.block_in(text, "machines") == MACHINES
    changed = readme.with_block(text, "targets", "| new |\n")
    assert readme.block_in(changed, "targets") == "| new |\n"
    assert readme.block_in(changed, "machines") == MACHINES
    assert changed.replace("| new |\n", TARGETS) == text


@pytest.mark.parametrize("text, says", [
    ("no markers\n", "once"),
    (page() + "<!-- generated: machines -->\n", "once"),
    ("<!-- end of machines -->\n<!-- generated: machines -->\n", "comes before"),
])
def test_markers_that_cannot_be_read_are_the_scripts_failure(text, says):
    with pytest.raises(readme.Unusable, match=says):
        readme.block_in(text, "machines")


@pytest.mark.parametrize("name, text", [
    ("hand_edited_row", page(targets=TARGETS.replace("gcc: passed", "gcc: passed, by hand"))),
    ("stale_figure", page(machines=MACHINES.replace("`x86_64` |\n", "`amd64` |\n"))),
    ("row_missing", page(targets=TARGETS.rsplit("| `x86_64`", 1)[0])),
    ("example_of_another_report", page(report="reports\n")),
])
def test_a_block_unlike_the_generated_one_fails_by_its_name(generator, name, text):
    result, after = run(generator, text)
    assert result.returncode == 1, name
    assert "table is not as generated" in result.stderr
    assert after == text, "the check must not write README"


def test_a_readme_as_generated_passes(generator):
    result, _ = run(generator, page())
    assert result.returncode == 0, result.stderr
    assert "readme: every generated table is as" in result.stdout


def test_write_gives_readme_the_generated_tables_and_nothing_else(generator):
    stale = page(machines="| old |\n", targets="| old |\n", report="old\n")
    result, after = run(generator, stale, "--write")
    assert result.returncode == 0, result.stderr
    assert after == page()


@pytest.mark.parametrize("table, machine, says", [
    (TARGETS.replace("gcc: passed", "gcc: not built here"), "x86_64", "did not test x86_64"),
    (TARGETS.replace("gcc: passed", "gcc: not tested: no g++"), "x86_64", "did not test x86_64"),
    (TARGETS.replace("gcc: passed", "gcc: 2 of 9 cases failed"), "x86_64", "did not test x86_64"),
    (TARGETS, "aarch64", "this machine is aarch64"),
])
def test_a_run_readme_is_not_of_leaves_the_targets_alone(table, machine, says):
    assert says in readme.why_targets_cannot_be_compared(table, machine)


def test_a_full_run_on_x86_64_is_compared():
    assert readme.why_targets_cannot_be_compared(TARGETS, "x86_64") is None


def test_a_generator_that_fails_ends_125_in_one_line(generator):
    (generator / "cmake").write_text("#!/bin/sh\necho broken >&2\nexit 1\n")
    result, _ = run(generator, page())
    assert result.returncode == 125
    assert result.stderr.count("\n") == 1 and result.stderr.startswith("readme: ")
