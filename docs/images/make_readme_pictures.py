"""Draw the README's pictures and print its compare, statistics, events and
design-event tables, from generated runs of a 30 km main reach and a 5 km
tributary (121 nodes) with a flood passing.

    QORVEL_RUN_LIBRARY=build/linux/bin/libqorvel_run.so PYTHONPATH=python/src \\
        python3 docs/images/make_readme_pictures.py
"""
import os
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "python" / "tests"))
sys.path.insert(0, str(ROOT / "python" / "src"))

from cli_runs import classic_run  # noqa: E402  (the tests' run writer)

MAIN = np.linspace(0, 30000, 101)
TRIBUTARY = np.linspace(0, 5000, 20)
LABELS = [f"MR{int(c):05d}" for c in MAIN] + [f"TR{int(c):04d}" for c in TRIBUTARY]


def flood_run(directory, name, title, peak, delay):
    """Stage, flow and velocity of a wave travelling down both reaches over 24 h,
    saved every 5 minutes."""
    hours = np.arange(24 * 12 + 1) / 12.0
    bed = np.concatenate([40 - MAIN / 1000 * 0.8, 44 - TRIBUTARY / 1000 * 0.6])
    travel = np.concatenate([MAIN / 3000.0, TRIBUTARY / 2000.0])
    height = np.concatenate([peak * np.exp(-MAIN / 60000), 0.6 * peak * np.exp(-TRIBUTARY / 20000)])
    depth = 1.0 + height * np.exp(-((hours[:, None] - 5 - delay - travel) / 2.5) ** 2)
    values = np.zeros((len(hours), len(LABELS), 6), np.float32)
    values[:, :, 0] = 20 * depth ** 1.6
    values[:, :, 1] = bed + depth
    values[:, :, 2] = 0.4 * np.sqrt(depth)
    return classic_run(directory, name, LABELS, values, title=title, time_step=10.0,
                       steps_per_save=30)


def command(*args, cwd):
    subprocess.run([sys.executable, "-m", "qorvel_results", *map(str, args)], check=True,
                   cwd=cwd, env={**os.environ, "PYTHONPATH": str(ROOT / "python" / "src")})


def main():
    import qorvel_results

    with tempfile.TemporaryDirectory() as directory:
        base = flood_run(directory, "base", "Design flood, 1% AEP", 3.0, 0.0)
        option = flood_run(directory, "option", "Design flood, 1% AEP, embankment raised",
                           3.4, 0.5)
        reach = Path(directory) / "reach.csv"
        reach.write_text("node,chainage,reach\n" + "".join(
            f"{label},{c / 1000:g},{'main' if label.startswith('MR') else 'tributary'}\n"
            for label, c in zip(LABELS, np.concatenate([MAIN, TRIBUTARY]))))
        command("plot", "base.zzl", "option.zzl", "hydrograph", "-n", "MR00000", "-n", "MR15000",
                "-n", "MR30000", "-v", "stage", "-v", "flow", "--units", "Stage=m AD",
                "--units", "Flow=m3/s", "-o", HERE / "hydrograph_two_runs.png", cwd=directory)
        command("plot", "base.zzl", "envelope", "-v", "stage", "--chainage", "reach.csv",
                "--chainage-unit", "km", "--units", "Stage=m AD",
                "-o", HERE / "long_section.png", cwd=directory)
        table = qorvel_results.compare(base, option, "Stage")
        print(table.sort_values("max_b_minus_a", ascending=False).head(4).to_string(index=False))
        print(table.attrs)
        command("plot", "base.zzl", "hydrograph", "-n", "MR15000", "-v", "stage", "--above",
                "stage=30.5", "--units", "Stage=m AD", "--title",
                "Stage at MR15000 above its flood level", "-o", HERE / "hydrograph_threshold.png",
                cwd=directory)
        statistics_tables(base, directory)
        design_events(directory)


def statistics_tables(base, directory):
    import pandas as pd
    import qorvel_results

    pd.set_option("display.width", 200)
    levels = {("MR00000", "Stage"): 43.0, ("MR15000", "Stage"): 30.5, ("MR30000", "Stage"): 19.0}
    with qorvel_results.open(base) as run:
        table = run.statistics("Stage", nodes=["MR00000", "MR15000", "MR30000"], above=levels)
        print(table[["max", "time_of_max", "mean", "threshold", "duration_above", "first_above",
                     "events"]].to_string())
        print(run.events("Flow", above=60, nodes=["MR15000", "TR0000"],
                         separation="6h").to_string(index=False))
    command("stats", "base.zzl", "-n", "MR15000", "-n", "TR0000", "-v", "flow", "--above",
            "flow=60", cwd=directory)


def design_events(directory):
    """Two events x three durations x three patterns: a peak that grows with the
    duration up to 6 hours for the 1% event, and up to 3 hours for the 5% one."""
    import qorvel_results

    folder = Path(directory) / "design"
    folder.mkdir()
    for event, scale, best in (("1pc", 3.0, 360), ("5pc", 2.2, 180)):
        for duration in (60, 180, 360):
            for pattern, shift in ((1, -0.2), (2, 0.0), (3, 0.25)):
                peak = scale * (1 - 0.1 * abs(np.log(duration / best))) + shift
                flood_run(folder, f"{event}_{duration}m_tp{pattern}", "Design event", peak, 0.0)
    print(qorvel_results.critical_duration(str(folder / "*.zzl"), "Stage",
                                           nodes=["MR15000"]).to_string())


if __name__ == "__main__":
    main()
