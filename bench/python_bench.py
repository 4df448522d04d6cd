#!/usr/bin/python3
"""The Python package against the bare qorvel_run calls it makes, on the benchmark run.

Generates (or reuses) a combined run of 5,000 nodes x 6 variables x 2,000
saved steps (240 MB), then times, round after round so every case sees the
same machine state, each package call beside the same C read through ctypes
into a preallocated array, and prints medians (and the fastest round):

  values   run.values() of everything       target: at most 1.1 x the C read
  series   run.series() of one node/variable target: at most 1 ms above the C read
  frame    run.frame() of all nodes, one variable  target: at most 1.5 x the C read

The C reads reuse one array; "C, fresh array" also allocates it per call as
run.values() must (first-touch page faults included); run.values(out=...)
fills the reused array as the C read does.

    QORVEL_RUN_LIBRARY=build/linux/bin/libqorvel_run.so PYTHONPATH=python/src \\
        /usr/bin/python3 bench/python_bench.py [directory] [rounds]
"""
import ctypes
import os
import statistics
import struct
import sys
import time

import numpy as np

import qorvel_results
from qorvel_results import _native

NODES, VARIABLES, STEPS = 5000, 6, 2000
NAMES = ["Flow", "Stage", "Velocity", "Froude number", "Unit Mode", "Unit State"]


def generate(path):
    head = bytearray(19 * 4)
    head[0:36] = b"Benchmark run".ljust(36)
    struct.pack_into("<2i", head, 36, NODES, VARIABLES)
    struct.pack_into("<i", head, 56, 1)                      # first step
    struct.pack_into("<i", head, 64, 5)                      # steps per save
    struct.pack_into("<f", head, 68, 60.0)                   # time step
    struct.pack_into("<i", head, 72, 1 + 5 * (STEPS - 1))    # last step
    head += b"".join(name.encode().ljust(32) for name in NAMES)
    size = len(head) + 4 * NODES * VARIABLES * STEPS
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    print(f"generating {path} ({size} bytes)")
    rng = np.random.default_rng(1)
    with open(path, "wb") as f:
        f.write(head)
        for _ in range(STEPS):
            f.write(rng.standard_normal(NODES * VARIABLES, dtype=np.float32).tobytes())


def c_read(run, nodes, variables, out):
    """The one qorvel_run_read call the package makes, without the package around it."""
    keep = [np.ascontiguousarray(a, np.int32) if a is not None else None for a in (nodes, variables)]
    selection = _native._Selection(
        keep[0].ctypes.data if keep[0] is not None else None, 0 if keep[0] is None else keep[0].size,
        0 if keep[1] is None else keep[1].size, keep[1].ctypes.data if keep[1] is not None else None,
        0, STEPS, 1)
    status = _native.library().qorvel_run_read(run._native._handle, ctypes.byref(selection),
                                               out.ctypes.data, out.size, None)
    assert status == 0, status
    return out


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else "/tmp/qorvel_bench"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, "python_bench.dat")
    generate(path)
    node, variable = 2499, 1

    with qorvel_results.open(path) as run:
        label = run.nodes[node]
        everything = np.empty((STEPS, NODES, VARIABLES), np.float32)
        one = np.empty((STEPS, 1, 1), np.float32)
        column = np.empty((STEPS, NODES, 1), np.float32)
        cases = {
            "values: C, reused array": lambda: c_read(run, None, None, everything),
            "values: C, fresh array": lambda: c_read(run, None, None, np.empty((STEPS, NODES, VARIABLES), np.float32)),
            "values: run.values()": lambda: run.values(),
            "values: run.values(out=)": lambda: run.values(out=everything),
            "series: C": lambda: c_read(run, [node], [variable], one),
            "series: run.series()": lambda: run.series(label, "Stage"),
            "frame: C": lambda: c_read(run, None, [variable], column),
            "frame: run.frame()": lambda: run.frame("Stage"),
        }
        # Warm up: the page cache, pandas' import, the cached node index.
        for call in cases.values():
            call()
        np.testing.assert_array_equal(run.values(), c_read(run, None, None, everything))
        timings = {name: [] for name in cases}
        for _ in range(rounds):
            for name, call in cases.items():
                started = time.perf_counter()
                call()
                timings[name].append(time.perf_counter() - started)

    median = {name: statistics.median(t) * 1e3 for name, t in timings.items()}
    print(f"{rounds} rounds, ms ({NODES} nodes x {VARIABLES} variables x {STEPS} steps)")
    print(f"  {'case':28s} {'median':>10s} {'fastest':>10s}")
    for name, ms in median.items():
        print(f"  {name:28s} {ms:10.3f} {min(timings[name]) * 1e3:10.3f}")
    print("ratios against the targets:")
    print(f"  values / C read (reused)    {median['values: run.values()'] / median['values: C, reused array']:.3f}"
          f"   (fresh array: {median['values: run.values()'] / median['values: C, fresh array']:.3f})"
          "   target <= 1.1")
    print(f"  values(out=) / C read (reused) "
          f"{median['values: run.values(out=)'] / median['values: C, reused array']:.3f}   target <= 1.1")
    print(f"  series - C read             {median['series: run.series()'] - median['series: C']:.3f} ms"
          "   target <= 1 ms")
    print(f"  frame / C read              {median['frame: run.frame()'] / median['frame: C']:.3f}"
          "   target <= 1.5")


if __name__ == "__main__":
    main()
