#!/usr/bin/env python3
"""ELF, Intel HEX, S-record and version files against their yardsticks.

Pairwise medians of whole processes, files in /dev/shm:

  - fwpack --input-format=ihex|srec against objcopy -O binary followed by
    fwpack on its result, and against fwpack on the raw file itself;
  - fwpack --input-format=elf against fwpack on the raw file;
  - the version file reader's share of a tool mode 3 run (the run with a
    256 MiB version file less the run with a small one) against cat of the
    same file to /dev/null;
  - a 2 GiB version file beside an input of 2 GiB, which is refused as too
    large: the whole run, once;
  - peak memory of each run (/usr/bin/time -f %M), once.

    python3 bench/convert_bench.py FWPACK [PAIRS] [SIZES_MIB]

FWPACK is the packer (build/bench/fwpack); with a Windows build
(fwpack.exe) the runs go through wine and memory is not measured. The
firmware files are made from random bytes with objcopy (arm-none-eabi-
objcopy for the ELF file).
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from pairwise import pairwise, timed

OBJCOPY = shutil.which("objcopy")
ARM_OBJCOPY = shutil.which("arm-none-eabi-objcopy")


# What the programs write to standard error (Wine's own lines among it) is
# not shown.
def timed_all(commands, cwd):
    return timed(commands, cwd, stderr=subprocess.DEVNULL)


def quiet_pairwise(first, second, cwd, pairs):
    return pairwise(first, second, cwd, pairs, stderr=subprocess.DEVNULL)


def peak_kib(command, cwd):
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, cwd=cwd,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            text=True, check=True)
    return int(result.stderr.strip().splitlines()[-1])


def pack(fwpack, wine, input_name, output, fmt=None, mode3=None):
    command = wine + [fwpack]
    if fmt:
        command.append(f"--input-format={fmt}")
    if mode3:
        command += ["3", "3", input_name, "CHIP", mode3]
    else:
        command += ["4", "3", input_name, "CHIP", "V1", "H1"]
    command += ["BOARD", "0x08000000", "1", "AB", "1", output]
    return command


def row(name, first, second, ratio, goal):
    print(f"{name:<58} {first:9.4f} {second:9.4f} {ratio:6.2f}  {goal}")


def main():
    fwpack = os.path.abspath(sys.argv[1])
    pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    sizes = [int(s) for s in sys.argv[3].split(",")] if len(sys.argv) > 3 \
        else [16, 64]
    wine = ["wine"] if fwpack.endswith(".exe") else []
    work = tempfile.mkdtemp(prefix="fwpack-bench-", dir="/dev/shm")
    try:
        print(f"{'case':<58} {'this s':>9} {'that s':>9} {'ratio':>6}  goal")
        memory = []
        for size in sizes:
            raw = f"fw{size}.bin"
            with open(os.path.join(work, raw), "wb") as f:
                f.write(os.urandom(size << 20))
            for ext, bfd in (("hex", "ihex"), ("srec", "srec")):
                subprocess.run([OBJCOPY, "-I", "binary", "-O", bfd,
                                "--change-addresses", "0x08000000", raw,
                                f"fw{size}.{ext}"], cwd=work, check=True)
            subprocess.run([ARM_OBJCOPY, "-I", "binary", "-O",
                            "elf32-littlearm", "--change-addresses",
                            "0x08000000", raw, f"fw{size}.elf"], cwd=work,
                           check=True)
            on_raw = [pack(fwpack, wine, raw, "raw.bin")]
            for ext, fmt in (("hex", "ihex"), ("srec", "srec")):
                text = [pack(fwpack, wine, f"fw{size}.{ext}", "out.bin", fmt)]
                two_steps = [[OBJCOPY, "-I", fmt, "-O", "binary",
                              f"fw{size}.{ext}", "conv.bin"],
                             pack(fwpack, wine, "conv.bin", "two.bin")]
                a, b, r = quiet_pairwise(text, two_steps, work, pairs)
                row(f"{size} MiB {fmt} vs objcopy -O binary + fwpack", a, b, r,
                    "<= 0.6")
                a, b, r = quiet_pairwise(text, on_raw, work, pairs)
                row(f"{size} MiB {fmt} vs fwpack on the raw file", a, b, r,
                    "<= 3")
                if not wine:
                    memory.append((f"{size} MiB {fmt}",
                                   peak_kib(text[0], work)))
            elf = [pack(fwpack, wine, f"fw{size}.elf", "out.bin", "elf")]
            a, b, r = quiet_pairwise(elf, on_raw, work, pairs)
            row(f"{size} MiB elf vs fwpack on the raw file", a, b, r, "<= 1.1")
            if not wine:
                memory.append((f"{size} MiB elf", peak_kib(elf[0], work)))
                memory.append((f"{size} MiB raw", peak_kib(on_raw[0], work)))
                shuffled = f"fw{size}r.hex"
                with open(os.path.join(work, f"fw{size}.hex")) as f:
                    lines = f.readlines()
                # The records out of address order (the upper half first,
                # cut at an address record): the firmware is held in
                # memory.
                records = lines[:-2]
                mid = next(i for i in range(len(records) // 2, len(records))
                           if records[i].startswith(":02000004"))
                with open(os.path.join(work, shuffled), "w") as f:
                    f.writelines(records[mid:] + records[:mid] + lines[-2:])
                memory.append((f"{size} MiB ihex, halves swapped",
                               peak_kib(pack(fwpack, wine, shuffled, "out.bin",
                                             "ihex"), work)))
            for name in os.listdir(work):
                if name.startswith(f"fw{size}") or name.endswith(".bin"):
                    os.remove(os.path.join(work, name))

        # The version file: 256 MiB of a header's lines, the versions last.
        line = b"#define REGISTER_BLOCK_0123 0x40021000 /* clock control */\n"
        with open(os.path.join(work, "in.bin"), "wb") as f:
            f.write(os.urandom(64 << 10))
        with open(os.path.join(work, "big.h"), "wb") as f:
            chunk = line * ((1 << 20) // len(line))
            for _ in range(256):
                f.write(chunk)
            f.write(b'#define SoftVersion "V2.0.1"\n'
                    b'#define HardwareVersion "B3"\n')
        with open(os.path.join(work, "small.h"), "wb") as f:
            f.write(b'#define SoftVersion "V2.0.1"\n'
                    b'#define HardwareVersion "B3"\n')
        big = [pack(fwpack, wine, "in.bin", "out.bin", mode3="big.h")]
        small = [pack(fwpack, wine, "in.bin", "out.bin", mode3="small.h")]
        cat = [["sh", "-c", "cat big.h > /dev/null"]]
        share, reads = [], []
        for _ in range(2):
            timed_all(big, work)
            timed_all(cat, work)
        for _ in range(pairs):
            share.append(timed_all(big, work) - timed_all(small, work))
            reads.append(timed_all(cat, work))
        ratios = [s / c for s, c in zip(share, reads)]
        row("256 MiB version file: the reader's share vs cat",
            statistics.median(share), statistics.median(reads),
            statistics.median(ratios), "<= 2")
        if not wine:
            memory.append(("256 MiB version file", peak_kib(big[0], work)))
        os.remove(os.path.join(work, "big.h"))

        # 2 GiB of version file (sparse: its zero bytes hold no keyword) and
        # an input of 2 GiB: refused as too large before the file is read.
        for name in ("huge.h", "huge.bin"):
            with open(os.path.join(work, name), "wb") as f:
                f.truncate(2 << 30)
        refused = pack(fwpack, wine, "huge.bin", "out.bin", mode3="huge.h")
        start = time.perf_counter()
        result = subprocess.run(refused, cwd=work, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        took = time.perf_counter() - start
        assert b"too large error" in result.stdout, result.stdout
        print(f"{'2 GiB version file, input of 2 GiB refused':<58} "
              f"{took:9.4f} {'':>9} {'':>6}  < 1 s")
        for line_ in memory:
            print(f"peak memory {line_[0]:<46} {line_[1]:9d} KiB")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
