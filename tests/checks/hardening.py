#!/usr/bin/env python3
"""Reads a built program's headers and fails unless it is hardened as a distribution's
package is:

    hardening.py --build=DIR --source=DIR --most-bytes=N --readelf=readelf [--writable-code=WHY]
                 [--writable-got=WHY]
    hardening.py --build=DIR --source=DIR --most-bytes=N --objdump=x86_64-w64-mingw32-objdump
    hardening.py --build=DIR --source=DIR --most-bytes=N --no-headers

The first reads an ELF program, the second a Windows one; the third only the program's bytes
(a WebAssembly module, which no loader maps). The program, its width and its link come from
the build's build-info.txt.

An ELF program: a stack that cannot be executed, no segment loaded both writable and
executable (but where WHY says that the target's ABI puts code there) and, for a
position-independent build, a file of type DYN that address-space randomisation can move;
where it has a dynamic section (a position-independent or dynamic build), all relocations
done at start-up (BIND_NOW) and the global offset table read-only after that (inside
GNU_RELRO; but where WHY says that the target's linker puts it elsewhere). A static program
at a fixed address has no dynamic section: nothing in it is
bound at start-up, lazily or not, and its ABI decides where its offset table lies. A Windows program: movable (DYNAMIC_BASE, with the relocations that
moving takes), data that cannot be executed (NX_COMPAT) and, at 64 bits, randomised across the
whole address space (HIGH_ENTROPY_VA). Either: at most N bytes, and neither the build's nor the
source's directory named in it (a user's program says nothing of the machine it was built on).

Status 1 with each fault; the check's own failures end 125 with one line on stderr.
Standard library only.
"""

import argparse
import os
import re
import subprocess
import sys

from suite_results import read_build_info

HEX = "0x[0-9a-f]+"


def bound_at_start(elf, link):
    """Whether a program linked as LINK, whose view is ELF, has a dynamic section: a static
    program at a fixed address has none, and nothing in it is bound at start-up."""
    return link != "static" or bool(re.search(r"^ *DYNAMIC +", elf, re.MULTILINE))


def elf_faults(elf, link, writable_code="", writable_got=""):
    """What READELF's -W --file-header --program-headers --section-headers --dynamic view, ELF,
    shows wanting in a program linked as LINK; WRITABLE_CODE and WRITABLE_GOT, where given, are
    why a segment may be loaded writable and executable, and why the .got may stay writable."""
    faults = []
    if not bound_at_start(elf, link):
        return faults + segment_faults(elf, writable_code)
    if not re.search(r"\(FLAGS\) +[A-Z_ ]*BIND_NOW", elf) and not re.search(r"\(FLAGS_1\) +Flags:[A-Z_ ]* NOW", elf):
        faults.append("BIND_NOW is not set: relocations may be resolved lazily, into writable slots")
    faults += segment_faults(elf, writable_code)
    if link.endswith("-pie") and not re.search(r"Type: +DYN", elf):
        faults.append("a position-independent build is not of type DYN")
    # GNU_RELRO: offset, virtual address, physical address, file size, memory size.
    relro = re.search(rf"GNU_RELRO +{HEX} ({HEX}) {HEX} {HEX} ({HEX})", elf)
    if not relro:
        return faults + ["there is no GNU_RELRO segment: nothing is made read-only after relocation"]
    start, end = int(relro[1], 16), int(relro[1], 16) + int(relro[2], 16)
    tables = 0
    for section in (".got", ".got.plt"):
        # Section headers: [nr] name type address offset size ...
        found = re.search(rf"\] {re.escape(section)} +[A-Z]+ +([0-9a-f]+) [0-9a-f]+ ([0-9a-f]+)", elf)
        if found:
            tables += 1
            address = int(found[1], 16)
            if (address < start or address + int(found[2], 16) > end) and not writable_got:
                faults.append(f"{section} is not inside GNU_RELRO: it stays writable")
    if not tables:
        faults.append("there is no .got to check")
    return faults


def segment_faults(elf, writable_code):
    """What ELF's program headers show wanting in any program: an executable stack, or a
    segment loaded writable and executable where WRITABLE_CODE gives no reason for one."""
    faults = []
    if not re.search(rf"GNU_STACK +{HEX} {HEX} {HEX} {HEX} {HEX} RW ", elf):
        faults.append("the stack is executable, or GNU_STACK is missing")
    # LOAD: offset, virtual address, physical address, file size, memory size, flags.
    for flags in re.findall(rf"^ *LOAD +{HEX} {HEX} {HEX} {HEX} {HEX} ([RWE ]{{3}}) ", elf, re.MULTILINE):
        if "W" in flags and "E" in flags and not writable_code:
            faults.append("a segment is loaded writable and executable: code can be written there")
            break
    return faults


def pe_faults(pe, width):
    """What OBJDUMP's -p -h view, PE, shows wanting in a Windows program of WIDTH-byte pointers."""
    faults = []
    for flag in ("DYNAMIC_BASE", "NX_COMPAT") + (("HIGH_ENTROPY_VA",) if width == "8" else ()):
        if not re.search(rf"DllCharacteristics[^\n]*\n([\t ]+[A-Z_]+\n)*[\t ]+{flag}\n", pe):
            faults.append(f"{flag} is not set")
    if " .reloc " not in pe:
        faults.append("there is no .reloc section: the loader cannot move it, whatever DYNAMIC_BASE says")
    return faults


def file_faults(program, places, most_bytes):
    """What PROGRAM's bytes show wanting: more than MOST_BYTES of them, or any of PLACES named."""
    with open(program, "rb") as file:
        held = file.read()
    faults = [f"it is {len(held)} bytes, more than the {most_bytes} a build of it takes"] if len(held) > most_bytes else []
    for place in places:
        # As given, and with its links followed: a build may have seen either.
        if any(os.fsencode(named) in held for named in {os.path.abspath(place), os.path.realpath(place)}):
            faults.append(f"it names {place}, where it was built")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", maxsplit=1)[0])
    parser.error = lambda message: parser.exit(125, f"{parser.prog}: {message}\n")
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--most-bytes", type=int, required=True)
    parser.add_argument("--writable-code", default="")
    parser.add_argument("--writable-got", default="")
    tools = parser.add_mutually_exclusive_group(required=True)
    tools.add_argument("--readelf")
    tools.add_argument("--objdump")
    tools.add_argument("--no-headers", action="store_true")
    args = parser.parse_args()
    built = read_build_info(args.build)
    if not built or "program" not in built:
        print(f"hardening: {args.build} holds no build-info.txt: is it a configured build?", file=sys.stderr)
        return 125
    program = built["program"]
    command = [args.objdump, "-p", "-h", program] if args.objdump else [
        args.readelf, "-W", "--file-header", "--program-headers", "--section-headers", "--dynamic", program]
    view = ""
    try:
        if not args.no_headers:
            view = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        print(f"hardening: {command[0]} cannot read {program}", file=sys.stderr)
        return 125
    link = built.get("link", "")
    if args.no_headers:
        faults, hardened = [], "a module no loader maps"
    elif args.objdump:
        faults, hardened = pe_faults(view, built.get("width", "")), "movable, data not executable"
    else:
        faults = elf_faults(view, link, args.writable_code, args.writable_got)
        got = f".got writable, as {args.writable_got}" if args.writable_got else ".got read-only after relocation"
        hardened = (f"BIND_NOW, {got}, " if bound_at_start(view, link) else "no dynamic section, ") + (
            f"stack not executable, code writable, as {args.writable_code}" if args.writable_code
            else "stack and data not executable")
    try:
        faults += file_faults(program, [args.build, args.source], args.most_bytes)
    except OSError as error:
        print(f"hardening: cannot read {program}: {error.strerror}", file=sys.stderr)
        return 125
    hardened += f", at most {args.most_bytes} bytes, naming no build directory"
    if faults:
        print(f"{program} is not hardened:\n  " + "\n  ".join(faults), file=sys.stderr)
        return 1
    print(f"{program}: {hardened}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
