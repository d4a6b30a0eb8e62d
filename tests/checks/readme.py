#!/usr/bin/env python3
"""Keeps README's generated blocks true to the matrix and to the last full test run.

    readme.py --readme=README.md --cmake=cmake [--build=<the test tree>] [--write] [--unshare=unshare]

Each block stands in README between "<!-- generated: NAME -->" and "<!-- end of NAME -->":
`report` (the example of a run) comes from the one definition of the report; `machines`
(the downloads by the name a machine gives itself) from the matrix; `targets` (each target's
build and what passed) from the run in the test tree (target_table.py). The matrix is the
test tree's tests/facts.json, or else what cmake/facts.cmake prints. Without --write, a block
that differs from what is generated fails the check, with a diff: a hand edit, a renamed
target or a stale figure. With --write, README gets the blocks as generated.

The `targets` table is of a full run on x86-64, every target tested: a run that tested less,
or another host, leaves it alone, and the check says it is skipped when nothing else failed.
So does a run on a machine that refuses a user namespace (a chroot, a container's defaults),
where every suite skips the cases that run the program as a user who is not root.
Standard library only. The script's own failures end 125 with one line on stderr.
"""

import argparse
import difflib
import json
import os
import platform
import re
import shutil
import subprocess
import sys

import target_table

# What the table says of a target that this run did not test as a full run does.
NOT_TESTED_HERE = re.compile(r"not built here|not tested: |tested another build|cases failed")


class Unusable(Exception):
    """README or a generator cannot be used: the script's own failure."""


def markers(name):
    return f"<!-- generated: {name} -->\n", f"<!-- end of {name} -->\n"


def block_in(text, name):
    """The text between NAME's markers."""
    begin, end = markers(name)
    if text.count(begin) != 1 or text.count(end) != 1:
        raise Unusable(f"README must hold each of {begin.strip()} and {end.strip()} once")
    start = text.index(begin) + len(begin)
    stop = text.index(end)
    if stop < start:
        raise Unusable(f"README's {end.strip()} comes before its {begin.strip()}")
    return text[start:stop]


def with_block(text, name, block):
    """TEXT with NAME's block replaced by BLOCK."""
    old = block_in(text, name)
    begin, _ = markers(name)
    start = text.index(begin) + len(begin)
    return text[:start] + block + text[start + len(old):]


def differences(text, generated):
    """For each block whose text differs from the generated one, a diff; none where all agree."""
    found = []
    for name, block in generated.items():
        held = block_in(text, name)
        if held != block:
            diff = difflib.unified_diff(held.splitlines(keepends=True), block.splitlines(keepends=True),
                                        f"README: {name}", f"generated: {name}")
            found.append(f"README's {name} block is not as generated:\n" + "".join(diff))
    return found


def why_no_user_namespace(unshare="unshare"):
    """Why this machine refuses a process a user namespace of its own, or None where it does not:
    the one the suite's cases take, this user mapped to nobody there, as UNSHARE makes it."""
    try:
        refused = subprocess.run([unshare, "--map-user=65534", "--map-group=65534", "true"], capture_output=True,
                                 text=True, check=False)
    except OSError as error:
        return f"unshare cannot run: {error}"
    return (refused.stderr.strip() or f"unshare ended {refused.returncode}") if refused.returncode else None


def why_targets_cannot_be_compared(table, machine, no_user_namespace=None):
    """Why TABLE, from a run on MACHINE, is not one that README's table can be held to; where
    NO_USER_NAMESPACE says why the machine refuses one, its suites skipped cases README's ran."""
    if machine != "x86_64":
        return f"README's table of targets is from a run on x86-64, and this machine is {machine}"
    if no_user_namespace:
        return ("README's table of targets is from a run whose suites ran the program as a user who is not root, "
                f"and this machine refuses the user namespace that takes ({no_user_namespace})")
    untested = [line.split("|")[1].strip().strip("`") for line in table.splitlines() if NOT_TESTED_HERE.search(line)]
    if untested:
        return "README's table of targets is from a full run, and this one did not test " + ", ".join(untested)
    return None


def generated_blocks(facts, build):
    """Each block as the matrix, and with BUILD the run in that test tree, generate it."""
    blocks = {"report": target_table.report_example(facts), "machines": target_table.machines(facts)}
    if build:
        blocks["targets"] = target_table.table(facts, build)
    return blocks


def facts_of(cmake, build):
    """The matrix: the test tree's record of it, or cmake/facts.cmake's where there is no tree."""
    if build:
        return target_table.read_facts(os.path.join(build, "tests", "facts.json"))
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake", "facts.cmake")
    result = subprocess.run([cmake, "-P", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            check=False)
    if result.returncode != 0:
        raise Unusable(f"cmake/facts.cmake failed: {result.stderr.strip()}")
    try:
        return json.loads(result.stdout)
    except ValueError as error:
        raise Unusable(f"cmake/facts.cmake printed no matrix: {error}") from error


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", maxsplit=1)[0])
    parser.error = lambda message: parser.exit(125, f"{parser.prog}: {message}\n")
    parser.add_argument("--readme", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build")
    parser.add_argument("--write", action="store_true")
    parser.add_argument("--unshare", default="unshare")
    args = parser.parse_args()
    try:
        with open(args.readme, encoding="utf-8") as file:
            text = file.read()
        build = os.path.abspath(args.build) if args.build else None
        facts = facts_of(args.cmake, build)
        generated = generated_blocks(facts, build)
        skipped = None
        if build:
            skipped = why_targets_cannot_be_compared(generated["targets"], platform.machine(), why_no_user_namespace(args.unshare))
            if skipped:
                del generated["targets"]
        if args.write:
            for name, block in generated.items():
                text = with_block(text, name, block)
            # Whole or not at all: a write cut short (a full disk, an interrupt) leaves README as
            # it was.
            new = f"{args.readme}.new"
            try:
                with open(new, "w", encoding="utf-8") as file:
                    file.write(text)
                shutil.copymode(args.readme, new)
                os.replace(new, args.readme)
            finally:
                if os.path.exists(new):
                    os.remove(new)
            return 0
        found = differences(text, generated)
    except (OSError, ValueError, KeyError, Unusable, target_table.Unusable) as error:
        print(f"readme: {error}", file=sys.stderr)
        return 125
    if found:
        print("\n".join(found), file=sys.stderr)
        print("readme: ./check writes the blocks as generated; commit README.md", file=sys.stderr)
        return 1
    if skipped:
        print(f"readme: skipped: {skipped}")
    else:
        print("readme: every generated block is as the matrix and the run give it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
