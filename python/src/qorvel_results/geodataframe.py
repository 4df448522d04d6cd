"""The envelope of a run on the map: a GeoPandas GeoDataFrame, a point per node."""
from __future__ import annotations

import os
from typing import List, Union

from ._optional import require
from .network import Network, read_network

__all__ = ["envelope_geodataframe", "ENVELOPE_COLUMNS"]

# Per variable, in this order: the wide form of Run.envelope's columns.
ENVELOPE_COLUMNS = ("max", "time_of_max", "min", "time_of_min")


def envelope_geodataframe(run, network: Union[Network, str, "os.PathLike[str]"], variables=None,
                          nodes=None, start=None, end=None, every: int = 1, window: str = "exact"):
    """See Run.to_geodataframe."""
    geopandas = require("geopandas", "run.to_geodataframe")
    pd = require("pandas", "run.to_geodataframe")
    if not isinstance(network, Network):
        network = read_network(network)
    placement = network.placed(run.nodes, run.header_path, run.node_positions(nodes))
    placement.warn(run.header_path, network.path, stacklevel=4)
    envelope = run.envelope(variables=variables, nodes=placement.positions, start=start, end=end,
                            every=every, window=window)
    names: List[str] = list(dict.fromkeys(envelope.index.get_level_values("variable")))
    columns = {"node": run.table_labels(placement.positions)}
    if network.reaches is not None:
        columns["reach"] = [network.reaches[k] for k in placement.entries]
    if network.chainages is not None:
        columns["chainage"] = network.chainages[placement.entries]
    for v, name in enumerate(names):
        # Rows of Run.envelope run node by node, the variables within each.
        rows = envelope.iloc[v::len(names)]
        for column in ENVELOPE_COLUMNS:
            columns[f"{column}_{name}"] = rows[column].to_numpy()
    frame = pd.DataFrame(columns)
    geometry = geopandas.points_from_xy(network.x[placement.entries],
                                        network.y[placement.entries])
    result = geopandas.GeoDataFrame(frame, geometry=geometry, crs=network.crs)
    result.attrs.update(crs_name=network.crs_name, unplaced_nodes=list(placement.unplaced))
    return result
