"""The Map view in a real headless browser: every node drawn where its CRS
puts it (read from the page's own state, and the pixels there), playing
colours the nodes by that step's values, hover reads a node, a click opens
its hydrograph, and two runs colour by the difference of their peaks.

Screenshots go where the other viewer tests put theirs.
"""
import numpy as np
import pytest

import headless_browser

pytest.importorskip("aiohttp", reason="the viewer needs python3-aiohttp")
pyproj = pytest.importorskip("pyproj", reason="python3-pyproj")
pytestmark = pytest.mark.skipif(not headless_browser.available(),
                                reason="needs chromium, chromium-driver and python3-selenium")

import qorvel_results  # noqa: E402
from flood_runs import flood_plan, network_places, write_flood, write_network  # noqa: E402
from plain_reader import read_plain  # noqa: E402
from test_viewer_browser import START, browser, css, screenshot, viewer_of, wait  # noqa: E402,F401

BINS = 64
STATE = "window.qorvelViewer.map"


def page_array(browser, name):
    return np.array(browser.execute_script(f"return Array.from({STATE}.{name})"), np.float64)


def bins_of(values, low, high):
    """The page's rule: BINS colours over the range, NaN apart (255)."""
    b = np.floor((values.astype(np.float64) - low) * (BINS / (high - low)))
    return np.where(np.isnan(values), 255, np.clip(np.nan_to_num(b), 0, BINS - 1)).astype(int)


def open_map(browser, viewer_of, paths, fragment, **options):
    viewer = viewer_of(paths, fragment, **options)
    wait(browser, f"return {STATE} && {STATE}.drawMs !== null")
    return viewer


def test_every_node_is_drawn_where_its_crs_puts_it_and_plays_that_steps_colours(
        tmp_path, browser, viewer_of):
    plan = flood_plan()
    path = write_flood(tmp_path, plan)
    plain = read_plain(path)
    network = qorvel_results.read_network(write_network(tmp_path / "river.geojson", plan))
    open_map(browser, viewer_of, [path], "#/map?run=0&variable=0&step=0", start=START,
             units={"Flow": "m3/s"}, network=network)
    assert [a.text for a in css(browser, "nav a")][-1] == "Map"
    wait(browser, f"return {STATE}.step === 0")
    # Places: the page's latitude and longitude are PROJ's, and its pixels Leaflet's for them.
    x, y = network_places(plan)
    lon, lat = pyproj.Transformer.from_crs("EPSG:27700", "EPSG:4326", always_xy=True).transform(x, y)
    np.testing.assert_allclose(page_array(browser, "lat"), lat, rtol=0, atol=1e-7)
    np.testing.assert_allclose(page_array(browser, "lng"), lon, rtol=0, atol=1e-7)
    # (Leaflet's own latLngToContainerPoint rounds to whole pixels: its steps, unrounded.)
    where = (f"const s = {STATE}, m = s.points.map; return Array.from(s.lat, (la, k) => {{ const p = "
             "m.layerPointToContainerPoint(m.project([la, s.lng[k]], m.getZoom()).subtract("
             "m.getPixelOrigin())); return [p.x, p.y, s.points.x[k], s.points.y[k]]; })")
    placed = np.array(browser.execute_script(where))
    np.testing.assert_allclose(placed[:, 2:], placed[:, :2], atol=0.01)
    # Zoomed in and panned, the nodes follow.
    browser.execute_script(f"const m = {STATE}.points.map; window.fitted = [m.getCenter(), "
                           "m.getZoom()]; m.setZoom(m.getZoom() + 1.5); "
                           "m.panBy([120, -40], {animate: false})")
    moved = np.array(browser.execute_script(where))
    np.testing.assert_allclose(moved[:, 2:], moved[:, :2], atol=0.01)
    assert np.abs(moved[:, 2:] - placed[:, 2:]).max() > 50
    browser.execute_script(f"{STATE}.points.map.setView(...window.fitted, {{animate: false}})")
    placed = np.array(browser.execute_script(where))
    size = browser.execute_script(f"const s = {STATE}.points.map.getSize(); return [s.x, s.y]")
    assert (placed[:, 2:] > 0).all() and (placed[:, 2] < size[0]).all() and (placed[:, 3] < size[1]).all()
    # Colours: step 0's flow, over the range of the run's extremes.
    low, high = np.nanmin(plain.values[:, :, 0]), np.nanmax(plain.values[:, :, 0])
    np.testing.assert_array_equal(page_array(browser, "values"), plain.values[0, :, 0])
    np.testing.assert_allclose(page_array(browser, "range"), [low, high], rtol=1e-6)
    assert page_array(browser, "bins").tolist() == bins_of(plain.values[0, :, 0], low, high).tolist()
    # ... and the canvas has that colour at each node's centre.
    drawn = browser.execute_script(
        f"const s = {STATE}, c = s.points.pointCanvas, r = window.devicePixelRatio || 1, "
        "g = c.getContext('2d'); return Array.from(s.lat, (_, k) => Array.from("
        "g.getImageData(Math.round(s.points.x[k] * r), Math.round(s.points.y[k] * r), 1, 1).data))")
    colours = browser.execute_script(f"return {STATE}.points.colours")
    for k, pixel in enumerate(drawn):
        want = [int(c) for c in colours[int(bins_of(plain.values[0, k:k + 1, 0], low, high)[0])]
                [4:-1].split(",")]
        assert np.abs(np.array(pixel[:3]) - want).max() <= 2 and pixel[3] == 255, (k, pixel, want)
    assert css(browser, ".map-legend .title")[0].text == "Flow (m3/s)"
    # Playing: each frame colours by its own step's values.
    browser.execute_script("document.querySelector('select[name=fps]').value = '60'; "
                           "document.querySelector('select[name=fps]').dispatchEvent(new Event('change'))")
    css(browser, "button[name=play]")[0].click()
    wait(browser, f"return {STATE}.step >= 40")
    css(browser, "button[name=play]")[0].click()
    step = browser.execute_script(f"return {STATE}.step")
    assert step >= 40 and browser.execute_script(f"return {STATE}.framesDrawn") >= 40
    np.testing.assert_array_equal(page_array(browser, "values"), plain.values[step, :, 0])
    assert page_array(browser, "bins").tolist() == bins_of(plain.values[step, :, 0], low, high).tolist()
    assert css(browser, "input[name=step]")[0].get_attribute("value") == str(step)
    # For the picture: the wave a third of the way down the river.
    browser.execute_script("const s = document.querySelector('input[name=step]'); s.value = 110; "
                           "s.dispatchEvent(new Event('input'))")
    wait(browser, f"return {STATE}.step === 110")
    screenshot(browser, "map")


def test_hover_reads_a_node_and_a_click_opens_its_hydrograph(tmp_path, browser, viewer_of):
    from selenium.webdriver.common.action_chains import ActionChains

    plan = flood_plan()
    path = write_flood(tmp_path, plan)
    plain = read_plain(path)
    # Plan coordinates without a CRS, and the file's order not the run's.
    csv = tmp_path / "nodes.csv"
    x, y = network_places(plan)
    order = list(reversed(range(plan.node_count)))
    csv.write_text("node,x,y\n" + "".join(f"{plan.labels[k]},{x[k]!r},{y[k]!r}\n" for k in order))
    network = qorvel_results.read_network(csv)
    open_map(browser, viewer_of, [path], "#/map?run=0&variable=1&by=peak", units={"Stage": "m"},
             network=network)
    # Plan coordinates go on a plain plane: latitude y, longitude x.
    np.testing.assert_allclose(page_array(browser, "lat"), y[order], atol=1e-3)
    np.testing.assert_allclose(page_array(browser, "lng"), x[order], atol=1e-3)
    np.testing.assert_array_equal(page_array(browser, "values"),
                                  np.nanmax(plain.values[:, order, 1], axis=0))
    entry = 10                                   # the file's 11th node
    node = order[entry]
    px, py = browser.execute_script(f"const p = {STATE}.points; return [p.x[{entry}], p.y[{entry}]]")
    holder = css(browser, ".map")[0]
    box = browser.execute_script("const b = arguments[0].getBoundingClientRect(); "
                                 "return [b.width, b.height]", holder)
    # Selenium offsets are from the element's centre.
    ActionChains(browser).move_to_element_with_offset(
        holder, int(round(px - box[0] / 2)), int(round(py - box[1] / 2))).perform()
    wait(browser, "return !document.querySelector('.map-hover').hidden")
    peak = float(np.nanmax(plain.values[:, node, 1]))
    assert css(browser, ".map-hover")[0].text == f"{plan.labels[node]}: {peak:.3f} m"
    screenshot(browser, "map_plan_hover")
    ActionChains(browser).click().perform()
    wait(browser, "return window.qorvelViewer.name === 'hydrograph' && window.qorvelViewer.chart "
                  "&& window.qorvelViewer.chart.data.length === 2")
    assert f"s=0.{node}.1" in browser.current_url
    drawn = browser.execute_script("return Array.from(window.qorvelViewer.chart.data[1])")
    np.testing.assert_array_equal(np.array(drawn, np.float32), plain.values[:, node, 1])


def test_two_runs_colour_by_the_signed_difference_of_peaks(tmp_path, browser, viewer_of):
    plan = flood_plan()
    base = write_flood(tmp_path, plan)
    option = write_flood(tmp_path, plan, stem="option", scheme=1.0)
    network = qorvel_results.read_network(write_network(tmp_path / "river.geojson", plan))
    open_map(browser, viewer_of, [base, option], "#/map?run=0&b=1&variable=1&by=diff",
             units={"Stage": "m"}, network=network)
    a, b = read_plain(base), read_plain(option)
    difference = (np.nanmax(b.values[:, :, 1], axis=0) - np.nanmax(a.values[:, :, 1], axis=0))
    np.testing.assert_allclose(page_array(browser, "values"), difference, atol=1e-6)
    assert (difference > 0).any() and (difference < 0).any()
    low, high = page_array(browser, "range")
    assert low == -high and high == pytest.approx(np.abs(difference).max(), rel=1e-6)
    assert css(browser, ".map-legend .title")[0].text == "peak of Stage: option.zzl - flood.zzl (m)"
    screenshot(browser, "map_difference")


def test_time_above_a_threshold_and_no_map_without_a_network(tmp_path, browser, viewer_of):
    plan = flood_plan()
    path = write_flood(tmp_path, plan)
    network = qorvel_results.read_network(write_network(tmp_path / "river.geojson", plan))
    from qorvel_results.thresholds import threshold_entries

    open_map(browser, viewer_of, [path], "#/map?run=0&variable=1&by=above", network=network,
             thresholds=threshold_entries({"Stage": 19.0}))
    with qorvel_results.open(path) as run:
        table = run.statistics("Stage", above={"Stage": 19.0})
    hours = np.array([d.total_seconds() / 3600 for d in table["duration_above"]])
    np.testing.assert_allclose(page_array(browser, "values"), hours, rtol=1e-6)
    assert hours.max() > 0 and (hours == 0).any()
    assert "time above the threshold of Stage (h)" in css(browser, ".map-legend .title")[0].text
    viewer_of([path], "#/map")
    assert "Map" not in [a.text for a in css(browser, "nav a")]
    assert browser.execute_script("return window.qorvelViewer.name") == "overview"


def one_pixel_png(rgb):
    import struct
    import zlib

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"\x00" + bytes(rgb))) + chunk(b"IEND", b""))


def test_a_tile_background_comes_from_the_template_given(tmp_path, browser, viewer_of):
    import http.server
    import threading

    asked = []
    tile = one_pixel_png((200, 230, 200))

    class Tiles(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            asked.append(self.path)
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.send_header("Content-Length", str(len(tile)))
            self.end_headers()
            self.wfile.write(tile)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Tiles)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        plan = flood_plan()
        path = write_flood(tmp_path, plan)
        network = qorvel_results.read_network(write_network(tmp_path / "river.geojson", plan))
        template = f"http://127.0.0.1:{server.server_address[1]}/{{z}}/{{x}}/{{y}}.png"
        open_map(browser, viewer_of, [path], "#/map?run=0&variable=1&by=peak", network=network,
                 tiles=template)
        wait(browser, "return document.querySelectorAll('img.leaflet-tile-loaded').length > 0")
        zoom = round(browser.execute_script(f"return {STATE}.points.map.getZoom()"))
        assert asked and all(p.startswith(f"/{zoom}/") and p.endswith(".png") for p in asked)
    finally:
        server.shutdown()
