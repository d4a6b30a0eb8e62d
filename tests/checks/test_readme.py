"""The README check against small READMEs and a small test tree."""

import subprocess
import sys
from pathlib import Path

import pytest

import readme
import target_table
from conftest import target

SCRIPT = Path(__file__).with_name("readme.py")


@pytest.fixture(name="made")
def fixture_made(tree):
    return tree([target("x86_64", machine="x86_64", deb_arch="amd64", rpm_arch="x86_64"),
                 target("wasm32-wasi", machine="any WASI runtime", system="WASI")])


def page(facts, build, **changed):
    blocks = readme.generated_blocks(facts, build)
    blocks.update(changed)
    return "".join(f"prose\n<!-- generated: {name} -->\n{block}<!-- end of {name} -->\n"
                   for name, block in blocks.items()) + "end\n"


def run(made, text, *more):
    path = made.root.parent / "README.md"
    path.write_text(text)
    # A machine that allows the user namespace the suite's cases take, whichever this is.
    result = subprocess.run([sys.executable, "-B", SCRIPT, f"--readme={path}", "--cmake=cmake",
                             f"--build={made.root}", "--unshare=true", *more], capture_output=True, text=True,
                            check=False)
    return result, path.read_text()


def test_each_block_is_read_and_replaced_between_its_markers(made):
    text = page(made.facts, str(made.root))
    machines = target_table.machines(made.facts)
    assert readme.block_in(text, "machines") == machines
    changed = readme.with_block(text, "targets", "| new |\n")
    assert readme.block_in(changed, "targets") == "| new |\n"
    assert readme.block_in(changed, "machines") == machines
    assert changed.replace("| new |\n", target_table.table(made.facts, str(made.root))) == text


@pytest.mark.parametrize("text, says", [
    ("no markers\n", "once"),
    ("<!-- generated: machines -->\n<!-- end of machines -->\n<!-- generated: machines -->\n", "once"),
    ("<!-- end of machines -->\n<!-- generated: machines -->\n", "comes before"),
])
def test_markers_that_cannot_be_read_are_the_scripts_failure(text, says):
    with pytest.raises(readme.Unusable, match=says):
        readme.block_in(text, "machines")


@pytest.mark.parametrize("name, change", [
    ("hand_edited_row", lambda blocks: {"targets": blocks["targets"].replace("static-pie", "static")}),
    ("stale_figure", lambda blocks: {"targets": blocks["targets"].replace("gcc: passed", "gcc: passed, 1 of 2")}),
    ("row_missing", lambda blocks: {"machines": blocks["machines"].replace("| any WASI runtime |  |  | `wasm32-wasi` |\n",
                                                                          "")}),
    ("example_of_another_report", lambda blocks: {"report": blocks["report"].replace("8 bytes", "4 bytes", 1)}),
])
def test_a_block_unlike_the_generated_one_fails_by_its_name(made, name, change):
    build = str(made.root)
    blocks = readme.generated_blocks(made.facts, build)
    changed = change(blocks)
    assert changed != {key: blocks[key] for key in changed}, f"{name} changes nothing"
    text = page(made.facts, build, **changed)
    result, after = run(made, text)
    assert result.returncode == 1, name
    assert f"README's {next(iter(changed))} block is not as generated" in result.stderr
    assert after == text, "the check must not write README"


def test_a_readme_as_generated_passes(made):
    result, _ = run(made, page(made.facts, str(made.root)))
    assert result.returncode == 0, result.stderr
    assert "readme: every generated block is as" in result.stdout


def test_write_gives_readme_the_generated_blocks_and_nothing_else(made):
    stale = page(made.facts, str(made.root), targets="| old |\n", machines="| old |\n", report="old\n")
    result, after = run(made, stale, "--write")
    assert result.returncode == 0, result.stderr
    assert after == page(made.facts, str(made.root))


TABLE = "| target | what passed |\n|---|---|\n| `x86_64` | gcc: passed |\n"


@pytest.mark.parametrize("table, machine, says", [
    (TABLE.replace("gcc: passed", "gcc: not built here"), "x86_64", "did not test x86_64"),
    (TABLE.replace("gcc: passed", "gcc: not tested: no g++"), "x86_64", "did not test x86_64"),
    (TABLE.replace("gcc: passed", "gcc: 2 of 9 cases failed"), "x86_64", "did not test x86_64"),
    (TABLE, "aarch64", "this machine is aarch64"),
])
def test_a_run_readme_is_not_of_leaves_the_targets_alone(table, machine, says):
    assert says in readme.why_targets_cannot_be_compared(table, machine)


def test_a_run_where_no_case_could_start_unprivileged_leaves_the_targets_alone(made):
    said = readme.why_targets_cannot_be_compared(TABLE, "x86_64", "unshare: Operation not permitted")
    assert "refuses the user namespace that takes (unshare: Operation not permitted)" in said
    stale = page(made.facts, str(made.root), targets="| old |\n")
    result, after = run(made, stale, "--unshare=false")
    assert result.returncode == 0 and "readme: skipped: " in result.stdout, result.stderr
    assert after == stale


def test_a_full_run_on_x86_64_is_compared():
    assert readme.why_targets_cannot_be_compared(TABLE, "x86_64") is None


def test_a_tree_without_its_matrix_ends_125_in_one_line(made):
    (made.root / "tests" / "facts.json").unlink()
    result, _ = run(made, page(made.facts, str(made.root)))
    assert result.returncode == 125
    assert result.stderr.count("\n") == 1 and result.stderr.startswith("readme: ")


def test_an_empty_suite_result_is_named_in_one_line(tree):
    made = tree([target("x86_64", machine="x86_64", deb_arch="amd64", rpm_arch="x86_64")],
                [{"name": "target.x86_64.gcc", "target": "x86_64", "label": "gcc", "state": "runs", "why": ""}])
    build = made.row("target.x86_64.gcc", results=[{}])
    # As a full disk leaves it.
    (build / "suite.json").write_text("")
    result, _ = run(made, "no blocks\n")
    assert result.returncode == 125, result.stderr
    assert result.stderr.count("\n") == 1 and f"{build / 'suite.json'} holds no result" in result.stderr


def test_a_write_that_cannot_be_made_leaves_readme_as_it_was(made):
    stale = page(made.facts, str(made.root), targets="| old |\n")
    path = made.root.parent / "README.md"
    path.write_text(stale)
    (made.root.parent / "README.md.new").mkdir()
    result = subprocess.run([sys.executable, "-B", SCRIPT, f"--readme={path}", "--cmake=cmake", f"--build={made.root}",
                             "--write"], capture_output=True, text=True, check=False)
    assert result.returncode == 125
    assert path.read_text() == stale
