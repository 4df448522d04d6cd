#!/usr/bin/python3
"""One node's series of a run against the same values stored node-major.

For records (one saved step of every node and variable) from 96 bytes to
1 MB, generates (or reuses) a combined run of 100,000 saved steps, 6
variables, and a node-major copy of the middle node's series of one
variable; then times, round after round so every case sees the same
machine state, the one qorvel_run_read call of that series (through
ctypes, into a reused array) and the package's read of it through its
series cache (Run.read_series, the cache built first) beside
numpy.fromfile of the copy:

  warm   both files in the page cache           target: at most 10 x fromfile
  cold   the page cache dropped before each     target: at most 20 x fromfile
         case (needs write access to /proc/sys/vm/drop_caches, as root;
         skipped otherwise, and said so)

Runs up to 7,200-byte records are written whole (1.4 GB for the four
smallest); larger ones (4.8 to 100 GB whole) are written sparse: only the
selected node's words of each step hold data, the rest are holes, which a
cold read gets without the device. Their cold figures are therefore the
cost of the node's own pages, not of a real file's neighbouring data.

    QORVEL_RUN_LIBRARY=$PWD/build/linux/bin/libqorvel_run.so PYTHONPATH=python/src \\
        /usr/bin/python3 bench/series_bench.py [directory] [rounds] [cold rounds]

Each row prints the load average (/proc/loadavg) as its rounds began.

The series cache is kept in <directory>/user_cache (XDG_CACHE_HOME), never
in the user's own, with a cap of 8 GiB; before the rounds of each record
size the run's tiles are deleted and the build is timed: the first read
(from the run) and the background build of the node's group of tiles for
the variable, warm.
"""
import ctypes
import os
import struct
import sys
import time

import numpy as np

import qorvel_results
from qorvel_results import _native, series_cache
from qorvel_results.series_cache import store

STEPS, VARIABLES, VARIABLE = 100_000, 6, 1
NAMES = ["Flow", "Stage", "Velocity", "Froude number", "Unit Mode", "Unit State"]
NODE_COUNTS = [4, 12, 50, 200, 300, 2000, 20000, 41667]  # records of 96 B .. 1,000,008 B
WHOLE_UP_TO = 300  # nodes; above, sparse files


def head(nodes):
    words = bytearray(19 * 4)
    words[0:36] = b"Series benchmark run".ljust(36)
    struct.pack_into("<2i", words, 36, nodes, VARIABLES)
    struct.pack_into("<i", words, 56, 1)                      # first step
    struct.pack_into("<i", words, 64, 5)                      # steps per save
    struct.pack_into("<f", words, 68, 60.0)                   # time step
    struct.pack_into("<i", words, 72, 1 + 5 * (STEPS - 1))    # last step
    return bytes(words) + b"".join(name.encode().ljust(32) for name in NAMES)


def generate(directory, nodes):
    """The run and the node-major copy of its selected series; returns both paths."""
    path = os.path.join(directory, f"series_{nodes}.dat")
    copy = os.path.join(directory, f"series_{nodes}.node_major")
    start = head(nodes)
    record = 4 * nodes * VARIABLES
    size = len(start) + record * STEPS
    if os.path.exists(path) and os.path.getsize(path) == size and os.path.exists(copy):
        return path, copy
    node = nodes // 2
    print(f"generating {path} ({size / 1e6:.0f} MB{'' if nodes <= WHOLE_UP_TO else ', sparse'})", flush=True)
    rng = np.random.default_rng(nodes)
    series = np.empty(STEPS, "<f4")
    with open(path, "wb") as f:
        f.write(start)
        if nodes <= WHOLE_UP_TO:
            per = 1000
            for first in range(0, STEPS, per):
                block = rng.standard_normal((per, nodes, VARIABLES), dtype=np.float32)
                series[first:first + per] = block[:, node, VARIABLE]
                f.write(block.astype("<f4").tobytes())
        else:
            words = rng.standard_normal((STEPS, VARIABLES), dtype=np.float32).astype("<f4")
            series[:] = words[:, VARIABLE]
            for step in range(STEPS):
                f.seek(len(start) + step * record + 4 * VARIABLES * node)
                f.write(words[step].tobytes())
            f.truncate(size)
    series.tofile(copy)
    return path, copy


def library_read(run, node, out):
    """The one qorvel_run_read call of the series, as python_bench.py makes it."""
    nodes = np.array([node], np.int32)
    variables = np.array([VARIABLE], np.int32)
    selection = _native._Selection(nodes.ctypes.data, 1, 1, variables.ctypes.data, 0, STEPS, 1)
    status = _native.library().qorvel_run_read(run._native._handle, ctypes.byref(selection),
                                               out.ctypes.data, out.size, None)
    assert status == 0, status
    return out


def drop_caches():
    try:
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("1\n")
        return True
    except OSError:
        return False


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def timed(call, cold):
    """Wall seconds and processor seconds (user and system) of one call."""
    if cold:
        os.sync()
        drop_caches()
    started, started_cpu = time.perf_counter(), time.process_time()
    call()
    return time.perf_counter() - started, time.process_time() - started_cpu


def built_cache(run, node):
    """Deletes the run's tiles, then times the first read and the build of the node's tiles."""
    store.drop_run(store.run_folder(run.path))
    started = time.perf_counter()
    run.read_series(node, VARIABLE, 0, STEPS)
    series_cache.wait_for_builds()
    return time.perf_counter() - started


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else "/tmp/qorvel_bench"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    cold_rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    os.makedirs(directory, exist_ok=True)
    os.environ["XDG_CACHE_HOME"] = os.path.join(os.path.abspath(directory), "user_cache")
    os.environ["QORVEL_CACHE_SIZE"] = "8G"
    can_drop = drop_caches()
    if not can_drop:
        print("cold: the page cache cannot be dropped here (not root); cold cases skipped")
    rows = []
    for nodes in NODE_COUNTS:
        path, copy = generate(directory, nodes)
        node = nodes // 2
        out = np.empty(STEPS, np.float32)
        with qorvel_results.open(path, cache=True) as run:
            expected = np.fromfile(copy, dtype="<f4", count=STEPS)
            np.testing.assert_array_equal(library_read(run, node, out), expected)
            build = built_cache(run, node)
            np.testing.assert_array_equal(run.read_series(node, VARIABLE, 0, STEPS), expected)
            cases = {
                "library": lambda: library_read(run, node, out),
                "cached": lambda: run.read_series(node, VARIABLE, 0, STEPS),
                "fromfile": lambda: np.fromfile(copy, dtype="<f4", count=STEPS),
            }
            for temperature, count in (("warm", rounds), ("cold", cold_rounds if can_drop else 0)):
                if count == 0:
                    continue
                started_load = load()
                times = {name: [] for name in cases}
                for _ in range(count):
                    for name, call in cases.items():
                        times[name].append(timed(call, temperature == "cold"))
                best = {name: min(w for w, _ in t) for name, t in times.items()}
                cpu = {name: max(min(c for _, c in t), 1e-6) for name, t in times.items()}
                rows.append((4 * nodes * VARIABLES, temperature, best, cpu, build, started_load))
                print(f"  {4 * nodes * VARIABLES:>9} B records, {temperature}: library {best['library'] * 1e3:9.2f} ms,"
                      f" cached {best['cached'] * 1e3:7.3f} ms, fromfile {best['fromfile'] * 1e3:7.3f} ms,"
                      f" {best['library'] / best['fromfile']:7.1f} x, cached {best['cached'] / best['fromfile']:5.1f} x;"
                      f" build {build * 1e3:.0f} ms (load {started_load})", flush=True)
    print(f"\nOne node's series of {STEPS} saved steps, {VARIABLES} variables: qorvel_run_read, and Run.read_series"
          f" through the series cache, against numpy.fromfile of the same values stored node-major;"
          f" fastest of {rounds} warm, {cold_rounds} cold rounds")
    print("(processor time: user and system time of the process, fastest round; build: the first read and the"
          " background build of the node's tiles, warm, and that as a multiple of the library's warm read)")
    print("| record bytes | cache | library ms | cached ms | fromfile ms | library / fromfile | cached / fromfile"
          " | target | processor ms: library, cached, fromfile | build ms | load as the rounds began |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    warm_library = {record: best["library"] for record, temperature, best, _, _, _ in rows if temperature == "warm"}
    for record, temperature, best, cpu, build, started_load in rows:
        target = "10" if temperature == "warm" else "20"
        print(f"| {record} | {temperature} | {best['library'] * 1e3:.2f} | {best['cached'] * 1e3:.3f} |"
              f" {best['fromfile'] * 1e3:.3f} | {best['library'] / best['fromfile']:.1f} |"
              f" {best['cached'] / best['fromfile']:.1f} | {target} |"
              f" {cpu['library'] * 1e3:.2f}, {cpu['cached'] * 1e3:.3f}, {cpu['fromfile'] * 1e3:.3f} |"
              f" {build * 1e3:.0f} ({build / warm_library[record]:.1f} x) | {started_load} |")


if __name__ == "__main__":
    main()
