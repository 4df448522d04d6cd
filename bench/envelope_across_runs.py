#!/usr/bin/python3
"""Ensembles whichever way they are asked for, against reading every byte once.

    /usr/bin/python3 bench/envelope_across_runs.py [--runs 16] [--rounds 3] [--dir /tmp/qorvel_ensemble]

Writes RUNS classic runs of the benchmark's size (5,000 nodes x 6 variables
x 2,000 saved steps: 240 MB of results each) and a NetCDF copy of each
(fewer runs when the disk is short, and it says how many), then times, each
in a fresh process and one after another in every round, so that the load
of other processes falls on all cases alike:

  limit     reading every byte of every run once, two threads, into reused buffers;
  across    envelope_across_runs: a C envelope per run as Dask tasks on two
            threads, folded pairwise (value, time and run of each extreme);
  peaks     peak_statistics with a threshold: the same envelope per run, then
            the percentiles of the peaks and the exceedance probability
            (its ratio to across is printed too);
  dataset   open_runs(...).max("time").max("run") on Dask's two threads;
  stage     open_runs(...)["Stage"].max(("run", "time")), two threads;
  planes    open_runs(...).max("time", skipna=False).max("run"): a reduction
            that is not folded, so every block is read into its planes and
            numpy reduces them (what every reduction cost before the fold);
  node      open_runs(...)["Stage"].isel(node=2500).max(("run", "time")):
            one node's values of every run, read alone;
  cluster   the dataset case on a dask.distributed LocalCluster of two worker
            processes, one thread each, set up as the README says;
  netcdf    xr.open_mfdataset over the NetCDF copies, .max("time").max("run"),
            two threads: what users of general readers do;
  engine    xr.open_dataset(run, engine="qorvel").load() of one run, against
  to_xarray Run.to_xarray() of the same run; each loads three times in its
            process and keeps the fastest, since the first touch of a fresh
            240 MB array alone varies from 0.05 s to 0.5 s on a virtual machine.

Each case's figure is its fastest round; ratios are to the fastest round of
the limit (engine: to to_xarray). Every round prints the load average when
it began, and the table each case's one-minute load as its fastest round
began. The peak resident memory each worker added is printed in blocks
as open_runs reads them (all variables of a block of steps of one run). The
page cache is warm after the first round; the machine's memory should hold
the runs and their copies (2 x RUNS x 240 MB). The files are deleted
afterwards unless --keep is given. Needs the package importable (installed,
or PYTHONPATH=python/src with QORVEL_RUN_LIBRARY set) and python3-dask,
python3-distributed, python3-netcdf4.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
NODES, VARIABLES, STEPS = 5000, 6, 2000
if os.environ.get("QORVEL_BENCH_SMOKE"):  # a quick run of the script itself
    NODES, STEPS = 50, 200
RUN_BYTES = NODES * VARIABLES * STEPS * 4
CASES = ("limit", "across", "peaks", "dataset", "stage", "planes", "node", "cluster", "netcdf",
         "engine", "to_xarray")


def write_runs(directory, count):
    """Classic runs whose values differ run by run; reused when present."""
    sys.path.insert(0, os.path.join(HERE, "..", "python", "tests"))
    from run_writer import RunPlan, classic_zzl

    os.makedirs(directory, exist_ok=True)
    plan = RunPlan(title="Ensemble member", node_count=NODES, saved_steps=STEPS)
    header = classic_zzl(plan)
    rng = np.random.default_rng(5)
    block = None
    paths = []
    for i in range(count):
        zzl = os.path.join(directory, f"member_{i:03d}.zzl")
        zzn = zzl[:-1] + "n"
        paths.append(zzl)
        if os.path.exists(zzn) and os.path.getsize(zzn) == RUN_BYTES:
            continue
        if block is None:
            block = rng.standard_normal((STEPS, NODES, VARIABLES), dtype=np.float32)
        with open(zzl, "wb") as f:
            f.write(header)
        # A shift per member: different extremes, without drawing 240 MB anew.
        (block + np.float32(0.01 * ((i * 7) % count))).tofile(zzn)
    return paths


def rss_of(pid="self"):
    with open(f"/proc/{pid}/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


class PeakMemory:
    """Samples the resident memory of processes every 5 ms while it is entered."""

    def __init__(self, pids):
        self.pids = pids
        self.base = [rss_of(p) for p in pids]
        self.peak = list(self.base)
        self.running = True

    def _sample(self):
        while self.running:
            for i, pid in enumerate(self.pids):
                self.peak[i] = max(self.peak[i], rss_of(pid))
            time.sleep(0.005)

    def __enter__(self):
        self.thread = threading.Thread(target=self._sample, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.running = False
        self.thread.join()

    def added(self):
        return [peak - base for peak, base in zip(self.peak, self.base)]


def write_netcdf_copies(paths):
    """A NetCDF file per run, (time, node) per variable, as a general writer makes it."""
    import netCDF4

    sys.path.insert(0, os.path.join(HERE, "..", "python", "src"))
    import qorvel_results

    copies = []
    for path in paths:
        copy = path[:-4] + ".nc"
        copies.append(copy)
        if os.path.exists(copy):
            continue
        with qorvel_results.open(path) as run, netCDF4.Dataset(copy + ".part", "w") as nc:
            values = run.values()
            nc.createDimension("time", values.shape[0])
            nc.createDimension("node", values.shape[1])
            nc.createVariable("time", "f8", ("time",))[:] = run.times
            for k, name in enumerate(run.variables):
                nc.createVariable(name.replace(" ", "_"), "f4", ("time", "node"))[:] = values[:, :, k]
        os.replace(copy + ".part", copy)
    return copies


def read_every_byte(paths, buffers):
    """Every byte of every run's results once, a thread per buffer, into those buffers."""
    import queue
    free = queue.SimpleQueue()
    for buffer in buffers:
        free.put(memoryview(buffer))

    def read(path):
        buffer = free.get()
        try:
            with open(path[:-1] + "n", "rb", buffering=0) as f:
                while f.readinto(buffer):
                    pass
        finally:
            free.put(buffer)

    with ThreadPoolExecutor(len(buffers)) as pool:
        list(pool.map(read, paths))


def cluster_settings():
    """The README's cluster set-up: workers without Dask's malloc trim threshold."""
    import dask
    environ = dict(dask.config.get("distributed.nanny.pre-spawn-environ"))
    environ.pop("MALLOC_TRIM_THRESHOLD_", None)
    return dask.config.set({"distributed.nanny.pre-spawn-environ": environ})


def measure(case, paths):
    """One case once in this process; prints a JSON line."""
    import dask
    import dask.array  # noqa: F401 - imports are not part of what is timed or weighed
    import dask.threaded  # noqa: F401
    import pandas  # noqa: F401
    import xarray as xr

    import qorvel_results
    from qorvel_results.envelope_across_runs import envelope_across_runs
    from qorvel_results.lazy_run_array import step_block_steps
    from qorvel_results.many_runs import chunk_budget, open_runs
    from qorvel_results.xarray_backend import QorvelBackendEntrypoint

    block = step_block_steps(STEPS, NODES, VARIABLES, chunk_budget()) * NODES * VARIABLES * 4
    result = {"case": case, "block_bytes": block}
    two_threads = dask.config.set(scheduler="threads", num_workers=2)
    work, pids, workers = None, ["self"], 2
    if case == "limit":
        buffers = [np.ones(8 << 20, np.uint8) for _ in range(2)]  # touched before the clock
        work = lambda: read_every_byte(paths, buffers)  # noqa: E731
    elif case == "across":
        work = lambda: envelope_across_runs(paths, scheduler="threads", num_workers=2)  # noqa: E731
    elif case == "peaks":
        work = lambda: qorvel_results.peak_statistics(  # noqa: E731
            paths, above=1.0, scheduler="threads", num_workers=2)
    elif case == "dataset":
        work = lambda: open_runs(paths).max("time").max("run").compute()  # noqa: E731
    elif case == "stage":
        work = lambda: open_runs(paths)["Stage"].max(("run", "time")).compute()  # noqa: E731
    elif case == "planes":
        work = lambda: open_runs(paths).max("time", skipna=False).max("run").compute()  # noqa: E731
    elif case == "node":
        work = lambda: open_runs(paths)["Stage"].isel(node=NODES // 2).max(("run", "time")).compute()  # noqa: E731
    elif case == "netcdf":
        copies = [p[:-4] + ".nc" for p in paths]
        work = lambda: xr.open_mfdataset(  # noqa: E731
            copies, combine="nested", concat_dim="run").max("time").max("run").compute()
    elif case == "engine":
        # xarray's first open imports its other engines: not part of a load.
        xr.open_dataset(paths[-1], engine=QorvelBackendEntrypoint).close()
        work = lambda: xr.open_dataset(paths[0], engine=QorvelBackendEntrypoint).load()  # noqa: E731
    elif case == "to_xarray":
        def work():
            with qorvel_results.open(paths[0]) as run:
                run.to_xarray()
    if case == "cluster":
        from distributed import Client, LocalCluster

        def warm():
            import dask.array  # noqa: F401 - imports done before the baseline
            import xarray  # noqa: F401
            import qorvel_results.lazy_run_array  # noqa: F401
            return os.getpid()

        with cluster_settings(), LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                              dashboard_address=None, silence_logs=50) as cluster, \
                Client(cluster) as client:
            pids = sorted(client.run(warm).values())
            with PeakMemory(pids) as memory:
                began = time.perf_counter()
                open_runs(paths).max("time").max("run").compute()
                result["seconds"] = time.perf_counter() - began
            workers = 1
    else:
        with two_threads, PeakMemory(pids) as memory:
            for _ in range(3 if case in ("engine", "to_xarray") else 1):
                began, used = time.perf_counter(), time.process_time()
                work()
                seconds = time.perf_counter() - began
                if seconds < result.get("seconds", float("inf")):
                    result["seconds"] = seconds
                    result["cpu_seconds"] = time.process_time() - used
    result["added_per_worker"] = [a / workers for a in memory.added()]
    print(json.dumps(result))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[1])
    parser.add_argument("--runs", type=int, default=16)
    parser.add_argument("--dir", default="/tmp/qorvel_ensemble")
    parser.add_argument("--keep", action="store_true", help="keep the runs afterwards")
    parser.add_argument("--cases", default=",".join(CASES))
    parser.add_argument("--rounds", type=int, default=3, help="each case's figure is its fastest round")
    parser.add_argument("--measure", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.measure:
        paths = sorted(os.path.join(args.dir, name) for name in os.listdir(args.dir)
                       if name.endswith(".zzl"))[:args.runs]
        measure(args.measure, paths)
        return

    cases = args.cases.split(",")
    os.makedirs(args.dir, exist_ok=True)
    free = shutil.disk_usage(args.dir).free
    present = sum(os.path.getsize(os.path.join(args.dir, n)) for n in os.listdir(args.dir))
    per_run = RUN_BYTES * (2 if "netcdf" in cases else 1)
    fit = int((free + present - 2e9) // per_run)
    runs = max(2, min(args.runs, fit))
    if runs < args.runs:
        print(f"disk: room for {runs} runs only (asked {args.runs})")
    began = time.perf_counter()
    paths = write_runs(args.dir, runs)
    if "netcdf" in cases:
        write_netcdf_copies(paths)
    print(f"{runs} runs of {NODES} nodes x {VARIABLES} variables x {STEPS} steps "
          f"({RUN_BYTES / 1e6:.0f} MB each, {runs * RUN_BYTES / 1e9:.2f} GB) ready in "
          f"{time.perf_counter() - began:.0f} s, in {args.dir}")

    results = {case: [] for case in cases}
    try:
        for round_number in range(1, args.rounds + 1):
            load = os.getloadavg()
            line = []
            for case in cases:
                case_load = os.getloadavg()[0]
                done = subprocess.run([sys.executable, __file__, "--dir", args.dir, "--runs", str(runs),
                                       "--measure", case], capture_output=True, text=True)
                if done.returncode != 0:
                    sys.exit(f"case {case} failed:\n{done.stderr}")
                result = json.loads(done.stdout.strip().splitlines()[-1])
                result["load"] = case_load
                results[case].append(result)
                line.append(f"{case} {result['seconds']:.2f}")
            print(f"round {round_number}: load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} "
                  f"on {os.cpu_count()} cores; " + ", ".join(line) + " s", flush=True)
    finally:
        if not args.keep:
            shutil.rmtree(args.dir)

    best = {case: min(rounds, key=lambda r: r["seconds"]) for case, rounds in results.items()}
    block = next(iter(best.values()))["block_bytes"]
    print(f"\nblock: {block / 2**20:.1f} MiB (all variables of a block of steps of one run)")
    print("| case | fastest s | ratio | load as it began | peak memory added per worker |")
    print("|---|---|---|---|---|")
    for case, result in best.items():
        reference = best.get("to_xarray" if case == "engine" else "limit")
        ratio = (f"{result['seconds'] / reference['seconds']:.2f}"
                 + (" of to_xarray" if case == "engine" else "")) if reference else "-"
        added = result.get("added_per_worker", [])
        memory = ", ".join(f"{a / 2**20:.0f} MiB = {a / block:.1f} blocks" for a in added) or "-"
        print(f"| {case} | {result['seconds']:.2f} | {ratio} | {result['load']:.1f} | {memory} |")
    if "peaks" in best and "across" in best:
        print(f"\npeak_statistics / envelope_across_runs: "
              f"{best['peaks']['seconds'] / best['across']['seconds']:.2f}")


if __name__ == "__main__":
    main()
