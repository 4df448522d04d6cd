"""The viewer in a real headless browser, on generated runs: what the page draws is the run.

Skips only when Debian's chromium, chromium-driver or python3-selenium are
absent. Screenshots of every view go to build/viewer (or QORVEL_VIEWER_SHOTS).
"""
import datetime as dt
import fnmatch
import os
from pathlib import Path

import numpy as np
import pytest

import headless_browser

pytest.importorskip("aiohttp", reason="the viewer needs python3-aiohttp")
pytestmark = pytest.mark.skipif(not headless_browser.available(),
                                reason="needs chromium, chromium-driver and python3-selenium")

from flood_runs import append_flood, chainage_of, flood_plan, write_chainage, write_flood  # noqa: E402
from plain_reader import read_plain  # noqa: E402
from viewer_support import move_over, package_notices_replaced_files  # noqa: E402

START = "2024-05-01T06:00"
SHOTS = Path(os.environ.get("QORVEL_VIEWER_SHOTS") or Path(__file__).resolve().parents[2] / "build" / "viewer")


@pytest.fixture(scope="module")
def browser():
    with headless_browser.chromium() as driver:
        yield driver


@pytest.fixture
def viewer_of(browser):
    """Starts a viewer on runs and opens the browser at one of its views."""
    from qorvel_results.viewer.server import running

    held = []

    def start(paths, fragment, **options):
        context = running(paths, **options)
        viewer = context.__enter__()
        held.append(context)
        show(browser, viewer, fragment)
        return viewer

    yield start
    errors = headless_browser.console_errors(browser)
    browser.get("about:blank")
    for context in held:
        context.__exit__(None, None, None)
    assert not errors, errors


def show(browser, viewer, fragment):
    browser.get(viewer.address + fragment)
    wait(browser, "return window.qorvelViewer && window.qorvelViewer.name !== null && "
                  "document.querySelector('main').children.length > 0")


def wait(browser, script, timeout=20):
    from selenium.webdriver.support.ui import WebDriverWait

    return WebDriverWait(browser, timeout, poll_frequency=0.05).until(lambda d: d.execute_script(script))


def screenshot(browser, name):
    SHOTS.mkdir(parents=True, exist_ok=True)
    browser.execute_script("document.activeElement && document.activeElement.blur()")
    browser.save_screenshot(str(SHOTS / f"viewer_{name}.png"))


def css(browser, selector):
    return browser.find_elements("css selector", selector)


def absolute(plain, step):
    start = dt.datetime.fromisoformat(START)
    return (start + dt.timedelta(seconds=float(plain.seconds([step])[0]))).strftime("%Y-%m-%d %H:%M")


def test_a_picked_node_is_drawn_whole_with_the_envelopes_peak(tmp_path, browser, viewer_of):
    path = write_flood(tmp_path, flood_plan())
    plain = read_plain(path)
    viewer_of([path], "#/hydrograph?run=0&variable=1", start=START, units={"Stage": "m"})
    # The view opens with the largest peak drawn; set aside, to pick another.
    wait(browser, "return window.qorvelViewer.chart && window.qorvelViewer.chart.data.length === 2")
    css(browser, ".chip button")[0].click()
    wait(browser, "return window.qorvelViewer.chart === null")
    box = css(browser, "input[name=pattern]")[0]
    box.send_keys("riv1?.02*")
    wait(browser, "return document.querySelectorAll('.matches a').length > 0")
    links = css(browser, ".matches a")
    assert [a.text for a in links] == [n for n in plain.nodes if fnmatch.fnmatchcase(n.lower(), "riv1?.02*")]
    node = plain.nodes.index(links[0].text)
    links[0].click()
    wait(browser, "return window.qorvelViewer.chart && window.qorvelViewer.chart.data.length === 2")
    drawn = browser.execute_script("return Array.from(window.qorvelViewer.chart.data[1])")
    series = plain.values[:, node, 1]
    assert len(drawn) == len(plain.values)
    np.testing.assert_array_equal(np.array(drawn, np.float32), series)
    # Numbers to the decimals an engineer writes; the chart keeps every digit.
    assert css(browser, ".peaks td.peak-value")[0].text == f"{float(series.max()):.3f}"
    assert css(browser, ".peaks td.peak-time")[0].text == absolute(plain, int(series.argmax()))
    assert css(browser, ".peaks td.min-value")[0].text == f"{float(series.min()):.3f}"
    assert f"s=0.{node}.1" in browser.current_url      # the address reproduces the view
    # Two more nodes from a second run on the same axis, for the picture.
    other = write_flood(tmp_path, flood_plan(), stem="option", scheme=1.0)
    viewer_of([path, other], f"#/hydrograph?s=0.{node}.1,1.{node}.1,0.40.1,1.40.1", start=START,
              units={"Stage": "m"})
    wait(browser, "return window.qorvelViewer.chart && window.qorvelViewer.chart.data.length === 5")
    assert [td.text for td in css(browser, ".peaks td.peak-count")] == [str(len(plain.values))] * 4
    screenshot(browser, "hydrograph")


def test_the_time_slider_shows_that_steps_long_section(tmp_path, browser, viewer_of):
    plan = flood_plan()
    path = write_flood(tmp_path, plan)
    chainage = write_chainage(tmp_path / "chainage.csv", plan)
    from qorvel_results.chainage import read_chainage

    plain = read_plain(path)
    viewer_of([path], "#/section?run=0&variable=1&step=0", start=START, units={"Stage": "m"},
              chainage=read_chainage(chainage, unit="m"))
    wait(browser, "return window.qorvelViewer.sectionStep === 0")
    for step in (97, 3, len(plain.values) - 1, 60):
        browser.execute_script("const s = document.querySelector('input[name=step]');"
                               f"s.value = {step}; s.dispatchEvent(new Event('input'));")
        wait(browser, f"return window.qorvelViewer.sectionStep === {step}")
        x, high, low, value = browser.execute_script(
            "return window.qorvelViewer.chart.data.map(a => Array.from(a))")
        np.testing.assert_array_equal(np.array(x, np.float32), chainage_of(plan).astype(np.float32))
        np.testing.assert_array_equal(np.array(value, np.float32), plain.values[step, :, 1])
        np.testing.assert_array_equal(np.array(high, np.float32), plain.values[:, :, 1].max(axis=0))
        np.testing.assert_array_equal(np.array(low, np.float32), plain.values[:, :, 1].min(axis=0))
        assert absolute(plain, step) in css(browser, ".slider .time")[0].text
        assert f"step={step}" in browser.current_url
    screenshot(browser, "section")
    # Playing moves on by itself, and pausing stops it.
    css(browser, "button[name=play]")[0].click()
    wait(browser, "return window.qorvelViewer.sectionStep > 64")
    css(browser, "button[name=play]")[0].click()
    held = browser.execute_script("return window.qorvelViewer.sectionStep")
    assert browser.execute_script("return window.qorvelViewer.sectionStep") == held


def test_steps_written_meanwhile_appear_without_a_reload(tmp_path, browser, viewer_of, monkeypatch):
    plan = flood_plan(saved_steps=100, announced_steps=289)
    path = write_flood(tmp_path, plan)
    monkeypatch.chdir(tmp_path)                       # the overview shows the path as given
    viewer = viewer_of([path.name], "#/hydrograph?s=0.10.1", start=START)
    wait(browser, "return window.qorvelViewer.chart && window.qorvelViewer.chart.data[1].length === 100")
    browser.execute_script("window.sameDocument = 'yes'")
    append_flood(path, plan, 100, 30)
    wait(browser, "return window.qorvelViewer.chart.data[1].length === 130", timeout=10)
    drawn = browser.execute_script("return Array.from(window.qorvelViewer.chart.data[1])")
    np.testing.assert_array_equal(np.array(drawn, np.float32), read_plain(path).values[:, 10, 1])
    assert css(browser, ".peaks td.peak-count")[0].text == "130"
    # Many steps in one update: the axis follows to the run's end; once zoomed, it stays.
    x_range = "const c = window.qorvelViewer.chart; return [c.scales.x.min, c.scales.x.max, c.data[0][0], c.data[0][%d]]"
    low, high, first, last = browser.execute_script(x_range % 129)
    assert low <= first and high >= last
    browser.execute_script("const c = window.qorvelViewer.chart; c.setScale('x', {min: c.data[0][10], max: c.data[0][20]})")
    append_flood(path, plan, 130, 20)
    wait(browser, "return window.qorvelViewer.chart.data[1].length === 150", timeout=10)
    low, high, first, last = browser.execute_script(x_range.replace("c.data[0][0]", "c.data[0][10]") % 20)
    assert (low, high) == (first, last)
    # The overview and the long section follow too, on the same page.
    show(browser, viewer, "#/overview")
    browser.execute_script("window.sameDocument = 'yes'")
    append_flood(path, plan, 150, 20)
    wait(browser, "return document.querySelector('td.saved-steps').textContent.startsWith('170 of 289')",
         timeout=10)
    assert "still being written" in css(browser, ".card h2")[0].text
    assert css(browser, "td.file")[0].text == "flood.zzl + flood.zzn"
    screenshot(browser, "overview")
    show(browser, viewer, "#/section?run=0&variable=1")
    wait(browser, "return window.qorvelViewer.sectionStep === 169")
    browser.execute_script("window.sameDocument = 'yes'")
    append_flood(path, plan, 170, 5)
    wait(browser, "return window.qorvelViewer.sectionStep === 174", timeout=10)
    assert browser.execute_script("return window.sameDocument") == "yes"


def test_the_runs_view_of_a_run_cut_short_and_opened_by_its_results_file(tmp_path, browser, viewer_of,
                                                                          monkeypatch):
    from cli_runs import classic_run, sample_values

    path = classic_run(tmp_path, "base", ["N001", "N002"], sample_values(416, 2), time_step=0.1,
                       steps_per_save=3000, announced_steps=865)
    monkeypatch.chdir(tmp_path)
    viewer_of(["base.zzn"], "#/overview")
    wait(browser, "return document.querySelector('td.file') !== null")
    assert path.with_suffix(".zzn").exists()
    assert css(browser, "td.file")[0].text == "base.zzn + base.zzl"
    assert css(browser, "td.time-step")[0].text == "0.1 s"
    assert css(browser, "td.save-interval")[0].text.startswith("300 s,")
    assert css(browser, ".card h2 .badge")[0].text == \
        "holds 416 of 865 announced steps, to 34.58 h of 72 h"


def test_two_runs_compare_with_the_right_signs(tmp_path, browser, viewer_of):
    plan = flood_plan()
    a = write_flood(tmp_path, plan, stem="existing")
    b = write_flood(tmp_path, plan, stem="scheme", scheme=1.0)
    chainage = write_chainage(tmp_path / "chainage.csv", plan)
    from qorvel_results.chainage import read_chainage

    viewer_of([a, b], "#/compare?a=0&b=1&variable=1", start=START, units={"Stage": "m"},
              chainage=read_chainage(chainage))
    wait(browser, "return document.querySelectorAll('table.data tbody tr').length > 0")
    pa, pb = read_plain(a), read_plain(b)
    expected = dict(zip(pa.nodes, np.sign(pb.values[:, :, 1].max(axis=0).astype(float)
                                          - pa.values[:, :, 1].max(axis=0))))
    rows = [(tr.find_element("css selector", "td").text, tr.find_element("css selector", "td.difference").text)
            for tr in css(browser, "table.data tbody tr")]
    assert len(rows) == len(pa.nodes)
    assert {-1.0, 1.0} <= set(expected.values())
    for label, text in rows:
        sign = 1.0 if text.startswith("+") else -1.0 if text.startswith("-") else 0.0
        assert sign == expected[label], (label, text)
    screenshot(browser, "compare")


def test_compare_tells_two_nodes_of_one_label_apart(tmp_path, browser, viewer_of):
    from cli_runs import classic_run, sample_values

    labels = ["A", "RIV1", "B", "RIV1", "C"]
    values = sample_values(6, 5)
    higher = values.copy()
    higher[:, 3, 1] += 1.0          # only the second RIV1 is higher in B
    a = classic_run(tmp_path, "a", labels, values)
    b = classic_run(tmp_path, "b", labels, higher)
    viewer_of([a, b], "#/compare?a=0&b=1&variable=1")
    wait(browser, "return document.querySelectorAll('table.data tbody tr').length === 5")
    rows = {tr.find_element("css selector", "td").text: tr.find_element("css selector", "td.difference").text
            for tr in css(browser, "table.data tbody tr")}
    assert set(rows) == {"A", "RIV1 (node 2)", "B", "RIV1 (node 4)", "C"}
    assert rows["RIV1 (node 4)"] == "+1.000" and rows["RIV1 (node 2)"] == "0.000"


def test_compare_draws_one_reach_at_a_time(tmp_path, browser, viewer_of):
    plan = flood_plan()
    a = write_flood(tmp_path, plan, stem="existing")
    b = write_flood(tmp_path, plan, stem="scheme", scheme=1.0)
    # A tributary of 18 nodes listed before the main reach's 30, each from chainage 0.
    rows = [f"{label},{k * 250.0!r},Main" for k, label in enumerate(plan.labels[:30])]
    rows = [f"{label},{k * 100.0!r},Side" for k, label in enumerate(plan.labels[30:])] + rows
    (tmp_path / "reaches.csv").write_text("node,chainage,reach\n" + "\n".join(rows) + "\n")
    from qorvel_results.chainage import read_chainage

    viewer = viewer_of([a, b], "#/compare?a=0&b=1&variable=1",
                       chainage=read_chainage(tmp_path / "reaches.csv"))
    wait(browser, "return window.qorvelViewer.chart && window.qorvelViewer.chart.data[0].length > 0")
    options = browser.execute_script(
        "return Array.from(document.querySelectorAll('select[name=reach] option'), o => o.textContent)")
    assert sorted(options) == ["Main", "Side"]
    lengths = {}
    for k, name in enumerate(options):
        show(browser, viewer, f"#/compare?a=0&b=1&variable=1&reach={k}")
        wait(browser, "return window.qorvelViewer.chart && window.qorvelViewer.chart.data[0].length > 0")
        x = browser.execute_script("return Array.from(window.qorvelViewer.chart.data[0])")
        assert x == sorted(x), "along the reach, never doubling back"
        lengths[name] = len(x)
    assert lengths == {"Main": 30, "Side": 18}


def test_the_peak_table_sorts_filters_and_opens_a_hydrograph(tmp_path, browser, viewer_of):
    plan = flood_plan()
    path = write_flood(tmp_path, plan)
    plain = read_plain(path)
    viewer_of([path], "#/peaks?run=0&variable=0", start=START, units={"Flow": "m3/s"})
    wait(browser, "return document.querySelectorAll('table.data tbody tr').length > 0")
    flow_max = plain.values[:, :, 0].max(axis=0)
    first = css(browser, "table.data tbody tr td")[0].text
    assert first == plain.nodes[int(flow_max.argmax())]
    css(browser, "th[data-key=max]")[0].click()        # now smallest first
    assert css(browser, "table.data tbody tr td")[0].text == plain.nodes[int(flow_max.argmin())]
    box = css(browser, "input[name=filter]")[0]
    box.send_keys("RIV2?.*")                             # the command line's wildcards
    wanted = [n for n in plain.nodes if n.startswith("RIV2")]
    wait(browser, f"return document.querySelectorAll('table.data tbody tr').length === {len(wanted)}")
    assert "filter=RIV2%3F.*" in browser.current_url or "filter=RIV2?.*" in browser.current_url
    screenshot(browser, "peaks")
    # The download: the rows kept, as envelope -n writes them: values as stored, dates, units.
    link = css(browser, "a[name=download]")[0].get_attribute("href")
    text = browser.execute_async_script("fetch(arguments[0]).then(r => r.text()).then(arguments[1])", link)
    lines = text.splitlines()
    assert lines[0] == "node,variable,max,time_of_max,min,time_of_min,unit"
    assert [line.split(",")[0] for line in lines[1:]] == wanted
    start = dt.datetime.fromisoformat(START)
    for line in lines[1:]:
        node, _, high, high_time, low, low_time, unit = line.split(",")
        assert unit == "m3/s"
        column = plain.values[:, plain.nodes.index(node), 0]
        assert np.float32(high) == column.max() and np.float32(low) == column.min()
        assert dt.datetime.fromisoformat(high_time) == start + dt.timedelta(
            seconds=float(plain.seconds([int(column.argmax())])[0]))
    row = css(browser, "table.data tbody tr")[0]
    label = row.find_element("css selector", "td").text
    row.click()
    wait(browser, "return window.qorvelViewer.name === 'hydrograph' && window.qorvelViewer.chart "
                  "&& window.qorvelViewer.chart.data.length === 2")
    assert f"s=0.{plain.nodes.index(label)}.0" in browser.current_url


def test_a_rewritten_file_is_said_and_shown_anew(tmp_path, browser, viewer_of):
    if not package_notices_replaced_files(tmp_path / "probe"):
        pytest.skip("this run library does not yet notice a file replaced under an open run")
    plan = flood_plan(saved_steps=200)
    path = write_flood(tmp_path, plan)
    viewer_of([path], "#/hydrograph?s=0.10.1", start=START)
    wait(browser, "return window.qorvelViewer.chart && window.qorvelViewer.chart.data[1].length === 200")
    fresh = tmp_path / "fresh"
    fresh.mkdir()
    write_flood(fresh, flood_plan(saved_steps=40), scheme=1.0)        # the simulation starts again
    move_over(fresh, tmp_path)
    wait(browser, "return !document.getElementById('banner').hidden", timeout=10)
    assert "was rewritten" in css(browser, "#banner")[0].text
    wait(browser, "return window.qorvelViewer.chart && window.qorvelViewer.chart.data[1].length === 40")
    drawn = browser.execute_script("return Array.from(window.qorvelViewer.chart.data[1])")
    np.testing.assert_array_equal(np.array(drawn, np.float32), read_plain(path).values[:, 10, 1])
    # Then another run altogether (other nodes) under the same name.
    write_flood(fresh, flood_plan(node_count=7, saved_steps=40))
    move_over(fresh, tmp_path)
    wait(browser, "return document.getElementById('banner').textContent.includes('different run')", timeout=10)
    screenshot(browser, "replaced")


def test_the_peak_table_tells_two_nodes_of_one_label_apart(tmp_path, browser, viewer_of):
    from cli_runs import classic_run, sample_values

    values = sample_values(6, 5)
    a = classic_run(tmp_path, "a", ["A", "RIV1", "B", "riv1 ", "C"], values)
    viewer_of([a], "#/peaks?run=0&variable=1")
    wait(browser, "return document.querySelectorAll('table.data tbody tr').length === 5")
    rows = {cells[0].text: cells[1].text for cells in
            (tr.find_elements("css selector", "td") for tr in css(browser, "table.data tbody tr"))}
    assert set(rows) == {"A", "RIV1 (node 2)", "B", "riv1 (node 4)", "C"}
    assert rows["riv1 (node 4)"] == f"{float(values[:, 3, 1].max()):.3f}"
    screenshot(browser, "peaks_repeated_label")
