#!/usr/bin/env python3
"""Runs the Fortran run kit's example as a user would: following the sample
run while a writer appends its saved steps, and with wrong arguments, which
must give one line on standard error and exit status 2, never a crash.

    run_example_check.py [RUNNER...] PROGRAM

The writer appends only after the example has printed the steps it found at
open, so the example has to refresh to see the rest."""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sample_run  # noqa: E402

STEP_BYTES = sample_run.NODES * sample_run.VARIABLES * 4
FIRST_STEPS = 5
BRIDGE, STAGE = 1, 1          # positions from 0 in the sample run
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def start(command, directory, *arguments):
    return subprocess.Popen(command + list(arguments), cwd=directory, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, errors="replace")


def follow_growing_run(command, directory):
    results = sample_run.results_bytes()
    with open(os.path.join(directory, "sample.zzl"), "wb") as f:
        f.write(sample_run.header_bytes())
    with open(os.path.join(directory, "sample.zzn"), "wb") as f:
        f.write(results[:FIRST_STEPS * STEP_BYTES])
    example = start(command, directory, "sample.zzl", "bridge", "STAGE", "60")
    lines = []
    for line in example.stdout:
        lines.append(line.rstrip())
        if line.split()[:1] == [str(FIRST_STEPS - 1)]:
            break
    with open(os.path.join(directory, "sample.zzn"), "r+b") as f:
        for step in range(FIRST_STEPS, sample_run.SAVED_STEPS, 4):
            f.seek(step * STEP_BYTES)
            f.write(results[step * STEP_BYTES:(step + 4) * STEP_BYTES])
            f.flush()
            time.sleep(0.3)
    rest, errors = example.communicate(timeout=300)
    lines += [line.rstrip() for line in rest.splitlines()]
    print("\n".join(lines))
    if example.returncode != 0:
        fail(f"following a growing run: exit status {example.returncode}: {errors}")

    rows = [line.split() for line in lines if line.split() and line.split()[0].isdigit()]
    steps = [int(row[0]) for row in rows]
    if steps != list(range(sample_run.SAVED_STEPS)):
        fail(f"saved steps printed {steps}, expected each of 0 to {sample_run.SAVED_STEPS - 1} once")
    series = [sample_run.sample_value(t, BRIDGE, STAGE) for t in range(sample_run.SAVED_STEPS)]
    for row in rows:
        t = int(row[0])
        if t < len(series) and (abs(float(row[1]) - t / 12) > 5e-5 or float(row[2]) != series[t]):
            fail(f"step {t}: got {row[1:]}, expected {t / 12:.4f} h and {series[t]}")
    for word, value in (("maximum", max(series)), ("minimum", min(series))):
        want = [word, value, series.index(value) / 12]
        got = [line.split() for line in lines if line.startswith(word)]
        if len(got) != 1 or float(got[0][1]) != value or abs(float(got[0][3]) - want[2]) > 5e-5:
            fail(f"{word}: got {got}, expected {value} at {want[2]:.4f} h")


# Wrong arguments: (arguments, words the message must hold).
WRONG = [
    (["sample.zzl", "Nowhere", "Stage"], "no node is called 'Nowhere'"),
    (["sample.zzl", "Bridge", "Depth"], "no variable is called 'Depth'"),
    (["no_such_run.zzl", "Bridge", "Stage"], "no_such_run"),
    (["sample.zzl", "Bridge"], "usage:"),
    (["sample.zzl", "Bridge", "Stage", "soon"], "SECONDS"),
]


def wrong_arguments(command, directory):
    for arguments, said in WRONG:
        example = start(command, directory, *arguments)
        out, errors = example.communicate(timeout=300)
        where = " ".join(arguments)
        if example.returncode != 2:
            fail(f"{where}: exit status {example.returncode}, expected 2")
        if said not in errors:
            fail(f"{where}: standard error does not say {said!r}: {errors!r}")
        if "runtime error" in (out + errors).lower() or "backtrace" in (out + errors).lower():
            fail(f"{where}: the program crashed: {errors!r}")


def main():
    command = [os.path.abspath(c) if os.path.exists(c) else c for c in sys.argv[1:]]
    with tempfile.TemporaryDirectory(prefix="qorvel_host_") as directory:
        follow_growing_run(command, directory)
        wrong_arguments(command, directory)
    if failures:
        sys.exit(f"{len(failures)} problem(s)")
    print("Fortran run example: OK")


if __name__ == "__main__":
    main()
