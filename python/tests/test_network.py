"""Network files: positions from CSV, GeoJSON and GeoPackage, the CRS rule,
the matching to a run's nodes, the one-line complaints about a file, and the
envelope as a GeoDataFrame against plain numpy."""
import json
import re
import sys

import numpy as np
import pytest

import qorvel_results
from cli_runs import Sample

pyproj = pytest.importorskip("pyproj")

NODES = ("Node,X,Y,Reach,Chainage\n"
         "Sluice out,531200.5,181010,Main,1250.5\n"
         "Weir inlet,530000,180000.25,Main,0\n"
         "Bridge,530400,180300,Tributary,300\n")


@pytest.fixture
def sample(tmp_path):
    return Sample(tmp_path)


def geojson(path, features, crs=None):
    document = {"type": "FeatureCollection", "features": features}
    if crs:
        document["crs"] = {"type": "name", "properties": {"name": crs}}
    path.write_text(json.dumps(document))
    return path


def point(label, x, y, **properties):
    return {"type": "Feature", "geometry": {"type": "Point", "coordinates": [x, y]},
            "properties": {"node": label, **properties}}


def line(label, *vertices):
    return {"type": "Feature", "geometry": {"type": "LineString", "coordinates": list(vertices)},
            "properties": {"name": label}}


def test_read_csv_with_and_without_crs(tmp_path):
    path = tmp_path / "nodes.csv"
    path.write_text("\ufeff" + NODES + "\n", encoding="utf-8")
    network = qorvel_results.read_network(path, crs="EPSG:27700")
    assert network.nodes == ("Sluice out", "Weir inlet", "Bridge")
    assert network.x.tolist() == [531200.5, 530000.0, 530400.0]
    assert network.y.tolist() == [181010.0, 180000.25, 180300.0]
    assert network.reaches == ("Main", "Main", "Tributary")
    assert network.chainages.tolist() == [1250.5, 0.0, 300.0]
    assert network.places == ("line 2", "line 3", "line 4")
    assert network.crs.to_epsg() == 27700 and network.crs_name == "EPSG:27700"
    path.write_text("id,x,y\nA,1,2\n")
    plain = qorvel_results.read_network(path, label_field="ID")
    assert plain.crs is None and plain.reaches is None and plain.chainages is None
    assert plain.crs_name == "plan coordinates in an unknown CRS"
    assert qorvel_results.read_network(path, crs="+proj=utm +zone=30 +datum=WGS84",
                                       label_field="id").crs.is_projected


def test_read_geojson_points_lines_and_crs(tmp_path):
    features = [point("Weir inlet", 530000, 180000, reach="Main"), point("Bridge", 530400.5, 180300),
                line("L1", [530000, 180000], [530400.5, 180300])]
    named = qorvel_results.read_network(
        geojson(tmp_path / "named.geojson", features, crs="urn:ogc:def:crs:EPSG::27700"),
        crs="EPSG:4326")
    # The file's CRS wins over the caller's.
    assert named.crs.to_epsg() == 27700
    assert named.nodes == ("Weir inlet", "Bridge") and named.reaches == ("Main", "")
    assert named.places == ("feature 1", "feature 2")
    assert [link.label for link in named.links] == ["L1"]
    assert named.links[0].coordinates.tolist() == [[530000, 180000], [530400.5, 180300]]
    # Without a crs member: the caller's, else GeoJSON's own longitude and latitude.
    bare = geojson(tmp_path / "bare.geojson", features[:2])
    assert qorvel_results.read_network(bare, crs="EPSG:27700").crs.to_epsg() == 27700
    assert qorvel_results.read_network(bare).crs.to_authority() == ("OGC", "CRS84")


@pytest.mark.parametrize("name, text, message", [
    ("a.csv", "", "a.csv, line 1: the file is empty"),
    ("a.csv", "node,x\nA,1\n", "a.csv, line 1: the first line must name the columns node,x,y"),
    ("a.csv", "node,x,y\nA,1,2\nB,1\n", "a.csv, line 3: 2 columns where the heading has 3"),
    ("a.csv", "node,x,y\nA,1,inf\n", "a.csv, line 2: y 'inf' of node 'A' is not a finite number"),
    ("a.csv", "node,x,y\nA,east,2\n", "a.csv, line 2: x 'east' of node 'A' is not a finite"),
    ("a.csv", "node,x,y\n,1,2\n", "a.csv, line 2: no node label"),
    ("a.csv", "node,x,y\nA,1,2\na ,3,4\n", "a.csv, line 3: node 'a' is named again (first on line 2)"),
    ("a.csv", "node,x,y,chainage\nA,1,2,?\n", "a.csv, line 2: chainage '?' of node 'A'"),
    ("a.geojson", "{", "a.geojson: not GeoJSON"),
    ("a.geojson", '{"type": "Point"}', "a.geojson: not a GeoJSON FeatureCollection"),
    ("a.geojson", json.dumps({"type": "FeatureCollection", "features": [
        point("A", 1, 2), {"type": "Feature", "properties": {},
                           "geometry": {"type": "Polygon", "coordinates": []}}]}),
     "a.geojson, feature 2: a Polygon; a network holds points (nodes) and lines (links) only"),
    ("a.geojson", json.dumps({"type": "FeatureCollection", "features": [point("A", 1, None)]}),
     "a.geojson, feature 1: y nothing of node 'A' is not a finite number"),
    ("a.geojson", json.dumps({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"name": "A"},
         "geometry": {"type": "Point", "coordinates": [1, 2]}}]}),
     "a.geojson: no field 'node' among the points' fields (name)"),
    ("a.geojson", json.dumps({"type": "FeatureCollection", "features": [line("L", [0, 0])]}),
     "a.geojson, feature 1: a line needs two or more vertices"),
    ("a.geojson", json.dumps({"type": "FeatureCollection", "features": [point("A", 1, 2)],
                              "crs": {"type": "name", "properties": {"name": "EPSG:99999"}}}),
     "a.geojson: CRS 'EPSG:99999' is not one PROJ knows"),
    ("a.shp", "", "a.shp: cannot tell a network file from '.shp'"),
])
def test_bad_network_files(tmp_path, name, text, message):
    path = tmp_path / name
    path.write_text(text)
    with pytest.raises(qorvel_results.NetworkError) as caught:
        qorvel_results.read_network(path)
    assert str(caught.value) == f"{tmp_path}/{message}" or \
        str(caught.value).startswith(f"{tmp_path}/{message}")
    assert "\n" not in str(caught.value)


def test_unknown_crs_given_by_the_caller(tmp_path):
    path = tmp_path / "nodes.csv"
    path.write_text(NODES)
    with pytest.raises(qorvel_results.NetworkError,
                       match=f"^{path}: CRS 'EPSG:99999' is not one PROJ knows"):
        qorvel_results.read_network(path, crs="EPSG:99999")


def test_matching_to_the_run(sample, tmp_path):
    path = tmp_path / "nodes.csv"
    path.write_text("node,x,y\nbridge ,1,2\nSLUICE OUT,3,4\n")
    network = qorvel_results.read_network(path)
    with qorvel_results.open(sample.path) as run:
        placement = network.placed(run.nodes, run.header_path)
        assert placement.positions.tolist() == [1, 2] and placement.entries.tolist() == [0, 1]
        assert placement.unplaced == ["Weir inlet"]
        assert placement.message(run.header_path, str(path)) == (
            f"1 node of {run.header_path} has no position in {path} and is left out of "
            "map outputs: Weir inlet")
        chosen = network.placed(run.nodes, run.header_path, [2, 0])
        assert chosen.positions.tolist() == [2] and chosen.unplaced == ["Weir inlet"]
        extra = tmp_path / "extra.csv"
        extra.write_text("node,x,y\nBridge,1,2\nCulvert 7,5,6\n")
        with pytest.raises(qorvel_results.NetworkError,
                           match=f"^{extra}, line 3: node 'Culvert 7' is not in "):
            qorvel_results.read_network(extra).placed(run.nodes, run.header_path)


def test_many_unplaced_nodes_in_one_short_line(tmp_path):
    labels = [f"N{k:04d}" for k in range(2000)]
    path = tmp_path / "nodes.csv"
    path.write_text("node,x,y\nN0001,0,0\n")
    placement = qorvel_results.read_network(path).placed(labels, "run.zzl")
    message = placement.message("run.zzl", str(path))
    assert message.endswith("N0000, N0002, N0003, N0004, N0005 and 1994 more")
    assert message.startswith("1999 nodes of run.zzl have no position")


def test_geodataframe_values_against_numpy(sample, tmp_path):
    pytest.importorskip("geopandas")
    path = tmp_path / "nodes.csv"
    path.write_text("node,x,y,reach\nSluice out,10,20,Main\nWeir inlet,30,40,Main\n")
    with qorvel_results.open(sample.path, start="2024-05-01T06:00") as run:
        with pytest.warns(qorvel_results.UnplacedNodesWarning, match="left out of map outputs: Bridge$"):
            frame = run.to_geodataframe(qorvel_results.read_network(path, crs="EPSG:27700"),
                                        variables=["stage", "Flow"])
        envelope = run.envelope(["Stage", "Flow"], nodes=[0, 2])
    assert list(frame.columns) == ["node", "reach", "max_Stage", "time_of_max_Stage", "min_Stage",
                                   "time_of_min_Stage", "max_Flow", "time_of_max_Flow", "min_Flow",
                                   "time_of_min_Flow", "geometry"]
    # Run order, not file order.
    assert list(frame.node) == ["Weir inlet", "Sluice out"]
    assert frame.geometry.x.tolist() == [30, 10] and frame.geometry.y.tolist() == [40, 20]
    assert frame.crs.to_epsg() == 27700
    stage = sample.values[:, [0, 2], 1]
    assert np.array_equal(frame["max_Stage"].to_numpy(), np.nanmax(stage, axis=0))
    assert np.array_equal(frame["min_Flow"].to_numpy(), np.nanmin(sample.values[:, [0, 2], 0], axis=0))
    assert list(frame["time_of_max_Flow"]) == list(envelope.xs("Flow", level="variable").time_of_max)
    assert frame.attrs["unplaced_nodes"] == ["Bridge"]
    # A node the run lacks: the file is refused, as a chainage file is.
    path.write_text("node,x,y\nElsewhere,1,2\n")
    with qorvel_results.open(sample.path) as run:
        with pytest.raises(qorvel_results.NetworkError, match="line 2: node 'Elsewhere' is not in"):
            run.to_geodataframe(path)


def geopackage(path, layers):
    """A GeoPackage of layers {name: (geometry type, EPSG or None, fields, rows)},
    each row (geometry WKT, {field: value})."""
    ogr = pytest.importorskip("osgeo.ogr")
    osr = pytest.importorskip("osgeo.osr")
    ogr.UseExceptions()
    dataset = ogr.GetDriverByName("GPKG").CreateDataSource(str(path))
    for name, (kind, epsg, fields, rows) in layers.items():
        reference = None
        if epsg:
            reference = osr.SpatialReference()
            reference.ImportFromEPSG(epsg)
        layer = dataset.CreateLayer(name, reference, kind)
        for field, field_kind in fields:
            layer.CreateField(ogr.FieldDefn(field, field_kind))
        for wkt, values in rows:
            feature = ogr.Feature(layer.GetLayerDefn())
            for field, value in values.items():
                feature.SetField(field, value)
            feature.SetGeometry(ogr.CreateGeometryFromWkt(wkt))
            layer.CreateFeature(feature)
    dataset = None
    return path


def test_read_geopackage(tmp_path):
    ogr = pytest.importorskip("osgeo.ogr")
    nodes = ("POINT", 27700, [("Node", ogr.OFTString), ("chainage", ogr.OFTReal)],
             [("POINT (530000 180000.5)", {"Node": "Weir inlet", "chainage": 0}),
              ("POINT (530400 180300)", {"Node": "Bridge", "chainage": 300})])
    lines = ("LINESTRING", 27700, [("name", ogr.OFTString)],
             [("LINESTRING (530000 180000.5, 530400 180300)", {"name": "L1"})])
    path = geopackage(tmp_path / "net.gpkg", {"nodes": (ogr.wkbPoint,) + nodes[1:],
                                              "links": (ogr.wkbLineString,) + lines[1:]})
    network = qorvel_results.read_network(path, crs="EPSG:4326")
    assert network.nodes == ("Weir inlet", "Bridge") and network.crs.to_epsg() == 27700
    assert network.x.tolist() == [530000, 530400] and network.y.tolist() == [180000.5, 180300]
    assert network.chainages.tolist() == [0, 300] and network.reaches is None
    assert network.places == ("layer nodes, feature 1", "layer nodes, feature 2")
    assert [(link.label, link.coordinates.tolist()) for link in network.links] == [
        ("L1", [[530000, 180000.5], [530400, 180300]])]
    assert qorvel_results.read_network(path, layer="nodes", link_layer="links").nodes == \
        network.nodes
    for options, message in (
            (dict(layer="junctions"), "no layer 'junctions' (layers: nodes, links)"),
            (dict(layer="links"), "layer 'links' holds Line String, not points"),
            (dict(label_field="id"), "layer 'nodes' has no field 'id' (fields: Node, chainage)")):
        with pytest.raises(qorvel_results.NetworkError, match=f"^{path}: {re.escape(message)}"):
            qorvel_results.read_network(path, **options)
    plain = geopackage(tmp_path / "plain.gpkg", {"nodes": (ogr.wkbPoint, None) + nodes[2:]})
    assert qorvel_results.read_network(plain).crs is None
    assert qorvel_results.read_network(plain, crs="EPSG:3857").crs.to_epsg() == 3857


@pytest.mark.parametrize("module, call, message", [
    ("geopandas", lambda run, path: run.to_geodataframe(path),
     "run.to_geodataframe needs geopandas: apt install python3-geopandas"),
    ("pyproj", lambda run, path: qorvel_results.read_network(path, crs="EPSG:27700"),
     "a network file's CRS needs pyproj: apt install python3-pyproj"),
    ("osgeo", lambda run, path: qorvel_results.read_network(path.with_suffix(".gpkg")),
     "reading a GeoPackage network file needs osgeo.ogr: apt install python3-gdal"),
])
def test_missing_optional_package(sample, tmp_path, monkeypatch, module, call, message):
    path = tmp_path / "nodes.csv"
    path.write_text(NODES)
    path.with_suffix(".gpkg").write_bytes(b"")
    monkeypatch.setitem(sys.modules, module, None)  # makes "import module" fail
    monkeypatch.delitem(sys.modules, "osgeo.ogr", raising=False)
    with qorvel_results.open(sample.path) as run:
        with pytest.raises(qorvel_results.OptionalDependencyError, match=message):
            call(run, path)
