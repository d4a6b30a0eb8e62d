"""The comparison of two releases, on two small releases of three files."""

import hashlib
import subprocess
import sys
from pathlib import Path

import pytest

SCRIPT = Path(__file__).with_name("compare.py")
FILES = {"a.tar.gz": b"1", "b.deb": b"2"}


def release(directory, files=FILES):
    directory.mkdir()
    for name, data in files.items():
        (directory / name).write_bytes(data)
    sums = "".join(f"{hashlib.sha256(data).hexdigest()}  {name}\n" for name, data in sorted(files.items()))
    (directory / "SHA256SUMS").write_text(sums)
    return directory


def compare(first, second):
    return subprocess.run([sys.executable, "-B", SCRIPT, f"--first={first}", f"--second={second}"],
                          capture_output=True, text=True, check=False)


@pytest.mark.parametrize("name, change, passes, says", [
    ("same", lambda second: None, True, "holds the same bytes"),
    ("one_byte_differs", lambda second: (second / "a.tar.gz").write_bytes(b"3"), False, "differs: a.tar.gz"),
    ("one_file_more", lambda second: (second / "c.deb").write_bytes(b"3"), False, "not in the first: c.deb"),
    ("one_file_fewer", lambda second: (second / "b.deb").unlink(), False, "missing: b.deb"),
    ("its_own_sums_differ", lambda second: (second / "SHA256SUMS").write_text("x"), False, "differs: SHA256SUMS"),
    ("a_signature_of_its_own", lambda second: (second / "SHA256SUMS.asc").write_text("x"), True, "same bytes"),
])
def test_the_comparison_fails_a_release_that_differs_in_a_byte_or_a_file(tmp_path, name, change, passes, says):
    first = release(tmp_path / "first")
    second = release(tmp_path / "second")
    change(second)
    result = compare(first, second)
    assert (result.returncode == 0) == passes, (name, result.stderr)
    assert says in result.stdout + result.stderr, name


def test_the_second_releases_own_sums_are_not_what_it_is_judged_by(tmp_path):
    first = release(tmp_path / "first")
    second = release(tmp_path / "second", {"a.tar.gz": b"9", "b.deb": b"2"})
    result = compare(first, second)
    assert result.returncode == 1
    assert "differs: a.tar.gz" in result.stderr


@pytest.mark.parametrize("name, setup", [
    ("compared_with_itself", lambda first: first),
    ("first_without_sums", lambda first: (first / "SHA256SUMS").unlink() or release(first.parent / "second")),
])
def test_a_comparison_that_cannot_be_made_ends_125_in_one_line(tmp_path, name, setup):
    first = release(tmp_path / "first")
    second = setup(first)
    result = compare(first, second)
    assert result.returncode == 125, name
    assert result.stderr.startswith("compare: ") and result.stderr.count("\n") == 1, name
