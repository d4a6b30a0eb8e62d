#!/usr/bin/env python3
"""The release's build record, in the spirit of Debian's .buildinfo: the commit, the source's
time, and the exact version of every Debian package the release is made with (the toolchains,
emulators and packers that cmake/packages.cmake marks, and every package they depend on), so
that a rebuild can be checked against it later.

    record.py --cmake=cmake --dist=DIR --version=V --source-time=SECONDS --source-commit=ID
        writes DIR/pointer-sizes-V-build-record.txt
    record.py --cmake=cmake --compare=<a build record>
        prints each package whose version here differs from the record's

apt-cache and dpkg-query say what is installed. The script's own failures end 125 with one
line on stderr. Standard library only.
"""

import argparse
import os
import subprocess
import sys


class Unusable(Exception):
    """What is installed cannot be told: the script's own failure."""


def run(command):
    try:
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=False)
    except OSError as error:
        raise Unusable(f"cannot run {command[0]}: {error}") from error
    return result


def release_packages(cmake):
    """The Debian packages the release is made with, as cmake/packages.cmake names them."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake", "packages.cmake")
    result = run([cmake, "-DRELEASE=ON", "-P", script])
    if result.returncode != 0 or not result.stdout.split():
        raise Unusable("cmake/packages.cmake names no package the release is made with")
    return result.stdout.split()


def names_in_tree(tree):
    """The packages apt-cache's --recurse listing holds: its unindented lines, not virtual ones."""
    return sorted({line.strip() for line in tree.splitlines() if line and line[0] not in " <"})


def versions_of(listing):
    """"PACKAGE VERSION" lines of dpkg-query's listing: those known but not installed have none."""
    return sorted({line for line in listing.splitlines() if len(line.split(" ")) == 2 and all(line.split(" "))})


def installed_versions(packages):
    tree = run(["apt-cache", "depends", "--recurse", "--installed", "--no-recommends", "--no-suggests",
                "--no-conflicts", "--no-breaks", "--no-replaces", "--no-enhances", *packages])
    if tree.returncode != 0:
        raise Unusable("apt-cache cannot tell what the release's packages depend on")
    listing = run(["dpkg-query", "--show", "--showformat=${binary:Package} ${Version}\\n", *names_in_tree(tree.stdout)])
    return versions_of(listing.stdout)


def recorded(record):
    """The "PACKAGE VERSION" lines of a build record."""
    return [line.strip() for line in record.splitlines() if line.startswith(" ") and len(line.split()) == 2]


def differences(record_lines, here):
    """For each recorded package whose version here is another, what each says."""
    found = []
    installed = {line.split(" ")[0]: line.split(" ")[1] for line in here}
    for line in record_lines:
        if line not in here:
            package, version = line.split(" ")
            found.append(f"{package} {version} in the record, {installed.get(package, 'not installed')} here")
    return found


def record_text(version, commit, time, architecture, here):
    listing = "".join(f" {line}\n" for line in here)
    return (f"Source: pointer-sizes {version}\nCommit: {commit}\nSource-Time: {time}\n"
            f"Build-Architecture: {architecture}\nInstalled-Build-Depends:\n{listing}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", maxsplit=1)[0])
    parser.error = lambda message: parser.exit(125, f"{parser.prog}: {message}\n")
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--compare")
    parser.add_argument("--dist")
    parser.add_argument("--version")
    parser.add_argument("--source-time")
    parser.add_argument("--source-commit")
    args = parser.parse_args()
    try:
        here = installed_versions(release_packages(args.cmake))
        if args.compare:
            with open(args.compare, encoding="utf-8") as file:
                found = differences(recorded(file.read()), here)
            if found:
                print("of the packages the release was made with, these differ here:\n  " + "\n  ".join(found))
            else:
                print("every package the release was made with is here at the version the record gives")
            return 0
        if not (args.dist and args.version and args.source_time and args.source_commit):
            raise Unusable("writing a record takes --dist, --version, --source-time and --source-commit")
        architecture = run(["dpkg", "--print-architecture"]).stdout.strip()
        path = os.path.join(args.dist, f"pointer-sizes-{args.version}-build-record.txt")
        with open(path, "w", encoding="utf-8") as file:
            file.write(record_text(args.version, args.source_commit, args.source_time, architecture, here))
        print(path)
    except (OSError, Unusable) as error:
        print(f"record: {error}", file=sys.stderr)
        return 125
    return 0


if __name__ == "__main__":
    sys.exit(main())
