"""Long sections: nodes in order along their reaches, with a value or the envelope at each.

One rule orders the nodes for Python and the command line alike: with a
chainage file, by reach (in the order the file first names each) and then by
chainage; without one, in the order given, at equal spacing.
"""
from __future__ import annotations

import os
import warnings
from dataclasses import dataclass
from typing import List, Optional, Sequence, Union

import numpy as np

from ._optional import require
from .chainage import Chainage, read_chainage

__all__ = ["Section", "section_order", "long_section", "UnnamedNodesWarning"]

# Labels a message names before it counts the rest.
SHOWN_UNNAMED = 5


class UnnamedNodesWarning(UserWarning):
    """Nodes of the run that the chainage file does not name: left out of the long section."""


@dataclass
class Section:
    """Run positions of the nodes along the section, where each lies, and on which reach."""

    positions: np.ndarray            # int32 run positions, in section order
    distances: np.ndarray            # float64 chainage, or 0, 1, 2 ... without a chainage file
    reaches: Optional[List[str]]     # None without a reach column
    unit: Optional[str]              # None: equal spacing, no chainage
    unnamed: List[str]               # labels the chainage file does not name

    def reach_slices(self):
        """(reach or None, slice) for each reach's run of consecutive entries."""
        if not self.reaches:
            return [(None, slice(0, len(self.positions)))]
        pieces, begin = [], 0
        for k in range(1, len(self.reaches) + 1):
            if k == len(self.reaches) or self.reaches[k] != self.reaches[begin]:
                pieces.append((self.reaches[begin], slice(begin, k)))
                begin = k
        return pieces

    def unnamed_message(self, run_path: str, chainage_path: str) -> str:
        count = len(self.unnamed)
        # A few labels show which; ten thousand on one line show nothing.
        shown = ", ".join(self.unnamed[:SHOWN_UNNAMED])
        if count > SHOWN_UNNAMED:
            shown += f" and {count - SHOWN_UNNAMED:,} more"
        return (f"{count:,} node{'s' if count != 1 else ''} of {run_path} "
                f"{'are' if count != 1 else 'is'} not in {chainage_path} and left out: " + shown)


def section_order(run_nodes: Sequence[str], run_path: str, chosen: Optional[Sequence[int]],
                  chainage: Optional[Chainage]) -> Section:
    """The long section's nodes: chosen run positions (None: all), ordered along their reaches.

    Raises ChainageError when the chainage file names a node the run lacks.
    """
    if chainage is None:
        positions = np.arange(len(run_nodes), dtype=np.int32) if chosen is None \
            else np.asarray(chosen, dtype=np.int32)
        return Section(positions, np.arange(len(positions), dtype=np.float64), None, None, [])
    entries = chainage.positions_in(run_nodes, run_path)
    order = chainage.order()
    if chosen is not None:
        wanted = set(int(p) for p in chosen)
        order = order[[int(entries[k]) in wanted for k in order]] if len(order) else order
    reaches = None if chainage.reaches is None else [chainage.reaches[k] for k in order]
    return Section(entries[order].astype(np.int32), chainage.distances[order], reaches,
                   chainage.unit, chainage.unnamed(run_nodes, chosen))


def long_section(run, variable, time=None, chainage: Union[None, Chainage, str, os.PathLike] = None,
                 nodes=None, start=None, end=None, window="exact"):
    """See Run.long_section."""
    pd = require("pandas", "run.long_section")
    if chainage is not None and not isinstance(chainage, Chainage):
        chainage = read_chainage(chainage)
    chosen = run.node_positions(nodes)
    section = section_order(run.nodes, run.header_path, chosen, chainage)
    if section.unnamed:
        warnings.warn(section.unnamed_message(run.header_path, chainage.path), UnnamedNodesWarning,
                      stacklevel=3)
    v = run.variable_positions(variable)
    if v is None or len(v) != 1:
        raise TypeError("long_section draws one variable: give its name or position")
    columns = {"node": run.table_labels(section.positions),
               "chainage": section.distances}
    if section.reaches is not None:
        columns["reach"] = section.reaches
    attrs = {"variable": run.variables[int(v[0])], "chainage_unit": section.unit,
             "unnamed_nodes": list(section.unnamed)}
    if time is not None:
        picture = run.snapshot(time, nodes=section.positions, variables=v)
        columns["value"] = picture.to_numpy()[:, 0]
        attrs["time"] = picture.attrs.get("time")
    else:
        envelope = run.envelope(variables=v, nodes=section.positions, from_=start, to=end,
                                window=window)
        columns["max"] = envelope["max"].to_numpy()
        columns["min"] = envelope["min"].to_numpy()
    frame = pd.DataFrame(columns)
    frame.attrs.update(attrs)
    return frame
