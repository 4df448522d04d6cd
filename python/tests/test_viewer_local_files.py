"""Network and threshold files as the page without a server reads them (its
worker's own scripts, run in Node): the same nodes as the package's readers,
and each refusal the same line, the file named as the page names it.
"""
import base64
import json
import shutil
import subprocess
from pathlib import Path

import pytest

from qorvel_results.network import NetworkError, read_network
from qorvel_results.thresholds import ThresholdError, read_thresholds
from qorvel_results.viewer.page import STATIC

pytest.importorskip("pyproj", reason="python3-pyproj (a GeoJSON file is in a CRS)")
pytestmark = pytest.mark.skipif(shutil.which("node") is None, reason="needs node")

HERE = Path(__file__).resolve().parent

POINT = {"type": "Feature", "properties": {"node": "A"}, "geometry": {"type": "Point", "coordinates": [1, 2]}}


def geojson(*features, **more):
    return json.dumps({"type": "FeatureCollection", "features": list(features), **more})


def line(coordinates, kind="LineString"):
    return {"type": "Feature", "properties": {"name": "r"}, "geometry": {"type": kind, "coordinates": coordinates}}


NETWORKS = {
    "nodes.csv": [
        "\ufeffnode,x,y,reach,chainage\nA,1.5,2\n",
        "",
        "node,x\nA,1\n",
        "node,x,y\nA,1\n",
        "node,x,y\n  ,1,2\n",
        "node,x,y\nA,1,2\n\na ,3,4\n",
        "node,x,y\nA,east,2\n",
        "node,x,y\nA,inf,2\n",
        "node,x,y\nA,,2\n",
        "Node,X,Y\nA,1e3,-2.5\nB,.5,7\n",
    ],
    "nodes.geojson": [
        geojson(POINT, line([[0, 0], [1, 1]]), line([[[0, 0], [1, 1]], [[2, 2], [3, "3"]]], "MultiLineString")),
        geojson(line([[0, 0], [1, 1]])),
        json.dumps({"type": "Point", "coordinates": [1, 2]}),
        json.dumps({"type": "FeatureCollection", "features": {}}),
        geojson({"type": "Feature", "properties": {}, "geometry": {"type": "Polygon", "coordinates": []}}),
        geojson({"type": "Feature", "properties": {"node": "A"}}),
        geojson({**POINT, "properties": {"name": "A", "id": 1}}),
        geojson(POINT, line([[0, 0]])),
        geojson(POINT, line([["a", "b"], [1, 2]])),
        geojson(POINT, line([[0, 0], [1, "nan"]])),
        geojson(POINT, line(None)),
        geojson({**POINT, "geometry": {"type": "Point", "coordinates": [None, 2]}}),
        geojson({**POINT, "geometry": {"type": "Point", "coordinates": ["5", "6"]}}),
        geojson(POINT, crs={"type": "name", "properties": {"name": "urn:ogc:def:crs:EPSG::32630"}}),
    ],
}

THRESHOLDS = [
    "",
    "node,variable\nA,Stage\n",
    "node,variable,threshold\nA,Stage\n",
    "node,variable,threshold\nA, ,3\n",
    "node,variable,threshold\nA,Stage,high\n",
    "node,variable,threshold\nA,Stage,nan\n",
    "Variable,Node,Threshold,note\nStage,,31.5,x\nFlow,B1,2e2,y\n",
]


def page_answers(questions):
    done = subprocess.run(["node", str(HERE / "local_files.mjs"), str(STATIC)], input=json.dumps(questions),
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def question(kind, path, **more):
    return {"kind": kind, "name": path.name, "bytes": base64.b64encode(path.read_bytes()).decode(), **more}


def test_network_files_read_as_the_package_reads_them(tmp_path):
    cases = []
    for name, texts in NETWORKS.items():
        for k, text in enumerate(texts):
            folder = tmp_path / f"{k}-{Path(name).suffix[1:]}"
            folder.mkdir()
            path = folder / name
            path.write_text(text, "utf-8")
            cases.append(path)
    answers = page_answers([question("network", path) for path in cases])
    for path, answer in zip(cases, answers):
        try:
            network = read_network(path)
        except NetworkError as error:
            message = str(error).replace(f"{path.parent}/", "")
            if "not GeoJSON (" in message:     # the JSON parser's own words differ
                assert answer["message"].startswith(message.split("(")[0]), (path, answer)
            else:
                assert answer == {"message": message}, path.read_text()
            continue
        assert "message" not in answer, (path.read_text(), answer)
        assert answer["nodes"] == list(network.nodes)
        assert answer["x"] == network.x.tolist() and answer["y"] == network.y.tolist()
        assert answer["links"] == len(network.links)
        if network.crs is not None:
            assert network.crs_name in answer["crs"] or answer["crs"].endswith(network.crs_name.split(":")[1])


def test_the_page_says_what_it_cannot_read(tmp_path):
    gpkg, text = tmp_path / "nodes.gpkg", tmp_path / "nodes.txt"
    gpkg.write_bytes(b"SQLite format 3\x00")
    text.write_text("node,x,y\nA,1,2\n")
    assert page_answers([question("network", gpkg), question("network", text)]) == [
        {"message": "nodes.gpkg: a GeoPackage cannot be read in this page; save the network as CSV (node,x,y) "
                    "or GeoJSON"},
        {"message": "nodes.txt: cannot tell a network file from '.txt'; give a .csv or .geojson file"}]


def test_threshold_files_read_as_the_package_reads_them(tmp_path):
    paths = []
    for k, text in enumerate(THRESHOLDS):
        folder = tmp_path / str(k)
        folder.mkdir()
        paths.append(folder / "levels.csv")
        paths[-1].write_text(text)
    for path, answer in zip(paths, page_answers([question("thresholds", path) for path in paths])):
        try:
            entries = read_thresholds(path)
        except ThresholdError as error:
            assert answer == {"message": str(error).replace(f"{path.parent}/", "")}
            continue
        assert [(e["node"], e["variable"], e["level"], e["where"]) for e in answer["entries"]] == [
            (e.node, e.variable, e.level, e.where.replace(f"{path.parent}/", "")) for e in entries]


@pytest.mark.parametrize("field, text", [
    ("above", "31.5"), ("above", "Stage=31.5"), ("above", "Froude number=0.8"), ("above", "abc"),
    ("above", "Stage="), ("above", "=3"), ("above", "Stage=inf"), ("above", "Stage=nan"),
    ("units", "Stage=m"), ("units", "Froude number=-"), ("units", "Stage"), ("units", "=m"),
    ("start", "2024-05-01T06:00"), ("start", "2024-05-01 06:00:30"), ("start", "2024-05-01"),
    ("start", "2024-02-30T06:00"), ("start", "01/05/2024"),
])
def test_the_forms_texts_read_as_the_command_line_reads_them(field, text):
    from qorvel_results.cli.problems import CommandError
    from qorvel_results.cli.time_axis import parse_start
    from qorvel_results.thresholds import parse_threshold_option
    from qorvel_results.units import parse_unit_option

    [answer] = page_answers([{"kind": "form", "given": {field: text}, "bytes": ""}])
    try:
        if field == "above":
            entry = parse_threshold_option(text)
            assert [(t["variable"], t["level"]) for t in answer["thresholds"]] == [(entry.variable, entry.level)]
        elif field == "units":
            unit = list(parse_unit_option(text))
            assert answer["units"] == [unit]
        else:
            start = parse_start(text).isoformat()
            assert answer["start"] == start
    except (ValueError, CommandError) as error:
        # The page's form names its field where the command line names its option.
        said = str(error).replace("--above ", "above ").replace("--start ", "start ")
        assert answer == {"message": f"units: {said}" if field == "units" else said}
