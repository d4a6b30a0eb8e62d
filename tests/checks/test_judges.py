"""The judges of a suite's run: tested_build.py for a target's build, expect_rejection.py for a
known-bad one. A stand-in suite writes the result a real one would and ends as asked."""

import json
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import case, suite_result

HERE = Path(__file__).parent


def suite(tmp_path, written, status):
    """A suite command that writes WRITTEN (if any) where the judge says and ends with STATUS."""
    script = tmp_path / "suite.py"
    source = tmp_path / "written.json"
    if written is not None:
        source.write_text(json.dumps(written))
    script.write_text("import shutil, sys\n"
                      f"if {written is not None}: shutil.copy({str(source)!r}, {str(tmp_path / 'result.json')!r})\n"
                      "print('the suite says something')\n"
                      "print('report_test.cpp:1: Skipped')\nprint('no namespace here')\n"
                      f"sys.exit({status})\n")
    return [sys.executable, "-B", str(script)]


def judge(script, *arguments):
    return subprocess.run([sys.executable, "-B", HERE / script, *arguments], capture_output=True, text=True,
                          check=False)


@pytest.mark.parametrize("name, cases, elsewhere, status, passes, says", [
    ("passed", [case("a")], False, 0, True, "1 cases of "),
    ("failed", [case("a"), case("c", failed=True)], False, 1, False, "1 of 2 cases failed"),
    ("other_build", [case("a")], True, 0, False, "tested another build"),
    ("no_result", None, False, 0, False, "wrote no result"),
])
def test_a_targets_suite_passes_only_when_it_passed_that_build(tmp_path, name, cases, elsewhere, status, passes,
                                                               says):
    program = "/elsewhere/pointer-sizes" if elsewhere else tmp_path / "pointer-sizes"
    written = None if cases is None else suite_result(program, *cases)
    result = judge("tested_build.py", f"--build={tmp_path}", f"--json={tmp_path / 'result.json'}", "--",
                   *suite(tmp_path, written, status))
    assert (result.returncode == 0) == passes, (name, result.stderr)
    assert says in result.stdout + result.stderr, name


def test_a_stale_result_is_not_taken_for_the_runs(tmp_path):
    (tmp_path / "result.json").write_text(json.dumps(suite_result(tmp_path / "pointer-sizes", case("a"))))
    result = judge("tested_build.py", f"--build={tmp_path}", f"--json={tmp_path / 'result.json'}", "--",
                   *suite(tmp_path, None, 0))
    assert result.returncode == 1 and "wrote no result" in result.stderr


CASES = "S.a,S.b"


@pytest.mark.parametrize("name, cases, status, passes, says", [
    ("rejected_in_every_case", [case("a", failed=True), case("b", failed=True)], 1, True, "rejected, as it must be"),
    ("passed_the_fault", [case("a"), case("b")], 0, False, "passed a program with this fault"),
    ("rejected_elsewhere", [case("a", failed=True), case("b")], 1, False, "but not in S.b"),
    ("a_case_renamed", [case("a", failed=True), case("b2", failed=True)], 1, False, "the suite has no case S.b"),
    ("failed_before_any_case", None, 2, False, "before the suite ran any case:\nthe suite says something"),
    # A case that cannot start here shows nothing: the row says it is skipped, and why.
    ("skipped_here", [case("a", failed=True), case("b", result="SKIPPED")], 1, True,
     "expect_rejection: skipped: S.b did not run here"),
    ("skipped_and_passed", [case("a"), case("b", result="SKIPPED")], 0, False, "passed a program with this fault"),
])
def test_a_known_bad_row_passes_only_when_each_case_it_names_rejects_it(tmp_path, name, cases, status, passes, says):
    written = None if cases is None else suite_result(tmp_path / "pointer-sizes", *cases)
    result = judge("expect_rejection.py", f"--json={tmp_path / 'result.json'}", f"--build={tmp_path}",
                   f"--cases={CASES}", "--", *suite(tmp_path, written, status))
    assert (result.returncode == 0) == passes, (name, result.stderr)
    assert says in result.stdout + result.stderr, name


def test_a_judge_that_cannot_run_the_suite_ends_125_in_one_line(tmp_path):
    result = judge("tested_build.py", f"--build={tmp_path}", f"--json={tmp_path / 'result.json'}", "--",
                   str(tmp_path / "no-such-suite"))
    assert result.returncode == 125
    assert result.stderr.startswith("tested_build: ") and result.stderr.count("\n") == 1
