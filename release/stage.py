#!/usr/bin/env python3
"""Readies the files CPack has staged for one package, before it packs them (release/stage.cmake,
which CPack runs, gives it CPack's settings). Every package gets its program without the
compiler's .comment (as Debian's dh_strip leaves it), fixed modes and times, and the notices
of what the program embeds (release/notices.py): an archive as NOTICES and licenses/ beside the
program, with a README for whoever downloaded it, an RPM the same in its documentation; a
Debian package in Debian's copyright file, with changelogs and the lintian overrides of its
architecture and link. For a Debian package it prints the Built-Using field.

    stage.py --root=DIR --generator=TGZ|ZIP|DEB|RPM --source=<project> --platform=linux|...
             --link=<link> --map=<link map> --version=V [--relink=TEXT] [--objcopy=objcopy]
             [--gzip=gzip] [--readme=FILE] [--deb-release=N --deb-arch=ARCH --contact=WHO]
             [--source-time=SECONDS]

Every time is SOURCE_DATE_EPOCH's, or where it is not set, --source-time's (the source's, as
configuring found it). Status 1 with the fault on stderr. Standard library only.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import notices  # noqa: E402  (beside this file, not installed)


class Fault(Exception):
    """A staged file cannot be made as the package needs it."""


def run(*command):
    if subprocess.run(command, check=False).returncode != 0:
        raise Fault(f"{' '.join(command)} failed")


def debian_date(epoch):
    """EPOCH as a Debian changelog writes it (RFC 5322), in English whatever the locale."""
    moment = time.gmtime(epoch)
    day = ("Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun")[moment.tm_wday]
    month = ("Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec")[moment.tm_mon - 1]
    return f"{day}, {moment.tm_mday:02d} {month} {moment.tm_year} {time.strftime('%H:%M:%S', moment)} +0000"


def overrides_for(lines, arch, link):
    """The lintian overrides of one package: a line whose bracketed qualifier names neither
    its architecture nor its link is left out with the comment above it, and the qualifier
    goes. A blank line ends a comment that belongs to no override."""
    kept, comment = [], []
    for line in lines:
        if line.startswith("#"):
            comment.append(line)
            continue
        qualified = re.fullmatch(r"pointer-sizes \[([^]]*)\]: (.*)", line)
        if qualified:
            line = f"pointer-sizes: {qualified[2]}" if {arch, link} & set(qualified[1].split()) else ""
        if line:
            kept += comment + [line]
        comment = []
    return kept


def stage_debian(root, args, embeds, linked, relink, epoch):
    doc = os.path.join(root, "usr/share/doc/pointer-sizes")
    with open(os.path.join(args.source, "LICENSE"), encoding="utf-8") as licence:
        notices.write_debian_copyright(doc, embeds, licence.read(), linked, relink)
    for name in ("LICENSE", "README.md"):
        os.remove(os.path.join(doc, name))
    os.rename(os.path.join(doc, "NEWS"), os.path.join(doc, "changelog"))
    with open(os.path.join(doc, "changelog.Debian"), "w", encoding="utf-8") as changelog:
        changelog.write(f"pointer-sizes ({args.version}-{args.deb_release}) unstable; urgency=medium\n\n"
                        f"  * Packaged from the release of pointer-sizes {args.version}.\n\n"
                        f" -- {args.contact}  {debian_date(epoch)}\n")
    for name in ("changelog", "changelog.Debian"):
        run(args.gzip, "-9", "-n", os.path.join(doc, name))
    with open(os.path.join(args.source, "release/lintian-overrides"), encoding="utf-8") as overrides:
        kept = overrides_for(overrides.read().split("\n"), args.deb_arch, args.link)
    if kept:
        os.makedirs(os.path.join(root, "usr/share/lintian/overrides"), exist_ok=True)
        with open(os.path.join(root, "usr/share/lintian/overrides/pointer-sizes"), "w", encoding="utf-8") as out:
            out.write("\n".join(kept) + "\n")
    print(embeds.built_using)


def stage_elsewhere(root, args, embeds, holds, relink):
    if args.generator == "RPM":
        # The notices beside the README, LICENSE and NEWS in its documentation.
        top = os.path.join(root, "usr/share/doc/pointer-sizes")
    else:
        # An archive: its README, LICENSE, NEWS and notices at the top, beside bin/ and share/.
        top = root
        doc = os.path.join(root, "share/doc/pointer-sizes")
        for name in ("LICENSE", "NEWS"):
            os.rename(os.path.join(doc, name), os.path.join(root, name))
        shutil.copyfile(args.readme, os.path.join(root, "README"))
        shutil.rmtree(os.path.join(root, "share/doc"))
    notices.write_notices(top, embeds, args.version, holds, relink)


def fix_modes_and_times(root, epoch):
    """Whatever umask and clock the build had: directories and programs 0755, the rest 0644,
    all at the source's time."""
    for directory, names, files in os.walk(root):
        os.chmod(directory, 0o755)
        for name in files:
            path = os.path.join(directory, name)
            if not os.path.islink(path):
                program = "/bin/" in "/" + os.path.relpath(path, root)
                os.chmod(path, 0o755 if program else 0o644)
        for name in names + files:
            os.utime(os.path.join(directory, name), (epoch, epoch), follow_symlinks=False)
    os.utime(root, (epoch, epoch))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", maxsplit=1)[0])
    parser.error = lambda message: parser.exit(125, f"{parser.prog}: {message}\n")
    for name in ("root", "generator", "source", "platform", "link", "map", "version"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--relink", default="")
    parser.add_argument("--objcopy", default="objcopy")
    parser.add_argument("--gzip", default="gzip")
    parser.add_argument("--readme")
    parser.add_argument("--deb-release")
    parser.add_argument("--deb-arch")
    parser.add_argument("--contact")
    parser.add_argument("--source-time", default="")
    args = parser.parse_args()
    try:
        epoch = int(os.environ.get("SOURCE_DATE_EPOCH", args.source_time))
    except ValueError:
        print("stage: neither SOURCE_DATE_EPOCH nor the source's time configuring found gives a time for the "
              "staged files", file=sys.stderr)
        return 1
    root = args.root
    try:
        if args.platform == "linux":
            for directory in (os.path.join(root, "bin"), os.path.join(root, "usr/bin")):
                for name in sorted(os.listdir(directory)) if os.path.isdir(directory) else ():
                    run(args.objcopy, "--remove-section=.comment", os.path.join(directory, name))
        embeds = notices.embedded(args.map)
        # A dynamic program (alpha's) holds only the start-up files and static parts of the
        # libraries it loads when it starts; a changed C library is then used as any program's is.
        linked, relink = "is statically linked with", args.relink
        holds = "statically linked, so it holds these libraries too"
        if args.link.startswith("dynamic"):
            linked, relink = "holds the start-up files and static parts of", ""
            holds = ("dynamically linked: it loads the system's C library and C++ runtime\n"
                     "when it starts, and holds the start-up files and static parts of these\nlibraries")
        if args.generator == "DEB":
            stage_debian(root, args, embeds, linked, relink, epoch)
        else:
            stage_elsewhere(root, args, embeds, holds, relink)
        fix_modes_and_times(root, epoch)
    except (Fault, notices.Fault, OSError) as error:
        print(f"stage: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
