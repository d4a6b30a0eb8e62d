"""The release's sums, over a small release directory. The check of one target's release is
shown by release.known-bad.*, which break a copy of a real one (tests/checks/broken_release.py)."""

import hashlib

import verify

FILES = ["a.tar.gz", "b.zip", "c.deb", "d.rpm", "pointer-sizes-1.0.0-build-record.txt", "page.html"]


def release(tmp_path):
    for name in FILES:
        (tmp_path / name).write_bytes(name.encode())
    return tmp_path


def test_the_sums_cover_every_archive_package_and_record_in_order(tmp_path):
    dist = release(tmp_path)
    assert verify.sums(str(dist), 2, 1, 1) == []
    lines = (dist / "SHA256SUMS").read_text().splitlines()
    named = sorted(name for name in FILES if name != "page.html")
    assert lines == [f"{hashlib.sha256(name.encode()).hexdigest()}  {name}" for name in named]


def test_a_release_that_holds_another_count_of_files_fails_and_writes_no_sums(tmp_path):
    dist = release(tmp_path)
    faults = verify.sums(str(dist), 2, 2, 1)
    assert faults == [f"{dist} holds 2 archives, 1 Debian packages and 1 RPMs, not 2, 2 and 1"]
    assert not (dist / "SHA256SUMS").exists()
