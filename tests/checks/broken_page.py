#!/usr/bin/env python3
"""Shows that the page test rejects a broken page: writes the release's page again with one
change to its script, as a row of BREAKAGES says, and runs the page test (page.mjs) on it,
which must fail and say what the row names.

    broken_page.py --row ROW --work DIR -- NODE [OPTION...] page.mjs --page=WEB.tar.gz [OPTION...]

The page test's own failure (status 125) is passed on. This script's own failures end 125
with one line on stderr. Standard library only.
"""

import argparse
import shutil
import subprocess
import sys
from pathlib import Path

from tarballs import rewritten

# Each row: the line of page.js it changes, what it puts there, and what the test must say.
BREAKAGES = {
    # Every byte shown as plain text, none drawn as a mark.
    "marks_nothing": ("const [mark, name] = marked[byte] ??", "const [mark, name] = [] ??",
                      "line ends marked: the page shows 0"),
    # Each target's "what passed" cell says passed, whatever its record says.
    "passed_for_every_target": ("                target.passed];", "                'passed'];", "the table: the row of"),
    # Each row shows the first target's report rather than its own.
    "another_targets_report": ("show(pre, fromHex(target.report));", "show(pre, fromHex(record.targets[0].report));",
                               "the table: the report of"),
}


def quit_with(why):
    print(f"broken_page: {why}", file=sys.stderr)
    sys.exit(125)


def broken_page(page, row, out):
    old, new, _ = BREAKAGES[row]
    scripts = []

    def change(name, content):
        if not name.endswith("/page.js"):
            return content
        script = content.decode()
        if script.count(old) != 1:
            quit_with(f"{name} has {script.count(old)} lines like \"{old}\", not one")
        scripts.append(name)
        return script.replace(old, new).encode()

    rewritten(page, out, change)
    if not scripts:
        quit_with(f"{page} holds no page.js")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.error = lambda message: parser.exit(125, f"{parser.prog}: {message}\n")
    parser.add_argument("--row", required=True, choices=sorted(BREAKAGES))
    parser.add_argument("--work", required=True)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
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
    test = subprocess.run(command, capture_output=True, text=True, check=False)
    shutil.rmtree(work)
    said = test.stdout + test.stderr
    print(said, end="")
    if test.returncode == 125:
        return 125
    if test.returncode == 0:
        print(f"the page test passed a page broken as {args.row}", file=sys.stderr)
        return 1
    expected = BREAKAGES[args.row][2]
    if expected not in said:
        print(f"the page test did not say \"{expected}\"", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
