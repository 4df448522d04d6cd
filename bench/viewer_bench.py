#!/usr/bin/env python3
"""How fast the viewer draws, in headless Chromium.

Figures against their aims, the load average beside each:
- request to drawn hydrograph, warm: one node's series over 100,000 saved
  steps, from the page asking the server to the chart drawn (read, thin to
  the plot's pixel columns, frame, decode, draw): under 50 ms;
- the same cold: one node of 20,000 nodes x 20,000 saved steps (480 kB
  records, a 9.6 GB run), the run's pages (and the series cache's) dropped
  from the page cache before each request: under 200 ms; with the series
  cache off (the library's read), before the cache is built, and once built;
- long-section frames per second over 20,000 nodes while the time slider plays.
Each for the server viewer and, beside it, the single-file page without a
server (the run library's WebAssembly module in a worker, the files given to
its file input), with their ratio: aims of 2x and 1.5x the server's time.

Writes its runs into a scratch folder (about 10 GB; --cold-steps 0 leaves
the cold run out, about 170 MB), removed afterwards. Dropping pages needs
nothing but the files: posix_fadvise(DONTNEED), after fsync.
Needs the package importable with its library (QORVEL_RUN_LIBRARY and
PYTHONPATH=python/src in a checkout), aiohttp, chromium and chromium-driver,
and the built module (QORVEL_WASM, see wasm/build.sh) for the page's side.

    /usr/bin/python3 bench/viewer_bench.py [--steps 100000] [--nodes 20000] [--cold-steps 20000]
                                           [--screenshots DIR]
"""
import argparse
import os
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


def write_cold(directory, node_count, steps, chunk=100):
    """A run of node_count nodes over steps saved steps, written fast: one block of
    flood steps, raised a little each time it is written again."""
    import numpy as np
    from flood_runs import flood_values
    plan = flood_plan(node_count=node_count, saved_steps=0, announced_steps=steps,
                      title=f"{node_count} nodes x {steps} saved steps")
    path = write_flood(directory, plan, stem="cold")
    block = flood_values(plan, 0, chunk)
    with open(path.with_suffix(".zzn"), "ab") as out:
        for k, first in enumerate(range(0, steps, chunk)):
            out.write((block[:min(chunk, steps - first)] + np.float32(0.4 * np.sin(k / 7.0))).tobytes())
        out.flush()
        os.fsync(out.fileno())
    return path


def drop_pages(*folders_or_files):
    """The files' pages out of the page cache (every file under a folder)."""
    for item in folders_or_files:
        item = Path(item)
        for path in ([item] if item.is_file() else [p for p in item.rglob("*") if p.is_file()]):
            fd = os.open(path, os.O_RDONLY)
            try:
                os.fsync(fd) if os.access(path, os.W_OK) else None
                os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            finally:
                os.close(fd)


def load():
    return os.getloadavg()[0]


def cold_times(driver, viewer, run, nodes, drop):
    """Request to drawn for each node, the pages dropped before each; (ms, load) per node."""
    driver.get(viewer.address + f"#/hydrograph?s={run}.{nodes[0] + 1}.1")
    wait(driver, "return Boolean(window.qorvelViewer && window.qorvelViewer.addSeries "
                 "&& window.qorvelViewer.chart)")
    times = []
    for node in nodes:
        driver.execute_script("window.qorvelViewer.drawnInMs = null; document.querySelectorAll("
                              "'.chip button').forEach(b => b.click());")
        wait(driver, "return window.qorvelViewer.chart === null")
        drop()
        driver.execute_script(f"window.qorvelViewer.addSeries([{{run: {run}, node: {node}, variable: 1}}])")
        times.append((wait(driver, "return window.qorvelViewer.drawnInMs"), load()))
    return times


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
    parser.add_argument("--cold-nodes", type=int, default=20_000)
    parser.add_argument("--cold-steps", type=int, default=20_000, help="0: no cold run")
    parser.add_argument("--seconds", type=float, default=6.0, help="of playing the long section")
    parser.add_argument("--screenshots", type=Path, help="folder for a picture of each measured view")
    args = parser.parse_args()
    if not headless_browser.available():
        sys.exit("viewer_bench: needs chromium, chromium-driver and python3-selenium")
    from qorvel_results.viewer import frames
    from qorvel_results.viewer.server import running

    scratch = Path(tempfile.mkdtemp(prefix="qorvel-viewer-bench-"))
    # The series cache in the scratch folder: its pages can be dropped, and it goes with it.
    os.environ["XDG_CACHE_HOME"] = str(scratch / "user_cache")
    from qorvel_results.series_cache.builder import wait_for_builds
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
            thin = []
            for node in range(6):
                began = time.perf_counter()
                thin_body = urllib.request.urlopen(
                    viewer.address + f"api/runs/0/series?node={node}&variable=1&width=1140").read()
                thin.append((time.perf_counter() - began) * 1000)
            hydrograph_times(driver, viewer, [0, 2])        # the page's own code warm
            warm_load = load()
            times, points = hydrograph_times(driver, viewer, [1, 3, 5, 7, 9, 11])
            assert points <= args.steps // 10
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
<<<<<<< HEAD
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
=======
        rows.append((f"hydrograph, 1 node x {args.steps:,} steps, warm: request to drawn (first; median of {len(times)})",
                     f"{times[0]:.1f} ms; {statistics.median(times):.1f} ms", "< 50 ms", warm_load))
        rows.append((f"  points drawn (plot width in pixels)", f"{points}", "", ""))
        rows.append(("  the server's answer thinned to 1,140 columns (median)",
                     f"{statistics.median(thin):.1f} ms, {len(thin_body) / 1024:.0f} kB", "", ""))
        rows.append(("  the server's answer, every step (median)",
                     f"{statistics.median(served):.0f} ms, {len(body) / 1024:.0f} kB", "", ""))
>>>>>>> draw30
        rows.append((f"long section, {args.nodes:,} nodes: frames per second while playing",
                     f"{rate:.1f}", ">= 30", load()))
        rows.append((f"  one step's frame ({args.nodes:,} values); a 16-step block's answer",
<<<<<<< HEAD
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
=======
                     f"{len(section) / 1024:.0f} kB; {block_ms:.0f} ms", "", ""))
        if args.cold_steps:
            rows.extend(cold_rows(args, scratch, driver_screens=args.screenshots, wait_for_builds=wait_for_builds))
>>>>>>> draw30
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    width = max(len(r[0]) for r in rows)
    print(f"{'measure':<{width}}  {'measured':>22}  {'aim':>8}  load")
    for name, value, aim, at in rows:
        print(f"{name:<{width}}  {value:>22}  {aim:>8}  {at if at == '' else f'{at:.1f}'}")


def cold_rows(args, scratch, driver_screens, wait_for_builds):
    """Request to drawn, cold, for one node of the wide and long run: the library's read
    (series cache off), then through the cache before and after it is built."""
    from qorvel_results.viewer.server import running
    began = time.perf_counter()
    path = write_cold(scratch, args.cold_nodes, args.cold_steps)
    written = time.perf_counter() - began
    size = path.with_suffix(".zzn").stat().st_size
    user_cache = scratch / "user_cache"
    user_cache.mkdir(exist_ok=True)
    drop = lambda: drop_pages(path, path.with_suffix(".zzn"), user_cache)   # noqa: E731
    nodes = [int(f * (args.cold_nodes - 2)) for f in (0.005, 0.25, 0.62, 0.95)]
    rows = [(f"cold run: {args.cold_nodes:,} nodes x {args.cold_steps:,} steps, "
             f"{size / 1e9:.1f} GB written in {written:.0f} s", "", "", "")]
    with headless_browser.chromium() as driver:
        os.environ["QORVEL_CACHE"] = "off"
        with running([path], units={"Stage": "m"}) as viewer:
            off = cold_times(driver, viewer, 0, nodes, drop)
        os.environ["QORVEL_CACHE"] = "on"
        with running([path], units={"Stage": "m"}) as viewer:
            before = cold_times(driver, viewer, 0, nodes, drop)
            wait_for_builds()
            after = cold_times(driver, viewer, 0, nodes, drop)
            if driver_screens:
                driver.save_screenshot(str(driver_screens / "bench_hydrograph_cold.png"))
    for name, times in (("series cache off (the library's read)", off),
                        ("series cache on, not yet built for the node", before),
                        ("series cache built", after)):
        ms = [t for t, _ in times]
        rows.append((f"hydrograph, 1 node x {args.cold_steps:,} steps ({size // args.cold_steps / 1000:,.0f} kB "
                     f"records), cold, {name}: "
                     f"each of {len(ms)} nodes",
                     "; ".join(f"{t:.0f}" for t in ms) + " ms", "< 200 ms", max(a for _, a in times)))
    return rows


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
