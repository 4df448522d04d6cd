"""The viewer's map endpoints: where the nodes go, each step's values at
them in the network file's order, and a network file that does not fit
refused at start in one line."""
import numpy as np
import pytest

pytest.importorskip("aiohttp", reason="the viewer needs python3-aiohttp")
pyproj = pytest.importorskip("pyproj", reason="python3-pyproj")

import qorvel_results  # noqa: E402
from cli_runs import one_line_error, run_cli  # noqa: E402
from flood_runs import flood_plan, network_places, write_flood, write_network  # noqa: E402
from plain_reader import read_plain  # noqa: E402
from viewer_support import Client  # noqa: E402
from qorvel_results.viewer.server import running  # noqa: E402


@pytest.fixture
def flood(tmp_path):
    plan = flood_plan(node_count=12, saved_steps=40)
    return plan, write_flood(tmp_path, plan)


def test_the_map_sends_places_once_and_values_in_the_networks_order(flood, tmp_path):
    plan, path = flood
    # The file lists the nodes backwards: the map keeps the file's order.
    network_file = write_network(tmp_path / "net.geojson", plan)
    network = qorvel_results.read_network(network_file)
    reversed_file = tmp_path / "backwards.csv"
    x, y = network_places(plan)
    reversed_file.write_text("node,x,y\n" + "".join(f"{plan.labels[k]},{x[k]!r},{y[k]!r}\n"
                                                    for k in reversed(range(plan.node_count))))
    plain = read_plain(path)
    lon, lat = pyproj.Transformer.from_crs("EPSG:27700", "EPSG:4326", always_xy=True).transform(x, y)
    cases = ((network, True, lon, lat, np.arange(plan.node_count)),
             (qorvel_results.read_network(reversed_file), False, x[::-1], y[::-1],
              np.arange(plan.node_count)[::-1]))
    for given, geographic, want_x, want_y, order in cases:
        with running([path], network=given) as viewer:
            client = Client(viewer)
            assert client.json("api/runs")["map"] is True
            header, arrays = client.frame("api/map")
            assert header["geographic"] is geographic and header["count"] == plan.node_count
            assert header["crs"] == ("EPSG:27700" if geographic else
                                     "plan coordinates in an unknown CRS")
            got_x = header["origin"][0] + arrays["x"].astype(np.float64)
            got_y = header["origin"][1] + arrays["y"].astype(np.float64)
            tolerance = 1e-7 if geographic else 1e-3   # degrees (about 1 cm), metres
            np.testing.assert_allclose(got_x, want_x, rtol=0, atol=tolerance)
            np.testing.assert_allclose(got_y, want_y, rtol=0, atol=tolerance)
            assert arrays["positions_0"].tolist() == order.tolist()
            if geographic:    # the reach, as one line through every node
                assert arrays["line_start"].tolist() == [0, plan.node_count]
                np.testing.assert_allclose(header["origin"][0] + arrays["line_x"], lon, atol=1e-7)
            header, arrays = client.frame("api/runs/0/map_values?variable=1&first=30&count=16")
            assert header["count"] == 10       # the steps there are
            np.testing.assert_array_equal(arrays["values"].reshape(10, -1),
                                          plain.values[30:40][:, order, 1])


def test_nodes_without_a_place_are_counted_and_named_once(flood, tmp_path):
    plan, path = flood
    x, y = network_places(plan)
    partial = tmp_path / "partial.csv"
    partial.write_text("node,x,y\n" + "".join(f"{plan.labels[k]},{x[k]!r},{y[k]!r}\n"
                                               for k in range(3, plan.node_count)))
    with running([path, path], network=qorvel_results.read_network(partial)) as viewer:
        header, arrays = Client(viewer).frame("api/map")
        assert header["unplaced"] == [3, 3] and header["count"] == plan.node_count - 3
        assert arrays["positions_1"].tolist() == list(range(3, plan.node_count))
        assert viewer.plan.notes[0] == (f"3 nodes of {path} have no position in {partial} and are "
                                        f"not on the map: {', '.join(plan.labels[:3])}")


def test_without_a_network_there_is_no_map(flood):
    _, path = flood
    with running([path]) as viewer:
        client = Client(viewer)
        assert client.json("api/runs")["map"] is False
        status, body, _ = client.get("api/map")
        assert status == 404 and b"--network" in body
        status, _, headers = client.get("")
        assert "img-src 'self' data: blob:;" in headers["Content-Security-Policy"]


def test_a_tile_background_is_allowed_from_its_server_only(flood, tmp_path):
    plan, path = flood
    network = qorvel_results.read_network(write_network(tmp_path / "net.geojson", plan))
    with running([path], network=network, tiles="https://{s}.tiles.example/{z}/{x}/{y}.png") as viewer:
        client = Client(viewer)
        assert client.frame("api/map")[0]["tiles"] == "https://{s}.tiles.example/{z}/{x}/{y}.png"
        policy = client.get("")[2]["Content-Security-Policy"]
        assert "img-src 'self' data: blob: https://*.tiles.example;" in policy
        assert "default-src 'self';" in policy


@pytest.mark.parametrize("network, extra, message", [
    ("node,x\nRIV00.000,1\n", [], "net.csv, line 1: the first line must name the columns"),
    ("node,x,y\nRIV00.000,1,inf\n", [], "net.csv, line 2: y 'inf' of node 'RIV00.000' is not "
                                        "a finite number"),
    ("node,x,y\nRIV00.000,1,2\nCulvert,3,4\n", [], "net.csv, line 3: node 'Culvert' is not in"),
    ("node,x,y\nRIV00.000,1,2\n", ["--crs", "EPSG:99999"], "net.csv: CRS 'EPSG:99999' is not one "
                                                           "PROJ knows"),
    ("node,x,y\nRIV00.000,1,2\n", ["--tiles", "https://t.example/{z}/{x}/{y}.png"],
     "--tiles needs the network's CRS"),
])
def test_a_network_that_does_not_fit_is_one_line_before_any_server(flood, tmp_path, network,
                                                                    extra, message):
    _, path = flood
    (tmp_path / "net.csv").write_text(network)
    process = run_cli("view", path, "--network", tmp_path / "net.csv", *extra, "--no-browser",
                      "--port", "1")
    line = one_line_error(process)
    assert message in line, line
    assert "viewer on" not in process.stdout
