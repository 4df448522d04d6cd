#!/usr/bin/env python3
"""How fast the viewer's Map view draws 20,000 nodes, in headless Chromium.

Against the aims of a new step redrawn in under 50 ms and 30 frames per
second while playing:
- a new step: from the slider's move to the nodes coloured anew, with the
  step's values fetched when no block holds them yet; and of that the
  colouring and drawing alone;
- frames per second while the slider plays;
- the server's answer of a 16-step block of values at every node.

Writes a run of that many nodes and a network file in a scratch folder,
removed afterwards. Needs what bench/viewer_bench.py needs, and pyproj.

    /usr/bin/python3 bench/viewer_map_bench.py [--nodes 20000] [--steps 300] [--screenshots DIR]
"""
import argparse
import math
import shutil
import statistics
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from viewer_bench import headless_browser, wait, write_big  # noqa: E402

STATE = "window.qorvelViewer.map"


def write_grid_network(path, labels, spacing=25.0):
    """The nodes on a square grid, row by row and back (British National Grid metres)."""
    side = math.ceil(math.sqrt(len(labels)))
    lines = ["node,x,y"]
    for k, label in enumerate(labels):
        row, column = divmod(k, side)
        if row % 2:
            column = side - 1 - column
        lines.append(f"{label},{530000 + column * spacing},{180000 + row * spacing}")
    path.write_text("\n".join(lines) + "\n")
    return path


def step_times(driver, steps):
    """(asked to drawn, to the next frame's start, colouring and drawing) in ms of
    each step shown by the slider."""
    asked, framed, drawn = [], [], []
    for step in steps:
        driver.execute_script(f"{STATE}.step = null; {STATE}.frameMs = null; const s = document.querySelector('input[name=step]'); "
                              f"s.value = {step}; s.dispatchEvent(new Event('input'))")
        wait(driver, f"return {STATE}.step === {step} && {STATE}.frameMs !== null")
        ms = driver.execute_script(f"return [{STATE}.stepMs, {STATE}.frameMs, {STATE}.drawMs]")
        asked.append(ms[0])
        framed.append(ms[1])
        drawn.append(ms[2])
    return asked, framed, drawn


def play_rate(driver, seconds):
    """Frames drawn per second while playing at 60 steps a second from step 0
    (the run must hold more steps than that plays in ``seconds``)."""
    driver.execute_script("const f = document.querySelector('select[name=fps]'); f.value = '60'; "
                          "f.dispatchEvent(new Event('change')); "
                          "const s = document.querySelector('input[name=step]'); s.value = 0; "
                          "s.dispatchEvent(new Event('input'))")
    wait(driver, f"return {STATE}.step === 0")
    driver.find_element("css selector", "button[name=play]").click()
    wait(driver, f"return ({STATE}.framesDrawn || 0) >= 5")
    first = driver.execute_script(f"return {STATE}.framesDrawn")
    started = time.perf_counter()
    time.sleep(seconds)
    frames = driver.execute_script(f"return {STATE}.framesDrawn") - first
    elapsed = time.perf_counter() - started
    driver.find_element("css selector", "button[name=play]").click()
    return frames / elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=20_000)
    parser.add_argument("--steps", type=int, default=300)
    parser.add_argument("--seconds", type=float, default=4.0,
                        help="of playing (at 60 steps a second, within --steps)")
    parser.add_argument("--screenshots", type=Path, help="folder for a picture of the map")
    args = parser.parse_args()
    if not headless_browser.available():
        sys.exit("viewer_map_bench: needs chromium, chromium-driver and python3-selenium")
    import qorvel_results
    from qorvel_results.viewer.server import running

    scratch = Path(tempfile.mkdtemp(prefix="qorvel-map-bench-"))
    try:
        path = write_big(scratch, "wide", args.nodes, args.steps, 20)
        with qorvel_results.open(path) as run:
            labels = list(run.nodes)
        network = qorvel_results.read_network(write_grid_network(scratch / "grid.csv", labels),
                                              crs="EPSG:27700")
        with running([path], start="2024-05-01T06:00", units={"Stage": "m"}, network=network) as viewer, \
                headless_browser.chromium() as driver:
            began = time.perf_counter()
            for first in range(0, 16 * 8, 16):
                block = urllib.request.urlopen(
                    viewer.address + f"api/runs/0/map_values?variable=1&first={first}&count=16").read()
            block_ms = (time.perf_counter() - began) * 1000 / 8
            began = time.perf_counter()
            driver.get(viewer.address + "#/map?run=0&variable=1&step=0")
            wait(driver, f"return {STATE} && {STATE}.step === 0")
            opened_ms = (time.perf_counter() - began) * 1000
            # Steps 9 apart: most of them in a block not fetched yet.
            asked, framed, drawn = step_times(driver, list(range(7, min(args.steps, 280), 9)))
            rate = play_rate(driver, min(args.seconds, (args.steps - 30) / 60))
            if args.screenshots:
                args.screenshots.mkdir(parents=True, exist_ok=True)
                driver.save_screenshot(str(args.screenshots / "bench_map.png"))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    rows = [
        (f"map, {args.nodes:,} nodes: a new step, slider to drawn (median; slowest of {len(asked)})",
         f"{statistics.median(asked):.1f} ms; {max(asked):.1f} ms", "< 50 ms"),
        ("  to the start of the browser's next frame (median; slowest)",
         f"{statistics.median(framed):.1f} ms; {max(framed):.1f} ms", ""),
        ("  of which colouring and drawing (median; slowest)",
         f"{statistics.median(drawn):.1f} ms; {max(drawn):.1f} ms", ""),
        (f"map, {args.nodes:,} nodes: frames per second while playing", f"{rate:.1f}", ">= 30"),
        ("  a 16-step block's answer from the server", f"{len(block) / 1024:.0f} kB; {block_ms:.0f} ms", ""),
        ("  the view opened: page to first step drawn", f"{opened_ms:.0f} ms", ""),
    ]
    width = max(len(r[0]) for r in rows)
    print(f"{'measure':<{width}}  {'measured':>22}  aim")
    for name, value, aim in rows:
        print(f"{name:<{width}}  {value:>22}  {aim}")


if __name__ == "__main__":
    main()
