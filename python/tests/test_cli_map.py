"""Map layers from the command line, opened by GDAL/OGR as a GIS opens them:
layers, feature counts, geometry, CRS, field types and values against numpy;
and the one-line refusals of a bad network file, with nothing written."""
import datetime
import json
import os
import sqlite3

import numpy as np
import pytest

import qorvel_results

from cli_runs import CLASSIC_VARIABLES, Sample, one_line_error, run_cli, same

ogr = pytest.importorskip("osgeo.ogr", reason="GDAL's Python bindings (python3-gdal)")
pytest.importorskip("pyproj", reason="python3-pyproj")
ogr.UseExceptions()

START = datetime.datetime(2024, 5, 1, 6, 0)
# Sluice out has no position: it is left out, with one warning line.
NODES = "node,x,y,reach,chainage\nBridge,530400.5,180300,Main,300\nWeir inlet,530000,180000.25,Main,0\n"


@pytest.fixture
def sample(tmp_path):
    return Sample(tmp_path)


@pytest.fixture
def nodes(tmp_path):
    path = tmp_path / "nodes.csv"
    path.write_text(NODES)
    return path


def layer_of(path, name):
    """(dataset, layer, fields, features): keep the dataset while using the
    layer, which GDAL frees with it."""
    dataset = ogr.Open(str(path))
    layer = dataset.GetLayerByName(name)
    assert layer is not None, [dataset.GetLayerByIndex(i).GetName()
                               for i in range(dataset.GetLayerCount())]
    definition = layer.GetLayerDefn()
    fields = {definition.GetFieldDefn(i).GetName():
              (ogr.GetFieldTypeName(definition.GetFieldDefn(i).GetType()),
               ogr.GetFieldSubTypeName(definition.GetFieldDefn(i).GetSubType()))
              for i in range(definition.GetFieldCount())}
    features = [feature for feature in layer]
    return dataset, layer, fields, features


def moment(feature, field):
    """A DateTime field as a datetime (None when empty)."""
    if not feature.IsFieldSetAndNotNull(field):
        return None
    year, month, day, hour, minute, second, _ = feature.GetFieldAsDateTime(field)
    whole = int(second)
    return datetime.datetime(year, month, day, hour, minute, whole,
                             round((second - whole) * 1e6))


def test_envelope_geopackage_with_dates_and_crs(sample, nodes, tmp_path):
    output = tmp_path / "peaks.gpkg"
    process = run_cli("envelope", sample.path, "--network", nodes, "--crs", "EPSG:27700",
                      "--start", START.isoformat(), "-v", "stage", "-v", "froude*", "-o", output)
    assert process.returncode == 0, process.stderr
    assert process.stderr == (f"qorvel-results: warning: 1 node of {sample.path} has no position "
                              f"in {nodes} and is left out of map outputs: Sluice out\n")
    dataset, layer, fields, features = layer_of(output, "envelope")
    assert dataset.GetDriver().GetName() == "GPKG" and dataset.GetLayerCount() == 1
    assert layer.GetSpatialRef().GetAuthorityCode(None) == "27700"
    assert ogr.GeometryTypeToName(layer.GetGeomType()) == "Point"
    assert fields == {"node": ("String", "None"), "reach": ("String", "None"),
                      "chainage": ("Real", "None"),
                      "max_Stage": ("Real", "Float32"), "time_of_max_Stage": ("DateTime", "None"),
                      "min_Stage": ("Real", "Float32"), "time_of_min_Stage": ("DateTime", "None"),
                      "max_Froude_number": ("Real", "Float32"),
                      "time_of_max_Froude_number": ("DateTime", "None"),
                      "min_Froude_number": ("Real", "Float32"),
                      "time_of_min_Froude_number": ("DateTime", "None")}
    # The run's order of nodes, not the file's.
    assert [f.GetField("node") for f in features] == ["Weir inlet", "Bridge"]
    assert [f.GetGeometryRef().GetPoint_2D() for f in features] == [(530000, 180000.25),
                                                                     (530400.5, 180300)]
    assert [f.GetField("chainage") for f in features] == [0, 300]
    for variable, column in ((1, "Stage"), (3, "Froude_number")):
        series = sample.values[:, [0, 1], variable]
        assert same([f.GetField(f"max_{column}") for f in features], np.nanmax(series, axis=0))
        assert same([f.GetField(f"min_{column}") for f in features], np.nanmin(series, axis=0))
        expected = [START + datetime.timedelta(hours=float(sample.hours[step]))
                    for step in np.nanargmax(series, axis=0)]
        assert [moment(f, f"time_of_max_{column}") for f in features] == expected
    assert "Froude_number is 'Froude number'" in layer.GetMetadataItem("DESCRIPTION")
    with sqlite3.connect(output) as database:
        described = dict(database.execute(
            "SELECT column_name, description FROM gpkg_data_columns WHERE table_name = 'envelope'"))
    assert described["max_Froude_number"] == "max of Froude number"
    assert described["time_of_min_Stage"] == "time of min of Stage"


def test_envelope_geojson_in_hours_and_plan_coordinates(sample, nodes, tmp_path):
    output = tmp_path / "peaks.geojson"
    process = run_cli("envelope", sample.path, "--network", nodes, "-n", "bridge", "--to", "1",
                      "-o", output)
    assert process.returncode == 0, process.stderr
    assert "plan coordinates in an unknown CRS" in process.stderr
    dataset, layer, fields, features = layer_of(output, "envelope")
    assert dataset.GetDriver().GetName() == "GeoJSON"
    assert fields["time_of_max_Flow_h"] == ("Real", "None") and len(fields) == 3 + 4 * 6
    assert [f.GetField("node") for f in features] == ["Bridge"]
    document = json.loads(output.read_text())
    assert "plan coordinates in an unknown CRS" in document["description"]
    assert "crs" not in document
    # Up to 1 h: saved steps 0 to 12; Bridge's stage is NaN at step 3 and skipped.
    window = sample.values[:13, 1, :]
    properties = document["features"][0]["properties"]
    for v, name in enumerate(CLASSIC_VARIABLES):
        column = name.replace(" ", "_")
        assert same(properties[f"max_{column}"], np.nanmax(window[:, v]))
        assert properties[f"time_of_min_{column}_h"] == pytest.approx(
            sample.hours[np.nanargmin(window[:, v])], abs=1e-9)
    # With a CRS: GeoJSON's legacy crs member, which GDAL reads back.
    projected = tmp_path / "projected.geojson"
    process = run_cli("envelope", sample.path, "--network", nodes, "--crs", "EPSG:27700",
                      "-v", "stage", "-o", projected)
    assert process.returncode == 0, process.stderr
    kept, layer, _, features = layer_of(projected, "envelope")
    assert layer.GetSpatialRef().GetAuthorityCode(None) == "27700"
    assert features[1].GetGeometryRef().GetPoint_2D() == (530400.5, 180300)


def test_statistics_layers_a_column_per_variable_and_statistic(sample, nodes, tmp_path):
    output = tmp_path / "stats.gpkg"
    process = run_cli("stats", sample.path, "--network", nodes, "--crs", "EPSG:27700",
                      "--start", START.isoformat(), "-v", "stage", "-v", "flow",
                      "--above", "stage=0.5", "--units", "stage=m", "-o", output)
    assert process.returncode == 0, process.stderr
    assert "Sluice out" in process.stderr
    dataset, layer, fields, features = layer_of(output, "statistics")
    assert layer.GetSpatialRef().GetAuthorityCode(None) == "27700"
    assert [f.GetField("node") for f in features] == ["Weir inlet", "Bridge"]
    assert [f.GetGeometryRef().GetPoint_2D() for f in features] == [(530000, 180000.25),
                                                                     (530400.5, 180300)]
    # The command's own table, as the library computes it, is what each column holds.
    with qorvel_results.open(sample.path, start=START) as run:
        table = run.statistics(["stage", "flow"], ["Weir inlet", "Bridge"], {"Stage": 0.5})
    for name, variable in (("Stage", "Stage"), ("Flow", "Flow")):
        rows = table.xs(variable, level="variable")
        for statistic in ("max", "min", "mean", "volume", "volume_positive", "volume_negative"):
            got = [f.GetField(f"{statistic}_{name}") for f in features]
            assert np.allclose(got, rows[statistic].to_numpy(np.float64), rtol=1e-6), statistic
        assert [moment(f, f"time_of_max_{name}") for f in features] == [
            t.to_pydatetime() for t in rows["time_of_max"]]
    assert fields["max_Stage"] == ("Real", "Float32") and fields["mean_Stage"] == ("Real", "None")
    assert fields["events_Stage"] == ("Integer", "None")
    assert fields["first_above_Stage"] == ("DateTime", "None")
    stage = table.xs("Stage", level="variable")
    assert [f.GetField("duration_above_Stage_h") for f in features] == pytest.approx(
        [d.total_seconds() / 3600 for d in stage["duration_above"]])
    assert [f.GetField("events_Stage") for f in features] == list(stage["events"])
    # No threshold for flow: its threshold columns are empty.
    assert not any(f.IsFieldSetAndNotNull("duration_above_Flow_h") for f in features)
    with sqlite3.connect(output) as database:
        described = dict(database.execute("SELECT column_name, description FROM "
                                          "gpkg_data_columns WHERE table_name = 'statistics'"))
    assert described["duration_above_Stage_h"] == "duration above of Stage (h)"
    assert described["max_Stage"] == "max of Stage (m)"
    # GeoJSON without --start: times in hours; --across-runs makes no map layer.
    output = tmp_path / "stats.geojson"
    process = run_cli("stats", sample.path, "--network", nodes, "-v", "stage", "-o", output)
    assert process.returncode == 0, process.stderr
    properties = json.loads(output.read_text())["features"][1]["properties"]
    assert properties["node"] == "Bridge" and "time_of_max_Stage_h" in properties
    assert properties["time_of_max_Stage_h"] == pytest.approx(
        sample.hours[np.nanargmax(sample.values[:, 1, 1])], abs=1e-9)
    assert "--across-runs makes tables" in one_line_error(
        run_cli("stats", sample.path, sample.path, "--across-runs", "--network", nodes,
                "-o", tmp_path / "a.gpkg"))
    assert "a map layer needs --network" in one_line_error(
        run_cli("stats", sample.path, "-o", tmp_path / "a.gpkg"))
    assert not list(tmp_path.glob("a.*"))


def test_extract_geopackage_a_point_per_node_and_step(sample, nodes, tmp_path):
    output = tmp_path / "values.gpkg"
    process = run_cli("extract", sample.path, "--network", nodes, "--crs", "EPSG:27700",
                      "--start", START.isoformat(), "-v", "stage", "-v", "flow",
                      "--from", "0:30", "--to", "1.25", "--every", "2", "-o", output)
    assert process.returncode == 0, process.stderr
    dataset, layer, fields, features = layer_of(output, "values")
    assert fields == {"node": ("String", "None"), "time": ("DateTime", "None"),
                      "Stage": ("Real", "Float32"), "Flow": ("Real", "Float32")}
    steps = np.arange(6, 16, 2)
    assert layer.GetFeatureCount() == len(features) == 2 * len(steps)
    assert layer.GetSpatialRef().GetAuthorityCode(None) == "27700"
    assert [f.GetField("node") for f in features] == ["Weir inlet", "Bridge"] * len(steps)
    assert [moment(f, "time") for f in features] == [
        START + datetime.timedelta(hours=float(sample.hours[s])) for s in steps for _ in range(2)]
    for name, v in (("Stage", 1), ("Flow", 0)):
        got = np.array([np.nan if not f.IsFieldSetAndNotNull(name) else f.GetField(name)
                        for f in features])
        assert same(got, sample.values[steps][:, [0, 1], v].ravel())
    assert {f.GetGeometryRef().GetPoint_2D() for f in features} == {(530000, 180000.25),
                                                                    (530400.5, 180300)}


def test_extract_geopackage_hours_nan_and_links(sample, tmp_path):
    network = tmp_path / "net.geojson"
    network.write_text(json.dumps({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"Label": name},
         "geometry": {"type": "Point", "coordinates": [x, 51.5]}}
        for name, x in (("Weir inlet", -0.1), ("Bridge", -0.09), ("Sluice out", -0.08))] + [
        {"type": "Feature", "properties": {"name": "reach 1"},
         "geometry": {"type": "LineString", "coordinates": [[-0.1, 51.5], [-0.08, 51.5]]}}]}))
    output = tmp_path / "values.gpkg"
    process = run_cli("extract", sample.path, "--network", network, "--label-field", "label",
                      "-v", "stage", "-o", output)
    assert process.returncode == 0 and process.stderr == "", process.stderr
    dataset, layer, fields, features = layer_of(output, "values")
    assert list(fields) == ["node", "time_h", "Stage"]
    assert layer.GetSpatialRef().IsGeographic() and len(features) == 3 * 21
    assert [f.GetField("time_h") for f in features[::3]] == pytest.approx(sample.hours, abs=1e-9)
    # Bridge's stage at saved step 3 is NaN: an empty field.
    assert not features[3 * 3 + 1].IsFieldSetAndNotNull("Stage")
    kept, links, _, lines = layer_of(output, "links")
    assert [f.GetField("label") for f in lines] == ["reach 1"]
    assert lines[0].GetGeometryRef().GetPoints() == [(-0.1, 51.5), (-0.08, 51.5)]


@pytest.mark.parametrize("name, text, extra, message", [
    ("n.csv", "node,x\nBridge,1\n", [], "n.csv, line 1: the first line must name the columns"),
    ("n.csv", "node,x,y\nBridge,1,nan\n", [], "n.csv, line 2: y 'nan' of node 'Bridge' is not a "
                                              "finite number"),
    ("n.csv", "node,x,y\nBridge,1,2\nCulvert,3,4\n", [], "n.csv, line 3: node 'Culvert' is not in"),
    ("n.csv", NODES, ["--crs", "EPSG:99999"], "n.csv: CRS 'EPSG:99999' is not one PROJ knows"),
    ("n.csv", NODES, ["--label-field", "id"], "n.csv, line 1: the first line must name the "
                                              "columns id,x,y"),
    ("n.geojson", json.dumps({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"node": "Bridge"},
         "geometry": {"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [0, 1], [0, 0]]]}}]}),
     [], "n.geojson, feature 1: a Polygon; a network holds points (nodes) and lines"),
])
def test_bad_network_files_write_nothing(sample, tmp_path, name, text, extra, message):
    network = tmp_path / name
    network.write_text(text)
    output = tmp_path / "out.gpkg"
    process = run_cli("envelope", sample.path, "--network", network, *extra, "-o", output)
    assert one_line_error(process).startswith(f"qorvel-results: {tmp_path}/{message}")
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
        [name, "sample.zzl", "sample.zzn"])


def test_missing_layer_and_misused_options(sample, nodes, tmp_path):
    network = tmp_path / "net.gpkg"
    process = run_cli("envelope", sample.path, "--network", nodes, "-o", network)
    assert process.returncode == 0, process.stderr
    line = one_line_error(run_cli("envelope", sample.path, "--network", network,
                                  "--layer", "junctions", "-o", tmp_path / "out.gpkg"))
    assert line == f"qorvel-results: {network}: no layer 'junctions' (layers: envelope)"
    # Plan coordinates: the GeoPackage's undefined Cartesian system, read back as no CRS.
    with sqlite3.connect(network) as database:
        assert database.execute("SELECT srs_id FROM gpkg_contents").fetchall() == [(-1,)]
    assert qorvel_results.read_network(network, layer="envelope").crs is None
    for args, message in (
            (["envelope", sample.path, "-o", tmp_path / "a.gpkg"],
             "a.gpkg: a map layer needs --network FILE"),
            (["envelope", sample.path, "--network", nodes, "-o", tmp_path / "a.csv"],
             "--network places nodes for map outputs: name -o .gpkg or .geojson"),
            (["extract", sample.path, "--network", nodes, "-o", tmp_path / "a.geojson"],
             "a.geojson: an extraction on the map is a GeoPackage"),
            (["envelope", sample.path, "--network", tmp_path / "none.csv", "-o",
              tmp_path / "a.gpkg"], "none.csv: no such network file")):
        assert message in one_line_error(run_cli(*args))
    assert not list(tmp_path.glob("a.*")) and not list(tmp_path.glob(".a.*"))


def test_missing_gdal_names_the_debian_package(sample, nodes, tmp_path, monkeypatch):
    # A package that fails to import stands in for one that is not installed.
    blocked = tmp_path / "blocked" / "osgeo"
    blocked.mkdir(parents=True)
    (blocked / "__init__.py").write_text("raise ImportError('not installed')\n")
    monkeypatch.setenv("PYTHONPATH", os.pathsep.join(
        filter(None, [str(blocked.parent), os.environ.get("PYTHONPATH")])))
    process = run_cli("envelope", sample.path, "--network", nodes, "-o", tmp_path / "p.gpkg")
    assert one_line_error(process).endswith(
        "writing .gpkg and .geojson needs the Python module osgeo.ogr: apt install python3-gdal")
    assert not list(tmp_path.glob("*p.gpkg*"))
