#!/usr/bin/env python3
"""The table of every target and what the last full test run found there.

    target_table.py --build=build/test
        prints README's table of targets from that run
    target_table.py --build=build/test --json=FILE --version=V [--tested=<a targets.json>]
        writes the release page's targets.json: each released target with the report its
        program printed in the release's check and what passed for the build released (with
        --tested, that record's: the release is made again, from builds that passed there);
        each other target with why it is not released

The matrix and the rows come from the tree's tests/facts.json, which configuring wrote. Each
row builds in BUILD/tests/<row>, where its build writes build-info.txt and its suite its
results (suite.json, or suite-K.json for each share). A result older than the build's
configuration belongs to an earlier build: that build failed. The script's own failures end
125 with one line on stderr. Standard library only.
"""

import argparse
import glob
import json
import os
import sys

from suite_results import read_build_info, read_result

# How the host's row names the machine: the one the tests ran on, not a reader's.
HOST_NOTE = "the build machine"
TABLE_HEAD = ("| target | triple and ABI | byte order | pointer width | link | released program | what passed |\n"
              "|---|---|---|---:|---|---:|---|")
MACHINES_HEAD = ("| `uname -m` | `dpkg --print-architecture` | RPM architecture | archive name (NAME) |\n"
                 "|---|---|---|---|")


class Unusable(Exception):
    """The tree or a record cannot be read: the script's own failure."""


def read_facts(path):
    try:
        with open(path, encoding="utf-8") as file:
            return json.load(file)
    except (OSError, ValueError) as error:
        raise Unusable(f"cannot read the matrix from {path}: {error}") from error


def outcome_of_results(paths, build):
    """What the results at PATHS (one for each share of the cases) say of the build in BUILD."""
    cases = failed = skipped = 0
    other = ""
    for path in paths:
        result = read_result(path, build)
        cases += result.cases
        failed += result.failed
        skipped += result.skipped
        other = result.other_build or other
    if other:
        return f"tested another build: {other}"
    if failed:
        return f"{failed} of {cases} cases failed"
    if skipped:
        return f"passed, {skipped} of {cases} cases skipped there"
    return "passed"


def outcome_of_row(row, target, tests):
    """What the run in the test directory TESTS found of ROW, a row of TARGET."""
    build = os.path.join(tests, row["name"])
    cache = os.path.join(build, "CMakeCache.txt")
    if row["state"] == "not-built":
        return f"not built, {row['why']}"
    if row["state"] == "cannot-run" and os.path.exists(os.path.join(build, "build-info.txt")):
        return f"built, not run: {row['why']}"
    if row["state"] == "missing":
        return f"not tested: {row['why']}"
    if not os.path.exists(cache):
        return "not built here"
    shares = int(target["shards"] or 1)
    paths = [os.path.join(build, "suite.json")] if shares == 1 else [
        os.path.join(build, f"suite-{share}.json") for share in range(1, shares + 1)]
    configured = os.stat(cache).st_mtime_ns
    if any(not os.path.exists(path) or configured >= os.stat(path).st_mtime_ns for path in paths):
        return "failed"
    return outcome_of_results(paths, build)


def released_program(build):
    """The program the release's check unpacked from BUILD's archive, or None."""
    found = sorted(glob.glob(os.path.join(glob.escape(build), "release-check", "archive", "*", "bin", "*")))
    return found[0] if found else None


def rows_of_targets(facts, build):
    """For each target, in the matrix's order, what the table and the page say of it."""
    tests = os.path.join(build, "tests")
    found = []
    for target in facts["targets"]:
        name = target["name"]
        triple = " ".join(word for word in (target["triple"], target["flags"]) if word)
        outcomes, builds, first = [], [], None
        if name == facts["host"]:
            triple += f" ({HOST_NOTE})"
            # Every case of the suite is a set-up of what the release of this build waits for.
            outcomes.append("gcc: passed (the suite's own cases)")
            builds.append(build)
            first = build
        rows = [row for row in facts["rows"] if row["target"] == name]
        for row in rows:
            outcomes.append(f"{row['label']}: {outcome_of_row(row, target, tests)}")
            builds.append(os.path.join(tests, row["name"]))
            if first is None and os.path.exists(os.path.join(builds[-1], "build-info.txt")):
                first = builds[-1]
        released = next(((directory, outcome) for directory, outcome in zip(builds, outcomes)
                         if released_program(directory)), None)
        if released:
            first = released[0]
        built = (read_build_info(first) if first else None) or {}
        found.append({
            "target": target, "triple": triple, "outcomes": outcomes, "released": released,
            "built": {fact: built.get(key) or "?" for fact, key in
                      (("width", "width"), ("byte_order", "byte-order"), ("link", "link"))},
            "why": [f"{row['label']}: {row['why']}" for row in rows if row["why"]],
        })
    return found


def table(facts, build):
    lines = [TABLE_HEAD]
    for row in rows_of_targets(facts, build):
        target, built = row["target"], row["built"]
        size = "not released"
        if row["released"]:
            size = f"{os.path.getsize(released_program(row['released'][0]))} bytes"
        lines.append(f"| `{target['name']}` | {row['triple']}, {target['abi']} | {built['byte_order']} | "
                     f"{built['width']} | {built['link']} | {size} | {'; '.join(row['outcomes'])} |")
    return "\n".join(lines) + "\n"


def tested_outcome(record, name):
    """What passed for target NAME's released build in the release record RECORD."""
    for entry in record.get("targets", []):
        if entry.get("name") == name and entry.get("report") is not None:
            return entry["passed"]
    raise Unusable(f"{name} is released here, but the record of what passed released no build of it")


def page_record(facts, build, version, tested=None):
    """The release page's targets.json: only what the release itself rests on, and the rows as
    configuring found them, so that a rebuild of the release, which runs nothing else, writes
    the same. Width and byte order are the row's, which configuring checked against the compiler."""
    targets = []
    for row in rows_of_targets(facts, build):
        target = row["target"]
        entry = {"name": target["name"], "triple": row["triple"], "abi": target["abi"],
                 "byte_order": target["byte_order"], "width": target["width"], "link": "not released",
                 "passed": "; ".join(row["why"]), "report": None}
        if row["released"]:
            directory, outcome = row["released"]
            with open(os.path.join(directory, "release-check", "archive.printed"), "rb") as file:
                entry["report"] = file.read().hex()
            entry["link"] = row["built"]["link"]
            entry["passed"] = tested_outcome(tested, target["name"]) if tested else outcome
        targets.append(entry)
    return json.dumps({"version": version, "targets": targets}, indent=2, ensure_ascii=False) + "\n"


def machines(facts):
    """The downloads by the name a machine gives itself: every target that is released."""
    lines = [MACHINES_HEAD]
    for target in facts["targets"]:
        if target["cannot_run"]:
            continue
        machine = target["machine"]
        if target["system"] == "Linux":
            word, _, rest = machine.partition(" ")
            machine = f"`{word}`" + (f" {rest}" if rest else "")
        cells = [machine] + [f"`{target[key]}`" if target[key] else "" for key in ("deb_arch", "rpm_arch")]
        cells.append(f"`{target['name']}`")
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines) + "\n"


def report_example(facts):
    """README's example of a run on the host it names, from the one definition of the report."""
    return f"```\n$ build/default/pointer-sizes\n{facts['example_report']}```\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", maxsplit=1)[0])
    parser.error = lambda message: parser.exit(125, f"{parser.prog}: {message}\n")
    parser.add_argument("--build", required=True)
    parser.add_argument("--json")
    parser.add_argument("--version", default="")
    parser.add_argument("--tested")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    try:
        if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
            raise Unusable(f"{build} is not a build tree of the test preset")
        facts = read_facts(os.path.join(build, "tests", "facts.json"))
        if not args.json:
            sys.stdout.write(table(facts, build))
            return 0
        tested = None
        if args.tested:
            tested = read_facts(args.tested)
        record = page_record(facts, build, args.version, tested)
        with open(args.json, "w", encoding="utf-8") as file:
            file.write(record)
    except (OSError, ValueError, KeyError, Unusable) as error:
        print(f"target_table: {error}", file=sys.stderr)
        return 125
    return 0


if __name__ == "__main__":
    sys.exit(main())
