"""The notices of what a program embeds: read from small link maps naming this machine's own C
and C++ libraries (dpkg knows their packages), and written from a small set of libraries."""

import re
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))
import notices  # noqa: E402
import stage  # noqa: E402


def library_file(name):
    """Where the host's g++ takes NAME from, as the linker names it, with its ../ left in."""
    found = subprocess.run(["g++", f"-print-file-name={name}"], capture_output=True, text=True, check=True).stdout
    if not found.strip().startswith("/"):
        pytest.skip(f"g++ has no {name} here")
    return found.strip()


def source_version(package):
    shown = subprocess.run(["dpkg-query", "--show", "--showformat=${source:Version}", package],
                           capture_output=True, text=True, check=True)
    return shown.stdout


@pytest.fixture(name="link_map")
def fixture_link_map(tmp_path):
    libc, libstdcxx = library_file("libc.a"), library_file("libstdc++.a")
    path = tmp_path / "pointer-sizes.map"
    # The same archive as LOAD names it and as its members name it, by two paths.
    path.write_text(f"LOAD {libc}\n{libstdcxx}(ios_init.o)\n"
                    f"                              {libc}(printf.o)\n {Path(libc).resolve()}(write.o)\n")
    return path


def test_each_embedded_library_is_found_once_with_its_source_version(link_map):
    embeds = notices.embedded(link_map)
    assert [entry.library.source for entry in embeds.libraries] == ["gcc-12", "glibc"]
    glibc = embeds.libraries[1]
    assert glibc.via == ["libc6-dev"]
    assert glibc.version == source_version("libc6-dev")
    assert f"glibc (= {glibc.version})" in embeds.built_using.split(", ")
    assert any(text.startswith("/usr/share/common-licenses/LGPL") for text in glibc.texts)


@pytest.mark.parametrize("lines, without, says", [
    pytest.param("LOAD main.o\n", None, "names no library", id="no_library"),
    pytest.param("LOAD /usr/lib/pointer-sizes-nowhere.a\n", None, "which no Debian package owns",
                 id="a_file_no_package_owns"),
    pytest.param(None, "gcc-12", "libstdc++-12-dev (source gcc-12)", id="a_library_without_its_row"),
])
def test_what_no_notice_can_be_told_for_stops_by_its_name(link_map, lines, without, says):
    if lines is not None:
        link_map.write_text(lines)
    table = tuple(library for library in notices.EMBEDDABLE if library.source != without)
    with pytest.raises(notices.Fault, match=re.escape(says)):
        notices.embedded(link_map, table)


RELINK = "To link it with your own build:\n\n    cmake -S pointer-sizes\n"
LICENCE = "MIT License\n\nCopyright (c) 2026 the pointer-sizes authors\n\nPermission is granted.\n\nNo warranty.\n"


@pytest.fixture(name="embeds")
def fixture_embeds(tmp_path):
    """glibc and the GCC runtime, whose copyright files name the GPL by its link and by its version."""
    rows = {library.source: library for library in notices.EMBEDDABLE}
    libraries = []
    for name, names in (("gcc-12", "/usr/share/common-licenses/GPL"), ("glibc", "/usr/share/common-licenses/GPL-3")):
        copyright_file = tmp_path / f"{name}.copyright"
        copyright_file.write_text(f"the terms of {name}; see {names}\n")
        libraries.append(notices.Embedded(rows[name], f"1.0-{name}", [f"lib{name}-dev"], [str(copyright_file)],
                                          [names]))
    return notices.Embeds(libraries, "gcc-12 (= 1), glibc (= 2)")


def paragraphs(text):
    """Debian's control syntax, strictly: fields, continuation lines that begin with a blank
    (a lone full stop for a blank line), and one empty line between paragraphs."""
    assert text.endswith("\n") and "\n\n\n" not in text
    found = []
    for block in text.removesuffix("\n").split("\n\n"):
        fields = {}
        for line in block.split("\n"):
            if line.startswith(" "):
                assert line.strip(), f"an empty continuation line: {line!r}"
                fields[name] += "\n" + line[1:]
            else:
                name, separator, value = line.partition(": ")
                assert separator and re.fullmatch(r"[A-Za-z-]+", name), f"not a field: {line!r}"
                fields[name] = value
        found.append(fields)
    return found


@pytest.mark.parametrize("relink", [RELINK, ""])
def test_debians_copyright_file_is_well_formed_with_a_paragraph_each(tmp_path, embeds, relink):
    doc = tmp_path / "doc"
    notices.write_debian_copyright(doc, embeds, LICENCE, "is statically linked with", relink)
    header, own, *embedded = paragraphs((doc / "copyright").read_text())
    assert header["Upstream-Name"] == "pointer-sizes"
    assert own["License"] == "Expat\nPermission is granted.\n.\nNo warranty."
    assert [paragraph["License"].split("\n")[0] for paragraph in embedded] == ["GPL-3+ with GCC-exception-3.1",
                                                                               "LGPL-2.1+"]
    gcc, glibc = (paragraph["Comment"] for paragraph in embedded)
    assert ("cmake -S pointer-sizes" in glibc) == bool(relink) and "cmake -S" not in gcc
    assert (doc / "embedded" / "glibc.copyright").read_text().startswith("the terms of glibc")


def test_the_notices_give_each_licence_text_once_by_its_own_name(tmp_path, embeds):
    notices.write_notices(tmp_path, embeds, "1.0.0", "statically linked", RELINK)
    written = (tmp_path / "NOTICES").read_text()
    assert re.search(r"are in licenses/: GPL-3\n", written)
    assert sorted(path.name for path in (tmp_path / "licenses").iterdir()) == [
        "GPL-3", "gcc-12.copyright", "glibc.copyright"]
    assert written.endswith("\n" + RELINK)
    assert "From the Debian source package glibc 1.0-glibc, built as libglibc-dev." in written


OVERRIDES = """# The header, which no override follows.

# Static on purpose; for every static package.
pointer-sizes [static]: statically-linked-binary [usr/bin/pointer-sizes]
# For every package.
pointer-sizes: initial-upload-closes-no-bugs [changelog.Debian.gz:1]
# lintian's own table has no line for these ports, so it takes them for another's;
# file(1) names each right.
pointer-sizes [mipsr6el mips64r6el]: binary-from-other-architecture [usr/bin/pointer-sizes]
"""


@pytest.mark.parametrize("arch, link, kept", [
    ("amd64", "static-pie", ["initial-upload-closes-no-bugs"]),
    ("amd64", "static", ["statically-linked-binary", "initial-upload-closes-no-bugs"]),
    ("mipsr6el", "static", ["statically-linked-binary", "initial-upload-closes-no-bugs",
                            "binary-from-other-architecture"]),
])
def test_each_package_gets_its_own_overrides_with_their_whole_comments(arch, link, kept):
    lines = stage.overrides_for(OVERRIDES.split("\n"), arch, link)
    assert [line.split()[1] for line in lines if not line.startswith("#")] == kept
    assert not any("[" in line.split(":")[0] or "header" in line for line in lines)
    if "binary-from-other-architecture" in kept:
        assert lines[-3:-1] == ["# lintian's own table has no line for these ports, so it takes them for another's;",
                                "# file(1) names each right."]


def test_the_staged_files_get_fixed_modes_and_the_sources_time(tmp_path):
    # A build tree below a directory named bin: only the package's own bin/ holds programs.
    root = tmp_path / "bin" / "stage"
    (root / "usr" / "bin").mkdir(parents=True)
    (root / "usr" / "share").mkdir(mode=0o700)
    (root / "usr" / "bin" / "pointer-sizes").write_text("")
    (root / "usr" / "share" / "README").write_text("")
    (root / "usr" / "share" / "README").chmod(0o600)
    stage.fix_modes_and_times(root, 1_000_000_000)
    modes = {str(path.relative_to(root)): (path.stat().st_mode & 0o7777, path.stat().st_mtime)
             for path in [root, *root.rglob("*")]}
    assert modes == {".": (0o755, 1e9), "usr": (0o755, 1e9), "usr/bin": (0o755, 1e9), "usr/share": (0o755, 1e9),
                     "usr/bin/pointer-sizes": (0o755, 1e9), "usr/share/README": (0o644, 1e9)}


def test_the_debian_changelogs_date_is_rfc_5322s():
    assert stage.debian_date(1_000_000_000) == "Sun, 09 Sep 2001 01:46:40 +0000"
