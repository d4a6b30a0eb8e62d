#!/usr/bin/env python3
"""Signs the release's SHA256SUMS with an OpenPGP key of the user's, through gpg: a detached,
ASCII-armoured signature beside it, SHA256SUMS.asc. A Debian system verifies it with gpgv,
which apt itself uses and every installation has; only the public key need be fetched.

    sign.py --sums=<SHA256SUMS> --key=<key id or fingerprint> [--gpg=gpg]

The key stays in the user's keyring: nothing here holds or shows a secret. Status 1 with gpg's
words when it cannot sign. Standard library only.
"""

import argparse
import os
import subprocess
import sys


def sign(sums, key, gpg="gpg", environment=None):
    """Why gpg could not sign SUMS with KEY, or None once SUMS.asc is made."""
    signature = f"{sums}.asc"
    if os.path.exists(signature):
        os.remove(signature)
    run = subprocess.run([gpg, "--batch", "--yes", "--local-user", key, "--armor", "--detach-sign", "--output",
                          signature, sums], env=environment, capture_output=True, text=True, check=False)
    if run.returncode != 0:
        return f"gpg could not sign {sums} with the key {key}:\n{run.stderr}"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", maxsplit=1)[0])
    parser.error = lambda message: parser.exit(125, f"{parser.prog}: {message}\n")
    parser.add_argument("--sums", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--gpg", default="gpg")
    args = parser.parse_args()
    try:
        fault = sign(args.sums, args.key, args.gpg)
    except OSError as error:
        print(f"sign: {error}", file=sys.stderr)
        return 125
    if fault:
        print(fault, file=sys.stderr)
        return 1
    print(f"{args.sums}.asc")
    return 0


if __name__ == "__main__":
    sys.exit(main())
