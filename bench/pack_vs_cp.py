#!/usr/bin/env python3
"""Packing against cp of the same input, pairwise medians.

Each pair runs fwpack, then cp of the input to the same folder, and the
median of the pairs' ratios is printed: the input in tmpfs, the output
beside the working folder (one file system) or on another file system.
A 16 KiB input is timed against the static no-op program the same way.

    python3 bench/pack_vs_cp.py BUILD_DIR [PAIRS] [OTHER_FS_FOLDER]

BUILD_DIR holds fwpack and fwpack_noop (the bench preset); OTHER_FS_FOLDER
(default /var/tmp) must lie on another file system than /dev/shm.
"""
import os
import shutil
import sys
import tempfile

from pairwise import pairwise


def main():
    build = os.path.abspath(sys.argv[1])
    pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    other_root = sys.argv[3] if len(sys.argv) > 3 else "/var/tmp"
    fwpack = os.path.join(build, "fwpack")
    work = tempfile.mkdtemp(prefix="fwpack-bench-", dir="/dev/shm")
    other = tempfile.mkdtemp(prefix="fwpack-bench-", dir=other_root)
    try:
        if os.stat(work).st_dev == os.stat(other).st_dev:
            sys.exit(f"{other_root} is on the same file system as /dev/shm")
        for name, size in (("in64.bin", 64 << 20), ("in256.bin", 256 << 20),
                           ("safe8.bin", 8 << 20), ("in16k.bin", 16 << 10)):
            with open(os.path.join(work, name), "wb") as f:
                f.write(os.urandom(size))
        print(f"{'case':<52} {'fwpack s':>9} {'cp s':>9} {'ratio':>6}")
        for where, folder in (("one file system", work),
                              ("output on another", other)):
            for size in (64, 256):
                for protocol in (1, 3):
                    for safety in ("", "safe8.bin"):
                        out = os.path.join(folder, "out.bin")
                        command = [fwpack, "4", str(protocol), f"in{size}.bin",
                                   "CHIP", "V1", "H1", "BOARD", "0x08004000",
                                   "1", "AB", "1", out]
                        if safety:
                            command.append(safety)
                        copy = ["cp", f"in{size}.bin",
                                os.path.join(folder, "cp.bin")]
                        f, c, r = pairwise([command], [copy], work, pairs)
                        name = (f"{size} MiB, version {protocol}"
                                f"{', 8 MiB safety' if safety else ''}, {where}")
                        print(f"{name:<52} {f:9.4f} {c:9.4f} {r:6.2f}")
        small = [fwpack, "4", "0", "in16k.bin", "CHIP", "V1", "H1", "BOARD",
                 "0x08004000", "1", "AB", "1", "small.bin"]
        f, n, r = pairwise([small], [[os.path.join(build, "fwpack_noop")]],
                           work, pairs * 10)
        print(f"{'16 KiB vs static no-op':<52} {f:9.4f} {n:9.4f} {r:6.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(other, ignore_errors=True)


if __name__ == "__main__":
    main()
