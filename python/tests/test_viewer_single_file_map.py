"""The single-file page's Map view and its form for the runs' start, units
and thresholds, in headless Chromium from file://: a network file given
beside the run, nodes placed where proj4 and PROJ agree, a click opening the
hydrograph, and the page's answers in the server's shapes and values.
"""
import json

import numpy as np
import pytest

import headless_browser
from flood_runs import flood_plan, network_places, write_flood, write_network
from plain_reader import read_plain
from test_viewer_single_file import browser, network_requests, page, screenshot, show, wait  # noqa: F401

pyproj = pytest.importorskip("pyproj", reason="python3-pyproj")
pytestmark = pytest.mark.skipif(not headless_browser.available(),
                                reason="needs chromium, chromium-driver and python3-selenium")

import qorvel_results  # noqa: E402
from qorvel_results.network import NetworkError  # noqa: E402

STATE = "window.qorvelViewer.map"
# UTM zone 30 north on WGS 84: the British grid's metres moved north into the zone.
UTM = "EPSG:32630"
NORTH = 5_500_000.0


def open_page(browser, page, paths):
    browser.get(page.as_uri())
    wait(browser, "return document.getElementById('open-files') !== null")
    browser.find_element("id", "open-files").send_keys("\n".join(str(p) for p in paths))


def problems(browser):
    return [li.text for li in browser.find_elements("css selector", "#open-problems li")]


def ask(browser, address):
    """A frame or JSON the page's back end answers, through the views' own module."""
    return browser.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "import('qorvel-viewer/api.js').then(async api => {"
        f"  const got = await api.frame({json.dumps(address)});"
        "  const arrays = {}; for (const [k, a] of Object.entries(got.arrays)) arrays[k] = Array.from(a);"
        "  done({header: got.header, arrays}); }).catch(e => done({error: e.message}))")


def utm_network(tmp_path, plan):
    path = write_network(tmp_path / "river.geojson", plan)
    document = json.loads(path.read_text())
    for feature in document["features"]:
        coordinates = feature["geometry"]["coordinates"]
        for point in (coordinates if feature["geometry"]["type"] == "LineString" else [coordinates]):
            point[1] += NORTH
    document["crs"]["properties"]["name"] = "urn:ogc:def:crs:EPSG::32630"
    path.write_text(json.dumps(document))
    return path


def test_a_network_file_beside_the_run_puts_its_nodes_on_the_map(tmp_path, page, browser):
    from selenium.webdriver.common.action_chains import ActionChains

    plan = flood_plan()
    path = write_flood(tmp_path, plan)
    plain = read_plain(path)
    browser.get_log("performance")
    open_page(browser, page, [path, path.with_suffix(".zzn"), utm_network(tmp_path, plan)])
    wait(browser, "return window.qorvelViewer.map === true")
    assert problems(browser) == []
    show(browser, "#/map?run=0&variable=0&step=0")
    wait(browser, f"return {STATE} && {STATE}.step === 0")
    # Where PROJ puts them, to a centimetre or so.
    x, y = network_places(plan)
    lon, lat = pyproj.Transformer.from_crs(UTM, "EPSG:4326", always_xy=True).transform(x, y + NORTH)
    page_lat = np.array(browser.execute_script(f"return Array.from({STATE}.lat)"))
    page_lng = np.array(browser.execute_script(f"return Array.from({STATE}.lng)"))
    np.testing.assert_allclose(page_lat, lat, rtol=0, atol=2e-7)
    np.testing.assert_allclose(page_lng, lon, rtol=0, atol=2e-7)
    np.testing.assert_array_equal(np.array(browser.execute_script(f"return Array.from({STATE}.values)")),
                                  plain.values[0, :, 0])
    # The server's shapes: the layout and a block of steps.
    layout = ask(browser, "api/map")
    assert {k: layout["header"][k] for k in ("crs", "geographic", "count", "lines", "unplaced")} == {
        "crs": UTM, "geographic": True, "count": plan.node_count, "lines": 1, "unplaced": [0]}
    block = ask(browser, "api/runs/0/map_values?variable=1&first=5&count=3")
    assert block["header"]["count"] == 3 and block["header"]["node_count"] == plan.node_count
    np.testing.assert_array_equal(np.array(block["arrays"]["values"], np.float32),
                                  plain.values[5:8, :, 1].reshape(-1))
    browser.execute_script("const s = document.querySelector('input[name=step]'); s.value = 110; "
                           "s.dispatchEvent(new Event('input'))")
    wait(browser, f"return {STATE}.step === 110")
    screenshot(browser, "map")
    # A click on a node opens its hydrograph.
    entry = 12
    px, py = browser.execute_script(f"const p = {STATE}.points; return [p.x[{entry}], p.y[{entry}]]")
    holder = browser.find_element("css selector", ".map")
    # Offsets are from the centre of the element's part in the window.
    left, top, width, bottom = browser.execute_script(
        "const b = arguments[0].getBoundingClientRect(); "
        "return [b.left, b.top, b.width, Math.min(b.bottom, innerHeight)]", holder)
    ActionChains(browser).move_to_element_with_offset(
        holder, int(round(px - width / 2)), int(round(top + py - (max(top, 0) + bottom) / 2))).perform()
    wait(browser, "return !document.querySelector('.map-hover').hidden")
    assert browser.find_element("css selector", ".map-hover").text.startswith(plan.labels[entry] + ": ")
    ActionChains(browser).click().perform()
    wait(browser, "return window.qorvelViewer.name === 'hydrograph' && window.qorvelViewer.chart "
                  "&& window.qorvelViewer.chart.data.length === 2")
    assert f"s=0.{entry}.0" in browser.current_url
    drawn = browser.execute_script("return Array.from(window.qorvelViewer.chart.data[1])")
    np.testing.assert_array_equal(np.array(drawn, np.float32), plain.values[:, entry, 0])
    assert network_requests(browser) == []
    assert headless_browser.console_errors(browser) == []


def test_a_csv_network_takes_the_crs_of_the_form_and_bad_ones_are_one_line(tmp_path, page, browser):
    plan = flood_plan(node_count=12, saved_steps=20)
    path = write_flood(tmp_path, plan)
    csv = write_network(tmp_path / "nodes.csv", plan)
    open_page(browser, page, [path, path.with_suffix(".zzn"), csv])
    wait(browser, "return window.qorvelViewer.map === true")
    # No CRS: plan coordinates on a plain plane, as the server draws them.
    layout = ask(browser, "api/map")
    assert layout["header"]["geographic"] is False
    assert layout["header"]["crs"] == qorvel_results.network.UNKNOWN_CRS
    x, _ = network_places(plan)
    np.testing.assert_allclose(np.array(layout["arrays"]["x"]) + layout["header"]["origin"][0], x, atol=1e-3)
    # A CRS proj4 does not know stays a plain plane, said so; one it knows reprojects.
    browser.execute_script("return window.qorvelViewer.settings({crs: 'EPSG:27700'})")
    wait(browser, "return document.querySelectorAll('#open-notes li').length > 0")
    assert "EPSG:27700 is not a CRS this page knows" in browser.find_element("id", "open-notes").text
    assert ask(browser, "api/map")["header"]["geographic"] is False
    browser.execute_script("return window.qorvelViewer.settings({crs: 'EPSG:32630'})")
    wait(browser, "return document.querySelectorAll('#open-notes li').length === 0")
    layout = ask(browser, "api/map")
    assert layout["header"]["geographic"] is True
    lon, _ = pyproj.Transformer.from_crs(UTM, "EPSG:4326", always_xy=True).transform(*network_places(plan))
    np.testing.assert_allclose(np.array(layout["arrays"]["x"]) + layout["header"]["origin"][0], lon, atol=2e-6)

    # Refusals, one line each, as the package's reader says them (without the folder).
    other = tmp_path / "other.csv"
    other.write_text("node,x,y\nNOWHERE,1,2\n")
    run = qorvel_results.Run(path)
    try:
        with pytest.raises(NetworkError) as lacking:
            qorvel_results.read_network(other).positions_in(run.nodes, path.name)
    finally:
        run.close()
    bad = tmp_path / "bad.csv"
    bad.write_text("node,x,y\nA,1,east\n")
    with pytest.raises(NetworkError) as not_number:
        qorvel_results.read_network(bad)
    gpkg = tmp_path / "nodes.gpkg"
    gpkg.write_bytes(b"SQLite format 3\x00")
    for given, expected in [(other, str(lacking.value)), (bad, str(not_number.value)),
                            (gpkg, "nodes.gpkg: a GeoPackage cannot be read in this page; "
                                   "save the network as CSV (node,x,y) or GeoJSON")]:
        browser.execute_script("document.getElementById('open-files').value = ''")
        browser.find_element("id", "open-files").send_keys(str(given))
        wait(browser, "return document.querySelectorAll('#open-problems li').length === 1")
        assert problems(browser) == [expected.replace(f"{tmp_path}/", "")]
        browser.execute_script("document.getElementById('open-problems').replaceChildren()")
    # The network standing before stays on the map.
    assert ask(browser, "api/map")["header"]["file"] == "nodes.csv"


def test_start_units_and_thresholds_from_the_form_as_the_server_gives_them(tmp_path, page, browser):
    from qorvel_results.thresholds import parse_threshold_option, read_thresholds
    from qorvel_results.cli.time_axis import parse_start
    from qorvel_results.viewer.served_run import ServedRun

    plan = flood_plan(node_count=20, saved_steps=90)
    path = write_flood(tmp_path, plan)
    plain = read_plain(path)
    levels = tmp_path / "levels.csv"
    peak = np.nanmax(plain.values[:, :, 1], axis=0)
    levels.write_text("node,variable,threshold\n" + f"{plan.labels[3]},Stage,{float(peak[3]) - 0.2!r}\n")
    open_page(browser, page, [path, path.with_suffix(".zzn")])
    wait(browser, "return window.qorvelViewer.runs.length === 1")
    above = f"Stage={float(peak[3]) - 1.0!r}"
    browser.execute_script("return window.qorvelViewer.settings(arguments[0])",
                           {"start": "2024-05-01T06:00", "units": "Stage=m, flow=m3/s", "above": above})
    wait(browser, "return window.qorvelViewer.runs[0].start !== null")
    browser.find_element("css selector", "input[name=above-file]").send_keys(str(levels))
    wait(browser, "return document.querySelector('#run-settings') && "
                  "window.qorvelViewer.runs[0].units[0] === 'm3/s'")
    assert problems(browser) == []
    browser.execute_script("document.getElementById('run-settings').open = true")
    show(browser, "#/overview")
    screenshot(browser, "settings")
    served = ServedRun(0, path, start=parse_start("2024-05-01T06:00"),
                       units={"Stage": "m", "flow": "m3/s"},
                       thresholds=read_thresholds(levels) + [parse_threshold_option(above)])
    try:
        wanted = served.overview()
        header, arrays = served.envelope(1)
        series_header, _ = served.series(3, 1, 0, 1 << 22)
    finally:
        served.close()
    run = browser.execute_script("return window.qorvelViewer.runs[0]")
    assert (run["start"], run["units"]) == (wanted["start"], wanted["units"])
    # Threshold files first, then the form's thresholds: the last naming a series counts.
    got = ask(browser, "api/runs/0/envelope?variable=1")
    for key in ("threshold", "duration_above", "first_above", "events"):
        np.testing.assert_array_equal(np.array(got["arrays"][key], np.float32), arrays[key].astype(np.float32), key)
    page_series = ask(browser, "api/runs/0/series?node=3&variable=1")["header"]["above"]
    assert page_series == pytest.approx(series_header["above"])
    show(browser, "#/hydrograph?s=0.3.1")
    wait(browser, "return document.querySelectorAll('td.duration-above').length === 1")
    screenshot(browser, "hydrograph_above")
    # A unit or threshold naming what the run lacks: one line, nothing changed.
    browser.execute_script("return window.qorvelViewer.settings({units: 'Depth=m'})")
    wait(browser, "return document.querySelectorAll('#open-problems li').length === 1")
    with pytest.raises(qorvel_results.SelectionError) as lacking:
        qorvel_results.Run(path, units={"Depth": "m"})
    assert problems(browser) == [str(lacking.value).replace(f"{tmp_path}/", "")]
    assert browser.execute_script("return window.qorvelViewer.runs[0].units") == wanted["units"]
