"""Thresholds in the viewer: the series and peak answers carry the statistics'
duration above, first above and events, and the page draws and lists them."""
import numpy as np
import pytest

pytest.importorskip("aiohttp", reason="the viewer needs python3-aiohttp")

import headless_browser  # noqa: E402
import qorvel_results  # noqa: E402
from cli_runs import one_line_error, run_cli  # noqa: E402
from flood_runs import flood_plan, write_flood  # noqa: E402
from viewer_support import Client  # noqa: E402
from qorvel_results.thresholds import threshold_entries  # noqa: E402
from qorvel_results.viewer.server import running  # noqa: E402

LEVELS = {("RIV00.000", "Stage"): 22.0, ("RIV05.002", "Stage"): 21.0}


@pytest.fixture
def flood(tmp_path):
    return write_flood(tmp_path, flood_plan(node_count=12))


def seconds(column):
    return np.array([np.nan if v != v else v / np.timedelta64(1, "s") for v in column.to_numpy()])


def test_series_and_peaks_answer_the_statistics(flood):
    with qorvel_results.open(flood) as run:
        expected = run.statistics("Stage", above=LEVELS)
    with running([flood], thresholds=threshold_entries(LEVELS)) as viewer:
        client = Client(viewer)
        header, _ = client.frame("api/runs/0/series?node=0&variable=1")
        row = expected.loc[("RIV00.000", "Stage")]
        # The page gets the library's seconds; the DataFrame rounds them to the nanosecond.
        assert header["above"] == {
            "threshold": 22.0,
            "duration_above": pytest.approx(row["duration_above"] / np.timedelta64(1, "s"), abs=1e-9),
            "first_above": pytest.approx(row["first_above"] / np.timedelta64(1, "s"), abs=1e-9),
            "events": 1.0}
        assert client.frame("api/runs/0/series?node=1&variable=1")[0]["above"] is None
        assert client.frame("api/runs/0/series?node=0&variable=0")[0]["above"] is None
        _, arrays = client.frame("api/runs/0/envelope?variable=1")
        np.testing.assert_array_equal(arrays["threshold"], expected["threshold"].astype(np.float32))
        np.testing.assert_array_equal(arrays["duration_above"],
                                      seconds(expected["duration_above"]).astype(np.float32))
        np.testing.assert_array_equal(arrays["first_above"],
                                      seconds(expected["first_above"]).astype(np.float32))
        assert "threshold" not in client.frame("api/runs/0/envelope?variable=0")[1]


def test_a_threshold_the_run_cannot_take_stops_the_viewer_at_once(flood):
    message = one_line_error(run_cli("view", flood, "--above", "depth=1", "--no-browser"))
    assert "--above 'depth=1': " in message and "no variable is called 'depth'" in message


@pytest.mark.skipif(not headless_browser.available(),
                    reason="needs chromium, chromium-driver and python3-selenium")
def test_the_page_draws_the_threshold_and_lists_the_time_above(flood, tmp_path):
    from test_viewer_browser import screenshot, show, wait

    with qorvel_results.open(flood) as run:
        expected = run.statistics("Stage", above=LEVELS)
    with headless_browser.chromium() as browser, \
            running([flood], thresholds=threshold_entries(LEVELS),
                    units={"Stage": "m"}) as viewer:
        show(browser, viewer, "#/hydrograph?s=0.0.1,0.2.1")
        wait(browser, "return window.qorvelViewer.chart && window.qorvelViewer.chart.data.length === 3")
        cells = lambda name: [td.text for td in browser.find_elements("css selector", f".peaks td.{name}")]  # noqa: E731
        assert cells("threshold") == ["22.000", "21.000"]   # as the page shows values
        assert cells("events") == ["1", "1"]
        hours = expected.loc[("RIV00.000", "Stage"), "duration_above"] / np.timedelta64(1, "h")
        shown = cells("duration-above")[0]
        h, m, s = shown.removesuffix(" h").split(":")
        assert abs(int(h) + int(m) / 60 + float(s) / 3600 - hours) < 1e-6
        screenshot(browser, "hydrograph_threshold")
        show(browser, viewer, "#/peaks?run=0&variable=1")
        wait(browser, "return document.querySelectorAll('table.data tbody tr').length > 0")
        assert [th.text for th in browser.find_elements("css selector", "th")][-4:] == [
            "threshold (m)", "duration above", "first above", "events"]
        screenshot(browser, "peaks_threshold")
        assert not headless_browser.console_errors(browser)


@pytest.mark.skipif(not headless_browser.available(),
                    reason="needs chromium, chromium-driver and python3-selenium")
@pytest.mark.parametrize("per_node, name", [
    # From a levels file: a line through each node's level, broken where a node has none.
    ({k: 21.6 - 0.12 * k for k in range(12) if k not in (5, 6)}, "per_node"),
    # One level for the variable: flat.
    (None, "per_variable"),
])
def test_the_long_section_draws_each_nodes_threshold(tmp_path, per_node, name):
    from flood_runs import write_chainage
    from qorvel_results.chainage import read_chainage
    from test_viewer_browser import screenshot, show, wait

    plan = flood_plan(node_count=12)
    path = write_flood(tmp_path, plan)
    chainage = read_chainage(write_chainage(tmp_path / "chainage.csv", plan), unit="m")
    if per_node is None:
        thresholds, expected = threshold_entries({"Stage": 21.0}), [21.0] * 12
    else:
        levels = tmp_path / "levels.csv"        # as view --above-file reads it
        levels.write_text("node,variable,threshold\n" + "".join(
            f"{plan.labels[k]},Stage,{level}\n" for k, level in per_node.items()))
        thresholds = threshold_entries(levels)
        expected = [per_node.get(k) for k in range(12)]
    with headless_browser.chromium() as browser, \
            running([path], thresholds=thresholds, units={"Stage": "m"}, chainage=chainage) as viewer:
        show(browser, viewer, "#/section?run=0&variable=1&step=40")
        wait(browser, "return window.qorvelViewer.sectionStep === 40 && window.qorvelViewer.sectionThreshold")
        state = browser.execute_script("return window.qorvelViewer.sectionThreshold")
        assert [v is None for v in state["levels"]] == [v is None for v in expected]
        assert [v for v in state["levels"] if v is not None] == \
            pytest.approx([v for v in expected if v is not None])
        # Drawn at each node's chainage and level, as the chart places them.
        placed = browser.execute_script(
            "const u = window.qorvelViewer.chart, r = devicePixelRatio;"
            "return window.qorvelViewer.sectionThreshold.levels.flatMap((v, i) => v === null ? [] : "
            "[[u.valToPos(u.data[0][i], 'x', true) / r, u.valToPos(v, 'y', true) / r]])")
        np.testing.assert_allclose(np.array(state["drawn"]), np.array(placed), atol=1e-6)
        assert (len({round(y, 6) for _, y in state["drawn"]}) == 1) == (name == "per_variable")
        screenshot(browser, f"section_threshold_{name}")
        assert not headless_browser.console_errors(browser)
