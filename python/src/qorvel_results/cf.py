"""CF conventions of a run's time series, one set for every writer: the
xarray Dataset (and so the engine and to_netcdf) and the command's NetCDF.

A run is a set of stations in CF's sense: discrete sampling geometry of
featureType "timeSeries", a node dimension, the node labels as the
timeseries_id, and time as a coordinate ("seconds since <start>" once a
start date is known; without one, a duration that CF tools cannot place).
"""
from __future__ import annotations

from typing import Any, Dict, List, Optional, Tuple

import numpy as np

CONVENTIONS = "CF-1.8"

DATASET: Dict[str, str] = {"Conventions": CONVENTIONS, "featureType": "timeSeries"}
NODE: Dict[str, str] = {"cf_role": "timeseries_id", "long_name": "node label"}
TIME: Dict[str, str] = {"standard_name": "time", "long_name": "time", "axis": "T"}
CALENDAR = "standard"

# The grid mapping variable's name, when coordinates have a CRS.
GRID_MAPPING = "crs"


def position_variables(crs) -> List[Tuple[str, Dict[str, Any]]]:
    """Names and attributes of the nodes' coordinate variables: lon/lat for
    a geographic CRS, x/y (projection coordinates) for a projected one, and
    x/y in plan coordinates for an unknown CRS (None)."""
    if crs is not None and crs.is_geographic:
        return [("lon", {"standard_name": "longitude", "long_name": "longitude",
                         "units": "degrees_east"}),
                ("lat", {"standard_name": "latitude", "long_name": "latitude",
                         "units": "degrees_north"})]
    if crs is None:
        note = "plan coordinates in an unknown CRS"
        return [("x", {"long_name": f"x, {note}"}), ("y", {"long_name": f"y, {note}"})]
    unit = _axis_unit(crs)
    return [(name, dict({"standard_name": f"projection_{name}_coordinate",
                         "long_name": f"{name} coordinate of projection"},
                        **({"units": unit} if unit else {})))
            for name in ("x", "y")]


def _axis_unit(crs) -> Optional[str]:
    units = {axis.unit_name for axis in crs.axis_info}
    if len(units) != 1:
        return None
    unit = units.pop()
    return {"metre": "m", "meter": "m", "US survey foot": "US_survey_foot",
            "foot": "ft"}.get(unit, unit)


def grid_mapping_attributes(crs) -> Dict[str, Any]:
    """The grid mapping variable's attributes, as pyproj states the CRS for CF
    (with its WKT in crs_wkt, so no reader has to guess)."""
    attributes = dict(crs.to_cf())
    return {key: (value if not isinstance(value, (list, tuple)) else np.asarray(value))
            for key, value in attributes.items()}


def describe_dataset(dataset) -> None:
    """CF's attributes on a run's xarray Dataset, in place, so that
    to_netcdf writes the same conventions as the command's NetCDF: node
    labels as a UTF-8 char array (CDO refuses string coordinate variables),
    NaN as the fill value, and time named as CF's time axis when it holds
    dates."""
    dataset.attrs.update(DATASET)
    node = dataset["node"]
    node.attrs.update(NODE)
    node.encoding.update({"dtype": "S1", "_Encoding": "utf-8"})
    time = dataset["time"]
    if np.issubdtype(time.dtype, np.datetime64):
        time.attrs.update(TIME)
        time.encoding.update({"calendar": CALENDAR})
    for name in dataset.data_vars:
        if np.issubdtype(dataset[name].dtype, np.floating):
            dataset[name].encoding.setdefault("_FillValue", np.float32(np.nan))
