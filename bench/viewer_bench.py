#!/usr/bin/env python3
"""How fast the viewer draws, in headless Chromium.

Two figures, against the aims of under 300 ms and 30 frames per second:
- request to drawn hydrograph: one node's series over 100,000 saved steps,
  from the page asking the server to the chart drawn (read, frame, decode, draw);
- long-section frames per second over 20,000 nodes while the time slider plays.
Each for the server viewer and, beside it, the single-file page without a
server (the run library's WebAssembly module in a worker, the files given to
its file input), with their ratio: aims of 2x and 1.5x the server's time.

Writes its runs into a scratch folder (about 170 MB), removed afterwards.
Needs the package importable with its library (QORVEL_RUN_LIBRARY and
PYTHONPATH=python/src in a checkout), aiohttp, chromium and chromium-driver,
and the built module (QORVEL_WASM, see wasm/build.sh) for the page's side.

    /usr/bin/python3 bench/viewer_bench.py [--steps 100000] [--nodes 20000] [--screenshots DIR]
"""
import argparse
import shutil
import statistics
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python" / "tests"))

import headless_browser  # noqa: E402
from flood_runs import append_flood, flood_plan, write_flood  # noqa: E402


def write_big(directory, stem, node_count, steps, chunk):
    plan = flood_plan(node_count=node_count, saved_steps=0, announced_steps=steps,
                      title=f"{node_count} nodes x {steps} saved steps")
    path = write_flood(directory, plan, stem=stem)
    for first in range(0, steps, chunk):
        append_flood(path, plan, first, min(chunk, steps - first))
    return path


def wait(driver, script, timeout=120):
    from selenium.webdriver.support.ui import WebDriverWait
    return WebDriverWait(driver, timeout, poll_frequency=0.01).until(lambda d: d.execute_script(script))


def hydrograph_times(driver, viewer, nodes):
    driver.get(viewer.address + "#/hydrograph?run=0&variable=1")
    wait(driver, "return Boolean(window.qorvelViewer && window.qorvelViewer.addSeries)")
    times = []
    for node in nodes:
        driver.execute_script("window.qorvelViewer.drawnInMs = null; document.querySelectorAll("
                              "'.chip button').forEach(b => b.click());")
        driver.execute_script(f"window.qorvelViewer.addSeries([{{run: 0, node: {node}, variable: 1}}])")
        times.append(wait(driver, "return window.qorvelViewer.drawnInMs"))
    points = driver.execute_script("return window.qorvelViewer.chart.data[1].length")
    return times, points


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--steps", type=int, default=100_000)
    parser.add_argument("--nodes", type=int, default=20_000)
    parser.add_argument("--section-steps", type=int, default=300)
    parser.add_argument("--seconds", type=float, default=6.0, help="of playing the long section")
    parser.add_argument("--screenshots", type=Path, help="folder for a picture of each measured view")
    args = parser.parse_args()
    if not headless_browser.available():
        sys.exit("viewer_bench: needs chromium, chromium-driver and python3-selenium")
    from qorvel_results.viewer import frames
    from qorvel_results.viewer.server import running

    scratch = Path(tempfile.mkdtemp(prefix="qorvel-viewer-bench-"))
    try:
        long_run = write_big(scratch, "long", 12, args.steps, 10_000)
        wide_run = write_big(scratch, "wide", args.nodes, args.section_steps, 20)
        rows = []
        with running([long_run, wide_run], start="2024-05-01T06:00", units={"Stage": "m"}) as viewer, \
                headless_browser.chromium() as driver:
            # The server alone: one series, as the page asks for it.
            served = []
            for node in range(6):
                began = time.perf_counter()
                body = urllib.request.urlopen(viewer.address + f"api/runs/0/series?node={node}&variable=1").read()
                served.append((time.perf_counter() - began) * 1000)
            header, arrays = frames.decode(body)
            assert len(arrays["values"]) == args.steps
            times, points = hydrograph_times(driver, viewer, [1, 3, 5, 7, 9, 11])
            assert points == args.steps
            if args.screenshots:
                args.screenshots.mkdir(parents=True, exist_ok=True)
                driver.save_screenshot(str(args.screenshots / "bench_hydrograph.png"))
            section = urllib.request.urlopen(viewer.address + "api/runs/1/section?variable=1&first=0&count=1").read()
            began = time.perf_counter()
            for first in range(0, 16 * 8, 16):
                urllib.request.urlopen(viewer.address + f"api/runs/1/section?variable=1&first={first}&count=16").read()
            block_ms = (time.perf_counter() - began) * 1000 / 8
            rate = section_rate(driver, viewer, args.seconds)
            if args.screenshots:
                driver.save_screenshot(str(args.screenshots / "bench_section.png"))
        with headless_browser.chromium() as driver:
            page = local_page(driver, scratch, [long_run, wide_run], args.steps)
            opened_ms = page.opened_ms
            local_times, points = hydrograph_times(driver, page, [1, 3, 5, 7, 9, 11])
            assert points == args.steps
            local_rate = section_rate(driver, page, args.seconds)
            local_block_ms = driver.execute_async_script(
                "const done = arguments[arguments.length - 1];"
                "import('qorvel-viewer/api.js').then(async api => { const began = performance.now();"
                "  for (let first = 128; first < 256; first += 16)"
                "    await api.frame(`api/runs/1/section?variable=1&first=${first}&count=16`);"
                "  done((performance.now() - began) / 8); })")
            if args.screenshots:
                driver.save_screenshot(str(args.screenshots / "bench_section_local.png"))
        rows.append((f"hydrograph, 1 node x {args.steps:,} steps: request to drawn (first; median of {len(times)})",
                     f"{times[0]:.0f} ms; {statistics.median(times):.0f} ms", "< 300 ms"))
        rows.append(("  of which the server's answer (series frame, median)",
                     f"{statistics.median(served):.0f} ms, {len(body) / 1024:.0f} kB", ""))
        rows.append((f"long section, {args.nodes:,} nodes: frames per second while playing",
                     f"{rate:.1f}", ">= 30"))
        rows.append((f"  one step's frame ({args.nodes:,} values); a 16-step block's answer",
                     f"{len(section) / 1024:.0f} kB; {block_ms:.0f} ms", ""))
        first, median = times[0], statistics.median(times)
        rows.append(("page without a server: files given to 2 runs open (start, units set)",
                     f"{opened_ms:.0f} ms", ""))
        rows.append((f"  hydrograph, request to drawn (first; median); x the server's",
                     f"{local_times[0]:.0f} ms; {statistics.median(local_times):.0f} ms; "
                     f"{local_times[0] / first:.1f}x; {statistics.median(local_times) / median:.1f}x", "<= 2x"))
        rows.append((f"  long section, frames per second; x the server's time per frame",
                     f"{local_rate:.1f}; {rate / local_rate:.1f}x", "<= 1.5x"))
        rows.append(("  a 16-step block's answer of the long section; x the server's",
                     f"{local_block_ms:.0f} ms; {local_block_ms / block_ms:.1f}x", ""))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    width = max(len(r[0]) for r in rows)
    print(f"{'measure':<{width}}  {'measured':>22}  aim")
    for name, value, aim in rows:
        print(f"{name:<{width}}  {value:>22}  {aim}")


class local_page:
    """The single-file page opened from disk with the runs given to its file
    input and the server's start and units typed in its form; ``address``
    as a server viewer's, so the same measures drive both."""

    def __init__(self, driver, scratch, runs, steps):
        from qorvel_results.viewer.static_page import write_static

        page = write_static(scratch / "page") / "qorvel-viewer.html"
        self.address = page.as_uri()
        driver.get(self.address)
        wait(driver, "return document.getElementById('open-files') !== null")
        given = [p for run in runs for p in (run, run.with_suffix(".zzn"))]
        began = time.perf_counter()
        driver.find_element("id", "open-files").send_keys("\n".join(str(p) for p in given))
        wait(driver, f"return window.qorvelViewer.runs.length === {len(runs)}")
        driver.execute_script("return window.qorvelViewer.settings({start: '2024-05-01T06:00', units: 'Stage=m'})")
        wait(driver, "return window.qorvelViewer.runs[0].start !== null")
        self.opened_ms = (time.perf_counter() - began) * 1000
        assert driver.execute_script("return window.qorvelViewer.runs[0].step_count") == steps


def section_rate(driver, viewer, seconds):
    driver.get(viewer.address + "#/section?run=1&variable=1&step=0&fps=60")
    wait(driver, "return window.qorvelViewer && window.qorvelViewer.sectionStep === 0")
    driver.find_element("css selector", "button[name=play]").click()
    wait(driver, "return (window.qorvelViewer.framesDrawn || 0) >= 5")
    start_frames = driver.execute_script("return window.qorvelViewer.framesDrawn")
    started = time.perf_counter()
    time.sleep(seconds)
    frames = driver.execute_script("return window.qorvelViewer.framesDrawn") - start_frames
    elapsed = time.perf_counter() - started
    driver.find_element("css selector", "button[name=play]").click()
    return frames / elapsed


if __name__ == "__main__":
    main()
