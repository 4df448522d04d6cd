"""Network files: where each node lies on the map.

The run files hold no geometry, so map outputs need a position for each
node from the user: a CSV file with the columns ``node``, ``x`` and ``y``
(optionally ``reach`` and ``chainage``), or a GeoJSON or GeoPackage layer of
points with a label field, optionally with lines for the links or reaches.
Nodes are matched to a run's labels by the same rule as a chainage file.

The coordinate reference system comes from the file where it has one, else
from the caller; with neither, the coordinates are plan coordinates in an
unknown CRS, and the outputs say so.
"""
from __future__ import annotations

import csv
import json
import math
import os
import warnings
from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

import numpy as np

from ._optional import require
from .chainage import run_positions, unnamed_labels
from .errors import QorvelError
from .selection import name_key

__all__ = ["Network", "NetworkError", "Link", "UnplacedNodesWarning", "read_network",
           "UNKNOWN_CRS"]

PathLike = Union[str, "os.PathLike[str]"]

# What outputs say of coordinates without a CRS.
UNKNOWN_CRS = "plan coordinates in an unknown CRS"

# Labels named in the one warning about nodes without a position: enough to
# recognise them, not thousands.
SHOWN_UNPLACED = 5


class NetworkError(QorvelError, ValueError):
    """A network file that cannot be used: the message names the file and its
    line or feature."""


class UnplacedNodesWarning(UserWarning):
    """Nodes of the run that the network file does not place: left out of map outputs."""


@dataclass(frozen=True)
class Link:
    """A link or reach drawn as a line: its label ("" without one) and its
    vertices, an (n, 2) float64 array (several parts: one Link each)."""

    label: str
    coordinates: np.ndarray


@dataclass(frozen=True)
class Network:
    """Nodes with their positions, in the order of the file.

    Attributes
    ----------
    path : str
        The file it was read from (for messages).
    nodes : tuple of str
        Node labels as written in the file.
    x, y : numpy.ndarray
        float64 coordinates of each node.
    reaches : tuple of str or None
        The reach of each node, when the file has a ``reach`` column or field.
    chainages : numpy.ndarray or None
        float64 chainage of each node, when the file has a ``chainage`` column or field.
    places : tuple of str
        Where in the file each node is ("line 4", "feature 2"), for messages.
    crs : pyproj.CRS or None
        None: plan coordinates in an unknown CRS.
    links : tuple of Link
        Lines of links or reaches, when the file has them.
    """

    path: str
    nodes: Tuple[str, ...]
    x: np.ndarray
    y: np.ndarray
    reaches: Optional[Tuple[str, ...]]
    chainages: Optional[np.ndarray]
    places: Tuple[str, ...]
    crs: Any = None
    links: Tuple[Link, ...] = ()

    def __len__(self) -> int:
        return len(self.nodes)

    @property
    def crs_name(self) -> str:
        """The CRS in words for outputs: "EPSG:27700", a name, or UNKNOWN_CRS."""
        if self.crs is None:
            return UNKNOWN_CRS
        authority = self.crs.to_authority()
        return ":".join(authority) if authority else self.crs.name

    def positions_in(self, run_nodes: Sequence[str], run_path: str) -> np.ndarray:
        """The run's position of every node of the file, in file order.

        Raises
        ------
        NetworkError
            For the first node that the run lacks, or that more than one of
            the run's nodes carries.
        """
        return run_positions(self.path, self.nodes, self.places, run_nodes, run_path,
                             NetworkError)

    def placed(self, run_nodes: Sequence[str], run_path: str,
               chosen: Optional[Sequence[int]] = None) -> "Placement":
        """The chosen run nodes (None: all) that the file places, in the order
        chosen, with their entries in the file and the labels left out."""
        entries = self.positions_in(run_nodes, run_path)
        entry_of = {int(position): k for k, position in enumerate(entries)}
        candidates = range(len(run_nodes)) if chosen is None else [int(p) for p in chosen]
        kept = [p for p in candidates if p in entry_of]
        return Placement(np.array(kept, dtype=np.int32),
                         np.array([entry_of[p] for p in kept], dtype=np.int64),
                         unnamed_labels(self.nodes, run_nodes, candidates))


@dataclass
class Placement:
    """Run positions of the nodes that go on the map, their entries in the
    network file, and the labels of the chosen nodes it does not place."""

    positions: np.ndarray
    entries: np.ndarray
    unplaced: List[str]

    def message(self, run_path: str, network_path: str,
                fate: str = "are left out of map outputs") -> str:
        """One line naming a few of the nodes left out, and how many there are;
        ``fate`` says what becomes of them, in the plural."""
        count = len(self.unplaced)
        shown = ", ".join(self.unplaced[:SHOWN_UNPLACED])
        more = f" and {count - SHOWN_UNPLACED} more" if count > SHOWN_UNPLACED else ""
        if count == 1:
            fate = fate.replace("are ", "is ", 1).replace("have ", "has ", 1)
        return (f"{count} node{'s' if count != 1 else ''} of {run_path} "
                f"{'have' if count != 1 else 'has'} no position in {network_path} and "
                f"{fate}: {shown}{more}")

    def warn(self, run_path: str, network_path: str, stacklevel: int = 3) -> None:
        if self.unplaced:
            warnings.warn(self.message(run_path, network_path), UnplacedNodesWarning,
                          stacklevel=stacklevel)


def parse_crs(text: str, path: str):
    """A pyproj CRS from EPSG:NNNN, WKT or PROJ text; a NetworkError naming
    the file when PROJ does not know it."""
    pyproj = require("pyproj", "a network file's CRS")
    try:
        return pyproj.CRS.from_user_input(text.strip() if isinstance(text, str) else text)
    except pyproj.exceptions.CRSError as error:
        shown = text if len(str(text)) <= 60 else str(text)[:57] + "..."
        raise NetworkError(f"{path}: CRS {shown!r} is not one PROJ knows ({error})",
                           path=path) from None


class _Entries:
    """Nodes as a reader collects them, with the checks every format shares."""

    def __init__(self, path: str):
        self.path = path
        self.nodes: List[str] = []
        self.x: List[float] = []
        self.y: List[float] = []
        self.reaches: List[str] = []
        self.chainages: List[float] = []
        self.places: List[str] = []
        self.seen: Dict[str, str] = {}

    def fail(self, place: str, text: str) -> NetworkError:
        return NetworkError(f"{self.path}, {place}: {text}", path=self.path)

    def number(self, place: str, what: str, node: str, value: Any) -> float:
        try:
            number = float(value.strip() if isinstance(value, str) else value)
        except (TypeError, ValueError):
            number = math.nan
        if not math.isfinite(number):
            shown = "nothing" if value is None else repr(value)
            raise self.fail(place, f"{what} {shown} of node {node!r} is not a finite number")
        return number

    def add(self, place: str, node: Any, x: Any, y: Any, reach: Any = None,
            chainage: Any = None) -> None:
        label = "" if node is None else str(node).strip()
        if not label:
            raise self.fail(place, "no node label")
        key = name_key(label)
        if key in self.seen:
            raise self.fail(place, f"node {label!r} is named again (first on {self.seen[key]})")
        self.seen[key] = place
        self.nodes.append(label)
        self.x.append(self.number(place, "x", label, x))
        self.y.append(self.number(place, "y", label, y))
        self.reaches.append("" if reach is None else str(reach).strip())
        self.chainages.append(math.nan if chainage is None
                              else self.number(place, "chainage", label, chainage))
        self.places.append(place)

    def network(self, crs, has_reach: bool, has_chainage: bool, links=()) -> Network:
        if not self.nodes:
            raise NetworkError(f"{self.path}: places no node", path=self.path)
        return Network(path=self.path, nodes=tuple(self.nodes),
                       x=np.array(self.x, dtype=np.float64), y=np.array(self.y, dtype=np.float64),
                       reaches=tuple(self.reaches) if has_reach else None,
                       chainages=np.array(self.chainages, dtype=np.float64) if has_chainage
                       else None,
                       places=tuple(self.places), crs=crs, links=tuple(links))


def _field(names: Sequence[str], wanted: str) -> Optional[str]:
    """The field called ``wanted``, whatever its case."""
    key = wanted.strip().casefold()
    return next((name for name in names if str(name).strip().casefold() == key), None)


def _read_csv(name: str, label_field: str) -> Tuple[_Entries, bool, bool]:
    entries = _Entries(name)
    with open(name, newline="", encoding="utf-8-sig") as stream:
        rows = [(number, row) for number, row in enumerate(csv.reader(stream), start=1)
                if any(cell.strip() for cell in row)]
    wanted = f"{label_field},x,y (and optionally reach, chainage)"
    if not rows:
        raise entries.fail("line 1", f"the file is empty; it needs the columns {wanted}")
    heading_line, heading = rows[0]
    columns = {key: (heading.index(found) if found is not None else None)
               for key, found in ((key, _field(heading, key))
                                  for key in (label_field, "x", "y", "reach", "chainage"))}
    if None in (columns[label_field], columns["x"], columns["y"]):
        raise entries.fail(f"line {heading_line}", f"the first line must name the columns "
                                                   f"{wanted}, not {','.join(heading)!r}")
    width = max(column for column in columns.values() if column is not None) + 1
    for line, row in rows[1:]:
        if len(row) < width:
            raise entries.fail(f"line {line}", f"{len(row)} columns where the heading has "
                                               f"{len(heading)}")
        cell = {key: (row[column] if column is not None else None)
                for key, column in columns.items()}
        entries.add(f"line {line}", cell[label_field], cell["x"], cell["y"], cell["reach"],
                    cell["chainage"])
    return entries, columns["reach"] is not None, columns["chainage"] is not None


def _line_parts(geometry: Dict[str, Any]) -> List[Any]:
    if geometry["type"] == "LineString":
        return [geometry.get("coordinates")]
    return list(geometry.get("coordinates") or [])


def _vertices(entries: _Entries, place: str, part: Any) -> np.ndarray:
    try:
        array = np.array([[float(c[0]), float(c[1])] for c in part], dtype=np.float64)
    except (TypeError, ValueError, IndexError, KeyError):
        raise entries.fail(place, "a line whose vertices are not pairs of numbers") from None
    if len(array) < 2 or not np.isfinite(array).all():
        raise entries.fail(place, "a line needs two or more vertices of finite numbers")
    return array


def _read_geojson(name: str, label_field: str):
    entries = _Entries(name)
    try:
        with open(name, encoding="utf-8-sig") as stream:
            document = json.load(stream)
    except (ValueError, UnicodeDecodeError) as error:
        raise NetworkError(f"{name}: not GeoJSON ({error})", path=name) from None
    if not isinstance(document, dict) or document.get("type") not in ("FeatureCollection",
                                                                      "Feature"):
        raise NetworkError(f"{name}: not a GeoJSON FeatureCollection", path=name)
    features = document.get("features") if document["type"] == "FeatureCollection" \
        else [document]
    if not isinstance(features, list):
        raise NetworkError(f"{name}: its \"features\" is not a list", path=name)
    points: List[Tuple[str, Dict[str, Any], List[Any]]] = []
    links: List[Link] = []
    for number, feature in enumerate(features, start=1):
        place = f"feature {number}"
        geometry = feature.get("geometry") if isinstance(feature, dict) else None
        kind = geometry.get("type") if isinstance(geometry, dict) else None
        properties = feature.get("properties") or {} if isinstance(feature, dict) else {}
        if kind == "Point":
            points.append((place, properties, geometry.get("coordinates") or []))
        elif kind in ("LineString", "MultiLineString"):
            label_key = _field(list(properties), label_field) or _field(list(properties), "name")
            label = "" if label_key is None or properties[label_key] is None \
                else str(properties[label_key])
            links.extend(Link(label, _vertices(entries, place, part))
                         for part in _line_parts(geometry))
        else:
            raise entries.fail(place, f"a {kind or 'feature without geometry'}; a network "
                                      "holds points (nodes) and lines (links) only")
    names = sorted({key for _, properties, _ in points for key in properties})
    label_key = _field(names, label_field)
    if points and label_key is None:
        raise NetworkError(f"{name}: no field {label_field!r} among the points' fields "
                           f"({', '.join(names) or 'none'}); name it with the label field",
                           path=name)
    reach_key, chainage_key = _field(names, "reach"), _field(names, "chainage")
    for place, properties, coordinates in points:
        pair = list(coordinates)[:2] + [None, None]
        entries.add(place, properties.get(label_key), pair[0], pair[1],
                    properties.get(reach_key) if reach_key else None,
                    properties.get(chainage_key) if chainage_key else None)
    crs_member = document.get("crs")
    crs_text = None
    if isinstance(crs_member, dict):
        crs_text = (crs_member.get("properties") or {}).get("name")
    return entries, reach_key is not None, chainage_key is not None, links, crs_text


_UNDEFINED = ("undefined geographic srs", "undefined cartesian srs")


def _ogr():
    return require("osgeo.ogr", "reading a GeoPackage network file")


def _layer_named(dataset, name: str, layer: Optional[str], kinds, what: str):
    """The layer called ``layer``, else the only layer of the wanted geometry."""
    ogr = _ogr()
    layers = [dataset.GetLayerByIndex(i) for i in range(dataset.GetLayerCount())]
    if layer is not None:
        found = [candidate for candidate in layers if candidate.GetName() == layer]
        if not found:
            raise NetworkError(f"{name}: no layer {layer!r} (layers: "
                               f"{', '.join(c.GetName() for c in layers) or 'none'})", path=name)
        chosen = found[0]
        if ogr.GT_Flatten(chosen.GetGeomType()) not in kinds:
            raise NetworkError(f"{name}: layer {layer!r} holds "
                               f"{ogr.GeometryTypeToName(chosen.GetGeomType())}, not {what}",
                               path=name)
        return chosen
    fitting = [candidate for candidate in layers
               if ogr.GT_Flatten(candidate.GetGeomType()) in kinds]
    return fitting[0] if len(fitting) == 1 else (None if not fitting else fitting)


def _read_geopackage(name: str, label_field: str, layer: Optional[str],
                     link_layer: Optional[str]):
    ogr = _ogr()
    # GDAL's exception mode is the whole process's: the caller's is put back.
    used = ogr.GetUseExceptions()
    ogr.UseExceptions()
    try:
        return _read_layers(ogr, name, label_field, layer, link_layer)
    finally:
        if not used:
            ogr.DontUseExceptions()


def _read_layers(ogr, name: str, label_field: str, layer: Optional[str],
                 link_layer: Optional[str]):
    entries = _Entries(name)
    try:
        dataset = ogr.Open(name)
    except RuntimeError as error:
        raise NetworkError(f"{name}: not a GeoPackage GDAL can read ({error})", path=name) from None
    point_layer = _layer_named(dataset, name, layer, (ogr.wkbPoint,), "points")
    if point_layer is None or isinstance(point_layer, list):
        shown = ", ".join(c.GetName() for c in point_layer or [])
        raise NetworkError(f"{name}: " + (f"several point layers ({shown}): name one"
                                          if point_layer else "no point layer"), path=name)
    definition = point_layer.GetLayerDefn()
    names = [definition.GetFieldDefn(i).GetName() for i in range(definition.GetFieldCount())]
    label_key = _field(names, label_field)
    if label_key is None:
        raise NetworkError(f"{name}: layer {point_layer.GetName()!r} has no field {label_field!r} "
                           f"(fields: {', '.join(names) or 'none'})", path=name)
    reach_key, chainage_key = _field(names, "reach"), _field(names, "chainage")
    for feature in point_layer:
        place = f"layer {point_layer.GetName()}, feature {feature.GetFID()}"
        geometry = feature.GetGeometryRef()
        x, y = (geometry.GetX(), geometry.GetY()) if geometry is not None and \
            not geometry.IsEmpty() else (None, None)
        entries.add(place, feature.GetField(label_key), x, y,
                    feature.GetField(reach_key) if reach_key else None,
                    feature.GetField(chainage_key) if chainage_key else None)
    reference = point_layer.GetSpatialRef()
    # A layer written without a CRS reads back as one of the GeoPackage's
    # two stand-ins for "undefined".
    crs_text = None if reference is None or (reference.GetName() or "").casefold() in _UNDEFINED \
        else reference.ExportToWkt()
    links: List[Link] = []
    line_layer = _layer_named(dataset, name, link_layer,
                              (ogr.wkbLineString, ogr.wkbMultiLineString), "lines")
    if line_layer is not None and not isinstance(line_layer, list):
        line_definition = line_layer.GetLayerDefn()
        line_names = [line_definition.GetFieldDefn(i).GetName()
                      for i in range(line_definition.GetFieldCount())]
        link_key = _field(line_names, label_field) or _field(line_names, "name")
        for feature in line_layer:
            geometry = feature.GetGeometryRef()
            if geometry is None:
                continue
            parts = [geometry.GetGeometryRef(i) for i in range(geometry.GetGeometryCount())] \
                if geometry.GetGeometryCount() else [geometry]
            label = str(feature.GetField(link_key) or "") if link_key else ""
            for part in parts:
                links.append(Link(label, np.array(part.GetPoints(), dtype=np.float64)[:, :2]))
    return entries, reach_key is not None, chainage_key is not None, links, crs_text


def read_network(path: PathLike, crs: Optional[str] = None, label_field: str = "node",
                 layer: Optional[str] = None, link_layer: Optional[str] = None) -> Network:
    """Read a network file: where each node lies, and the lines between them.

    Parameters
    ----------
    path : str or path-like
        A CSV file (``.csv``) with the columns ``node``, ``x``, ``y`` and
        optionally ``reach`` and ``chainage``; a GeoJSON file (``.geojson``,
        ``.json``) of points, optionally with lines; or a GeoPackage
        (``.gpkg``) with a point layer and optionally a line layer.
    crs : str, optional
        The CRS when the file has none: ``EPSG:NNNN``, WKT or PROJ text. A
        CRS in the file wins. A GeoJSON file without a ``crs`` member is
        WGS 84 longitude and latitude, as GeoJSON defines it. With no CRS at
        all the coordinates are plan coordinates in an unknown CRS.
    label_field : str
        The column or field holding node labels (its case does not count).
    layer, link_layer : str, optional
        The GeoPackage's layers of points and lines, when it has several.

    Returns
    -------
    Network

    Raises
    ------
    NetworkError
        One line naming the file and its line or feature: a missing column
        or field, a coordinate that is not a finite number, a node without a
        label or named twice, an unknown CRS, a geometry other than points
        and lines, a layer the GeoPackage lacks.
    OptionalDependencyError
        When a CRS is involved and pyproj is missing, or for a GeoPackage
        when GDAL's Python bindings are missing.
    OSError
        When the file cannot be read.

    Examples
    --------
    >>> network = read_network("nodes.csv", crs="EPSG:27700")     # doctest: +SKIP
    >>> run.to_geodataframe(network).plot(column="max_Stage")      # doctest: +SKIP
    """
    name = os.fspath(path)
    suffix = os.path.splitext(name)[1].lower()
    if suffix == ".csv":
        entries, has_reach, has_chainage = _read_csv(name, label_field)
        links, file_crs = [], None
    elif suffix in (".geojson", ".json"):
        entries, has_reach, has_chainage, links, file_crs = _read_geojson(name, label_field)
        if file_crs is None and crs is None:
            file_crs = "OGC:CRS84"
    elif suffix == ".gpkg":
        if not os.path.isfile(name):
            raise FileNotFoundError(2, "No such file or directory", name)
        entries, has_reach, has_chainage, links, file_crs = _read_geopackage(
            name, label_field, layer, link_layer)
    else:
        raise NetworkError(f"{name}: cannot tell a network file from {suffix or 'no suffix'!r}; "
                           "give a .csv, .geojson or .gpkg file", path=name)
    chosen = file_crs if file_crs is not None else crs
    reference = parse_crs(chosen, name) if chosen is not None else None
    return entries.network(reference, has_reach, has_chainage, links)
