"""Map layers: GeoPackage and GeoJSON, written through GDAL/OGR.

An envelope is a point per node with the extremes of each variable as
columns; an extraction (GeoPackage only) is a point per node and saved step
with a ``time`` field, which a GIS's temporal controller animates. Batches
of steps go to disk in one transaction each, so memory stays bounded.

Column names are kept to letters, digits and '_' (SQLite compares them
without case, and GIS tools handle nothing else well); the layer's
description names the originals of those that changed, and a GeoPackage's
schema extension describes every value column in the run's own words.
"""
import contextlib
import os
import re
import unicodedata

import numpy as np

from qorvel_results.cli.output_file import reason_with_space
from qorvel_results.cli.problems import OutputFailure, require_module
from qorvel_results.network import UNKNOWN_CRS
from qorvel_results.shown_text import NOT_IN_NETCDF, escaped

_NOT_IN_COLUMN = re.compile(r"[^A-Za-z0-9_]+")
_COLUMN_CHARS = 60
DRIVERS = {"gpkg": "GPKG", "geojson": "GeoJSON"}


def _ogr():
    return require_module("osgeo.ogr", "python3-gdal", "writing .gpkg and .geojson")


def require_writer():
    """Before any work: a missing GDAL is one line, not a line after the reading."""
    _ogr()


def _text(value):
    return escaped(value, NOT_IN_NETCDF) if isinstance(value, str) else value


def _legal_column(name):
    text = unicodedata.normalize("NFKD", name).encode("ascii", "ignore").decode("ascii")
    text = _NOT_IN_COLUMN.sub("_", text).strip("_")[:_COLUMN_CHARS] or "variable"
    return "_" + text if text[0].isdigit() else text


class Columns:
    """Legal, distinct column names (without case) given out in order, with
    the originals of those that changed."""

    def __init__(self, taken=()):
        self.used = {name.casefold() for name in taken}
        self.renamed = []

    def name(self, wanted, prefix="", suffix=""):
        """A column for ``prefix + wanted + suffix``; a change to ``wanted``
        is noted once, by itself."""
        base = prefix + _legal_column(wanted) + suffix
        candidate, number = base, 2
        while candidate.casefold() in self.used:
            candidate, number = f"{base}_{number}", number + 1
        self.used.add(candidate.casefold())
        shown = candidate[len(prefix):len(candidate) - len(suffix)] if candidate == base \
            else candidate
        if shown != wanted and (shown, wanted) not in self.renamed:
            self.renamed.append((shown, wanted))
        return candidate

    def description(self):
        return "; ".join(f"{name} is {original!r}" for name, original in self.renamed)


def _reference(network, fmt):
    """An OGR spatial reference of the network's CRS. Plan coordinates get
    the GeoPackage's own "undefined Cartesian" system (GDAL would otherwise
    write its undefined geographic one); GeoJSON gets none."""
    osr = require_module("osgeo.osr", "python3-gdal", "writing .gpkg and .geojson")
    if network.crs is None:
        if fmt != "gpkg":
            return None
        reference = osr.SpatialReference()
        reference.SetFromUserInput('LOCAL_CS["Undefined cartesian SRS"]')
        return reference
    reference = osr.SpatialReference()
    reference.ImportFromWkt(network.crs.to_wkt())
    # x east (or longitude) first, as the network file gives them.
    reference.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    return reference


def _description(about, network, columns, times):
    parts = [f"run: {about.get('title', '')}".rstrip(": ")]
    parts.append(f"coordinates: {network.crs_name}" if network.crs is not None
                 else f"coordinates: {UNKNOWN_CRS}")
    parts.append(times)
    if columns.renamed:
        parts.append("columns: " + columns.description())
    return _text(". ".join(part for part in parts if part))


def _sql(text):
    """A text as an SQL literal."""
    return "'" + _text(text).replace("'", "''") + "'"


def _field(ogr, layer, name, kind, original=None, float32=False):
    definition = ogr.FieldDefn(name, kind)
    if float32:
        definition.SetSubType(ogr.OFSTFloat32)
    if original is not None and original != name:
        definition.SetAlternativeName(_text(original))
    layer.CreateField(definition)
    return layer.GetLayerDefn().GetFieldIndex(name)


def _date_fields(moment):
    """OGR's DateTime parts of a numpy datetime64: y, m, d, h, min, seconds."""
    value = np.datetime64(moment, "us").item()
    return (value.year, value.month, value.day, value.hour, value.minute,
            value.second + value.microsecond / 1e6)


class MapLayer:
    """A GeoPackage or GeoJSON file with a point layer (and a line layer of
    links in a GeoPackage); failures come out as OutputFailure."""

    def __init__(self, path, fmt, network, layer_name, description):
        self.ogr = ogr = _ogr()
        ogr.UseExceptions()
        # GDAL's warnings (a temporary name's suffix that is not .gpkg) are
        # not the user's business; its errors come as exceptions.
        require_module("osgeo.gdal", "python3-gdal", "writing .gpkg and .geojson").PushErrorHandler(
            "CPLQuietErrorHandler")
        self.path, self.fmt = path, fmt
        driver = ogr.GetDriverByName(DRIVERS[fmt])
        with self.failures():
            # The drivers make their file themselves: the empty one that
            # holds the temporary name goes.
            with contextlib.suppress(FileNotFoundError):
                os.remove(path)
            self.dataset = driver.CreateDataSource(path)
            self.reference = _reference(network, fmt)
            options = [f"DESCRIPTION={description}"]
            if fmt == "gpkg":
                options.append("FID=fid")
            self.layer = self.dataset.CreateLayer(layer_name, self.reference, ogr.wkbPoint,
                                                  options=options)

    def failures(self):
        return _Failures(self)

    def points(self, network, entries):
        points = []
        for k in entries:
            point = self.ogr.Geometry(self.ogr.wkbPoint)
            point.AddPoint_2D(float(network.x[k]), float(network.y[k]))
            points.append(point)
        return points

    def add_links(self, network):
        """The network's lines, as a layer "links" (GeoPackage only)."""
        if self.fmt != "gpkg" or not network.links:
            return
        ogr = self.ogr
        with self.failures():
            layer = self.dataset.CreateLayer("links", self.reference, ogr.wkbLineString,
                                             options=["FID=fid", "DESCRIPTION=links or reaches "
                                                      f"of {_text(network.path)}"])
            label = _field(ogr, layer, "label", ogr.OFTString)
            self.begin()
            for link in network.links:
                feature = ogr.Feature(layer.GetLayerDefn())
                feature.SetField(label, _text(link.label))
                line = ogr.Geometry(ogr.wkbLineString)
                for x, y in link.coordinates:
                    line.AddPoint_2D(float(x), float(y))
                feature.SetGeometry(line)
                layer.CreateFeature(feature)
            self.commit()

    def describe_columns(self, pairs):
        """Each (column, what it holds) in the GeoPackage's schema extension
        (gpkg_data_columns), whose description readers show beside the
        column: the run's own name, unit and kind of value."""
        if self.fmt != "gpkg" or not pairs:
            return
        table = self.layer.GetName()
        statements = [
            "CREATE TABLE IF NOT EXISTS gpkg_data_columns (table_name TEXT NOT NULL, "
            "column_name TEXT NOT NULL, name TEXT, title TEXT, description TEXT, "
            "mime_type TEXT, constraint_name TEXT, "
            "CONSTRAINT pk_gdc PRIMARY KEY (table_name, column_name), "
            "CONSTRAINT gdc_tn UNIQUE (table_name, name))",
            "INSERT OR IGNORE INTO gpkg_extensions (table_name, column_name, extension_name, "
            "definition, scope) VALUES ('gpkg_data_columns', NULL, 'gpkg_schema', "
            "'http://www.geopackage.org/spec/#extension_schema', 'read-write')"]
        statements += [f"INSERT INTO gpkg_data_columns (table_name, column_name, name, title, "
                       f"description) VALUES ({_sql(table)}, {_sql(column)}, {_sql(column)}, "
                       f"{_sql(original)}, {_sql(original)})" for column, original in pairs]
        for statement in statements:
            self.dataset.ExecuteSQL(statement)

    def begin(self):
        # GeoJSON has no transactions; a GeoPackage writes far faster in them.
        if self.fmt == "gpkg":
            self.dataset.StartTransaction()

    def commit(self):
        if self.fmt == "gpkg":
            self.dataset.CommitTransaction()

    def finish(self):
        with self.failures():
            self.dataset.FlushCache()
            self.dataset = None

    def abandon(self):
        self.layer = None
        self.dataset = None


class _Failures:
    """GDAL fails with RuntimeError: its reason, as OutputFailure."""

    def __init__(self, owner):
        self.owner = owner

    def __enter__(self):
        return self

    def __exit__(self, kind, error, trace):
        if kind is not None and issubclass(kind, RuntimeError):
            self.owner.abandon()
            raise OutputFailure(reason_with_space(str(error), self.owner.path)) from None
        return False


def _set_value(feature, index, value):
    if np.isnan(value):
        feature.SetFieldNull(index)
    else:
        feature.SetField(index, float(value))


def _set_time(feature, index, axis, hours):
    if np.isnan(hours):
        feature.SetFieldNull(index)
    elif axis.absolute:
        feature.SetField(index, *_date_fields(axis.datetimes([hours])[0]), 0)
    else:
        feature.SetField(index, float(hours))


class PointColumn:
    """One column of a point layer: its name, what it holds in the run's
    words, its kind and its value per placed node.

    Kinds: "value" (a variable's value, float32), "number" (float64),
    "time" (DateTime with --start, else hours), "hours" (a length of time in
    hours) and "count" (a whole number).
    """

    def __init__(self, name, original, kind, values):
        self.name, self.original, self.kind, self.values = name, original, kind, values


def _shown(variable, unit):
    return f"{variable} ({unit})" if unit else variable


def statistic_columns(columns, axis, variables, units, statistics):
    """PointColumns for each variable and statistic, in that order.

    ``statistics``: (what, kind, [node, variable] array) triples, ``what``
    as in max, time_of_max; a time's column ends in _h without --start, a
    length of time's always.
    """
    planned = []
    for v, variable in enumerate(variables):
        unit = units[v] if units else None
        for what, kind, array in statistics:
            in_hours = kind == "hours" or (kind == "time" and not axis.absolute)
            words = what.replace("_", " ")
            original = (f"{words} of {variable} (h)" if in_hours
                        else f"{words} of {variable}" if kind in ("time", "count")
                        else f"{words} of {_shown(variable, unit)}")
            planned.append(PointColumn(columns.name(variable, f"{what}_", "_h" if in_hours else ""),
                                       original, kind, array[:, v]))
    return planned


def _times_note(axis):
    return ("times: date and time" if axis.absolute
            else "times: hours from the run's start (columns ending in _h)")


def write_envelope_layer(path, fmt, about, axis, network, placed, variables, envelope, units=None):
    """A point per placed node: node, reach and chainage when known, and per
    variable max_, time_of_max_, min_ and time_of_min_ (times as DateTime
    with --start, else hours in columns ending in _h).

    ``envelope`` holds [node, variable] arrays for the nodes of ``placed``,
    in its order.
    """
    columns = Columns(POINT_COLUMNS)
    planned = statistic_columns(columns, axis, variables, units, [
        ("max", "value", envelope.maxima), ("time_of_max", "time", envelope.max_hours),
        ("min", "value", envelope.minima), ("time_of_min", "time", envelope.min_hours)])
    write_point_layer(path, fmt, "envelope", _description(about, network, columns,
                                                          _times_note(axis)),
                      axis, network, placed, planned)


def write_statistics_layer(path, fmt, about, axis, network, placed, variables, table_columns,
                           units=None):
    """A point per placed node: node, reach and chainage when known, and per
    variable a column for each statistic (max_, time_of_max_, ..., mean_,
    volume_, duration_above_ ... _h, events_).

    ``table_columns``: the statistics command's columns (column_table.Column),
    a row per placed node and variable, node by node in the order of
    ``placed``; its text columns (node, variable, unit) are left out.
    """
    shape = (len(placed.positions), len(variables))
    columns = Columns(POINT_COLUMNS)
    planned = statistic_columns(columns, axis, variables, units, [
        (column.name, column.kind, np.asarray(column.values, dtype=np.float64).reshape(shape))
        for column in table_columns if column.kind != "text"])
    note = _times_note(axis) + "; durations in hours (columns ending in _h)"
    write_point_layer(path, fmt, "statistics", _description(about, network, columns, note),
                      axis, network, placed, planned)


# Columns of every point layer before its values.
POINT_COLUMNS = ("fid", "node", "reach", "chainage")


def write_point_layer(path, fmt, layer_name, description, axis, network, placed, planned):
    """A point per placed node: node, reach and chainage when the network
    knows them, then the PointColumns ``planned`` (their names given out
    by a Columns that took POINT_COLUMNS first)."""
    layer = MapLayer(path, fmt, network, layer_name, description)
    ogr = layer.ogr
    kinds = {"value": ogr.OFTReal, "number": ogr.OFTReal, "hours": ogr.OFTReal,
             "count": ogr.OFTInteger,
             "time": ogr.OFTDateTime if axis.absolute else ogr.OFTReal}
    try:
        with layer.failures():
            node = _field(ogr, layer.layer, "node", ogr.OFTString)
            reach = _field(ogr, layer.layer, "reach", ogr.OFTString) \
                if network.reaches is not None else None
            chainage = _field(ogr, layer.layer, "chainage", ogr.OFTReal) \
                if network.chainages is not None else None
            indices = [_field(ogr, layer.layer, column.name, kinds[column.kind],
                              column.original, float32=column.kind == "value")
                       for column in planned]
            layer.describe_columns([(column.name, column.original) for column in planned])
            points = layer.points(network, placed.entries)
            layer.begin()
            for j in range(len(placed.positions)):
                feature = ogr.Feature(layer.layer.GetLayerDefn())
                feature.SetField(node, _text(network.nodes[placed.entries[j]]))
                if reach is not None:
                    feature.SetField(reach, _text(network.reaches[placed.entries[j]]))
                if chainage is not None:
                    _set_value(feature, chainage, network.chainages[placed.entries[j]])
                for index, column in zip(indices, planned):
                    value = column.values[j]
                    if column.kind == "time":
                        _set_time(feature, index, axis, value)
                    elif column.kind == "count" and not np.isnan(value):
                        feature.SetField(index, int(value))
                    else:
                        _set_value(feature, index, value)
                feature.SetGeometry(points[j])
                layer.layer.CreateFeature(feature)
            layer.commit()
        layer.add_links(network)
        layer.finish()
    except BaseException:
        layer.abandon()
        raise


class MapValues:
    """An extraction as a GeoPackage: a point per node and saved step, with
    ``time`` (DateTime with --start, else ``time_h`` in hours) and a column
    per variable, filled a batch of steps at a time."""

    def __init__(self, path, about, axis, network, placed, variables, units=None):
        self.axis, self.placed, self.network = axis, placed, network
        columns = Columns(["fid", "node", "time", "time_h"])
        times = ("time: date and time of the saved step" if axis.absolute
                 else "time_h: hours of the saved step from the run's start")
        names = [columns.name(variable) for variable in variables]
        self.map = layer = MapLayer(path, "gpkg", network, "values",
                                    _description(about, network, columns, times))
        ogr = layer.ogr
        with layer.failures():
            node = _field(ogr, layer.layer, "node", ogr.OFTString)
            self.time = _field(ogr, layer.layer, "time" if axis.absolute else "time_h",
                               ogr.OFTDateTime if axis.absolute else ogr.OFTReal,
                               None if axis.absolute else "time (h)")
            self.values = []
            described = [] if axis.absolute else [("time_h", "time (h)")]
            for v, (name, variable) in enumerate(zip(names, variables)):
                shown = f"{variable} ({units[v]})" if units and units[v] else variable
                self.values.append(_field(ogr, layer.layer, name, ogr.OFTReal, shown,
                                          float32=True))
                described.append((name, shown))
            layer.describe_columns(described)
            # One feature per node, filled again for each step: only the
            # time and values change.
            definition = layer.layer.GetLayerDefn()
            self.features = []
            for j, point in enumerate(layer.points(network, placed.entries)):
                feature = ogr.Feature(definition)
                feature.SetField(node, _text(network.nodes[placed.entries[j]]))
                feature.SetGeometry(point)
                self.features.append(feature)
        self.layer = layer.layer

    def write(self, hours, values):
        """``values``: float32 [step, node, variable] of the placed nodes."""
        layer, time, fields = self.layer, self.time, self.values
        with self.map.failures():
            self.map.begin()
            moments = self.axis.datetimes(hours) if self.axis.absolute else hours
            for s, (hour, moment) in enumerate(zip(hours, moments)):
                stamp = (*_date_fields(moment), 0) if self.axis.absolute \
                    else (float(hour),)
                rows = values[s].astype(np.float64).tolist()
                for feature, row in zip(self.features, rows):
                    feature.SetFID(-1)
                    feature.SetField(time, *stamp)
                    for index, value in zip(fields, row):
                        if value != value:
                            feature.SetFieldNull(index)
                        else:
                            feature.SetField(index, value)
                    layer.CreateFeature(feature)
            self.map.commit()

    def finish(self):
        self.features = []
        self.map.add_links(self.network)
        self.map.finish()

    def abandon(self):
        self.features = []
        self.map.abandon()
