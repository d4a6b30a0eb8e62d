"""What a build and its suite wrote, read as the judges and the target table read it.

A build writes build-info.txt beside its program (key=value lines); the behaviour suite, run
with --gtest_output=json, writes GoogleTest's result with the program its cases ran, in
hexadecimal too ("program-hex"), as GoogleTest writes each byte of a non-ASCII path as a
character of its own. Standard library only.
"""

import json
import os
from dataclasses import dataclass, field


@dataclass
class Result:
    """What a suite's result says of the build it was run for."""

    cases: int = 0
    skipped: int = 0
    all_cases: list = field(default_factory=list)  # Suite.Case, in the order they ran
    failed_cases: list = field(default_factory=list)
    skipped_cases: list = field(default_factory=list)
    other_build: str = ""  # the program the cases ran, where it is not one of the build's

    @property
    def failed(self):
        return len(self.failed_cases)


def read_result(path, build):
    """The result the suite wrote at PATH, for the build in directory BUILD."""
    with open(path, encoding="utf-8") as file:
        try:
            written = json.load(file)
        except ValueError as error:
            # An empty or cut result (a full disk) is named, not only its first bad byte.
            raise ValueError(f"{path} holds no result the suite could have written: {error}") from error
    result = Result()
    tested, tested_hex = written.get("program"), written.get("program-hex")
    if tested is None or tested_hex is None:
        result.other_build = "no program"
    elif not bytes.fromhex(tested_hex).startswith(os.fsencode(os.path.normpath(build) + "/")):
        result.other_build = tested
    for suite in written.get("testsuites", []):
        for case in suite.get("testsuite", []):
            name = f"{suite['name']}.{case['name']}"
            result.cases += 1
            result.all_cases.append(name)
            if "failures" in case:
                result.failed_cases.append(name)
            elif case.get("result") == "SKIPPED":
                result.skipped += 1
                result.skipped_cases.append(name)
    return result


def read_build_info(build):
    """The facts BUILD's build-info.txt gives, by key; emulator is a list. None where it has none."""
    try:
        with open(os.path.join(build, "build-info.txt"), encoding="utf-8") as file:
            lines = file.read().splitlines()
    except FileNotFoundError:
        return None
    info = {"emulator": []}
    for line in lines:
        key, _, value = line.partition("=")
        if key == "emulator":
            info["emulator"].append(value)
        else:
            info[key] = value
    return info
