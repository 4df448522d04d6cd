#!/usr/bin/python3
"""The envelope across many runs with Dask on both cores, against one run's envelope.

    /usr/bin/python3 bench/envelope_across_runs.py [--runs 32] [--dir /tmp/qorvel_ensemble]

Writes RUNS classic runs of the benchmark's size (5,000 nodes x 6 variables
x 2,000 saved steps: 240 MB of results each; fewer runs when the disk is
short, and it says how many), then times each case in a fresh process,
fastest of --rounds (3):

  single   one run's envelope in C (Run.envelope_arrays);
  across   envelope_across_runs: a C envelope per run as Dask tasks on
           two threads, folded pairwise (value, time and run of each extreme);
  dataset  open_runs(...).max("time").max("run") on Dask's two threads;
  cluster  the same on a dask.distributed LocalCluster of two worker
           processes, one thread each;

and prints each time against the target 1.3 x single x runs / 2 (and, as
the load of other processes barely changes it, the processor time against
1.3 x single x runs), and the
peak resident memory each worker (thread or process) added while computing
(sampled every 5 ms), in chunks as open_runs makes them (steps of all nodes
of one variable of one run, at most 32 MiB). The target is below 4 chunks
per worker. The runs are deleted afterwards unless --keep is given. Needs the
package importable (installed, or PYTHONPATH=python/src with
QORVEL_RUN_LIBRARY set) and the Debian packages python3-dask and
python3-distributed. Run it when the machine is otherwise quiet.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import threading
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
NODES, VARIABLES, STEPS = 5000, 6, 2000
if os.environ.get("QORVEL_BENCH_SMOKE"):  # a quick run of the script itself
    NODES, STEPS = 50, 200
RUN_BYTES = NODES * VARIABLES * STEPS * 4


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


def fastest(work, rounds, cpu=None):
    """Seconds of the fastest round; `cpu` receives that round's processor seconds
    (all threads of this process), which the load of other processes barely changes."""
    best = None
    for _ in range(rounds):
        began, used = time.perf_counter(), time.process_time()
        work()
        elapsed, spent = time.perf_counter() - began, time.process_time() - used
        if best is None or elapsed < best:
            best = elapsed
            if cpu is not None:
                cpu[:] = [spent]
    return best


def measure(case, paths, rounds):
    """One case in this process, fastest of `rounds`; prints a JSON line."""
    import dask
    import dask.array  # noqa: F401 - imports are not part of what is timed or weighed
    import dask.threaded  # noqa: F401
    import pandas  # noqa: F401
    import xarray  # noqa: F401

    import qorvel_results
    from qorvel_results.envelope_across_runs import envelope_across_runs
    from qorvel_results.many_runs import chunk_steps, open_runs

    chunk = chunk_steps(STEPS, NODES) * NODES * 4
    result = {"case": case, "chunk_bytes": chunk}
    cpu = []
    if case == "single":
        with qorvel_results.open(paths[0]) as run:
            result["seconds"] = fastest(run.envelope_arrays, rounds, cpu)
    elif case == "across":
        with PeakMemory(["self"]) as memory:
            result["seconds"] = fastest(
                lambda: envelope_across_runs(paths, scheduler="threads", num_workers=2), rounds, cpu)
        result["added_bytes"] = memory.added()
        result["workers"] = 2
    elif case == "dataset":
        with dask.config.set(scheduler="threads", num_workers=2), PeakMemory(["self"]) as memory:
            result["seconds"] = fastest(
                lambda: open_runs(paths).max("time").max("run").compute(), rounds, cpu)
        result["added_bytes"] = memory.added()
        result["workers"] = 2
    elif case == "cluster":
        from distributed import Client, LocalCluster

        def warm():
            import dask.array  # noqa: F401 - imports done before the baseline
            import xarray  # noqa: F401
            import qorvel_results.lazy_run_array  # noqa: F401
            return os.getpid()

        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                          dashboard_address=None, silence_logs=50) as cluster, Client(cluster) as client:
            pids = sorted(client.run(warm).values())
            with PeakMemory(pids) as memory:
                result["seconds"] = fastest(
                    lambda: open_runs(paths).max("time").max("run").compute(), rounds)
            result["added_bytes"] = memory.added()
            result["workers"] = 1
    if cpu:
        result["cpu_seconds"] = cpu[0]
    print(json.dumps(result))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=32)
    parser.add_argument("--dir", default="/tmp/qorvel_ensemble")
    parser.add_argument("--keep", action="store_true", help="keep the runs afterwards")
    parser.add_argument("--cases", default="single,across,dataset,cluster")
    parser.add_argument("--rounds", type=int, default=3, help="each case's time is its fastest round")
    parser.add_argument("--measure", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.measure:
        paths = sorted(os.path.join(args.dir, name) for name in os.listdir(args.dir)
                       if name.endswith(".zzl"))[:args.runs]
        measure(args.measure, paths, args.rounds)
        return

    os.makedirs(args.dir, exist_ok=True)
    free = shutil.disk_usage(args.dir).free
    present = sum(os.path.getsize(os.path.join(args.dir, n)) for n in os.listdir(args.dir))
    fit = int((free + present - 2e9) // RUN_BYTES)
    runs = max(2, min(args.runs, fit))
    if runs < args.runs:
        print(f"disk: room for {runs} runs only (asked {args.runs})")
    began = time.perf_counter()
    write_runs(args.dir, runs)
    print(f"{runs} runs of {NODES} nodes x {VARIABLES} variables x {STEPS} steps "
          f"({RUN_BYTES / 1e6:.0f} MB each) ready in {time.perf_counter() - began:.0f} s, in {args.dir}")

    load = os.getloadavg()[0]
    results = {}
    try:
        for case in args.cases.split(","):
            done = subprocess.run([sys.executable, __file__, "--dir", args.dir, "--runs", str(runs),
                                   "--rounds", str(args.rounds), "--measure", case],
                                  capture_output=True, text=True, check=True)
            results[case] = json.loads(done.stdout.strip().splitlines()[-1])
    finally:
        if not args.keep:
            shutil.rmtree(args.dir)

    single = results.get("single", {})
    chunk = next(iter(results.values()))["chunk_bytes"]
    print(f"\nchunk: {chunk / 2**20:.1f} MiB (steps of all nodes of one variable of one run)")
    print(f"load average before the cases: {load:.1f} on {os.cpu_count()} cores")
    print(f"{'case':8} {'seconds':>8} {'target':>8} {'ratio':>6} {'cpu s':>7} {'cpu target':>10} "
          f"{'ratio':>6}  peak memory added per worker")
    for case, result in results.items():
        target = cpu_target = None
        if "seconds" in single and case != "single":
            target = 1.3 * single["seconds"] * runs / 2
        if "cpu_seconds" in single and case != "single":
            cpu_target = 1.3 * single["cpu_seconds"] * runs
        cpu = result.get("cpu_seconds")
        per_worker = [a / result["workers"] for a in result.get("added_bytes", [])]
        memory = (", ".join(f"{a / 2**20:.0f} MiB = {a / chunk:.1f} chunks" for a in per_worker)
                  if per_worker else "-")
        print(f"{case:8} {result['seconds']:8.2f} {target or 0:8.2f} "
              f"{result['seconds'] / target if target else 0:6.2f} {cpu or 0:7.2f} "
              f"{cpu_target or 0:10.2f} {cpu / cpu_target if cpu and cpu_target else 0:6.2f}  {memory}")


if __name__ == "__main__":
    main()
