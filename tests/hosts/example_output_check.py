#!/usr/bin/env python3
"""Runs a host kit's example program on the sample run and checks what it
prints against the values the sample run was written with.

    example_output_check.py [--node N] -- [RUNNER...] PROGRAM

RUNNER (e.g. cmake/wine_run.sh PREFIX) starts PROGRAM; the program runs in
a fresh directory holding sample.zzl and sample.zzn and is given
"sample.zzl sample.zzn N". Exits non-zero with a list of differences."""

import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sample_run  # noqa: E402

BUILT_IN_NAMES = ["Flow", "Stage", "Velocity", "Froude number", "Unit Mode", "Unit State"]
TIME_STEP, FIRST_STEP, LAST_STEP, STEPS_PER_SAVE = 60.0, 1, 101, 5


def expected_lines(node):
    """Lines the example must print, value by value, as the kit formats them."""
    j = node - 1
    interval = TIME_STEP * STEPS_PER_SAVE
    lines = [
        "title          Sample run",
        f"nodes          {sample_run.NODES}",
        "label length   12",
        f"time step      {TIME_STEP:.3f} s",
        f"time steps     {FIRST_STEP} to {LAST_STEP}",
        f"save interval  {interval:.3f} s",
        f"variables      {sample_run.VARIABLES}",
    ]
    lines += [f"variable {v + 1}     {name}" for v, name in enumerate(BUILT_IN_NAMES)]
    lines += [f"node {i + 1}         {label}" for i, label in enumerate(sample_run.LABELS)]
    lines.append(f"saved steps    0 to {sample_run.SAVED_STEPS - 1}")
    lines.append(f"series of node {node}: {sample_run.LABELS[j]}")
    lines.append(" saved    hours" + "".join(f"   var{v + 1:2d}" for v in range(sample_run.VARIABLES)))
    series = [[sample_run.sample_value(t, j, v) for v in range(sample_run.VARIABLES)]
              for t in range(sample_run.SAVED_STEPS)]
    for t, row in enumerate(series):
        lines.append(f"{t:6d}{t * interval / 3600:9.3f}" + "".join(f"{x:8.2f}" for x in row))
    columns = list(zip(*series))
    minima = [min(c) for c in columns]
    maxima = [max(c) for c in columns]
    lines.append("  minimum        " + "".join(f"{x:8.2f}" for x in minima))
    # The whole run is the window: saved step = slot - 1.
    lines.append("  at saved step  " + "".join(f"{c.index(m):8d}" for c, m in zip(columns, minima)))
    lines.append("  maximum        " + "".join(f"{x:8.2f}" for x in maxima))
    lines.append("  at saved step  " + "".join(f"{c.index(m):8d}" for c, m in zip(columns, maxima)))
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--node", type=int, default=2)
    parser.add_argument("command", nargs="+", help="[RUNNER...] PROGRAM")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="qorvel_host_") as directory:
        sample_run.write_sample_run(directory)
        command = [os.path.abspath(c) if os.path.exists(c) else c for c in args.command]
        result = subprocess.run(command + ["sample.zzl", "sample.zzn", str(args.node)],
                                cwd=directory, capture_output=True, timeout=300)
    # Programs under Wine end their lines in CR LF.
    got = [re.sub(r"\s+$", "", line) for line in result.stdout.decode("latin-1").splitlines()]
    got = [line for line in got if line]
    want = expected_lines(args.node)
    sys.stdout.write("\n".join(got) + "\n")
    problems = []
    if result.returncode != 0:
        problems.append(f"exit status {result.returncode}; stderr: {result.stderr.decode('latin-1')}")
    for number, (g, w) in enumerate(zip(got, want), 1):
        if g != w:
            problems.append(f"line {number}: got {g!r}, expected {w!r}")
    if len(got) != len(want):
        problems.append(f"{len(got)} lines printed, {len(want)} expected")
    for problem in problems:
        print("FAIL: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
