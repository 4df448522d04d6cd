"""The Map view's nodes: where a network file places them, in the
coordinates the page draws in.

With a CRS the nodes go to longitude and latitude here, through pyproj, so
the page needs no projection library of its own and a tile background
lines up; without one they stay plan coordinates, drawn on a plain plane.
Coordinates travel as float32 offsets from an origin sent in the header,
which keeps centimetres across a country.
"""
import numpy as np

from qorvel_results.network import NetworkError

WGS84 = "EPSG:4326"


class Plan:
    """The network's nodes (every one placed in every run) and its lines,
    ready for the page; ``notes`` are the warning lines for the user."""

    def __init__(self, network, runs, tiles=None):
        self.network, self.tiles = network, tiles
        self.positions, self.notes, self.unplaced = [], [], []
        for served in runs:
            run = served.run
            placed = network.placed(run.nodes, run.header_path)
            self.unplaced.append(len(placed.unplaced))
            if placed.unplaced:
                self.notes.append(placed.message(served.given, network.path,
                                                 "are not on the map"))
            # File order of the network: the same entry is the same node in every run.
            self.positions.append(network.positions_in(run.nodes, run.header_path)
                                  .astype(np.int32))
        self.geographic = network.crs is not None
        x, y = self._drawn(network.x, network.y)
        self.origin = (float(np.mean(x)), float(np.mean(y)))
        self.x, self.y = x, y
        self.lines = [self._drawn(link.coordinates[:, 0], link.coordinates[:, 1])
                      for link in network.links]

    def _drawn(self, x, y):
        if not self.geographic:
            return np.asarray(x, np.float64), np.asarray(y, np.float64)
        import pyproj

        transformer = pyproj.Transformer.from_crs(self.network.crs, WGS84, always_xy=True)
        lon, lat = transformer.transform(np.asarray(x, np.float64), np.asarray(y, np.float64))
        lon, lat = np.asarray(lon, np.float64), np.asarray(lat, np.float64)
        bad = ~(np.isfinite(lon) & np.isfinite(lat))
        if bad.any():
            k = int(np.argmax(bad))
            raise NetworkError(f"{self.network.path}: ({x[k]}, {y[k]}) lies outside where "
                               f"{self.network.crs_name} reaches longitude and latitude",
                               path=self.network.path)
        return lon, lat

    def frame(self):
        """(header, arrays) of the map: offsets from the origin, each run's
        positions of the nodes, and the lines as runs of vertices."""
        x0, y0 = self.origin
        starts = np.cumsum([0] + [len(x) for x, _ in self.lines]).astype(np.int32)
        header = {"crs": self.network.crs_name, "geographic": self.geographic,
                  "origin": [x0, y0], "count": len(self.x), "lines": len(self.lines),
                  "tiles": self.tiles, "file": self.network.path,
                  "unplaced": self.unplaced}     # per run: its nodes not on the map
        arrays = {"x": self.x - x0, "y": self.y - y0}
        for index, positions in enumerate(self.positions):
            arrays[f"positions_{index}"] = positions
        empty = np.zeros(0)
        arrays["line_x"] = np.concatenate([x for x, _ in self.lines] or [empty]) - x0
        arrays["line_y"] = np.concatenate([y for _, y in self.lines] or [empty]) - y0
        arrays["line_start"] = starts
        return header, arrays
