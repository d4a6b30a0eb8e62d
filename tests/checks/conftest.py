"""Small build trees and suite results for the scripts' pytest cases, written as the build and
the suite write them."""

import json
import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))

REPORT = "8 bytes (where each byte has 8 bits) \n" * 5


def target(name, **fields):
    entry = {"name": name, "machine": name, "width": "8", "byte_order": "little", "triple": f"{name}-linux-gnu",
             "system": "Linux", "flags": "", "cannot_run": "", "abi": "an ABI", "deb_arch": "", "rpm_arch": "",
             "shards": "1"}
    entry.update(fields)
    return entry


def case(name, result="COMPLETED", failed=False):
    written = {"name": name, "status": "RUN", "result": result}
    if failed:
        written["failures"] = [{"failure": "x"}]
    return written


def suite_result(program, *cases):
    """GoogleTest's result of a suite whose cases ran PROGRAM."""
    return {"program": str(program), "program-hex": os.fsencode(str(program)).hex(),
            "testsuites": [{"name": "S", "testsuite": list(cases)}]}


class Tree:
    """A test tree: its configuration, its build-info.txt and facts.json, and each row's build."""

    def __init__(self, root, targets, rows=(), host="x86_64"):
        self.root = root
        root.mkdir(parents=True, exist_ok=True)
        (root / "CMakeCache.txt").write_text("")
        (root / "build-info.txt").write_text("width=8\nbyte-order=little\nlink=static-pie\n")
        self.facts = {"host": host, "example_report": REPORT, "targets": list(targets), "rows": list(rows)}
        (root / "tests").mkdir(exist_ok=True)
        (root / "tests" / "facts.json").write_text(json.dumps(self.facts))

    def row(self, name, results=(), info="width=4\nbyte-order=big\nlink=static\n", stale=False):
        """Row NAME's build, with a result for each share; STALE: configured after its results."""
        build = self.root / "tests" / name
        build.mkdir(parents=True)
        (build / "CMakeCache.txt").write_text("")
        (build / "build-info.txt").write_text(info)
        paths = [build / "suite.json"] if len(results) == 1 else [
            build / f"suite-{share}.json" for share in range(1, len(results) + 1)]
        for path, written in zip(paths, results):
            path.write_text(json.dumps(written))
            cache = os.stat(build / "CMakeCache.txt").st_mtime_ns
            later, earlier = cache + 10**9, cache - 10**9
            os.utime(path, ns=(earlier, earlier) if stale else (later, later))
        return build

    def release(self, build, program=b"\x7fELF program", printed=REPORT.encode()):
        """What the release's check unpacked from BUILD's archive and saw it print."""
        check = Path(build) / "release-check"
        (check / "archive" / "pointer-sizes-1.0.0-x" / "bin").mkdir(parents=True)
        (check / "archive" / "pointer-sizes-1.0.0-x" / "bin" / "pointer-sizes").write_bytes(program)
        (check / "archive.printed").write_bytes(printed)


@pytest.fixture(name="tree")
def fixture_tree(tmp_path):
    def make(targets, rows=(), host="x86_64"):
        return Tree(tmp_path / "build", targets, rows, host)
    return make
