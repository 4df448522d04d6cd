#!/usr/bin/python3
"""An extraction as a GeoPackage: seconds, size and memory per million features.

    /usr/bin/python3 bench/map_layers.py [--nodes 2000] [--steps 500] [--dir /tmp/qorvel_map]

Writes a classic run of NODES nodes x 6 variables x STEPS saved steps and a
network CSV placing every node, then runs the command as a user does, each
case in a fresh process:

  one    extract -v stage -o values.gpkg: a point per node and step, one variable;
  all    extract -o values.gpkg: the same with all six variables.

It prints, per case, the features written, the wall time, the file's size
per million features (and the share of it that is the spatial index), and
the command's peak resident memory, which should not grow with the steps.
Needs the package importable (installed, or PYTHONPATH=python/src with
QORVEL_RUN_LIBRARY set), python3-gdal and python3-pyproj.
"""
import argparse
import os
import resource
import shutil
import sqlite3
import subprocess
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))


def write_run(directory, nodes, steps):
    sys.path.insert(0, os.path.join(HERE, "..", "python", "tests"))
    from cli_runs import classic_run, sample_values

    labels = [f"N{k:06d}" for k in range(nodes)]
    run = classic_run(directory, "run", labels, sample_values(steps, nodes), label_length=8)
    rng = np.random.default_rng(1)
    network = os.path.join(directory, "nodes.csv")
    with open(network, "w", encoding="utf-8") as stream:
        stream.write("node,x,y\n")
        for label, x, y in zip(labels, rng.uniform(500000, 560000, nodes),
                               rng.uniform(170000, 200000, nodes)):
            stream.write(f"{label},{x:.2f},{y:.2f}\n")
    return str(run), network


def index_share(path):
    """Bytes of the R-tree tables against the whole file."""
    with sqlite3.connect(path) as database:
        try:
            rows = database.execute("SELECT name, SUM(pgsize) FROM dbstat GROUP BY name").fetchall()
        except sqlite3.OperationalError:  # SQLite without dbstat
            return None
    total = sum(size for _, size in rows)
    return sum(size for name, size in rows if name.startswith("rtree_")) / total if total else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=2000)
    parser.add_argument("--steps", type=int, default=500)
    parser.add_argument("--dir", default="/tmp/qorvel_map")
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    run, network = write_run(args.dir, args.nodes, args.steps)
    features = args.nodes * args.steps
    print(f"{args.nodes} nodes x {args.steps} saved steps: {features:,} features per layer")
    print(f"{'case':6} {'seconds':>8} {'s/M feat':>9} {'MB/M feat':>10} {'index':>6} {'peak MB':>8}")
    for case, chosen in (("one", ["-v", "stage"]), ("all", [])):
        output = os.path.join(args.dir, f"{case}.gpkg")
        if os.path.exists(output):
            os.remove(output)
        before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        began = time.perf_counter()
        subprocess.run([sys.executable, "-m", "qorvel_results", "extract", run, *chosen,
                        "--network", network, "--crs", "EPSG:27700",
                        "--start", "2024-05-01T06:00", "-q", "-o", output], check=True)
        seconds = time.perf_counter() - began
        peak = max(before, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss) / 1024
        size = os.path.getsize(output) / 1e6 * 1e6 / features
        share = index_share(output)
        print(f"{case:6} {seconds:8.1f} {seconds * 1e6 / features:9.1f} {size:10.1f} "
              f"{'-' if share is None else f'{share:.0%}':>6} {peak:8.0f}")
    shutil.rmtree(args.dir)


if __name__ == "__main__":
    main()
