#!/usr/bin/env python3
"""Writes the parts of the release's page that come from the release itself, so that they show
before any script runs and with scripts off:

    page.py --template=web/index.html --record=targets.json --readme=README.md --dist=DIR
            --version=V --out=DIR (which holds pointer-sizes.wasm)

  index.html     the template, with the answer (how many targets print 8 and how many 4), the
                 table of each distinct report with the targets that printed it, and every
                 target's own row, each report marked where its bytes are invisible
  readme.html    README's text, for the visitor who wants to install and run it
  downloads.html every file of the release beside this page, with its SHA-256 sum
  pointer-sizes.wasm.gz
                 the module, compressed, which the page fetches where the browser can
                 take it apart: a third of the bytes to wait for

A report's marks and the words a screen reader says for them are defined here (MARKS); the
page's script reads them from the legend this writes, to show its live run the same way.
Its own failures end 125 with one line on stderr. Standard library only.
"""

import argparse
import gzip
import html
import json
import os
import re
import sys
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare import digest_of  # noqa: E402  (the release's one digest of a file)

# The bytes a terminal shows nothing of, or nothing telling: each one's mark (a class the
# style draws) and its name. A blank is marked only at the end of a line, where nothing shows
# it is there; one between words is seen as the gap it makes.
MARKS = {0x20: ("blank", "a blank", "blanks"), 0x09: ("tab", "a tab", "tabs"),
         0x0d: ("cr", "a carriage return", "carriage returns"), 0x0a: ("lf", "a line feed", "line feeds")}
RELEASE_FILE = re.compile(r"(\.tar\.gz|\.zip|\.deb|\.rpm|-build-record\.txt)$")


class Unusable(Exception):
    """A file cannot be read, or the template lacks a part: the script's own failure."""


def mark_of(byte):
    """The class and the singular and plural names of BYTE's mark."""
    if byte in MARKS:
        return MARKS[byte]
    return ("other", f"the byte 0x{byte:02x}", f"bytes 0x{byte:02x}")


def invisible(byte):
    """Whether BYTE shows nothing of itself between others: any but a blank, which shows a gap."""
    return byte != 0x20 and (byte in MARKS or byte < 0x20 or byte > 0x7e)


def trailing(byte):
    """Whether BYTE at a line's end shows nothing: a blank too."""
    return byte == 0x20 or invisible(byte)


def named(run):
    """Words for a run of marked bytes: "a blank and a line feed", "2 blanks"."""
    groups = []
    for byte in run:
        if groups and groups[-1][0] == byte:
            groups[-1][1] += 1
        else:
            groups.append([byte, 1])
    words = [mark_of(byte)[1] if count == 1 else f"{count} {mark_of(byte)[2]}" for byte, count in groups]
    if len(words) < 2:
        return "".join(words)
    return f"{', '.join(words[:-1])} and {words[-1]}"


def lines_of(report):
    """REPORT's lines, each with its line feed."""
    lines, start = [], 0
    for at, byte in enumerate(report):
        if byte == 0x0a:
            lines.append(report[start:at + 1])
            start = at + 1
    if start < len(report):
        lines.append(report[start:])
    return lines


def text_end(line):
    """Where LINE's visible text ends: what follows is what the line ends with."""
    end = len(line)
    while end and trailing(line[end - 1]):
        end -= 1
    return end


def line_html(line):
    """One line: its text, each invisible byte as a mark that keeps the byte and is hidden from
    screen readers, and what they say instead: what the line ends with, once, at its end."""
    end = text_end(line)
    parts, at = [], 0
    while at < end:
        if not invisible(line[at]):
            start = at
            while at < end and not invisible(line[at]):
                at += 1
            parts.append(html.escape(line[start:at].decode("ascii")))
            continue
        start = at
        while at < end and invisible(line[at]):
            at += 1
        parts.append(marks_html(line[start:at]) + said(f" ({named(line[start:at])}) "))
    ending = line[end:]
    if ending:
        parts.append(said(f", ends with {named(ending)}") + marks_html(ending))
    elif line:
        parts.append(said(", ends with no line end"))
    return f'<span class="line">{"".join(parts)}</span>'


def said(words):
    return f'<span class="said">{html.escape(words)}</span>'


def marks_html(run):
    # Each byte as the character of its code, written as it is: a reference to one of 0x80 to
    # 0x9f would be read as a Windows character. A carriage return alone is a reference, since
    # the parser turns a literal one into a line feed.
    return "".join(f'<span class="mark {mark_of(byte)[0]}" aria-hidden="true">'
                   f'{"&#13;" if byte == 0x0d else html.escape(chr(byte))}</span>' for byte in run)


def report_html(report, label):
    """REPORT, every byte kept, in a box that scrolls rather than wrap a line."""
    body = "".join(line_html(line) for line in lines_of(report))
    return (f'<pre class="bytes" tabindex="0" aria-label="{html.escape(label)}" '
            f'data-hex="{report.hex()}">{body}</pre>')


def legend():
    items = [f'<span class="legend" data-byte="{byte:02x}" data-name="{html.escape(one)}" data-names="'
             f'{html.escape(many)}"><span class="mark {mark}" aria-hidden="true"></span> {html.escape(one)}</span>'
             for byte, (mark, one, many) in MARKS.items()]
    return ",\n".join(items[:-1]) + f" and\n{items[-1]}"


def sizes(report):
    """The sizes REPORT's lines begin with."""
    return [int(match.group()) for match in (re.match(rb"[0-9]+", line) for line in lines_of(report)) if match]


def answer(targets):
    """The answer in one sentence, and what it means in another."""
    released = [target for target in targets if target["report"] is not None]
    per_target = {target["name"]: set(sizes(bytes.fromhex(target["report"]))) for target in released}
    if not released or any(len(found) != 1 for found in per_target.values()):
        return ("Not every target's program printed one size for all five pointers.",
                "Each distinct report is below, with the targets that printed it.")
    counted = Counter(next(iter(found)) for found in per_target.values())
    parts = [f"{size} bytes on {count} {'target' if count == 1 else 'targets'} ({size * 8}-bit)"
             for size, count in sorted(counted.items(), reverse=True)]
    joined = parts[0] if len(parts) == 1 else f"{', '.join(parts[:-1])} and {parts[-1]}"
    unreleased = [target["name"] for target in targets if target["report"] is None]
    rest = ""
    if unreleased:
        one = len(unreleased) == 1
        rest = (f" {', '.join(unreleased)} {'is' if one else 'are'} not released: "
                f"{'its' if one else 'their'} row below says why.")
    return (f"On each target, all five pointers are one size: {joined}.",
            f"A pointer's size is the width of the target's addresses, whatever type it points to.{rest}")


def groups_of(targets):
    """The distinct reports in the record's order, each with the targets that printed it."""
    found = {}
    for target in targets:
        if target["report"] is not None:
            found.setdefault(target["report"], []).append(target)
    return list(found.items())


def ends_of(report):
    counted = Counter(named(line[text_end(line):]) or "no line end" for line in lines_of(report))
    return ", ".join(f"{count} {'line' if count == 1 else 'lines'} ending with {ending}"
                     for ending, count in counted.items())


def group_rows(targets):
    rows = []
    for number, (report, printed) in enumerate(groups_of(targets), start=1):
        report = bytes.fromhex(report)
        found = sorted(set(sizes(report)))
        title = f"{' and '.join(map(str, found))} bytes, {ends_of(report)}" if found else (
            f"no size, {ends_of(report)}" if report else "nothing printed")
        who = "".join(f'<li><a href="#target-{html.escape(target["name"])}">{html.escape(target["name"])}</a>: '
                      f'{html.escape(target["abi"])}, {html.escape(target["byte_order"])}-endian, '
                      f'{html.escape(target["link"])}</li>' for target in printed)
        rows.append(f'<tr id="report-{number}">'
                    f'<th scope="row">{html.escape(title)}<br>({len(printed)} '
                    f'{"target" if len(printed) == 1 else "targets"})</th>'
                    f'<td data-column="report">{report_html(report, f"report {number}")}</td>'
                    f'<td data-column="printed by"><ul class="targets">{who}</ul></td></tr>')
    return "\n".join(rows)


COLUMNS = ("target", "built for (triple, ABI)", "byte order", "pointer width", "link", "what the tests found",
           "report")


def target_rows(targets):
    rows = []
    for target in targets:
        name = html.escape(target["name"])
        cells = [f"{target['triple']}, {target['abi']}", target["byte_order"], target["width"], target["link"],
                 target["passed"]]
        tds = "".join(f'<td data-column="{html.escape(column)}">{html.escape(text)}</td>'
                      for column, text in zip(COLUMNS[1:], cells))
        if target["report"] is None:
            report = "not released"
        else:
            report = report_html(bytes.fromhex(target["report"]), f"the report of {target['name']}")
        rows.append(f'<tr id="target-{name}" data-target="{name}"><th scope="row">{name}</th>{tds}'
                    f'<td data-column="report">{report}</td></tr>')
    return "\n".join(rows)


def head(title):
    """The start of a page beside index.html, as strict as it: nothing but its own style."""
    return ('<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
            '<meta name="viewport" content="width=device-width, initial-scale=1">\n'
            '<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; style-src \'self\'; '
            'img-src \'self\'; base-uri \'none\'; form-action \'none\'">\n'
            f'<title>{html.escape(title)}</title>\n<link rel="icon" href="favicon.svg" type="image/svg+xml">\n'
            '<link rel="stylesheet" href="style.css">\n</head>\n<body>\n<main>\n'
            '<p><a href="index.html">Back to the page</a></p>\n')


def readme_html(readme, version):
    return (f'{head(f"pointer-sizes {version}: README")}<h1>README of pointer-sizes {html.escape(version)}</h1>\n'
            f'<pre class="prose">{html.escape(readme)}</pre>\n'
            f'</main>\n</body>\n</html>\n')


def downloads_html(dist, version):
    names = sorted(name for name in os.listdir(dist) if RELEASE_FILE.search(name) and not name.endswith("-web.tar.gz"))
    rows = "\n".join(f"<tr><th scope=\"row\"><code>{html.escape(name)}</code></th>"
                     f"<td><code class=\"sum\">{digest_of(os.path.join(dist, name))}</code></td></tr>"
                     for name in names)
    title = f"pointer-sizes {version}: the release's files"
    return (f'{head(title)}'
            f'<h1>The files of pointer-sizes {html.escape(version)}</h1>\n'
            f'<p>Each file the release holds beside this page, with its SHA-256 sum: check a download with '
            f'<code>sha256sum FILE</code>. The release\'s <code>SHA256SUMS</code> holds the same sums, and '
            f'<code>SHA256SUMS.asc</code>, where there is one, signs them. Which file is for which machine, and '
            f'how to install it, is in <a href="readme.html">README</a>.</p>\n'
            f'<table>\n<thead><tr><th scope="col">file</th><th scope="col">SHA-256</th></tr></thead>\n'
            f'<tbody>\n{rows}\n</tbody>\n</table>\n</main>\n</body>\n</html>\n')


def index_html(template, record, version):
    targets = record["targets"]
    headline, meaning = answer(targets)
    parts = {"VERSION": html.escape(version), "ANSWER": html.escape(headline), "MEANING": html.escape(meaning),
             "LEGEND": legend(),
             "GROUPS": group_rows(targets), "TARGETS": target_rows(targets),
             "COLUMNS": "".join(f'<th scope="col">{html.escape(column)}</th>' for column in COLUMNS)}
    for name in parts:
        if f"@{name}@" not in template:
            raise Unusable(f"the page's template has no @{name}@")
    return re.sub(r"@([A-Z]+)@", lambda match: parts.get(match.group(1), match.group()), template)


def read(path):
    try:
        with open(path, encoding="utf-8") as file:
            return file.read()
    except (OSError, UnicodeDecodeError) as error:
        raise Unusable(f"cannot read {path}: {error}") from error


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.error = lambda message: parser.exit(125, f"{parser.prog}: {message}\n")
    for option in ("template", "record", "readme", "dist", "version", "out"):
        parser.add_argument(f"--{option}", required=True)
    args = parser.parse_args()
    try:
        try:
            record = json.loads(read(args.record))
        except ValueError as error:
            raise Unusable(f"{args.record} is not JSON: {error}") from error
        pages = {"index.html": index_html(read(args.template), record, args.version),
                 "readme.html": readme_html(read(args.readme), args.version),
                 "downloads.html": downloads_html(args.dist, args.version)}
        for name, text in pages.items():
            with open(os.path.join(args.out, name), "w", encoding="utf-8") as file:
                file.write(text)
        module = os.path.join(args.out, "pointer-sizes.wasm")
        with open(module, "rb") as file:
            packed = gzip.compress(file.read(), compresslevel=9, mtime=0)
        with open(f"{module}.gz", "wb") as file:
            file.write(packed)
    except (Unusable, OSError) as error:
        print(f"page: {error}", file=sys.stderr)
        return 125
    return 0


if __name__ == "__main__":
    sys.exit(main())
