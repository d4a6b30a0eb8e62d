"""The signature of SHA256SUMS, made with keys of the test's own and checked with gpgv given
one key alone, as a user who fetched the project's key would check it."""

import hashlib
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

import sign

SUMS = "0000000000000000000000000000000000000000000000000000000000000000  a.tar.gz\n"


@pytest.fixture(name="keys", scope="module")
def fixture_keys():
    """Two keys in a keyring of their own; the first made is the keyring's default, so a
    signature that did not name its key would be that one's. gpg-agent keeps its sockets in the
    home, which is a short directory of its own, where a socket fits."""
    base = os.environ.get("TMPDIR", "/tmp")
    home = tempfile.mkdtemp(prefix="pointer-sizes-gnupg.", dir=base if len(base) <= 60 and " " not in base else "/tmp")
    environment = {**os.environ, "GNUPGHOME": home}
    try:
        for user in ("another key <another@invalid>", "pointer-sizes test <test@invalid>"):
            subprocess.run(["gpg", "--batch", "--passphrase", "", "--quick-generate-key", user, "ed25519", "sign",
                            "never"], env=environment, capture_output=True, check=True)
        public = os.path.join(home, "key.gpg")
        subprocess.run(["gpg", "--batch", "--export", "--output", public, "pointer-sizes test"], env=environment,
                       check=True)
        yield environment, public
    finally:
        subprocess.run(["gpgconf", "--kill", "all"], env=environment, check=False)
        shutil.rmtree(home, ignore_errors=True)


@pytest.mark.parametrize("name, key, added, accepted", [
    ("signed_by_its_key", "pointer-sizes test", "", True),
    ("changed_once_signed", "pointer-sizes test", SUMS.replace("a.tar.gz", "b.deb"), False),
    ("signed_by_another_key", "another key", "", False),
])
def test_gpgv_accepts_the_sums_only_as_the_projects_key_signed_them(tmp_path, keys, name, key, added, accepted):
    environment, public = keys
    sums = tmp_path / "SHA256SUMS"
    sums.write_text(SUMS)
    assert sign.sign(str(sums), key, environment=environment) is None, name
    with open(sums, "a", encoding="utf-8") as file:
        file.write(added)
    verdict = subprocess.run(["gpgv", "--keyring", public, f"{sums}.asc", sums], capture_output=True, check=False)
    assert (verdict.returncode == 0) == accepted, name


def test_a_key_gpg_does_not_hold_is_told(tmp_path, keys):
    environment, _ = keys
    sums = tmp_path / "SHA256SUMS"
    sums.write_text(SUMS)
    fault = sign.sign(str(sums), "nobody <nobody@invalid>", environment=environment)
    assert fault.startswith(f"gpg could not sign {sums} with the key nobody")
    assert not os.path.exists(f"{sums}.asc")


def readme_release_check():
    """The commands README gives a user to check a downloaded file, as it gives them."""
    readme = (Path(__file__).resolve().parent.parent / "README.md").read_text(encoding="utf-8")
    block = readme.split("<!-- release check -->\n```\n", 1)[1].split("```\n<!-- end of release check -->", 1)[0]
    return block


@pytest.mark.parametrize("name, change, passes", [
    ("as_released", None, True),
    ("file_and_its_sum_changed_once_signed", "both", False),
    ("file_changed", "file", False),
    ("saved_under_another_name", "name", False),
])
def test_readmes_release_check_passes_only_the_file_as_signed(tmp_path, keys, name, change, passes):
    environment, public = keys
    shutil.copy(public, tmp_path / "pointer-sizes-key.gpg")
    download = tmp_path / "pointer-sizes-1.0.0-x86_64.tar.gz"
    download.write_bytes(b"the archive")
    sums = tmp_path / "SHA256SUMS"
    sums.write_text(f"{hashlib.sha256(b'the archive').hexdigest()}  {download.name}\n"
                    f"{hashlib.sha256(b'another').hexdigest()}  pointer-sizes-1.0.0-i686.tar.gz\n")
    assert sign.sign(str(sums), "pointer-sizes test", environment=environment) is None
    given = download.name
    if change == "both":
        download.write_bytes(b"another archive")
        sums.write_text(sums.read_text().replace(hashlib.sha256(b"the archive").hexdigest(),
                                                 hashlib.sha256(b"another archive").hexdigest()))
    elif change == "file":
        download.write_bytes(b"the archive, changed")
    elif change == "name":
        given = "pointer-sizes-1.0.0-x86_64 (1).tar.gz"
        download.rename(tmp_path / given)
    run = subprocess.run(["sh", "-c", readme_release_check()], cwd=tmp_path, env={**os.environ, "FILE": given},
                         capture_output=True, text=True, check=False)
    assert (run.returncode == 0) == passes, (name, run.stdout, run.stderr)
    assert ("OK" in run.stdout) == passes, (name, run.stdout)
