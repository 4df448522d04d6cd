"""The viewer's server: who may ask, what each endpoint answers, and files that change under it."""
import json
import os
import re
import resource
import socket
import signal
import struct
import subprocess
import sys
import time
import types
import urllib.request

import numpy as np
import pytest

pytest.importorskip("aiohttp", reason="the viewer needs python3-aiohttp")

import qorvel_results  # noqa: E402
from conftest import SOURCE, classic_spec, combined_spec  # noqa: E402
from plain_reader import read_plain  # noqa: E402
from run_writer import RunPlan, append_steps, combined_head, cut, write_classic, write_combined  # noqa: E402
from viewer_support import Client, LiveEvents, move_over  # noqa: E402
from viewer_support import package_notices_replaced_files as package_notices_replaced_files_in  # noqa: E402
from qorvel_results.viewer.server import running  # noqa: E402

ENDPOINTS = ["", "static/app.js", "api/runs", "api/runs/0/labels", "api/runs/0/search?pattern=N*",
             "api/runs/0/series?node=1&variable=1", "api/runs/0/section?variable=1&first=2&count=3",
             "api/runs/0/section_layout", "api/runs/0/envelope?variable=1",
             "api/compare?a=0&b=1&variable=1", "api/runs/0/envelope.csv?variable=1",
             "api/runs/0/extract.csv?nodes=0,2&variables=1", "api/compare.csv?a=0&b=1&variable=1",
             "api/live"]


def results_file(path):
    return path.with_suffix(".zzn") if path.suffix == ".zzl" else path


def write_run(directory, layout, stem="run", **changes):
    if layout == "classic":
        return write_classic(directory, classic_spec(**changes), stem=stem)
    return write_combined(directory, combined_spec(**changes), name=f"{stem}.dat")


@pytest.fixture
def two_runs(tmp_path):
    a = write_run(tmp_path, "classic", stem="a", saved_steps=11)
    b = write_run(tmp_path, "classic", stem="b", saved_steps=11, seed=99)
    return a, b


@pytest.fixture
def client(two_runs):
    with running(list(two_runs)) as viewer:
        yield Client(viewer)


# -- who may ask ---------------------------------------------------------------
@pytest.mark.parametrize("endpoint", ENDPOINTS)
@pytest.mark.parametrize("prefix", ["/", "/wrong-token/", "/{token}x/", "/{short}/"])
def test_a_request_without_the_token_is_refused(client, endpoint, prefix):
    prefix = prefix.format(token=client.token, short=client.token[:-1])
    status, body, headers = client.get(endpoint, prefix=prefix)
    assert status == 403
    assert "token" in json.loads(body)["error"]
    assert headers["Referrer-Policy"] == "no-referrer"


@pytest.mark.parametrize("endpoint", ENDPOINTS[:-1])
def test_every_endpoint_answers_with_the_token(client, endpoint):
    status, _, headers = client.get(endpoint)
    assert status == 200, endpoint
    assert headers["X-Content-Type-Options"] == "nosniff"


@pytest.mark.parametrize("host", ["attacker.example:{port}", "attacker.example", "127.0.0.1",
                                  "127.0.0.1:{other}", "localhost.attacker.example:{port}", ""])
@pytest.mark.parametrize("endpoint", ["", "api/runs", "api/runs/0/series?node=0&variable=0", "api/live"])
def test_a_foreign_host_header_is_refused(client, host, endpoint):
    host = host.format(port=client.port, other=client.port + 1)
    status, body, _ = client.get(endpoint, host=host)
    assert status == 421
    assert "127.0.0.1" in json.loads(body)["error"]


@pytest.mark.parametrize("host", ["127.0.0.1:{port}", "localhost:{port}", "LOCALHOST:{port}"])
def test_the_servers_own_names_are_answered(client, host):
    assert client.get("api/runs", host=host.format(port=client.port))[0] == 200


@pytest.mark.parametrize("endpoint", [
    "api/runs/2/series?node=0&variable=0", "api/runs/-1/labels", "api/runs/abc/envelope?variable=0",
    "api/runs/1e0/labels", "api/compare?a=0&b=2&variable=0", "api/compare?a=0&variable=0",
    "api/runs/%2Fetc%2Fpasswd/labels",
])
def test_only_the_runs_named_at_start_are_served(client, endpoint):
    status, body, _ = client.get(endpoint)
    assert status == 404
    assert "runs named when it started" in json.loads(body)["error"]


@pytest.mark.parametrize("endpoint", [
    "static/../server.py", "static/%2e%2e/server.py", "static/..%2fserver.py", "static/%2Fetc%2Fpasswd",
    "static/vendor/../../served_run.py", "api/runs?path=/etc/passwd", "static/nothing.js",
])
def test_no_path_from_the_page_reaches_a_file(client, endpoint):
    status, body, _ = client.get(endpoint)
    if endpoint.startswith("api/runs?"):
        assert status == 200 and b"/etc/passwd" not in body
    else:
        assert status in (403, 404)
        assert b"import" not in body and b"root:" not in body


@pytest.mark.parametrize("endpoint, problem", [
    ("api/runs/0/series?node=5&variable=0", "no node '5'"),
    ("api/runs/0/series?node=0&variable=6", "no variable '6'"),
    ("api/runs/0/series?variable=0", "node is missing"),
    ("api/runs/0/series?node=0&variable=0&first=-1", "outside"),
    ("api/runs/0/section?variable=0", "first is missing"),
    ("api/runs/0/section?variable=0&first=0&count=0", "outside"),
    ("api/runs/0/section?variable=0&first=x", "whole number"),
    ("api/runs/0/envelope?variable=0&order=sideways", "order"),
    ("api/runs/0/extract.csv?variables=0", "nodes is missing"),
    ("api/runs/0/extract.csv?nodes=0,9&variables=0", "no position '9' in nodes"),
])
def test_bad_questions_get_a_400_that_says_why(client, endpoint, problem):
    status, body, _ = client.get(endpoint)
    assert status == 400
    assert problem in json.loads(body)["error"]


# -- what each endpoint answers ------------------------------------------------------
@pytest.mark.parametrize("layout", ["classic", "combined"])
def test_values_are_the_runs_values(tmp_path, layout):
    path = write_run(tmp_path, layout, saved_steps=12)
    plain = read_plain(path)
    with running([path], start="2024-05-01T06:00", units={"Stage": "m"}) as viewer:
        client = Client(viewer)
        run = client.json("api/runs")["runs"][0]
        assert (run["step_count"], run["announced_step_count"], run["node_count"]) == (12, 12, len(plain.nodes))
        assert run["variables"] == list(plain.variables)
        assert run["start"] == "2024-05-01T06:00:00"
        seconds = plain.seconds([0, 1])
        assert (run["first_seconds"], run["interval_seconds"]) == (seconds[0], seconds[1] - seconds[0])
        assert run["units"] == [("m" if v == "Stage" else None) for v in plain.variables]
        assert client.json("api/runs/0/labels")["labels"] == list(plain.nodes)
        for node in range(len(plain.nodes)):
            header, arrays = client.frame(f"api/runs/0/series?node={node}&variable=1")
            series = plain.values[:, node, 1]
            np.testing.assert_array_equal(arrays["values"], series)
            assert (header["max"], header["max_step"]) == (series.max(), series.argmax())
            assert (header["min"], header["min_step"]) == (series.min(), series.argmin())
            _, tail = client.frame(f"api/runs/0/series?node={node}&variable=1&first=9")
            np.testing.assert_array_equal(tail["values"], series[9:])
        header, arrays = client.frame("api/runs/0/section?variable=2&first=3&count=4")
        assert header["count"] == 4
        np.testing.assert_array_equal(arrays["values"].reshape(4, -1), plain.values[3:7, :, 2])
        _, arrays = client.frame("api/runs/0/envelope?variable=2")
        np.testing.assert_array_equal(arrays["max"], plain.values[:, :, 2].max(axis=0))
        np.testing.assert_array_equal(arrays["max_step"], plain.values[:, :, 2].argmax(axis=0))
        np.testing.assert_array_equal(arrays["min"], plain.values[:, :, 2].min(axis=0))
        np.testing.assert_array_equal(arrays["min_step"], plain.values[:, :, 2].argmin(axis=0))


# One series at first, then steps appended: the peak the page shows, against the library's envelope.
PEAK_CASES = {
    "no value at all": ([np.nan] * 4, [np.nan] * 2),
    "a tie keeps the earlier step": ([1, 5, 5, 2], [5, 5]),
    "NaN is skipped": ([np.nan, 3, np.nan, -2], [np.nan, 4]),
    "a later tie does not move it": ([0, 7, 1, 1], [7, -9]),
    "values come only later": ([np.nan] * 4, [np.nan, 2]),
}


@pytest.mark.parametrize("before, after", PEAK_CASES.values(), ids=PEAK_CASES.keys())
def test_the_peak_of_a_series_is_the_envelopes(tmp_path, before, after):
    plan = classic_spec(saved_steps=len(before), announced_steps=len(before) + len(after))
    path = write_classic(tmp_path, plan)
    values = plan.values()
    values[:, 2, 1] = before
    results_file(path).write_bytes(values.tobytes())
    with running([path]) as viewer:
        client = Client(viewer)
        live = LiveEvents(client)
        try:
            for first in (0, 2):  # the whole series, then a tail read again on a kept peak
                header, arrays = client.frame(f"api/runs/0/series?node=2&variable=1&first={first}")
                check_peak(header, path, 2, 1)
            more = plan.values()[:len(after)]
            more[:, 2, 1] = after
            append_steps(results_file(path), more)
            live.next_event("steps")
        finally:
            live.close()
        header, _ = client.frame(f"api/runs/0/series?node=2&variable=1&first={len(before)}")
        check_peak(header, path, 2, 1)
        _, envelope = client.frame("api/runs/0/envelope?variable=1")
        with qorvel_results.open(path) as run:
            table = run.envelope("Stage")
            expected = table.xs("Stage", level="variable")["max"].to_numpy()
        np.testing.assert_array_equal(envelope["max"], expected)


def check_peak(header, path, node, variable):
    series = read_plain(path).values[:, node, variable]
    if np.isnan(series).all():
        assert (header["max"], header["max_step"], header["min"], header["min_step"]) == (None, -1, None, -1)
    else:
        assert (header["max"], header["max_step"]) == (np.nanmax(series), np.nanargmax(series))
        assert (header["min"], header["min_step"]) == (np.nanmin(series), np.nanargmin(series))


def test_search_takes_the_command_lines_wildcards(client):
    found = client.json("api/runs/0/search?pattern=n00%5B12%5D")
    assert [n["label"] for n in found["nodes"]] == ["N001", "n002"]
    assert client.json("api/runs/0/search?pattern=weir*&all=1")["positions"] == [2]
    assert client.json("api/runs/0/search?pattern=*")["total"] == 5


def test_the_long_section_follows_the_chainage(tmp_path):
    path = write_run(tmp_path, "classic", saved_steps=5)
    table = tmp_path / "chainage.csv"
    table.write_text("node,chainage,reach\nEND,900,main\nN001,0,main\nn002,350.5,main\nN004,20,side\n")
    from qorvel_results.chainage import read_chainage

    plain = read_plain(path)
    with running([path], chainage=read_chainage(table, unit="m")) as viewer:
        client = Client(viewer)
        header, layout = client.frame("api/runs/0/section_layout")
        assert layout["positions"].tolist() == [0, 1, 4, 3]
        assert layout["chainage"].tolist() == [0, 350.5, 900, 20]
        assert header["reaches"] == [["main", 0, 3], ["side", 3, 4]] and header["unit"] == "m"
        section = client.json("api/runs")["runs"][0]["section"]
        assert section["unnamed"] == ["Weir 3"] and section["chainage"]
        _, arrays = client.frame("api/runs/0/section?variable=1&first=2&count=1")
        np.testing.assert_array_equal(arrays["values"], plain.values[2, [0, 1, 4, 3], 1])
        for reach, nodes in [(0, [0, 1, 4]), (1, [3])]:   # only the reach shown travels
            _, arrays = client.frame(f"api/runs/0/section?variable=1&first=2&count=2&reach={reach}")
            np.testing.assert_array_equal(arrays["values"].reshape(2, -1), plain.values[2:4, nodes, 1])
        assert client.get("api/runs/0/section?variable=1&first=2&reach=2")[0] == 400
        _, envelope = client.frame("api/runs/0/envelope?variable=1&order=section")
        np.testing.assert_array_equal(envelope["max"], plain.values[:, [0, 1, 4, 3], 1].max(axis=0))


def test_compare_is_b_minus_a_over_the_shared_nodes(tmp_path):
    a = write_classic(tmp_path, RunPlan(node_count=4, saved_steps=8, labels=["X1", "X2", "X3", "A_ONLY"]), stem="a")
    b = write_classic(tmp_path, RunPlan(node_count=4, saved_steps=8, seed=11,
                                        labels=["X3", "B_ONLY", "X1", "X2"]), stem="b")
    pa, pb = read_plain(a), read_plain(b)
    with running([a, b]) as viewer:
        header, arrays = Client(viewer).frame("api/compare?a=0&b=1&variable=1")
    assert header["only_a"] == ["A_ONLY"] and header["only_b"] == ["B_ONLY"]
    assert arrays["position_a"].tolist() == [0, 1, 2] and arrays["position_b"].tolist() == [2, 3, 0]
    max_a = pa.values[:, :3, 1].max(axis=0)
    max_b = pb.values[:, [2, 3, 0], 1].max(axis=0)
    np.testing.assert_array_equal(arrays["max_a"], max_a)
    np.testing.assert_array_equal(arrays["max_b"], max_b)
    np.testing.assert_array_equal(np.sign(arrays["max_b_minus_a"]), np.sign(max_b - max_a))
    np.testing.assert_allclose(arrays["max_b_minus_a"], max_b.astype(float) - max_a, rtol=1e-6)


@pytest.mark.parametrize("options", [{}, {"start": "2024-05-01T06:00", "units": {"Stage": "m"}}],
                         ids=["hours", "dates-and-units"])
def test_downloads_are_what_the_command_line_writes_for_the_same_selection(tmp_path, options):
    from cli_runs import classic_run, run_cli, sample_values

    labels = ["Weir inlet", "RIV1", "Bridge", "RIV1"]        # a label used twice gets its position
    values = sample_values(12, 4)
    values[2, 2, 1] = np.nan
    higher = values.copy()
    higher[5:, 3, 1] += 0.25
    a = classic_run(tmp_path, "base", labels, values)
    b = classic_run(tmp_path, "option", labels, higher)
    flags = [*(["--start", options["start"]] if "start" in options else []),
             *(["--units", "Stage=m"] if "units" in options else [])]

    def cli(*args):
        out = tmp_path / "cli.csv"
        done = run_cli(*args, *flags, "-o", out, "-q")
        assert done.returncode in (0, 1), done.stderr
        return out.read_text("utf-8")

    with running([a, b], **options) as viewer:
        client = Client(viewer)

        def download(path, name):
            status, body, headers = client.get(path)
            assert status == 200, body
            assert headers["Content-Type"] == "text/csv; charset=utf-8"
            assert headers["Content-Disposition"] == f'attachment; filename="{name}"'
            return body.decode("utf-8")

        assert download("api/runs/0/envelope.csv?variable=1", "base_Stage_envelope.csv") == \
            cli("envelope", a, "-v", "Stage")
        # The page's filter is the command line's -n pattern.
        assert download("api/runs/0/envelope.csv?variable=1&pattern=*riv*", "base_Stage_envelope.csv") == \
            cli("envelope", a, "-v", "Stage", "-n", "*riv*")
        assert download("api/runs/1/extract.csv?nodes=3,1&variables=1,0", "option_extract.csv") == \
            cli("extract", b, "-n", "3", "-n", "1", "-v", "Stage", "-v", "Flow")
        assert download("api/compare.csv?a=0&b=1&variable=1", "diff_base_option_Stage.csv") == \
            cli("diff", a, b, "-v", "Stage")
    heading = cli("envelope", a, "-v", "Stage").splitlines()[0]
    assert ("time_of_max (h)" in heading) != ("start" in options)


def test_the_page_and_its_charting_library_are_served_with_its_licence(client):
    status, body, headers = client.get("")
    assert status == 200 and headers["Content-Type"].startswith("text/html")
    assert b'src="static/app.js"' in body
    for name in ["static/vendor/uplot/uPlot.esm.js", "static/vendor/uplot/LICENSE",
                 "static/vendor/leaflet/leaflet-src.esm.js", "static/vendor/leaflet/LICENSE"]:
        status, body, _ = client.get(name)
        assert status == 200 and body
    assert b"MIT License" in client.get("static/vendor/uplot/LICENSE")[1]
    assert b"BSD 2-Clause License" in client.get("static/vendor/leaflet/LICENSE")[1]
    status, _, headers = client.get("", prefix=f"/{client.token}")
    assert status == 302 and headers["Location"] == f"/{client.token}/"


# -- files that change under the server ----------------------------------------------------
@pytest.mark.parametrize("layout", ["classic", "combined"])
def test_a_growing_file_is_announced_and_served(tmp_path, layout):
    path = write_run(tmp_path, layout, saved_steps=5, announced_steps=12)
    with running([path]) as viewer:
        client = Client(viewer)
        live = LiveEvents(client)
        try:
            assert client.json("api/runs")["runs"][0]["step_count"] == 5
            client.frame("api/runs/0/envelope?variable=0")          # kept, then brought up to date
            shape = read_plain(path).values.shape
            more = np.random.default_rng(5).standard_normal((3, shape[1], shape[2])).astype("<f4") * 50
            append_steps(results_file(path), more.reshape(-1)[:-1])  # the third step not whole yet
            event = live.next_event("steps")
            assert (event["run"], event["from"], event["to"]) == (0, 5, 7)
            append_steps(results_file(path), more.reshape(-1)[-1:])
            assert live.next_event("steps")["to"] == 8
        finally:
            live.close()
        plain = read_plain(path)
        run = client.json("api/runs")["runs"][0]
        assert run["step_count"] == 8 and run["growing"]
        _, tail = client.frame("api/runs/0/series?node=1&variable=0&first=5")
        np.testing.assert_array_equal(tail["values"], plain.values[5:, 1, 0])
        _, envelope = client.frame("api/runs/0/envelope?variable=0")
        np.testing.assert_array_equal(envelope["max"], plain.values[:, :, 0].max(axis=0))
        np.testing.assert_array_equal(envelope["max_step"], plain.values[:, :, 0].argmax(axis=0))
        np.testing.assert_array_equal(envelope["min_step"], plain.values[:, :, 0].argmin(axis=0))


def replace_files(directory, layout, **changes):
    """The simulation starts again: new files made aside, then moved over the old names."""
    fresh = directory / "fresh"
    fresh.mkdir(exist_ok=True)
    written = write_run(fresh, layout, **changes)
    move_over(fresh, directory)
    return directory / written.name


@pytest.fixture
def package_notices_replaced_files(tmp_path):
    """The viewer learns of a replaced file from Run.refresh(); skip where the package cannot tell."""
    if not package_notices_replaced_files_in(tmp_path / "probe"):
        pytest.skip("this run library does not yet notice a file replaced under an open run")


@pytest.mark.usefixtures("package_notices_replaced_files")
@pytest.mark.parametrize("layout", ["classic", "combined"])
def test_a_file_rewritten_with_the_same_nodes_is_served_anew(tmp_path, layout):
    path = write_run(tmp_path, layout, saved_steps=9)
    with running([path]) as viewer:
        client = Client(viewer)
        live = LiveEvents(client)
        try:
            client.frame("api/runs/0/envelope?variable=1")
            again = replace_files(tmp_path, layout, saved_steps=4, seed=123)
            event = live.next_event("rewritten")
            assert event["step_count"] == 4
        finally:
            live.close()
        plain = read_plain(path)
        assert client.json("api/runs")["runs"][0]["generation"] == 1
        header, arrays = client.frame("api/runs/0/series?node=0&variable=1")
        np.testing.assert_array_equal(arrays["values"], plain.values[:, 0, 1])
        assert header["max"] == plain.values[:, 0, 1].max()
        _, envelope = client.frame("api/runs/0/envelope?variable=1")
        np.testing.assert_array_equal(envelope["max"], plain.values[:, :, 1].max(axis=0))
        assert again == path


@pytest.mark.usefixtures("package_notices_replaced_files")
def test_a_file_replaced_by_another_run_is_no_longer_served(tmp_path):
    path = write_run(tmp_path, "classic", saved_steps=9)
    with running([path]) as viewer:
        client = Client(viewer)
        live = LiveEvents(client)
        try:
            replace_files(tmp_path, "classic", node_count=3, labels=["P", "Q", "R"], saved_steps=9)
            event = live.next_event("replaced")
            assert "run.zzl" in event["message"] or "run.zz" in event["message"]
        finally:
            live.close()
        status, body, _ = client.get("api/runs/0/series?node=0&variable=0")
        assert status == 410 and "another run" in json.loads(body)["error"]
        assert client.json("api/runs")["runs"][0]["replaced"]


@pytest.mark.parametrize("layout", ["classic", "combined"])
def test_a_file_cut_short(tmp_path, layout):
    path = write_run(tmp_path, layout, saved_steps=7, announced_steps=20)
    cut(results_file(path), results_file(path).stat().st_size - 3)
    plain = read_plain(path)
    with running([path]) as viewer:
        client = Client(viewer)
        run = client.json("api/runs")["runs"][0]
        assert (run["step_count"], run["announced_step_count"], run["growing"]) == (6, 20, False)
        header, arrays = client.frame("api/runs/0/series?node=0&variable=0")
        assert header["count"] == 6
        np.testing.assert_array_equal(arrays["values"], plain.values[:, 0, 0])
        header, _ = client.frame("api/runs/0/section?variable=0&first=4&count=10")
        assert header["count"] == 2
        # Cut again under the server: no step that is gone is handed out.
        live = LiveEvents(client)
        try:
            step_bytes = plain.values[0].nbytes
            cut(results_file(path), results_file(path).stat().st_size - 3 * step_bytes)
            live.next_event("rewritten")
        finally:
            live.close()
        shorter = read_plain(path)
        header, arrays = client.frame("api/runs/0/series?node=0&variable=0")
        assert header["count"] == len(shorter.values) < 6
        np.testing.assert_array_equal(arrays["values"], shorter.values[:, 0, 0])


def test_a_run_that_cannot_be_opened_stops_the_start(tmp_path):
    good = write_run(tmp_path, "classic")
    with pytest.raises(qorvel_results.QorvelError):
        with running([good, tmp_path / "missing.zzl"]):
            pass


# -- the command ------------------------------------------------------------------------
def start_command(*arguments):
    command = [sys.executable, "-m", "qorvel_results", "view", *map(str, arguments), "--no-browser"]
    return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env={**os.environ, "PYTHONPATH": str(SOURCE)})


@pytest.mark.parametrize("stop", [signal.SIGINT, signal.SIGTERM])
def test_the_command_prints_its_address_and_stops_cleanly(tmp_path, stop):
    path = write_run(tmp_path, "classic")
    process = start_command(path, "--units", "Stage=m", "--start", "2024-05-01T06:00")
    try:
        line = process.stdout.readline()
        address = re.search(r"http://127\.0\.0\.1:(\d+)/[A-Za-z0-9_-]{20,}/", line)
        assert address, line
        with urllib.request.urlopen(address.group(0) + "api/runs", timeout=30) as answer:
            run = json.load(answer)["runs"][0]
        assert run["units"][1] == "m" and run["start"] == "2024-05-01T06:00:00"
        live = LiveEvents(Client(types.SimpleNamespace(address=address.group(0))))
        process.send_signal(stop)
        out, err = process.communicate(timeout=60)
        live.close()
    finally:
        process.kill()
    assert process.returncode == 0, err
    assert "Traceback" not in err and "Task was destroyed" not in err
    with pytest.raises(OSError):
        urllib.request.urlopen(address.group(0) + "api/runs", timeout=5)


@pytest.mark.parametrize("arguments, message", [
    (["{missing}"], "missing.zzl"),
    (["{run}", "--chainage", "{bad_chainage}"], "line 2"),
    (["{run}", "--port", "70000"], "not a port number"),
])
def test_the_command_refuses_what_it_cannot_serve_in_one_line(tmp_path, arguments, message):
    names = {"run": write_run(tmp_path, "classic"), "missing": tmp_path / "missing.zzl",
             "bad_chainage": tmp_path / "bad.csv"}
    names["bad_chainage"].write_text("node,chainage\nN001,twelve\n")
    process = start_command(*[a.format(**names) for a in arguments])
    out, err = process.communicate(timeout=60)
    assert process.returncode == 2
    assert message in err and "Traceback" not in err and out == ""


def test_the_browser_is_started_without_the_token_on_its_command_line(tmp_path):
    # The process list is readable by every local user: the token must not be in it.
    path = write_run(tmp_path, "classic")
    seen = tmp_path / "browser-arguments"
    browser = tmp_path / "browser"
    browser.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$@\" > {seen}\n")
    browser.chmod(0o755)
    command = [sys.executable, "-m", "qorvel_results", "view", str(path)]
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env={**os.environ, "PYTHONPATH": str(SOURCE), "BROWSER": str(browser),
                                    "DISPLAY": ":0"})
    try:
        address = re.search(r"http://127\.0\.0\.1:\d+/([A-Za-z0-9_-]{20,})/", process.stdout.readline())
        token = address.group(1)
        for _ in range(200):
            if seen.exists() and seen.read_text():
                break
            time.sleep(0.05)
        arguments = seen.read_text()
        assert token not in arguments
        redirect = arguments.split()[-1]
        assert redirect.startswith("file://")
        local = urllib.request.url2pathname(redirect[len("file://"):])
        assert os.stat(local).st_mode & 0o777 == 0o600
        assert address.group(0) in open(local, encoding="utf-8").read()
        process.send_signal(signal.SIGINT)
        process.communicate(timeout=60)
    finally:
        process.kill()
    assert process.returncode == 0
    assert not os.path.exists(local)


def half_sent_requests(port, count):
    """Connections that start a request head and never finish it."""
    held = []
    for _ in range(count):
        connection = socket.create_connection(("127.0.0.1", port), timeout=5)
        connection.sendall(f"GET /x HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Slow: ".encode("ascii"))
        held.append(connection)
    return held


def raw_answer(port, request):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
        connection.sendall(request)
        return connection.recv(65536).split(b"\r\n", 1)[0]


def test_held_connections_and_bad_requests_neither_stall_the_server_nor_flood_its_log(tmp_path):
    # More half-sent requests than the server has descriptors: a real request is still answered.
    path = write_run(tmp_path, "classic")
    limit = 256
    command = [sys.executable, "-m", "qorvel_results", "view", str(path), "--no-browser"]
    process = subprocess.Popen(
        command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        env={**os.environ, "PYTHONPATH": str(SOURCE)},
        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, resource.getrlimit(resource.RLIMIT_NOFILE)[1])))
    held = []
    try:
        address = re.search(r"http://127\.0\.0\.1:(\d+)/[A-Za-z0-9_-]{20,}/", process.stdout.readline())
        port = int(address.group(1))
        held = half_sent_requests(port, limit + 50)
        started = time.monotonic()
        with urllib.request.urlopen(address.group(0) + "api/runs", timeout=10) as answer:
            assert answer.status == 200
        assert time.monotonic() - started < 5
        host = f"Host: 127.0.0.1:{port}\r\n"
        bad = [f"GET /{address.group(0).split('/')[3]}/api/runs HTTP/1.1\r\n{host}{host}\r\n",
               "GET /" + "a" * 8192 + f" HTTP/1.1\r\n{host}\r\n",
               "\x00\x01 not http\r\n\r\n"]
        for _ in range(20):
            for request in bad:
                assert re.match(rb"HTTP/1\.[01] 4\d\d ", raw_answer(port, request.encode("latin-1")))
        process.send_signal(signal.SIGINT)
        _, err = process.communicate(timeout=30)
    finally:
        for connection in held:
            connection.close()
        process.kill()
    assert process.returncode == 0
    assert "Traceback" not in err
    assert len(err.splitlines()) <= 12, err


def test_one_answer_holds_at_most_the_value_limit_and_says_so(tmp_path, monkeypatch):
    from qorvel_results.viewer import endpoints

    monkeypatch.setattr(endpoints, "VALUE_LIMIT", 4)
    path = write_run(tmp_path, "classic", saved_steps=11)   # 5 nodes
    plain = read_plain(path)
    with running([path]) as viewer:
        client = Client(viewer)
        got, first, more = [], 0, True
        while more:   # a series comes in answers of at most 4 steps, each saying whether more follow
            header, arrays = client.frame(f"api/runs/0/series?node=1&variable=1&first={first}")
            assert header["limit"] == 4 and header["count"] == len(arrays["values"]) <= 4
            got.extend(arrays["values"])
            first, more = first + header["count"], header["more"]
        np.testing.assert_array_equal(got, plain.values[:, 1, 1])
        assert header["max"] == plain.values[:, 1, 1].max()
        for endpoint in ["api/runs/0/section?variable=1&first=0&count=2", "api/runs/0/envelope?variable=1",
                         "api/compare?a=0&b=0&variable=1"]:
            status, body, _ = client.get(endpoint)
            assert status == 400 and "more than the 4 one answer may hold" in json.loads(body)["error"]


def strict_json(text):
    def refuse(word):
        raise ValueError(f"{word} is not JSON")
    return json.loads(text, parse_constant=refuse)


def test_infinities_are_extremes_and_every_answer_is_strict_json(tmp_path):
    # A series gone unstable, and (another run) a time step whose save interval overflows float32.
    plan = classic_spec(saved_steps=10)
    path = write_classic(tmp_path, plan)
    values = plan.values()
    values[:, 2, 1] = np.arange(10)
    values[4, 2, 1] = np.inf
    values[6, 3, 1] = -np.inf
    results_file(path).write_bytes(values.tobytes())
    overflowing = write_run(tmp_path, "classic", stem="overflow", time_step=3e38, steps_per_save=2)
    with running([path, path, overflowing]) as viewer:
        client = Client(viewer)
        for endpoint in ENDPOINTS[2:-1]:
            status, body, headers = client.get(endpoint)
            assert status == 200, endpoint
            if headers["Content-Type"].startswith("text/csv"):
                continue                       # the command line's tables, tested with it
            if headers["Content-Type"].startswith("application/json"):
                strict_json(body)
            else:
                (length,) = struct.unpack_from("<I", body, 0)
                strict_json(body[4:4 + length])
        # The save interval is the decimal time step times steps per save, held in a double.
        assert strict_json(client.get("api/runs")[1])["runs"][2]["save_interval"] == 6e38
        # Its times pass what a time axis holds: the comparison is refused, saying so.
        status, body, _ = client.get("api/compare?a=2&b=2&variable=1")
        assert status == 400 and "292 years" in strict_json(body)["error"]
        header, _ = client.frame("api/runs/0/series?node=2&variable=1")
        assert (header["max"], header["max_step"], header["min"], header["min_step"]) == ("Infinity", 4, 0, 0)
        header, _ = client.frame("api/runs/0/series?node=3&variable=1")
        assert (header["min"], header["min_step"]) == ("-Infinity", 6)
        _, envelope = client.frame("api/runs/0/envelope?variable=1")
        assert (envelope["max"][2], envelope["max_step"][2]) == (np.inf, 4)
        assert (envelope["min"][3], envelope["min_step"][3]) == (-np.inf, 6)


def settled(client, steps, run=0, within=20.0):
    """The run's overview once it holds ``steps`` steps."""
    give_up = time.monotonic() + within
    while time.monotonic() < give_up:
        overview = client.json("api/runs")["runs"][run]
        if overview["step_count"] == steps and not overview["replaced"]:
            return overview
        time.sleep(0.1)
    raise AssertionError(f"run {run} never held {steps} steps")


def test_a_run_written_afresh_in_place_with_the_same_header_is_served_anew(tmp_path):
    # Grown past the old count between two looks: kept peaks must not mix two runs.
    path = write_combined(tmp_path, combined_spec(saved_steps=6, announced_steps=20))
    with running([path]) as viewer:
        client = Client(viewer)
        live = LiveEvents(client)
        try:
            client.frame("api/runs/0/envelope?variable=1")
            again = combined_spec(saved_steps=9, announced_steps=20, seed=3)
            values = again.values() * 0.01          # lower everywhere: an old peak would show
            path.write_bytes(combined_head(again) + values.tobytes())
            live.next_event("rewritten")
        finally:
            live.close()
        assert settled(client, 9)["generation"] >= 1
        _, envelope = client.frame("api/runs/0/envelope?variable=1")
        np.testing.assert_array_equal(envelope["max"], values[:, :, 1].max(axis=0))


def test_a_file_cut_to_nothing_is_being_written_and_is_served_again(tmp_path):
    path = write_combined(tmp_path, combined_spec(saved_steps=6))
    with running([path]) as viewer:
        client = Client(viewer)
        live = LiveEvents(client)
        try:
            cut(path, 0)
            event = live.next_event("replaced")
            assert event["rewriting"] and client.json("api/runs")["runs"][0]["rewriting"]
            assert client.get("api/runs/0/series?node=0&variable=0")[0] == 410
            again = combined_spec(saved_steps=4, seed=5)
            write_combined(tmp_path, again)
            live.next_event("rewritten")
        finally:
            live.close()
        run = settled(client, 4)
        assert not run["rewriting"] and run["generation"] == 1
        _, arrays = client.frame("api/runs/0/series?node=1&variable=2")
        np.testing.assert_array_equal(arrays["values"], again.values()[:, 1, 2])


def test_a_header_announcing_each_new_step_is_growth(tmp_path):
    plan = classic_spec(saved_steps=4)
    path = write_classic(tmp_path, plan)
    step = plan.values()[:1]
    with running([path]) as viewer:
        client = Client(viewer)
        live = LiveEvents(client)
        try:
            for count in (5, 6, 7):   # a step appended, then the header's last step moved to it
                append_steps(results_file(path), step)
                with open(path, "r+b") as header:
                    header.seek(96 * 4)
                    header.write(struct.pack("<i", plan.first_step + plan.steps_per_save * (count - 1)))
                assert live.next_event("steps")["to"] <= count
        finally:
            live.close()
        run = settled(client, 7)
        assert (run["generation"], run["announced_step_count"]) == (0, 7)


def test_a_deleted_file_is_said_and_compare_with_a_replaced_run_is_gone(tmp_path):
    a = write_run(tmp_path, "classic", stem="a", saved_steps=5)
    b_directory = tmp_path / "b"
    b_directory.mkdir()
    b = write_run(b_directory, "classic", saved_steps=5)
    with running([a, b]) as viewer:
        client = Client(viewer)
        live = LiveEvents(client)
        try:
            os.remove(a)
            os.remove(results_file(a))
            event = live.next_event("deleted")
            assert event["run"] == 0 and "deleted" in event["message"]
            replace_files(b_directory, "classic", node_count=3, labels=["P", "Q", "R"], saved_steps=5)
            live.next_event("replaced")
        finally:
            live.close()
        assert "deleted" in client.json("api/runs")["runs"][0]["deleted"]
        assert client.get("api/runs/0/series?node=0&variable=0")[0] == 200   # what was read before
        status, body, _ = client.get("api/compare?a=0&b=1&variable=1")
        assert status == 410 and "another run" in json.loads(body)["error"]


def test_the_command_stops_at_once_with_an_unread_answer_and_starts_again_on_its_port(tmp_path):
    # An answer of 8 MB that the client does not read.
    path = write_combined(tmp_path, combined_spec(node_count=32768, variable_names=["Stage"], saved_steps=64))
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    for attempt in range(2):
        process = start_command(path, "--port", port)
        try:
            address = re.search(r"http://127\.0\.0\.1:\d+(/[A-Za-z0-9_-]{20,}/)", process.stdout.readline())
            assert address, process.stderr.read()
            unread = socket.create_connection(("127.0.0.1", port), timeout=10)
            unread.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            unread.sendall(f"GET {address.group(1)}api/runs/0/section?variable=0&first=0&count=64 HTTP/1.1\r\n"
                           f"Host: 127.0.0.1:{port}\r\n\r\n".encode("ascii"))
            time.sleep(1.0)
            asked = time.monotonic()
            process.send_signal(signal.SIGINT)
            _, err = process.communicate(timeout=30)
            assert time.monotonic() - asked < 5, "stopping waited on the unread answer"
            unread.close()
        finally:
            process.kill()
        assert process.returncode == 0 and "Traceback" not in err, err


def test_stopping_cuts_off_an_unread_answer_and_leaves_no_connection_open(tmp_path):
    # A connection left closing past the stop keeps its socket, and an error on it
    # later reaches a wait for the client that nobody takes any more.
    import gc
    import warnings

    path = write_combined(tmp_path, combined_spec(node_count=32768, variable_names=["Stage"], saved_steps=64))
    with running([path]) as viewer:
        client = Client(viewer)
        unread = socket.create_connection(("127.0.0.1", client.port), timeout=10)
        unread.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        unread.sendall(f"GET {client.prefix}api/runs/0/section?variable=0&first=0&count=64 HTTP/1.1\r\n"
                       f"Host: 127.0.0.1:{client.port}\r\n\r\n".encode("ascii"))
        time.sleep(1.0)
    try:
        with warnings.catch_warnings(record=True) as left:
            warnings.simplefilter("always")
            gc.collect()
        assert not [str(w.message) for w in left if issubclass(w.category, ResourceWarning)]
    finally:
        unread.close()


def test_a_node_list_longer_than_the_label_limit_is_searched_never_sent(tmp_path, monkeypatch):
    from qorvel_results.viewer import endpoints

    monkeypatch.setattr(endpoints, "LABEL_LIMIT", 4)
    path = write_run(tmp_path, "classic")   # 5 nodes
    with running([path]) as viewer:
        client = Client(viewer)
        for endpoint in ["api/runs/0/labels", "api/runs/0/search?pattern=*&all=1"]:
            status, body, _ = client.get(endpoint)
            assert status == 400 and "more than the 4 one answer may list" in json.loads(body)["error"]
        assert client.json("api/runs/0/search?pattern=N*&all=1")["positions"] == [0, 1, 3]
        found = client.json("api/runs/0/search?pattern=*")
        assert found["total"] == 5 and len(found["nodes"]) == 5


def test_answers_read_piece_by_piece_are_the_runs_values(tmp_path, monkeypatch):
    from qorvel_results.viewer import frames

    monkeypatch.setattr(frames, "PIECE_BYTES", 8)     # two values, or one step of the section, a piece
    path = write_run(tmp_path, "classic", saved_steps=11)
    plain = read_plain(path)
    with running([path]) as viewer:
        client = Client(viewer)
        _, arrays = client.frame("api/runs/0/section?variable=2&first=3&count=5")
        np.testing.assert_array_equal(arrays["values"].reshape(5, -1), plain.values[3:8, :, 2])
        header, arrays = client.frame("api/runs/0/series?node=4&variable=0&first=1")
        np.testing.assert_array_equal(arrays["values"], plain.values[1:, 4, 0])
        assert header["max"] == plain.values[:, 4, 0].max()
