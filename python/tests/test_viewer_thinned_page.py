"""The hydrograph of a long series in headless Chromium: about two points per pixel
column, each at its own step and exact, every step once zoomed in; the page's own
thinning (for answers that come whole) follows the server's rule."""
import json
import os
from pathlib import Path

import numpy as np
import pytest

import headless_browser

pytest.importorskip("aiohttp", reason="the viewer needs python3-aiohttp")
pytestmark = pytest.mark.skipif(not headless_browser.available(),
                                reason="needs chromium, chromium-driver and python3-selenium")

from conftest import classic_spec  # noqa: E402
from run_writer import classic_zzl  # noqa: E402
from test_viewer_columns import plain_columns  # noqa: E402
from qorvel_results.viewer.columns import thinned  # noqa: E402

SHOTS = Path(os.environ.get("QORVEL_VIEWER_SHOTS") or Path(__file__).resolve().parents[2] / "build" / "viewer")
STEPS = 20_000


@pytest.fixture(scope="module")
def browser():
    with headless_browser.chromium() as driver:
        yield driver


@pytest.fixture
def viewer(tmp_path, browser):
    from qorvel_results.viewer.server import running

    plan = classic_spec(saved_steps=STEPS, node_count=2, labels=["UP", "DOWN"])
    values = plan.values()
    series = (30 + np.sin(np.arange(STEPS) / 400.0) + 0.3 * np.sin(np.arange(STEPS) / 3.0)).astype(np.float32)
    series[12_345] = 33.25                 # a spike one step wide
    series[15_000:15_040] = np.nan         # a gap
    values[:, 1, 1] = series
    zzl = tmp_path / "long.zzl"
    zzl.write_bytes(classic_zzl(plan))
    zzl.with_suffix(".zzn").write_bytes(values.tobytes())
    with running([zzl]) as served:
        yield served, series
    errors = headless_browser.console_errors(browser)
    browser.get("about:blank")
    assert not errors, errors


def wait(browser, script, timeout=30):
    from selenium.webdriver.support.ui import WebDriverWait

    return WebDriverWait(browser, timeout, poll_frequency=0.05).until(lambda d: d.execute_script(script))


def drawn_steps(browser, run):
    """(steps, values) of the points the chart holds for its one series (NaN: a gap)."""
    x, y = browser.execute_script("const d = window.qorvelViewer.chart.data; "
                                  "return [Array.from(d[0]), Array.from(d[1])]")
    steps = np.rint((np.array(x) * 3600 - run["first_seconds"]) / run["interval_seconds"]).astype(int)
    return steps, np.array([np.nan if v is None else v for v in y])


def test_a_long_hydrograph_draws_each_columns_extremes_and_every_step_when_zoomed(browser, viewer):
    served, series = viewer
    browser.get(served.address + "#/hydrograph?s=0.1.1")
    wait(browser, "return window.qorvelViewer && window.qorvelViewer.chart && "
                  "window.qorvelViewer.chart.data.length === 2")
    run = json.loads(browser.execute_script(
        "return fetch('api/runs').then(r => r.text())"))["runs"][0]
    width = browser.execute_script("return window.qorvelViewer.series[0].whole.width")
    plot = browser.execute_script("return window.qorvelViewer.chart.bbox.width / devicePixelRatio")
    assert abs(width - plot) < 150
    steps, values = drawn_steps(browser, run)
    assert steps.tolist() == plain_columns(series, width)
    assert len(steps) <= 2 * width + 1 < STEPS
    np.testing.assert_array_equal(values, series[steps].astype(float))
    # The peak table and marker hold the exact peak.
    assert browser.find_element("css selector", ".peaks td.peak-value").text == "33.250"
    assert browser.find_element("css selector", ".peaks td.peak-count").text == f"{STEPS}"
    assert wait(browser, "return window.qorvelViewer.peakLabels && window.qorvelViewer.peakLabels.peaks") == 1
    SHOTS.mkdir(parents=True, exist_ok=True)
    browser.save_screenshot(str(SHOTS / "viewer_hydrograph_thinned.png"))

    # Zoomed into 200 steps about the spike: each of them drawn, exact.
    x = lambda step: (run["first_seconds"] + step * run["interval_seconds"]) / 3600
    browser.execute_script("window.qorvelViewer.refined = 0; "
                           f"window.qorvelViewer.chart.setScale('x', {{min: {x(12_300)}, max: {x(12_500)}}})")
    wait(browser, "return window.qorvelViewer.refined > 0")
    steps, values = drawn_steps(browser, run)
    inside = (steps >= 12_300) & (steps <= 12_500)
    assert steps[inside].tolist() == list(range(12_300, 12_501))
    np.testing.assert_array_equal(values[inside], series[12_300:12_501].astype(float))
    # ... and drawn: the indices the chart draws span the range zoomed into.
    first, last = browser.execute_script("return window.qorvelViewer.chart.series[1].idxs")
    assert steps[first] <= 12_300 and steps[last] >= 12_500
    browser.save_screenshot(str(SHOTS / "viewer_hydrograph_zoomed_exact.png"))

    # Back out to the whole run: the columns again.
    browser.execute_script("window.qorvelViewer.refined = 0; "
                           f"window.qorvelViewer.chart.setScale('x', {{min: {x(0)}, max: {x(STEPS - 1)}}})")
    wait(browser, "return window.qorvelViewer.refined > 0")
    steps, _ = drawn_steps(browser, run)
    assert steps.tolist() == plain_columns(series, width)


@pytest.mark.parametrize("values, width", [
    ([float(v) for v in np.sin(np.arange(1003) / 3.0).astype(np.float32)], 100),
    ([1, 5, 5, 1, 0, 0, 2, 2] * 20, 30),
    ([None] * 40 + list(range(40)) + [None, 3, 9, None] * 10, 20),
    ([1, "Infinity", 2, "-Infinity", None, 4] * 30, 25),
])
def test_the_pages_thinning_follows_the_servers_rule(browser, viewer, values, width):
    served, _ = viewer
    browser.get(served.address)
    wait(browser, "return window.qorvelViewer && window.qorvelViewer.name !== null")
    page = browser.execute_async_script(
        "const [values, width, done] = arguments;"
        "import('./static/columns.js').then(m => {"
        "  const typed = Float32Array.from(values, v => v === null ? NaN : Number(v));"
        "  const few = m.thinned(typed, width, 7);"
        "  done(few && Array.from(few.steps)); });", values, width)
    plain = np.array([np.nan if v is None else float(v) for v in values], np.float32)
    steps, _ = thinned(plain, width)
    assert page == (steps + 7).tolist()
