"""The viewer's pages as they go into a report, in headless Chromium: nothing
scrolls sideways, peak labels keep clear of each other, tables name runs and
units once, Compare gives its times, long sections of two runs lie on one
chart, the hydrograph opens drawn, and downloads are the command line's tables.

Screenshots at 1024 and 1400 px go to build/viewer (or QORVEL_VIEWER_SHOTS).
"""
import numpy as np
import pytest

import headless_browser

pytest.importorskip("aiohttp", reason="the viewer needs python3-aiohttp")
pytestmark = pytest.mark.skipif(not headless_browser.available(),
                                reason="needs chromium, chromium-driver and python3-selenium")

from cli_runs import run_cli  # noqa: E402
from flood_runs import flood_plan, write_chainage, write_flood  # noqa: E402
from plain_reader import read_plain  # noqa: E402
from test_viewer_browser import START, absolute, css, screenshot, show, wait  # noqa: E402

# Run names as long as engineers make them.
BASE = "existing_conditions_design_flood_1pc_aep"
OPTION = "proposed_embankment_scheme_design_flood_1pc_aep_climate_change"
UNITS = {"Stage": "m", "Flow": "m3/s"}


@pytest.fixture(scope="module")
def browser():
    with headless_browser.chromium() as driver:
        yield driver


@pytest.fixture
def two_runs(tmp_path):
    """A base run and an option of one 48-node river, a chainage file, and both plain."""
    plan = flood_plan()
    base = write_flood(tmp_path, plan, stem=BASE)
    option = write_flood(tmp_path, plan, stem=OPTION, scheme=1.0)
    chainage = write_chainage(tmp_path / "chainage.csv", plan)
    return base, option, chainage


@pytest.fixture
def viewer(browser, two_runs):
    """Both runs served with a start date, units, the chainage and a threshold (the widest
    tables); the page at the overview."""
    from qorvel_results.chainage import read_chainage
    from qorvel_results.thresholds import threshold_entries
    from qorvel_results.viewer.server import running

    base, option, chainage = two_runs
    with running([base, option], start=START, units=UNITS, thresholds=threshold_entries({"Stage": 15.0}),
                 chainage=read_chainage(chainage, unit="m")) as served:
        show(browser, served, "#/overview")
        yield served
        errors = headless_browser.console_errors(browser)
        browser.get("about:blank")
    assert not errors, errors


def width_of(browser, width):
    browser.set_window_size(width, 900)
    wait(browser, f"return Math.abs(window.innerWidth - {width}) < 2")


def drawn(browser, script):
    wait(browser, "return window.qorvelViewer.chart && " + script)


VIEWS = [
    ("overview", "#/overview", "document.querySelectorAll('.card').length === 2"),
    ("hydrograph", "#/hydrograph?s=0.10.1,1.10.1,0.40.1,1.40.1",
     "window.qorvelViewer.chart && window.qorvelViewer.chart.data.length === 5"),
    ("section", "#/section?run=0&variable=1&step=60",
     "window.qorvelViewer.chart && window.qorvelViewer.sectionStep === 60"),
    ("peaks", "#/peaks?run=0&variable=1", "document.querySelectorAll('table.data tbody tr').length === 48"),
    ("compare", "#/compare?a=0&b=1&variable=1", "document.querySelectorAll('table.data tbody tr').length === 48"),
]


@pytest.mark.parametrize("width", [1024, 1400])
def test_no_view_scrolls_sideways(browser, viewer, width):
    width_of(browser, width)
    for name, fragment, ready in VIEWS:
        show(browser, viewer, fragment)
        wait(browser, f"return {ready}")
        wait(browser, "return new Promise(r => requestAnimationFrame(() => r(true)))")
        page, window = browser.execute_script(
            "return [document.documentElement.scrollWidth, document.documentElement.clientWidth]")
        assert page <= window, f"{name} at {width} px: {page} px of content in {window} px"
        screenshot(browser, f"{name}_{width}")
    width_of(browser, 1280)


def boxes_overlap(a, b):
    return a["left"] < b["right"] and b["left"] < a["right"] and a["top"] < b["bottom"] and b["top"] < a["bottom"]


def test_peak_labels_keep_clear_of_each_other_and_of_the_markers(browser, viewer):
    # Flow is the same in both runs: three pairs of peaks on one spot, and the
    # next nodes' peaks close by.
    show(browser, viewer, "#/hydrograph?s=0.20.0,1.20.0,0.21.0,1.21.0,0.22.0,1.22.0")
    drawn(browser, "window.qorvelViewer.chart.data.length === 7 && window.qorvelViewer.peakLabels")
    placed = browser.execute_script("return window.qorvelViewer.peakLabels")
    labels, plot = placed["labels"], placed["plot"]
    assert placed["peaks"] == 6
    assert len(labels) == 6, labels
    for k, label in enumerate(labels):
        assert plot["left"] <= label["left"] and label["right"] <= plot["right"]
        assert plot["top"] <= label["top"] and label["bottom"] <= plot["bottom"]
        assert not any(boxes_overlap(label, other) for other in labels[k + 1:]), labels
        assert not any(boxes_overlap(label, marker) for marker in placed["markers"]), (label, placed["markers"])
    screenshot(browser, "peak_labels")


def test_the_peak_table_names_the_run_and_the_unit_once(browser, viewer):
    show(browser, viewer, "#/hydrograph?s=0.10.1,1.10.1")
    drawn(browser, "window.qorvelViewer.chart.data.length === 3")
    heads = [th.text for th in css(browser, ".peaks th")]
    assert {"series", "run", "unit"} <= set(heads)
    rows = [{h: td.text for h, td in zip(heads, tr.find_elements("css selector", "td"))}
            for tr in css(browser, ".peaks tr")[1:]]
    assert [(r["series"], r["run"], r["unit"]) for r in rows] == \
        [("RIV06.010", f"{BASE}.zzl", "m"), ("RIV06.010", f"{OPTION}.zzl", "m")]
    for text in (td.text for td in css(browser, ".peaks td")):
        assert ") (" not in text and text.count(".zzl") <= 1


def test_the_hydrograph_opens_with_the_largest_peak_drawn(browser, viewer, two_runs):
    plain = read_plain(two_runs[0])
    show(browser, viewer, "#/hydrograph")
    drawn(browser, "window.qorvelViewer.chart.data.length === 2")
    first = browser.execute_script("const s = window.qorvelViewer.series[0]; return [s.run, s.node, s.variable]")
    assert first == [0, int(plain.values[:, :, 0].max(axis=0).argmax()), 0]
    assert "s=0." in browser.current_url


def test_compare_gives_the_times_of_both_peaks_and_of_the_largest_difference(browser, viewer, two_runs):
    a, b = (read_plain(path) for path in two_runs[:2])
    show(browser, viewer, "#/compare?a=0&b=1&variable=1")
    wait(browser, "return document.querySelectorAll('table.data tbody tr td.time-of-largest').length === 48")
    heads = [th.text for th in css(browser, "table.data th")]
    assert {"time of max A", "time of max B", "time of largest B - A"} <= set(heads)
    checked = 0
    for tr in css(browser, "table.data tbody tr"):
        cells = dict(zip(heads, (td.text for td in tr.find_elements("css selector", "td"))))
        node = a.nodes.index(cells["node"])
        stage_a, stage_b = a.values[:, node, 1], b.values[:, node, 1]
        assert cells["time of max A"] == absolute(a, int(stage_a.argmax()))
        assert cells["time of max B"] == absolute(b, int(stage_b.argmax()))
        gap = np.abs(stage_b - stage_a)
        expected = absolute(a, int(gap.argmax())) if gap.max() > 0 else ""
        assert cells["time of largest B - A"] == expected, cells["node"]
        checked += bool(expected)
    assert checked > 20


def test_two_runs_long_sections_lie_on_one_chart(browser, viewer, two_runs):
    a, b = (read_plain(path) for path in two_runs[:2])
    show(browser, viewer, "#/section?run=0&variable=1&step=60")
    drawn(browser, "window.qorvelViewer.sectionStep === 60 && window.qorvelViewer.chart.data.length === 6")
    data = browser.execute_script("return window.qorvelViewer.chart.data.map(a => Array.from(a))")
    np.testing.assert_array_equal(np.array(data[3], np.float32), a.values[60, :, 1])
    np.testing.assert_array_equal(np.array(data[4], np.float32), b.values[:, :, 1].max(axis=0))
    np.testing.assert_array_equal(np.array(data[5], np.float32), b.values[60, :, 1])
    legend = browser.execute_script("return window.qorvelViewer.chart.series.map(s => s.label)")
    assert any(OPTION in label for label in legend) and any(BASE in label for label in legend)
    screenshot(browser, "section_two_runs")
    # Moving the slider moves both.
    browser.execute_script("const s = document.querySelector('input[name=step]');"
                           "s.value = 100; s.dispatchEvent(new Event('input'));")
    wait(browser, "return window.qorvelViewer.sectionStep === 100")
    data = browser.execute_script("return window.qorvelViewer.chart.data.map(a => Array.from(a))")
    np.testing.assert_array_equal(np.array(data[5], np.float32), b.values[100, :, 1])
    # And one run alone on asking.
    show(browser, viewer, "#/section?run=0&variable=1&step=60&with=none")
    drawn(browser, "window.qorvelViewer.sectionStep === 60")
    assert browser.execute_script("return window.qorvelViewer.chart.data.length") == 4


def fetched(browser, link):
    return browser.execute_async_script(
        "fetch(arguments[0]).then(r => r.text()).then(arguments[1])", link.get_attribute("href"))


def test_the_pages_downloads_are_the_command_lines_tables(browser, viewer, two_runs, tmp_path):
    base, option, _ = two_runs
    flags = ["--start", START, "--units", "Stage=m", "--units", "Flow=m3/s", "-q"]

    def cli(*args):
        out = tmp_path / "cli.csv"
        done = run_cli(*args, *flags, "-o", out)
        assert done.returncode in (0, 1), done.stderr
        return out.read_text("utf-8")

    show(browser, viewer, "#/peaks?run=0&variable=1&filter=RIV2")
    wait(browser, "return document.querySelectorAll('table.data tbody tr').length > 0")
    assert fetched(browser, css(browser, "a[name=download]")[0]) == \
        cli("envelope", base, "-v", "Stage", "-n", "*RIV2*")
    show(browser, viewer, "#/compare?a=0&b=1&variable=1")
    wait(browser, "return document.querySelectorAll('table.data tbody tr').length === 48")
    assert fetched(browser, css(browser, "a[name=download]")[0]) == cli("diff", base, option, "-v", "Stage")
    show(browser, viewer, "#/hydrograph?s=0.10.1,0.40.1,1.10.1")
    drawn(browser, "window.qorvelViewer.chart.data.length === 4")
    links = css(browser, ".downloads a[name=download]")
    assert [link.text for link in links] == [f"download CSV of {BASE}.zzl", f"download CSV of {OPTION}.zzl"]
    assert fetched(browser, links[0]) == cli("extract", base, "-n", "10", "-n", "40", "-v", "Stage")
    assert fetched(browser, links[1]) == cli("extract", option, "-n", "10", "-v", "Stage")
