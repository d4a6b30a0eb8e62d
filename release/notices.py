#!/usr/bin/env python3
"""What a released program embeds of other projects, read from its link map: every library
archive and object file the linker put in it (all of the C and C++ libraries in a static
program; their start-up files and static parts in a dynamic one), so that their licences and
notices travel with it. A file that no Debian package owns, or a package that no row of
EMBEDDABLE carries, stops the release by its name: a new toolchain cannot bring in a library
without its notice.

    notices.py --map=<link map> [--without=<source package>] [--built-using]

prints what the program embeds and its Built-Using field, with EMBEDDABLE less WITHOUT's row,
or fails as the release would; with --built-using, the field alone, as a distribution's
packaging (tests/distro/debian/rules) gives it to dpkg-gencontrol. release/stage.py writes the notices with embedded() and the
two writers below.

Status 1 with the fault on stderr. Standard library only.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
from dataclasses import dataclass, field


class Fault(Exception):
    """The program embeds what no notice can be told for."""


@dataclass(frozen=True)
class Library:
    source: str  # the Debian source package
    what: str  # what of it programs embed
    licence: str  # its licence as a copyright file's License field names it
    words: str  # the same in words
    carriers: tuple  # the binary packages that carry it, as patterns


# A cross package is built by a source of its own, and names the library's in its Built-Using.
EMBEDDABLE = (
    Library("glibc", "the GNU C Library: the C and maths libraries and the start-up files", "LGPL-2.1+",
            "the GNU Lesser General Public License, version 2.1 or later", (r"^libc6",)),
    Library("gcc-12", "the GCC runtime: libstdc++, libsupc++, libgcc, libgcc_eh and the start-up files",
            "GPL-3+ with GCC-exception-3.1",
            "the GNU General Public License, version 3 or later, with the GCC Runtime Library Exception 3.1, "
            "which lets any program be linked with these libraries",
            (r"^lib[0-9nx]*stdc[+][+]-12", r"^lib[0-9nx]*gcc-12", r"^gcc-mingw-w64", r"^g[+][+]-mingw-w64")),
    Library("mingw-w64", "the mingw-w64 runtime: the C runtime's start-up, its extensions and the Windows import "
            "libraries", "mingw-w64-runtime",
            "several licences, file by file, most of them permissive (ZPL-2.1, Expat, BSD) or the public domain, "
            "and LGPL-2.1+ for some", (r"^mingw-w64-",)),
    Library("wasi-libc", "wasi-libc, the WASI C library, with parts of musl", "wasi-libc",
            "several permissive licences, file by file: MIT, Apache-2.0, BSD and others", (r"^wasi-libc$",)),
    Library("llvm-toolchain-14", "LLVM's libc++, libc++abi and compiler-rt builtins", "Apache-2.0 with LLVM-exception",
            "the Apache License 2.0 with LLVM Exceptions", (r"^libc[+][+]-14", r"^libc[+][+]abi-14", r"^libclang-rt-14")),
)


@dataclass
class Embedded:
    """A library the program embeds, at the version of the source its packages were built from."""
    library: Library
    version: str
    via: list = field(default_factory=list)  # the binary packages its files came from
    copyrights: list = field(default_factory=list)  # their copyright files
    texts: list = field(default_factory=list)  # the licence texts in common-licenses those name


@dataclass
class Embeds:
    libraries: list  # of Embedded, by source package
    built_using: str  # every source package whose files were linked in, with its exact version


LINKED_FILE = re.compile(r"/usr/[^ ():]+\.(?:a|o)")
LICENCE_TEXT = re.compile(r"/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9]")
BUILT_USING_ENTRY = re.compile(r"([a-z0-9.+-]+) \(= ([^)]+)\)")


def linked_files(link_map):
    """Each library archive and object file under /usr the map names, once, by its real path."""
    with open(link_map, encoding="utf-8", errors="surrogateescape") as lines:
        found = (os.path.realpath(name) for line in lines for name in LINKED_FILE.findall(line))
        return list(dict.fromkeys(found))


def owners(files):
    """The installed packages (as name:arch, or name for an arch-independent one) owning FILES."""
    run = subprocess.run(["dpkg-query", "--search", *files], capture_output=True, text=True, check=False)
    unowned = re.findall(r"no path found matching pattern ([^\n]+)", run.stderr)
    if unowned:
        raise Fault(f"the program embeds {', '.join(unowned)}, which no Debian package owns: "
                    "its notice cannot be told")
    if run.returncode != 0:
        raise Fault(f"dpkg-query --search failed ({run.returncode}): {run.stderr.strip()}")
    packages = set()
    for line in run.stdout.splitlines():
        names, separator, _ = line.partition(": ")
        if separator and not line.startswith("diversion "):
            packages.update(name.strip() for name in names.split(","))
    return sorted(packages, key=unqualified)


def unqualified(package):
    return package.partition(":")[0]


def source_of(package):
    """PACKAGE's source package and version, and what its Built-Using names, as name -> version."""
    run = subprocess.run(["dpkg-query", "--show", "--showformat=${source:Package}\\n${source:Version}\\n${Built-Using}",
                          package], capture_output=True, text=True, check=False)
    fields = run.stdout.split("\n")
    if run.returncode != 0 or len(fields) < 2:
        raise Fault(f"dpkg-query knows no package {package}")
    source, version = fields[0], fields[1]
    used = {source: version}
    used.update(BUILT_USING_ENTRY.findall("\n".join(fields[2:])))
    return source, version, used


def licence_texts(copyright_file):
    with open(copyright_file, encoding="utf-8", errors="replace") as text:
        return LICENCE_TEXT.findall(text.read())


def embedded(link_map, table=EMBEDDABLE):
    """What the program linked by LINK_MAP embeds, each library matched to its row of TABLE."""
    files = linked_files(link_map)
    if not files:
        raise Fault(f"{link_map} names no library the program was linked with")
    built_using = set()
    found = {}
    unknown = []
    for package in owners(files):
        name = unqualified(package)
        source, version, used = source_of(package)
        carried = [library for library in table if any(re.search(p, name) for p in library.carriers)]
        if not carried:
            unknown.append(f"{name} (source {source})")
        for library in carried:
            library_version = used.get(library.source)
            if not library_version:
                raise Fault(f"{name} carries {library.source}, but names no version of it")
            built_using.add(f"{library.source} (= {library_version})")
            entry = found.setdefault(library.source, Embedded(library, library_version))
            entry.version = library_version
            for kept, item in ((entry.via, name), (entry.copyrights, f"/usr/share/doc/{name}/copyright")):
                if item not in kept:
                    kept.append(item)
        built_using.add(f"{source} (= {version})")
    if unknown:
        raise Fault(f"the program embeds files of {', '.join(unknown)}, which no notice names: "
                    "add its library to EMBEDDABLE in release/notices.py")
    for entry in found.values():
        entry.texts = sorted({text for copyright_file in entry.copyrights for text in licence_texts(copyright_file)})
    return Embeds([found[name] for name in sorted(found)], ", ".join(sorted(built_using)))


def as_field_text(text):
    """TEXT as a field's continuation lines in Debian's control syntax: each line indented,
    and each blank line a lone full stop."""
    return "".join(f" {line}\n" if line else " .\n" for line in text.removesuffix("\n").split("\n"))


def write_debian_copyright(doc, embeds, licence, linked, relink=""):
    """DOC/copyright in Debian's machine-readable format, the project's MIT licence under the
    name Debian gives it (Expat), then a paragraph for each library the program embeds, whose
    own copyright file goes in DOC/embedded/. RELINK, how to link the program with another
    build of the C library, goes with glibc's."""
    terms = re.sub(r"^MIT License\n\n[^\n]*\n\n", "", licence)
    parts = ["Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
             "Upstream-Name: pointer-sizes\n\n"
             f"Files: *\nCopyright: 2026 the pointer-sizes authors\nLicense: Expat\n{as_field_text(terms)}"]
    os.makedirs(os.path.join(doc, "embedded"), exist_ok=True)
    for entry in embeds.libraries:
        name = entry.library.source
        parts.append(
            f"\nFiles: usr/bin/pointer-sizes\n"
            f"Copyright: the authors of {name}, as its Debian copyright file names them\n"
            f"License: {entry.library.licence}\n"
            f" The terms, file by file, are in /usr/share/doc/pointer-sizes/embedded/{name}.copyright\n"
            f" (the Debian copyright file of {', '.join(entry.via)}). The licence texts it names are in\n"
            f" /usr/share/common-licenses.\n"
            f"Comment: The program {linked} {entry.library.what},\n"
            f" from the Debian source package {name} {entry.version}.\n")
        if name == "glibc" and relink:
            parts.append(as_field_text("\n" + relink))
        shutil.copyfile(entry.copyrights[0], os.path.join(doc, "embedded", f"{name}.copyright"))
    with open(os.path.join(doc, "copyright"), "w", encoding="utf-8") as out:
        out.write("".join(parts))


def write_notices(top, embeds, version, holds, relink=""):
    """TOP/NOTICES, for whoever downloaded the program, and TOP/licenses/: each library's
    copyright file and each licence text they name, once by its own name."""
    licenses = os.path.join(top, "licenses")
    os.makedirs(licenses, exist_ok=True)
    parts = [f"pointer-sizes {version}: what its program embeds\n\n"
             "pointer-sizes itself is under the MIT licence, in LICENSE. Its program is\n"
             f"{holds}, each under its own licence:\n"]
    texts = set()
    for entry in embeds.libraries:
        name = entry.library.source
        parts.append(
            f"\n* {entry.library.what}\n"
            f"  Licence: {entry.library.words}\n"
            f"  From the Debian source package {name} {entry.version}, built as {', '.join(entry.via)}.\n"
            f"  Its source is at https://snapshot.debian.org/package/{name}/{entry.version}/\n"
            f"  Copyright and licence, file by file: licenses/{name}.copyright\n")
        shutil.copyfile(entry.copyrights[0], os.path.join(licenses, f"{name}.copyright"))
        # common-licenses/GPL and LGPL are links to a version's text.
        texts.update(os.path.realpath(text) for text in entry.texts)
    parts.append("\nThe licence texts those files name are in licenses/:")
    for text in sorted(texts):
        shutil.copyfile(text, os.path.join(licenses, os.path.basename(text)))
        parts.append(f" {os.path.basename(text)}")
    parts.append("\n")
    if relink and any(entry.library.source == "glibc" for entry in embeds.libraries):
        parts.append(f"\n{relink}")
    with open(os.path.join(top, "NOTICES"), "w", encoding="utf-8") as out:
        out.write("".join(parts))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", maxsplit=1)[0])
    parser.error = lambda message: parser.exit(125, f"{parser.prog}: {message}\n")
    parser.add_argument("--map", required=True)
    parser.add_argument("--without", help="leave this source package's row out of the table")
    parser.add_argument("--built-using", action="store_true")
    args = parser.parse_args()
    table = tuple(library for library in EMBEDDABLE if library.source != args.without)
    try:
        embeds = embedded(args.map, table)
    except (Fault, OSError) as error:
        print(f"notices: {error}", file=sys.stderr)
        return 1
    if args.built_using:
        print(embeds.built_using)
        return 0
    names = ", ".join(entry.library.source for entry in embeds.libraries)
    print(f"{args.map}: the program embeds {names}; Built-Using: {embeds.built_using}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
