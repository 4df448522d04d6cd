"""CF attributes of an extraction's NetCDF file: a time series per node
(see qorvel_results.cf), with the nodes' coordinates when a network file
gives them."""
import sys

import numpy as np

from qorvel_results import cf


class NodeCoordinates:
    """x and y of each chosen node (NaN where the network file has none), in its CRS."""

    def __init__(self, x, y, crs):
        self.x, self.y, self.crs = x, y, crs

    def names(self):
        return [name for name, _ in cf.position_variables(self.crs)] + \
            ([cf.GRID_MAPPING] if self.crs is not None else [])


def labels(dataset, name, texts):
    """Node labels as a CF char array (node, <name>_strlen), UTF-8: readers
    that refuse a string coordinate variable (CDO) take it, and xarray
    decodes it to the same text coordinate."""
    encoded = [text.encode("utf-8") for text in texts]
    width = max([1] + [len(text) for text in encoded])
    dataset.createDimension(f"{name}_strlen", width)
    variable = dataset.createVariable(name, "S1", (name, f"{name}_strlen"))
    variable._Encoding = "utf-8"
    variable.set_auto_chartostring(False)
    variable[:] = np.array(encoded, dtype=f"S{width}").view("S1").reshape(len(encoded), width) \
        if encoded else np.zeros((0, width), dtype="S1")
    return variable


def describe_time_series(dataset, axis, arrays, coordinates=None, path=None):
    """CF's discrete sampling geometry on a file with time, node and
    (time, node) arrays; without --start, one line on stderr that CF tools
    need it to place the times."""
    for key, value in cf.DATASET.items():
        dataset.setncattr(key, value)
    node = dataset.variables["node"]
    for key, value in cf.NODE.items():
        node.setncattr(key, value)
    time = dataset.variables["time"]
    if axis.absolute:
        time.setncatts(dict(cf.TIME, calendar=cf.CALENDAR))
    elif path is not None:
        sys.stderr.write(f"qorvel-results: note: {path}: times are seconds from the run's start; "
                         "CF tools (CDO and others) need --start to place them\n")
    names = ["node"]
    if coordinates is not None:
        names += _positions(dataset, coordinates)
    for array in arrays:
        array.coordinates = " ".join(names)
        if coordinates is not None and coordinates.crs is not None:
            array.grid_mapping = cf.GRID_MAPPING


def _positions(dataset, coordinates):
    names = []
    for (name, attributes), values in zip(cf.position_variables(coordinates.crs),
                                          (coordinates.x, coordinates.y)):
        variable = dataset.createVariable(name, "f8", ("node",), fill_value=np.nan)
        variable.setncatts(attributes)
        if coordinates.crs is not None:
            variable.grid_mapping = cf.GRID_MAPPING
        variable[:] = values
        names.append(name)
    if coordinates.crs is not None:
        mapping = dataset.createVariable(cf.GRID_MAPPING, "i4", ())
        mapping.setncatts(cf.grid_mapping_attributes(coordinates.crs))
    return names
