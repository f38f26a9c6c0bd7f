"""Pairwise timing of whole processes, shared by the benchmark scripts.

Two runs timed one right after the other see the same state of the
machine (caches, other load, the CPU's clock): each pair gives a ratio,
and the median of those ratios is steadier than the ratio of the medians.
"""
import statistics
import subprocess
import time


def timed(commands, cwd, stderr=None):
    """Seconds that the commands, run one after the other in cwd, take.

    Their standard output is discarded; their standard error too where
    stderr is subprocess.DEVNULL. A command that fails stops the script.
    """
    start = time.perf_counter()
    for command in commands:
        subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                       stderr=stderr)
    return time.perf_counter() - start


def pairwise(first, second, cwd, pairs, stderr=None):
    """first and second are lists of commands, timed as timed() does.

    Two warm-up pairs, then `pairs` pairs: the median time of first, the
    median time of second and the median of the pairs' ratios
    (first / second).
    """
    for _ in range(2):  # warm-up
        timed(first, cwd, stderr)
        timed(second, cwd, stderr)
    ratios, a, b = [], [], []
    for _ in range(pairs):
        ta, tb = timed(first, cwd, stderr), timed(second, cwd, stderr)
        a.append(ta)
        b.append(tb)
        ratios.append(ta / tb)
    return statistics.median(a), statistics.median(b), statistics.median(ratios)
