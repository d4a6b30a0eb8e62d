"""The build record, from small listings of apt-cache and dpkg-query as they print them."""

import pytest

import record

TREE = """cmake
  Depends: libc6
  Depends: <awk>
    mawk
libc6
  Depends: libgcc-s1
<awk>
mawk
"""

LISTING = """cmake 3.25.1-1
libc6:amd64 2.36-9+deb12u4
mawk 1.3.4.20200120-3.1
g++-13
"""


def test_the_packages_are_the_listings_own_lines_and_no_virtual_one():
    assert record.names_in_tree(TREE) == ["cmake", "libc6", "mawk"]


def test_a_package_known_but_not_installed_has_no_version():
    assert record.versions_of(LISTING) == ["cmake 3.25.1-1", "libc6:amd64 2.36-9+deb12u4",
                                           "mawk 1.3.4.20200120-3.1"]


def test_the_record_holds_the_source_and_every_version():
    text = record.record_text("1.0.0", "abc", "1798936621", "amd64", record.versions_of(LISTING))
    assert text.startswith("Source: pointer-sizes 1.0.0\nCommit: abc\nSource-Time: 1798936621\n"
                           "Build-Architecture: amd64\nInstalled-Build-Depends:\n cmake 3.25.1-1\n")
    assert record.recorded(text) == record.versions_of(LISTING)


@pytest.mark.parametrize("name, here, says", [
    ("same", ["cmake 3.25.1-1", "mawk 1.3.4-1"], []),
    ("another_version", ["cmake 3.26.0-1", "mawk 1.3.4-1"], ["cmake 3.25.1-1 in the record, 3.26.0-1 here"]),
    ("not_installed", ["cmake 3.25.1-1"], ["mawk 1.3.4-1 in the record, not installed here"]),
])
def test_each_package_whose_version_differs_is_named_with_both(name, here, says):
    assert record.differences(["cmake 3.25.1-1", "mawk 1.3.4-1"], here) == says, name
