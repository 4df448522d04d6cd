"""The viewer as one HTML file opened from disk: the run library's WebAssembly
module reads the files given to the page's file input, in headless Chromium.

What each view draws is held against the native library; the browser's
performance log shows that the page asks no network for anything. Needs the
built module (QORVEL_WASM, see wasm/build.sh) and Debian's chromium,
chromium-driver and python3-selenium. Screenshots go where
test_viewer_browser.py puts its own.
"""
import base64
import json
import os
from pathlib import Path

import numpy as np
import pytest

import headless_browser
from cli_runs import run_cli
from flood_runs import append_flood, chainage_of, flood_plan, write_chainage, write_flood
from qorvel_results import errors
from qorvel_results._native import NativeRun
from run_writer import RunPlan, write_combined

pytestmark = pytest.mark.skipif(not headless_browser.available(),
                                reason="needs chromium, chromium-driver and python3-selenium")

SHOTS = Path(os.environ.get("QORVEL_VIEWER_SHOTS") or Path(__file__).resolve().parents[2] / "build" / "viewer")


@pytest.fixture(scope="module")
def page(tmp_path_factory):
    """The page as `qorvel-results view --static` writes it: the single file's path."""
    folder = tmp_path_factory.mktemp("page")
    done = run_cli("view", "--static", folder)
    if "WebAssembly module is not built" in done.stderr:
        pytest.skip(done.stderr.strip())
    assert done.returncode == 0, done.stderr
    single = folder / "qorvel-viewer.html"
    assert done.stdout.splitlines() == [
        f"{folder / 'index.html'}: the page with static/, to serve from anywhere",
        f"{single}: one file, {single.stat().st_size:,} bytes, to open from disk or send"]
    assert (folder / "static" / "local" / "qorvel_run.js").is_file()
    return single


@pytest.fixture(scope="module")
def browser():
    with headless_browser.chromium(performance_log=True) as driver:
        yield driver


def wait(browser, script, timeout=20):
    from selenium.webdriver.support.ui import WebDriverWait

    return WebDriverWait(browser, timeout, poll_frequency=0.05).until(lambda d: d.execute_script(script))


def screenshot(browser, name):
    SHOTS.mkdir(parents=True, exist_ok=True)
    browser.save_screenshot(str(SHOTS / f"single_file_{name}.png"))


def show(browser, fragment):
    browser.execute_script(f"location.hash = {json.dumps(fragment)}")
    wait(browser, "return window.qorvelViewer.name !== null && document.querySelector('main').children.length > 0")


def native_values(path, nodes, variable, first, count):
    run = NativeRun(path)
    try:
        n = run.describe().node_count if nodes is None else len(nodes)
        out = np.empty(count * n, np.float32)
        selected = None if nodes is None else np.array(nodes, np.int32)
        return run.read(selected, np.array([variable], np.int32), first, count, 1, out)
    finally:
        run.close()


def refusal(path):
    try:
        NativeRun(path).close()
    except errors.QorvelError as error:
        return str(error)
    raise AssertionError(f"{path} opens")


def network_requests(browser):
    """URLs the page asked for over a network (the performance log's requests, not file: or data:)."""
    asked = []
    for entry in browser.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] in ("Network.requestWillBeSent", "Network.webSocketCreated"):
            url = message["params"].get("request", {}).get("url") or message["params"].get("url", "")
            if not url.startswith(("file:", "data:", "blob:")):
                asked.append(url)
    return asked


def test_the_single_file_reads_runs_given_to_its_file_input(tmp_path, page, browser):
    assert page.stat().st_size < 2 * 1024 * 1024
    plan = flood_plan(node_count=30, saved_steps=120)
    existing = write_flood(tmp_path, plan, stem="existing")
    scheme = write_flood(tmp_path, plan, stem="scheme", scheme=1.0)
    combined = write_combined(tmp_path, RunPlan(node_count=7, variable_names=["Flow", "Stage"], saved_steps=25))
    (tmp_path / "notes.txt").write_text("not a run\n")
    chainage = write_chainage(tmp_path / "reach.csv", plan)
    lonely = tmp_path / "lonely"
    lonely.mkdir()
    lone = write_flood(lonely, flood_plan(node_count=3, saved_steps=2), stem="lone").with_suffix(".zzn")
    lone.with_suffix(".zzl").unlink()
    browser.get_log("performance")          # only this test's requests count

    browser.get(page.as_uri())
    wait(browser, "return document.getElementById('open-files') !== null")
    given = [existing, existing.with_suffix(".zzn"), scheme, scheme.with_suffix(".zzn"), combined,
             tmp_path / "notes.txt", lone, chainage]
    browser.find_element("id", "open-files").send_keys("\n".join(str(p) for p in given))
    wait(browser, "return window.qorvelViewer.runs.length === 3")
    assert [r["name"] for r in browser.execute_script("return window.qorvelViewer.runs")] == [
        "run.dat", "existing.zzl", "scheme.zzl"]
    # Without a network file beside the runs, no Map tab.
    assert "Map" not in [a.text for a in browser.find_elements("css selector", "nav a")]
    # One line per file that is no run, as the command line says it, without the folder.
    lines = [li.text for li in browser.find_elements("css selector", "#open-problems li")]
    assert sorted(lines) == sorted([refusal(tmp_path / "notes.txt").replace(f"{tmp_path}/", ""),
                                    refusal(lone).replace(f"{lonely}/", "")])
    # A file input gives snapshots: the page says so and offers to open the files again.
    assert "Open the files again" in browser.find_element("id", "banner").text
    screenshot(browser, "overview")

    # Hydrograph: the series drawn is the native library's, bit for bit.
    show(browser, "#/hydrograph?s=1.7.1")
    wait(browser, "return window.qorvelViewer.chart && window.qorvelViewer.chart.data.length === 2")
    drawn = browser.execute_script("return Array.from(window.qorvelViewer.chart.data[1])")
    np.testing.assert_array_equal(np.array(drawn, np.float32), native_values(existing, [7], 1, 0, 120))
    screenshot(browser, "hydrograph")

    # Long section at a step, with the envelope of the whole run.
    show(browser, "#/section?run=0&variable=1&step=4")
    wait(browser, "return window.qorvelViewer.sectionStep === 4")
    x, high, low, value = browser.execute_script("return window.qorvelViewer.chart.data.map(a => Array.from(a))")
    np.testing.assert_array_equal(np.array(value, np.float32), native_values(combined, None, 1, 4, 1))
    whole = native_values(combined, None, 1, 0, 25).reshape(25, 7)
    np.testing.assert_array_equal(np.array(high, np.float32), whole.max(axis=0))
    np.testing.assert_array_equal(np.array(low, np.float32), whole.min(axis=0))
    screenshot(browser, "section")

    # Along the chainage file given with the runs (the combined run, whose nodes it does
    # not name, stays in node order).
    # The scheme, which shares its nodes, is drawn over it at the same time.
    show(browser, "#/section?run=1&variable=1&step=9")
    wait(browser, "return window.qorvelViewer.sectionStep === 9")
    x, high, low, value, *over = browser.execute_script("return window.qorvelViewer.chart.data.map(a => Array.from(a))")
    np.testing.assert_array_equal(np.array(x, np.float32), chainage_of(plan).astype(np.float32))
    np.testing.assert_array_equal(np.array(value, np.float32), native_values(existing, None, 1, 9, 1))
    np.testing.assert_array_equal(np.array(over[1], np.float32), native_values(scheme, None, 1, 9, 1))

    # Peak table: the node of the highest peak first.
    show(browser, "#/peaks?run=1&variable=0")
    wait(browser, "return document.querySelectorAll('table.data tbody tr').length > 0")
    flows = native_values(existing, None, 0, 0, 120).reshape(120, 30)
    native = NativeRun(existing)
    try:
        names = native.node_labels(30)
    finally:
        native.close()
    first = browser.find_elements("css selector", "table.data tbody tr td")[0].text
    assert first == names[int(flows.max(axis=0).argmax())]
    screenshot(browser, "peaks")

    # Compare: the sign of each node's difference of peaks, scheme - existing.
    show(browser, "#/compare?a=1&b=2&variable=1")
    wait(browser, "return document.querySelectorAll('table.data tbody tr').length > 0")
    stage_a = native_values(existing, None, 1, 0, 120).reshape(120, 30).max(axis=0)
    stage_b = native_values(scheme, None, 1, 0, 120).reshape(120, 30).max(axis=0)
    expected = dict(zip(names, np.sign(stage_b.astype(float) - stage_a)))
    rows = [(tr.find_element("css selector", "td").text, tr.find_element("css selector", "td.difference").text)
            for tr in browser.find_elements("css selector", "table.data tbody tr")]
    assert len(rows) == 30
    # The times of both peaks and of the largest difference, as the server's page gives them.
    for name in ("time-of-max-a", "time-of-max-b", "time-of-largest"):
        cells = [td.text for td in browser.find_elements("css selector", f"td.{name}")]
        assert len(cells) == 30 and all(text.endswith(" h") for text in cells), (name, cells)
    for label, text in rows:
        sign = 1.0 if text.startswith("+") else -1.0 if text.startswith("-") else 0.0
        assert sign == expected[label], (label, text)
    screenshot(browser, "compare")

    assert network_requests(browser) == []
    assert headless_browser.console_errors(browser) == []


LIVE_HANDLES = """
window.liveFiles = {};
const handle = name => ({
  kind: "file", name,
  getFile: async () => {
    const now = window.liveFiles[name];
    const bytes = Uint8Array.from(atob(now.bytes), c => c.charCodeAt(0));
    return new File([bytes], name, { lastModified: now.stamp });
  },
});
window.liveHandle = handle;
"""


def test_a_run_followed_shows_steps_written_meanwhile(tmp_path, page, browser):
    """Files picked to follow are read again each second: steps a simulation appends appear.

    Headless Chromium cannot answer the File System Access API's picker, so the
    page is handed handles of the test's own, whose getFile() gives the bytes
    on disk now, as the picker's handles do."""
    plan = flood_plan(node_count=10, saved_steps=20, announced_steps=60)
    zzl = write_flood(tmp_path, plan, stem="growing")
    zzn = zzl.with_suffix(".zzn")
    stamp = [1]

    def feed():
        stamp[0] += 1
        for path in (zzl, zzn):
            data = base64.b64encode(path.read_bytes()).decode("ascii")
            browser.execute_script(f"window.liveFiles[{json.dumps(path.name)}] = "
                                   f"{{bytes: {json.dumps(data)}, stamp: {stamp[0]}}}")

    browser.get(page.as_uri())
    wait(browser, "return window.qorvelViewer && window.qorvelViewer.open !== undefined")
    browser.execute_script(LIVE_HANDLES)
    feed()
    browser.execute_script(
        "const names = arguments[0];"
        "Promise.all(names.map(async n => { const h = window.liveHandle(n); return {file: await h.getFile(), handle: h}; }))"
        ".then(items => window.qorvelViewer.open(items));", [zzl.name, zzn.name])
    wait(browser, "return window.qorvelViewer.runs.length === 1")
    assert browser.find_element("id", "live-state").text == "following the files"
    assert not browser.find_element("id", "banner").is_displayed()
    show(browser, "#/hydrograph?s=0.3.1")
    wait(browser, "return window.qorvelViewer.chart && window.qorvelViewer.chart.data[1].length === 20")
    append_flood(zzl, plan, 20, 15)
    feed()
    wait(browser, "return window.qorvelViewer.chart.data[1].length === 35", timeout=10)
    drawn = browser.execute_script("return Array.from(window.qorvelViewer.chart.data[1])")
    np.testing.assert_array_equal(np.array(drawn, np.float32), native_values(zzl, [3], 1, 0, 35))
    assert not browser.find_element("id", "banner").is_displayed()    # new steps, no rewrite
    screenshot(browser, "followed")
    assert headless_browser.console_errors(browser) == []


def test_reads_across_the_file_layers_chunks_are_the_native_librarys(tmp_path, page, browser):
    # Six MiB of small records: a node's series spans every 1 MiB chunk the
    # worker keeps, read once for the first node and from memory after.
    plan = flood_plan(node_count=12, saved_steps=20_011)
    path = write_flood(tmp_path, plan)
    browser.get(page.as_uri())
    wait(browser, "return document.getElementById('open-files') !== null")
    browser.find_element("id", "open-files").send_keys(f"{path}\n{path.with_suffix('.zzn')}")
    wait(browser, "return window.qorvelViewer.runs.length === 1")
    for node, variable in [(3, 1), (11, 0), (0, 5)]:
        got = browser.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "import('qorvel-viewer/api.js').then(async api => done(Array.from((await api.frame("
            f"'api/runs/0/series?node={node}&variable={variable}')).arrays.values)))")
        np.testing.assert_array_equal(np.array(got, np.float32), native_values(path, [node], variable, 0, 20_011))
    got = browser.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "import('qorvel-viewer/api.js').then(async api => done(Array.from((await api.frame("
        "'api/runs/0/section?variable=2&first=20000&count=11')).arrays.values)))")
    np.testing.assert_array_equal(np.array(got, np.float32), native_values(path, None, 2, 20_000, 11))


def test_a_long_series_is_thinned_in_the_page_and_every_step_drawn_when_zoomed(tmp_path, page, browser):
    from test_viewer_columns import plain_columns

    plan = flood_plan(node_count=3, saved_steps=6000)
    path = write_flood(tmp_path, plan, stem="long")
    series = native_values(path, [2], 1, 0, 6000)
    browser.get(page.as_uri())
    wait(browser, "return document.getElementById('open-files') !== null")
    browser.find_element("id", "open-files").send_keys(f"{path}\n{path.with_suffix('.zzn')}")
    wait(browser, "return window.qorvelViewer.runs.length === 1")
    show(browser, "#/hydrograph?s=0.2.1")
    wait(browser, "return window.qorvelViewer.chart && window.qorvelViewer.chart.data.length === 2")
    run = browser.execute_script("return window.qorvelViewer.runs[0]")
    step_of = lambda x: np.rint((np.array(x) * 3600 - run["first_seconds"]) / run["interval_seconds"]).astype(int)  # noqa: E731
    width = browser.execute_script("return window.qorvelViewer.series[0].whole.width")
    x, y = browser.execute_script("const d = window.qorvelViewer.chart.data; return [Array.from(d[0]), Array.from(d[1])]")
    assert step_of(x).tolist() == plain_columns(series, width)
    np.testing.assert_array_equal(np.array(y, np.float32), series[step_of(x)])
    # Zoomed into 150 steps about the peak: the worker reads those alone, and each is drawn.
    at = lambda step: (run["first_seconds"] + step * run["interval_seconds"]) / 3600  # noqa: E731
    browser.execute_script("window.qorvelViewer.refined = 0; "
                           f"window.qorvelViewer.chart.setScale('x', {{min: {at(100)}, max: {at(250)}}})")
    wait(browser, "return window.qorvelViewer.refined > 0")
    x, y = browser.execute_script("const d = window.qorvelViewer.chart.data; return [Array.from(d[0]), Array.from(d[1])]")
    steps = step_of(x)
    inside = (steps >= 100) & (steps <= 250)
    assert steps[inside].tolist() == list(range(100, 251))
    np.testing.assert_array_equal(np.array(y, np.float32)[inside], series[100:251])
    assert browser.find_element("css selector", ".peaks td.peak-count").text == "6000"
    screenshot(browser, "hydrograph_zoomed")
