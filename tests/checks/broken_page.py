#!/usr/bin/env python3
"""Shows that the page test rejects a broken page: writes the release's page again with one
change to one of its files, as a row of BREAKAGES says, and runs the page test (page.mjs) on
it in the one visit that shows the row's fault, which must fail and say what the row names.

    broken_page.py --row ROW --work DIR -- NODE [OPTION...] page.mjs --page=WEB.tar.gz [OPTION...]
    broken_page.py --rows       the rows, one a line, for CTest to register a test of each

The page test's own failure (status 125) is passed on. This script's own failures end 125
with one line on stderr. Standard library only.
"""

import argparse
import re
import shutil
import subprocess
import sys
from pathlib import Path

from tarballs import rewritten

# Each row: the file it changes, the text there (a pattern, for the release's own HTML, which
# is written for the targets of the run), what it puts there, and what the test must say.
BREAKAGES = {
    # The live run's bytes shown as plain text, none drawn as a mark.
    "marks_nothing": ("page.js", "element('span', `mark ${markOf(byte)[0]}`, String.fromCharCode(byte))",
                      "element('span', '', String.fromCharCode(byte))", "the marks in the standard output"),
    # Every blank of the live run marked, not only the one that ends a line.
    "marks_every_blank": ("page.js", "const invisible = (byte) => byte !== 0x20 && (",
                          "const invisible = (byte) => (", "the marks in the standard output"),
    # A target that was not released said to have passed.
    "passed_for_a_target_not_released": ("index.html", re.compile(r'(<td data-column="what the tests found">)gcc: a'),
                                         r"\1passed; gcc: a", "the row of"),
    # A target's own row showing another width's report.
    "another_targets_report": ("index.html", re.compile(r'(<tr id="target-x86_64".*?data-hex=")38'), r"\g<1>34",
                               "the bytes of the report of x86_64"),
    # The answer counting one target too few.
    "miscounts_in_the_answer": ("index.html", re.compile(r"(8 bytes on )([0-9]+)"),
                                lambda match: f"{match[1]}{int(match[2]) - 1}", "the answer"),
    # A download listed with a sum that is not its file's.
    "another_sum": ("downloads.html", re.compile(r'(<code class="sum">)[0-9a-f]'), r"\g<1>x",
                    "the files listed with their sums"),
    # Each report wrapped to its box, as it was before.
    "wraps_reports": ("style.css", "white-space: pre;\n    overflow-wrap: normal;",
                      "white-space: break-spaces;\n    overflow-wrap: anywhere;", "wraps its 5 lines onto"),
    # The blank's mark a shade of its own colour, which forced colours paint over.
    "blank_by_its_shade": ("style.css", "border-width: 0 0.12em 0.12em;",
                           "border-width: 0;\n    background: #a04000;\n    forced-color-adjust: auto !important;",
                           "forced colours: mark blank in"),
    # The line ends left out of what a screen reader hears.
    "says_no_line_end": ("page.js", "[said(`, ends with ${named(ending)}`), ...marked(ending)]", "[...marked(ending)]",
                         "what a screen reader reads of #stdout"),
    # A second live region, which announces the status on its own.
    "two_live_regions": ("index.html", '<p class="status" id="browser-status">',
                         '<p class="status" id="browser-status" role="status">', "the live regions"),
    # Copying turns the carriage returns' line ends into line feeds.
    "copies_line_feeds": ("page.js", "const text = asText(bytes);", "const text = asText(bytes).replace(/\\r\\n/g, '\\n');",
                          "the clipboard after copying the report of windows"),
    # The run buttons offered where wasi.js is missing, whose first click throws.
    "runs_without_wasi": ("page.js", "if (typeof wasi !== 'object') {", "if (typeof wasi === 'undefined' && false) {",
                          "served with no-wasi: the browser-status part says"),
    # A missing style.css left unexplained.
    "silent_without_style": ("page.js", "if (getComputedStyle($('legend')).display !== 'none') {",
                             "if (getComputedStyle($('legend')).display !== 'no such display') {",
                             "served with no-style: the without-style part says"),
    # The tables hidden with scripts off.
    "tables_need_scripts": ("noscript.css", ".needs-script {", "table,\n.needs-script {",
                            "scripts off: a row of a table is not shown"),
    # Nothing said of the module's download until it is done.
    "silent_while_loading": ("page.js", "say('browser-status', `Loading the program: ${Math.round(got / 1024)}",
                             "String(`Loading the program: ${Math.round(got / 1024)}",
                             "while the module loaded, the page said only"),
    # The buttons printed.
    "buttons_on_paper": ("style.css", "@media print {\n    button,", "@media print {\n    .no-such-thing,",
                         "the printed page shows the button"),
}

# The one visit of the page test, named by the browser's settings as page.mjs names it, that
# shows each row's fault: the first, unless named here.
VISITS = {"blank_by_its_shade": "light-forced", "tables_need_scripts": "light-no-scripts"}


def quit_with(why):
    print(f"broken_page: {why}", file=sys.stderr)
    sys.exit(125)


def broken_page(page, row, out):
    file, old, new, _ = BREAKAGES[row]
    changed = []

    def change(name, content):
        if not name.endswith(f"/{file}"):
            return content
        text = content.decode()
        if isinstance(old, re.Pattern):
            text, found = old.subn(new, text, count=1)
        else:
            found = text.count(old)
            text = text.replace(old, new)
        if found != 1:
            quit_with(f"{name} has {found} places like \"{getattr(old, 'pattern', old)}\", not one")
        changed.append(name)
        return text.encode()

    rewritten(page, out, change)
    if not changed:
        quit_with(f"{page} holds no {file}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.error = lambda message: parser.exit(125, f"{parser.prog}: {message}\n")
    parser.add_argument("--rows", action="store_true")
    parser.add_argument("--row", choices=sorted(BREAKAGES))
    parser.add_argument("--work")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if args.rows:
        print("\n".join(BREAKAGES))
        return 0
    if not args.row or not args.work:
        parser.error("--row and --work are needed")
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    pages = [index for index, word in enumerate(command) if word.startswith("--page=")]
    if len(pages) != 1:
        quit_with("the page test's command names no --page=")

    work = Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    broken = work / f"{args.row}-web.tar.gz"
    broken_page(command[pages[0]].removeprefix("--page="), args.row, broken)
    command[pages[0]] = f"--page={broken}"
    command.append(f"--visit={VISITS.get(args.row, 'light')}")
    test = subprocess.run(command, capture_output=True, text=True, check=False)
    shutil.rmtree(work)
    said = test.stdout + test.stderr
    print(said, end="")
    if test.returncode == 125:
        return 125
    if test.returncode == 0:
        print(f"the page test passed a page broken as {args.row}", file=sys.stderr)
        return 1
    expected = BREAKAGES[args.row][3]
    if expected not in said:
        print(f"the page test did not say \"{expected}\"", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
