#!/usr/bin/env python3
"""What signing the images costs, pairwise medians.

Each row times the same packing run with --sign-key against it without,
pair by pair, and prints the medians and the median of the pairs' ratios
(signed / unsigned): the input, the working folder, the key and the output
in one folder on tmpfs (/dev/shm), so that the disk does not hide the
work. The digest is taken on a second thread while the image is
written: the rows "one core" run both programs under `taskset -c 0`, where
that thread has no core of its own, which shows what the second core buys.
For reference, the last rows sign a 16 KiB input (the key's load and the
signing themselves) and time `openssl dgst -sha256` of the 64 MiB input
(one pass of the platform's SHA-256 over its bytes) against `cat` of it.

    python3 bench/sign_cost.py BUILD_DIR [PAIRS] [OTHER_FWPACK]

BUILD_DIR holds fwpack (the bench preset); openssl must be on the PATH
(it makes the key). OTHER_FWPACK, another build of fwpack, is timed
signing against BUILD_DIR's fwpack signing, 64 MiB, version 1.
"""
import os
import shutil
import subprocess
import sys
import tempfile

from pairwise import pairwise


def main():
    build = os.path.abspath(sys.argv[1])
    pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    other = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
    fwpack = os.path.join(build, "fwpack")
    work = tempfile.mkdtemp(prefix="fwpack-bench-", dir="/dev/shm")
    try:
        subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                        "ec_paramgen_curve:P-256", "-out", "key.pem"],
                       cwd=work, check=True, stderr=subprocess.DEVNULL)
        os.chmod(os.path.join(work, "key.pem"), 0o600)
        for name, size in (("in64.bin", 64 << 20), ("safe8.bin", 8 << 20),
                           ("in16k.bin", 16 << 10)):
            with open(os.path.join(work, name), "wb") as f:
                f.write(os.urandom(size))
        sign = [fwpack, "--sign-key=key.pem"]
        print(f"{'case':<44} {'signed s':>9} {'plain s':>9} {'ratio':>6}")
        for pinned in ([], ["taskset", "-c", "0"]):
            for version in ("1", "3"):
                for safety in ([], ["safe8.bin"]):
                    args = ["4", version, "in64.bin", "CHIP", "V1", "H1",
                            "BOARD", "0x08004000", "1", "AB", "1", "out.bin"]
                    args += safety
                    s, p, r = pairwise([pinned + sign + args],
                                       [pinned + [fwpack] + args], work,
                                       pairs)
                    name = f"64 MiB, version {version}" + (
                        ", 8 MiB safety" if safety else "") + (
                        ", one core" if pinned else "")
                    print(f"{name:<44} {s:9.4f} {p:9.4f} {r:6.2f}")
        small = ["4", "1", "in16k.bin", "CHIP", "V1", "H1", "BOARD",
                 "0x08004000", "1", "AB", "1", "out.bin"]
        s, p, r = pairwise([sign + small], [[fwpack] + small], work, pairs)
        print(f"{'16 KiB, version 1':<44} {s:9.4f} {p:9.4f} {r:6.2f}")
        s, p, r = pairwise([["openssl", "dgst", "-sha256", "in64.bin"]],
                           [["cat", "in64.bin"]], work, pairs)
        print(f"{'openssl dgst -sha256 64 MiB vs cat':<44} {s:9.4f} "
              f"{p:9.4f} {r:6.2f}")
        if other:
            args = ["--sign-key=key.pem", "4", "1", "in64.bin", "CHIP", "V1",
                    "H1", "BOARD", "0x08004000", "1", "AB", "1", "out.bin"]
            s, p, r = pairwise([[other] + args], [[fwpack] + args], work,
                               pairs)
            print(f"{'other fwpack vs this, both signing':<44} {s:9.4f} "
                  f"{p:9.4f} {r:6.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
