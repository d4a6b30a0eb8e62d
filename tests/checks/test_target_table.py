"""The target table and the page's record, read from small test trees."""

import json
import subprocess
import sys
from pathlib import Path

import pytest

import target_table
from conftest import case, suite_result, target

SCRIPT = Path(__file__).with_name("target_table.py")


@pytest.mark.parametrize("name, cases, elsewhere, says", [
    ("all_passed", [case("a"), case("b")], False, "passed"),
    ("one_skipped_one_failed", [case("a"), case("b", "SKIPPED"), case("c", failed=True)], False,
     "1 of 3 cases failed"),
    ("one_skipped", [case("a"), case("b", "SKIPPED")], False, "passed, 1 of 2 cases skipped there"),
    ("another_build", [case("a")], True, "tested another build: /elsewhere/pointer-sizes"),
])
def test_a_result_is_read_as_the_suite_wrote_it(tmp_path, name, cases, elsewhere, says):
    program = "/elsewhere/pointer-sizes" if elsewhere else tmp_path / "pointer-sizes"
    (tmp_path / "suite.json").write_text(json.dumps(suite_result(program, *cases)))
    assert target_table.outcome_of_results([tmp_path / "suite.json"], str(tmp_path)) == says, name


def test_the_shares_of_a_suite_count_as_one(tmp_path):
    program = tmp_path / "pointer-sizes"
    (tmp_path / "share-1.json").write_text(json.dumps(suite_result(program, case("a"), case("b", "SKIPPED"))))
    (tmp_path / "share-2.json").write_text(json.dumps(suite_result(program, case("c"))))
    paths = [tmp_path / "share-1.json", tmp_path / "share-2.json"]
    assert target_table.outcome_of_results(paths, str(tmp_path)) == "passed, 1 of 3 cases skipped there"


def row(name, state="runs", why="", label="gcc", of="mips"):
    return {"name": name, "target": of, "label": label, "state": state, "why": why}


@pytest.mark.parametrize("state, why, built, says", [
    ("not-built", "LLVM has no backend for it", False, "not built, LLVM has no backend for it"),
    ("cannot-run", "nothing runs it", True, "built, not run: nothing runs it"),
    ("missing", "g++-mips (package g++-mips-linux-gnu)", False, "not tested: g++-mips"),
    ("runs", "", False, "not built here"),
])
def test_a_row_that_was_not_run_says_why(tree, state, why, built, says):
    made = tree([target("mips")], [row("target.mips.gcc", state, why)])
    if built:
        made.row("target.mips.gcc")
    outcome = target_table.outcome_of_row(made.facts["rows"][0], made.facts["targets"][0], str(made.root / "tests"))
    assert outcome.startswith(says)


@pytest.mark.parametrize("name, shards, results, stale", [
    ("result_older_than_the_build", "1", 1, True),
    ("a_share_without_a_result", "2", 1, False),
    ("no_result", "1", 0, False),
])
def test_a_build_whose_run_left_no_current_result_failed(tree, name, shards, results, stale):
    made = tree([target("mips", shards=shards)], [row("target.mips.gcc")])
    build = made.root / "tests" / "target.mips.gcc"
    made.row("target.mips.gcc", [suite_result(build / "pointer-sizes", case("a"))] * results, stale=stale)
    if shards == "2":
        (build / "suite.json").rename(build / "suite-1.json")
    outcome = target_table.outcome_of_row(made.facts["rows"][0], made.facts["targets"][0], str(made.root / "tests"))
    assert outcome == "failed", name


def a_run(tree):
    """x86_64, the host, released from its own build; mips, released from its gcc row, with a
    clang row that skipped a case; sh4, which nothing runs."""
    made = tree([target("x86_64", abi="x86-64 System V"), target("mips", flags="-mfoo", width="4", byte_order="big"),
                 target("sh4", width="4", cannot_run="nothing runs it")],
                [row("target.mips.gcc"), row("target.mips.clang", label="clang"),
                 row("target.sh4.gcc", "cannot-run", "nothing runs it", of="sh4")])
    made.release(made.root, program=b"123456")
    for label, cases in (("gcc", [case("a")]), ("clang", [case("a"), case("b", "SKIPPED")])):
        name = f"target.mips.{label}"
        made.row(name, [suite_result(made.root / "tests" / name / "pointer-sizes", *cases)])
    made.release(made.root / "tests" / "target.mips.gcc", program=b"1234", printed=b"4 bytes\n")
    return made


def test_the_table_gives_each_target_its_build_and_what_passed(tree):
    made = a_run(tree)
    lines = target_table.table(made.facts, str(made.root)).splitlines()
    assert lines[0].startswith("| target | triple and ABI |")
    assert lines[2] == ("| `x86_64` | x86_64-linux-gnu (the build machine), x86-64 System V | little | 8 | static-pie "
                        "| 6 bytes | gcc: passed (the suite's own cases) |")
    assert lines[3] == ("| `mips` | mips-linux-gnu -mfoo, an ABI | big | 4 | static | 4 bytes | gcc: passed; "
                        "clang: passed, 1 of 2 cases skipped there |")
    assert lines[4] == ("| `sh4` | sh4-linux-gnu, an ABI | ? | ? | ? | not released | gcc: not built here |")


def test_the_page_records_what_the_release_rests_on(tree):
    made = a_run(tree)
    record = json.loads(target_table.page_record(made.facts, str(made.root), "1.0.0"))
    assert record["version"] == "1.0.0"
    mips = record["targets"][1]
    assert (mips["report"], mips["link"], mips["width"]) == (b"4 bytes\n".hex(), "static", "4")
    sh4 = record["targets"][2]
    assert (sh4["report"], sh4["link"], sh4["passed"]) == (None, "not released", "gcc: nothing runs it")


def test_a_release_made_again_takes_what_passed_from_the_first(tree):
    made = a_run(tree)
    tested = {"targets": [{"name": "x86_64", "report": "38", "passed": "gcc: as the first"},
                          {"name": "mips", "report": "34", "passed": "gcc: passed there"}]}
    record = json.loads(target_table.page_record(made.facts, str(made.root), "1.0.0", tested))
    assert [entry["passed"] for entry in record["targets"][:2]] == ["gcc: as the first", "gcc: passed there"]
    with pytest.raises(target_table.Unusable, match="mips is released here"):
        target_table.page_record(made.facts, str(made.root), "1.0.0", {"targets": tested["targets"][:1]})


def test_the_downloads_name_each_released_target_as_its_machine_does():
    facts = {"targets": [target("x32", machine="x86_64 (x32 userland)", deb_arch="x32"),
                         target("hppa", machine="parisc", deb_arch="hppa", rpm_arch="hppa1.1"),
                         target("sh4", cannot_run="nothing runs it"),
                         target("windows-i686", machine="Windows on x86", system="Windows")]}
    assert target_table.machines(facts).splitlines()[2:] == [
        "| `x86_64` (x32 userland) | `x32` |  | `x32` |",
        "| `parisc` | `hppa` | `hppa1.1` | `hppa` |",
        "| Windows on x86 |  |  | `windows-i686` |",
    ]


def test_a_tree_that_is_no_test_tree_ends_125_in_one_line(tmp_path):
    result = subprocess.run([sys.executable, "-B", SCRIPT, f"--build={tmp_path}"], capture_output=True, text=True,
                            check=False)
    assert result.returncode == 125
    assert result.stderr.startswith("target_table: ") and result.stderr.count("\n") == 1
