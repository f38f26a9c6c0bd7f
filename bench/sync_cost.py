#!/usr/bin/env python3
"""What writing the images through to the disk costs, pairwise medians.

fwpack syncs each image before it publishes it, and the image's folder
after (--no-sync skips both). Each row times fwpack against `cp` of the
input, and against `cp` followed by `sync` of the copied file, in a folder
on tmpfs and in one on a disk-backed file system: the input, the working
folder and the output all in that folder.

    python3 bench/sync_cost.py BUILD_DIR [PAIRS] [DISK_FOLDER]

BUILD_DIR holds fwpack (the bench preset); DISK_FOLDER (default /var/tmp)
must lie on a disk-backed file system, not on /dev/shm.
"""
import os
import shutil
import subprocess
import sys
import tempfile

from pairwise import pairwise


def main():
    build = os.path.abspath(sys.argv[1])
    pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    disk_root = sys.argv[3] if len(sys.argv) > 3 else "/var/tmp"
    fwpack = os.path.join(build, "fwpack")
    work = tempfile.mkdtemp(prefix="fwpack-bench-", dir="/dev/shm")
    disk = tempfile.mkdtemp(prefix="fwpack-bench-", dir=disk_root)
    try:
        if os.stat(work).st_dev == os.stat(disk).st_dev:
            sys.exit(f"{disk_root} is on the same file system as /dev/shm")
        for folder in (work, disk):
            for size in (16, 64):
                with open(os.path.join(folder, f"in{size}.bin"), "wb") as f:
                    f.write(os.urandom(size << 20))
        print(f"{'case':<44} {'fwpack s':>9} {'other s':>9} {'ratio':>6}")
        for where, folder in (("tmpfs", work), ("disk", disk)):
            for size in (16, 64):
                out = os.path.join(folder, "out.bin")
                copy = os.path.join(folder, "cp.bin")
                pack = [fwpack, "4", "3", f"in{size}.bin", "CHIP", "V1", "H1",
                        "BOARD", "0x08004000", "1", "AB", "1", out]
                rows = (
                    ("synced vs cp", [pack], [["cp", f"in{size}.bin", copy]]),
                    ("synced vs cp + sync", [pack],
                     [["cp", f"in{size}.bin", copy], ["sync", copy]]),
                    ("--no-sync vs cp", [[fwpack, "--no-sync"] + pack[1:]],
                     [["cp", f"in{size}.bin", copy]]),
                )
                for label, first, second in rows:
                    f, o, r = pairwise(first, second, folder, pairs)
                    name = f"{size} MiB, {where}, {label}"
                    print(f"{name:<44} {f:9.4f} {o:9.4f} {r:6.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(disk, ignore_errors=True)


if __name__ == "__main__":
    main()
