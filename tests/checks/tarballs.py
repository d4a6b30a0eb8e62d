"""Writes a .tar.gz again with its members changed, for the broken releases and pages the
checks must reject. Standard library only."""

import gzip
import io
import tarfile


def rewritten(source, target, change):
    """Writes <target> from <source>, each regular member's bytes through
    change(name, content), which returns the new bytes, or None to leave the member out."""
    members = []
    with tarfile.open(source) as archive:
        for member in archive.getmembers():
            content = archive.extractfile(member).read() if member.isfile() else None
            if content is not None:
                content = change(member.name, content)
                if content is None:
                    continue
                member.size = len(content)
            members.append((member, content))
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w") as archive:
        for member, content in members:
            archive.addfile(member, io.BytesIO(content) if content is not None else None)
    with open(target, "wb") as out:
        out.write(gzip.compress(buffer.getvalue(), mtime=0))
