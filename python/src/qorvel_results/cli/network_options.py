"""``--network FILE`` and its companions, for the outputs that go on a map.

A network file places the run's nodes (see qorvel_results.network); a
GeoPackage or GeoJSON output needs one, and a NetCDF extraction takes one
for the nodes' coordinates. Nodes it does not place are named in one
warning line and left out of map outputs.
"""
import os
import sys

import numpy as np

from qorvel_results.cli.problems import CommandError
from qorvel_results.network import read_network

# Outputs that are map layers, by -o's suffix.
MAP_SUFFIXES = {".gpkg": "gpkg", ".geojson": "geojson"}


def add_network(parser, formats):
    group = parser.add_argument_group("node positions (map outputs)")
    group.add_argument("--network", metavar="FILE",
                       help="where each node lies: CSV node,x,y (optionally reach, chainage), "
                            f"or a GeoJSON or GeoPackage point layer; needed for {formats}")
    group.add_argument("--crs", metavar="CRS",
                       help="the network's CRS when its file has none: EPSG:NNNN, WKT or PROJ "
                            "text (without either: plan coordinates in an unknown CRS)")
    group.add_argument("--label-field", default="node", metavar="NAME",
                       help="the network's column or field of node labels (default node)")
    group.add_argument("--layer", metavar="NAME",
                       help="the GeoPackage's point layer, when it has several")
    group.add_argument("--link-layer", metavar="NAME",
                       help="the GeoPackage's line layer of links or reaches, when it has several")


def map_format(path):
    """"gpkg" or "geojson" when -o names a map layer, else None."""
    if path is None or path == "-":
        return None
    return MAP_SUFFIXES.get(os.path.splitext(path)[1].lower())


def check_map_output(args, takes_network):
    """A map output needs --network; --network with an output that takes
    none would be ignored, so it is refused."""
    if map_format(args.output) and not args.network:
        raise CommandError(f"{args.output}: a map layer needs --network FILE (where each node lies)")
    if args.network and not map_format(args.output) and not takes_network(args.output):
        raise CommandError(f"--network places nodes for map outputs: name -o .gpkg or .geojson"
                           f"{' (or .nc)' if takes_network('x.nc') else ''}")


def load_network(args):
    """The network of --network (None without one); its errors are one line each."""
    if not args.network:
        return None
    if not os.path.isfile(args.network):
        raise CommandError(f"{args.network}: no such network file")
    return read_network(args.network, crs=args.crs, label_field=args.label_field,
                        layer=args.layer, link_layer=args.link_layer)


def placement(network, run, run_path, chosen, fate=None):
    """The chosen nodes the network places, with one warning line for those it does not."""
    placed = network.placed(run.nodes, run_path, chosen)
    if placed.unplaced:
        message = placed.message(run_path, network.path, *([fate] if fate else []))
        sys.stderr.write(f"qorvel-results: warning: {message}\n")
    if not len(placed.positions):
        raise CommandError(f"{network.path}: places none of the nodes chosen in {run_path}")
    return placed


def crs_note(network):
    """One stderr line when the coordinates have no CRS: the output says so too."""
    if network.crs is None:
        sys.stderr.write(f"qorvel-results: note: {network.path} has no CRS and no --crs was given: "
                         "the output holds plan coordinates in an unknown CRS\n")


def node_coordinates(args, run, chosen):
    """x and y of the chosen nodes for a NetCDF file (NaN where the network
    has none, named in one warning), or None without --network."""
    network = load_network(args)
    if network is None:
        return None
    from qorvel_results.cli.netcdf_cf import NodeCoordinates

    placed = placement(network, run, args.run, chosen, "have no coordinates in the output")
    crs_note(network)
    x = np.full(len(chosen), np.nan)
    y = np.full(len(chosen), np.nan)
    where = {int(position): k for k, position in enumerate(chosen)}
    rows = [where[int(position)] for position in placed.positions]
    x[rows], y[rows] = network.x[placed.entries], network.y[placed.entries]
    return NodeCoordinates(x, y, network.crs)
