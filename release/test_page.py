"""The page's HTML as release/page.py writes it: each report's bytes kept through an HTML
parser, marks on exactly the bytes a terminal shows nothing of, what a screen reader hears,
the answer's counts, the groups, and the list of the release's files."""

import hashlib
import json
import subprocess
import sys
from html.parser import HTMLParser
from pathlib import Path

import pytest

import page


class Reader(HTMLParser):
    """What a browser's parser makes of one report: its text without the words for screen
    readers, the marks' classes, and those words."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.text, self.marks, self.said, self.stack = "", [], [], []

    def handle_starttag(self, tag, attrs):
        classes = (dict(attrs).get("class") or "").split()
        self.stack.append(classes)
        if "mark" in classes:
            self.marks.append(classes[1])
        if "said" in classes:
            self.said.append("")

    def handle_endtag(self, tag):
        self.stack.pop()

    def handle_data(self, data):
        if any("said" in classes for classes in self.stack):
            self.said[-1] += data
        else:
            self.text += data


def read(report):
    reader = Reader()
    reader.feed(page.report_html(report, "a report"))
    return reader


CASES = [
    # report, the marks, what a screen reader hears besides the text
    (b"8 bytes (where each byte has 8 bits) \n", ["blank", "lf"], [", ends with a blank and a line feed"]),
    (b"8 bytes \r\n", ["blank", "cr", "lf"], [", ends with a blank, a carriage return and a line feed"]),
    (b"a\tb  \n", ["tab", "blank", "blank", "lf"], [" (a tab) ", ", ends with 2 blanks and a line feed"]),
    (b"no end", [], [", ends with no line end"]),
    (b"\x1b[1mx\n", ["other", "lf"], [" (the byte 0x1b) ", ", ends with a line feed"]),
    (b"caf\xc3\xa9 ok\n", ["other", "other", "lf"], [" (the byte 0xc3 and the byte 0xa9) ", ", ends with a line feed"]),
    (b"caf\xc3\xa9\n", ["other", "other", "lf"], [", ends with the byte 0xc3, the byte 0xa9 and a line feed"]),
    (b"\x96\x9f\n", ["other", "other", "lf"], [", ends with the byte 0x96, the byte 0x9f and a line feed"]),
    (b"<b>&amp;</b>\n\n", ["lf", "lf"], [", ends with a line feed", ", ends with a line feed"]),
    (b"", [], []),
]


@pytest.mark.parametrize("report,marks,said", CASES)
def test_a_report_keeps_its_bytes_and_marks_only_what_shows_nothing(report, marks, said):
    reader = read(report)
    assert reader.text == report.decode("latin-1")
    assert reader.marks == marks
    assert reader.said == said


def test_a_carriage_return_is_written_as_a_reference_the_parser_keeps():
    written = page.report_html(b"x\r\n", "a report")
    assert "\r" not in written and "&#13;" in written


def record(*targets):
    return [{"name": name, "triple": f"{name}-linux-gnu", "abi": "an ABI", "byte_order": "little", "width": width,
             "link": "static", "passed": "gcc: passed", "report": report and report.hex()}
            for name, width, report in targets]


EIGHT = b"8 bytes (where each byte has 8 bits) \n" * 5
FOUR = b"4 bytes (where each byte has 8 bits) \n" * 5
EIGHT_CRLF = EIGHT.replace(b"\n", b"\r\n")


def test_the_answer_counts_the_released_targets_of_each_size_and_names_the_others():
    headline, meaning = page.answer(record(("a", "8", EIGHT), ("b", "4", FOUR), ("c", "8", EIGHT_CRLF),
                                           ("d", "4", None)))
    assert headline == "On each target, all five pointers are one size: 8 bytes on 2 targets (64-bit) and 4 bytes " \
                       "on 1 target (32-bit)."
    assert meaning.endswith("d is not released: its row below says why.")


def test_the_answer_does_not_claim_one_size_where_a_report_gives_two():
    mixed = EIGHT[:38] + FOUR[:38] * 4
    headline, _ = page.answer(record(("a", "8", EIGHT), ("b", "8", mixed)))
    assert headline.startswith("Not every target's program printed one size")


def test_each_distinct_report_is_one_group_in_the_records_order():
    groups = page.groups_of(record(("a", "8", EIGHT), ("b", "4", FOUR), ("c", "8", EIGHT), ("d", "4", None),
                                   ("e", "8", EIGHT_CRLF)))
    assert [(bytes.fromhex(report), [target["name"] for target in targets]) for report, targets in groups] == [
        (EIGHT, ["a", "c"]), (FOUR, ["b"]), (EIGHT_CRLF, ["e"])]


def test_the_downloads_list_every_file_of_the_release_but_the_page_with_its_sum(tmp_path):
    names = ["pointer-sizes-1.0.0-x86_64.tar.gz", "pointer-sizes_1.0.0-1_amd64.deb", "pointer-sizes-1.0.0-1.x86_64.rpm",
             "pointer-sizes-1.0.0-windows-i686.zip", "pointer-sizes-1.0.0-build-record.txt"]
    for name in names + ["pointer-sizes-1.0.0-web.tar.gz", "SHA256SUMS", "notes.tmp"]:
        (tmp_path / name).write_bytes(name.encode())
    written = page.downloads_html(str(tmp_path), "1.0.0")
    for name in names:
        assert f"<code>{name}</code></th><td><code class=\"sum\">{hashlib.sha256(name.encode()).hexdigest()}" in written
    for name in ["-web.tar.gz", "<code>SHA256SUMS</code></th>", "notes.tmp"]:
        assert name not in written


def run_page(tmp_path, template):
    (tmp_path / "index.in").write_text(template)
    (tmp_path / "targets.json").write_text(json.dumps({"targets": record(("a", "8", EIGHT))}))
    (tmp_path / "README.md").write_text("# pointer-sizes\n<script>\n")
    (tmp_path / "out").mkdir()
    (tmp_path / "out" / "pointer-sizes.wasm").write_bytes(b"\0asm")
    return subprocess.run([sys.executable, "-B", str(Path(page.__file__)), f"--template={tmp_path / 'index.in'}",
                           f"--record={tmp_path / 'targets.json'}", f"--readme={tmp_path / 'README.md'}",
                           f"--dist={tmp_path}", "--version=1.0.0", f"--out={tmp_path / 'out'}"],
                          capture_output=True, text=True, check=False)


def test_the_page_is_written_whole_with_the_readme_escaped(tmp_path):
    done = run_page(tmp_path, "@VERSION@ @ANSWER@ @MEANING@ @LEGEND@ @GROUPS@ @COLUMNS@ @TARGETS@")
    assert done.returncode == 0, done.stderr
    index = (tmp_path / "out" / "index.html").read_text()
    assert "@" not in index and 'id="target-a"' in index and 'id="report-1"' in index
    assert "&lt;script&gt;" in (tmp_path / "out" / "readme.html").read_text()
    assert (tmp_path / "out" / "pointer-sizes.wasm.gz").exists()


def test_a_template_without_a_part_fails_in_one_line(tmp_path):
    done = run_page(tmp_path, "@VERSION@ @ANSWER@")
    assert done.returncode == 125
    assert done.stderr.count("\n") == 1 and "has no @MEANING@" in done.stderr
