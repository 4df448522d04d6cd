"""QGIS, as a user's desktop opens them, loads the map layers: valid, in the
right CRS, with every feature, and the extraction's time field drives its
temporal controller (a step's filter finds that step's points). QGIS runs
offscreen in a process of its own, so its exit cannot disturb the tests."""
import datetime
import importlib.util
import json
import os
import subprocess
import sys

import pytest

from cli_runs import Sample, run_cli

if importlib.util.find_spec("qgis") is None:
    pytest.skip("QGIS's Python bindings (python3-qgis)", allow_module_level=True)
pytest.importorskip("pyproj", reason="python3-pyproj")

PROBE = r'''
import json, os, sys
from qgis.core import (QgsApplication, QgsDateTimeRange, QgsFeatureRequest, QgsVectorLayer,
                       QgsVectorLayerTemporalContext, QgsVectorLayerTemporalProperties)
from qgis.PyQt.QtCore import QDateTime, Qt
application = QgsApplication([], False)
application.initQgis()
moment = QDateTime.fromString(sys.argv[1], Qt.ISODate)
found = {}
for source, name in zip(sys.argv[2::2], sys.argv[3::2]):
    layer = QgsVectorLayer(f"{source}|layername={name}", name, "ogr")
    time = layer.fields().indexOf("time")
    found[name] = {"valid": layer.isValid(), "crs": layer.crs().authid(),
                   "count": layer.featureCount(),
                   "time": layer.fields().field(time).typeName() if time >= 0 else None}
    if time >= 0:
        temporal = layer.temporalProperties()
        temporal.setMode(QgsVectorLayerTemporalProperties.ModeFeatureDateTimeInstantFromField)
        temporal.setStartField("time")
        temporal.setIsActive(True)
        context = QgsVectorLayerTemporalContext()
        context.setLayer(layer)
        chosen = temporal.createFilterString(context, QgsDateTimeRange(moment, moment.addSecs(1)))
        found[name]["at_moment"] = sorted(
            feature["node"] for feature in layer.getFeatures(
                QgsFeatureRequest().setFilterExpression(chosen)))
        found[name]["first"] = layer.minimumValue(time).toString(Qt.ISODate)
print(json.dumps(found), flush=True)
# QGIS's teardown in a plain script may crash after the layers are gone;
# what was to be seen has been printed.
os._exit(0)
'''


def test_qgis_loads_envelope_statistics_and_extraction_layers(tmp_path):
    sample = Sample(tmp_path)
    nodes = tmp_path / "nodes.csv"
    nodes.write_text("node,x,y\nBridge,530400.5,180300\nWeir inlet,530000,180000\n"
                     "Sluice out,530800,180500\n")
    common = ["--network", nodes, "--crs", "EPSG:27700", "--start", "2024-05-01T06:00"]
    for command, output, extra in (("envelope", "peaks.gpkg", []), ("extract", "values.gpkg", []),
                                   ("stats", "stats.gpkg", ["--above", "stage=0.5"])):
        process = run_cli(command, sample.path, *common, *extra, "-o", tmp_path / output)
        assert process.returncode == 0, process.stderr
    moment = datetime.datetime(2024, 5, 1, 6, 0) + datetime.timedelta(hours=sample.hours[7])
    environment = dict(os.environ, QT_QPA_PLATFORM="offscreen",
                       XDG_RUNTIME_DIR=str(tmp_path))
    process = subprocess.run([sys.executable, "-c", PROBE, moment.isoformat(),
                              tmp_path / "peaks.gpkg", "envelope", tmp_path / "values.gpkg",
                              "values", tmp_path / "stats.gpkg", "statistics"], capture_output=True, text=True, env=environment,
                             timeout=300)
    assert process.returncode == 0, process.stderr
    found = json.loads(process.stdout.strip().splitlines()[-1])
    assert found["envelope"] == {"valid": True, "crs": "EPSG:27700", "count": 3, "time": None}
    assert found["statistics"] == {"valid": True, "crs": "EPSG:27700", "count": 3, "time": None}
    assert found["values"] == {"valid": True, "crs": "EPSG:27700", "count": 3 * 21,
                               "time": "DateTime", "first": "2024-05-01T06:00:00",
                               "at_moment": ["Bridge", "Sluice out", "Weir inlet"]}
