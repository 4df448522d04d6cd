"""Chainage: where each node lies along its reach, read from a CSV file.

The run files hold no geometry, so a long section needs the distance of each
node along its reach from the user: a CSV file with the columns ``node`` and
``chainage`` and, optionally, ``reach``. The unit is whatever the user
measured in; it is only carried along to label axes and columns.
"""
from __future__ import annotations

import csv
import io
import math
import os
from dataclasses import dataclass
from typing import Dict, List, Optional, Sequence, Tuple, Union

import numpy as np

from .errors import QorvelError
from .selection import name_key

__all__ = ["Chainage", "ChainageError", "read_chainage"]

PathLike = Union[str, "os.PathLike[str]"]


class ChainageError(QorvelError, ValueError):
    """A chainage file that cannot be used: the message names the file and its line."""


@dataclass(frozen=True)
class Chainage:
    """Nodes with their distance along a reach, in the order of the file.

    Attributes
    ----------
    path : str
        The file it was read from (for messages).
    unit : str
        The unit of the distances, e.g. "m" or "km".
    nodes : tuple of str
        Node labels as written in the file.
    distances : numpy.ndarray
        float64 chainage of each node.
    reaches : tuple of str or None
        The reach of each node, when the file has a ``reach`` column.
    lines : tuple of int
        The file's line number of each node, for messages.
    """

    path: str
    unit: str
    nodes: Tuple[str, ...]
    distances: np.ndarray
    reaches: Optional[Tuple[str, ...]]
    lines: Tuple[int, ...]

    def __repr__(self) -> str:
        # Every label and distance would bury the prompt of a large river.
        reaches = f", {len(set(self.reaches))} reaches" if self.reaches is not None else ""
        return f"<Chainage {self.path!r}: {len(self.nodes):,} nodes{reaches}, unit {self.unit!r}>"

    def __len__(self) -> int:
        return len(self.nodes)

    def order(self) -> np.ndarray:
        """Positions of the entries in long-section order: by reach in order of
        first appearance, then by chainage (ties keep the file's order)."""
        if self.reaches is None:
            return np.argsort(self.distances, kind="stable")
        first_seen: Dict[str, int] = {}
        for reach in self.reaches:
            first_seen.setdefault(reach, len(first_seen))
        reach_rank = np.array([first_seen[reach] for reach in self.reaches], dtype=np.int64)
        return np.lexsort((self.distances, reach_rank))

    def positions_in(self, run_nodes: Sequence[str], run_path: str) -> np.ndarray:
        """The run's position of every entry, in file order.

        Raises
        ------
        ChainageError
            For the first entry naming a node that the run lacks, or one that
            more than one of the run's nodes carries.
        """
        return run_positions(self.path, self.nodes, [f"line {line}" for line in self.lines],
                             run_nodes, run_path, ChainageError)

    def unnamed(self, run_nodes: Sequence[str], chosen: Optional[Sequence[int]] = None) -> List[str]:
        """Labels of the run's nodes (all, or those chosen) that the file does not name."""
        return unnamed_labels(self.nodes, run_nodes, chosen)


def run_positions(path: str, nodes: Sequence[str], places: Sequence[str],
                  run_nodes: Sequence[str], run_path: str, error: type) -> np.ndarray:
    """The run's position of each node a file names, matched as everywhere in
    the package; the one rule for every file that places the run's nodes.

    ``places`` says where in the file each node is named ("line 4",
    "feature 2"); the first node the run lacks, or that more than one of the
    run's nodes carries, raises ``error`` naming the file and that place.
    """
    found: Dict[str, List[int]] = {}
    for position, label in enumerate(run_nodes):
        found.setdefault(name_key(label), []).append(position)
    positions = np.empty(len(nodes), dtype=np.int32)
    for k, (node, place) in enumerate(zip(nodes, places)):
        matches = found.get(name_key(node), [])
        if not matches:
            raise error(f"{path}, {place}: node {node!r} is not in {run_path}", path=path)
        if len(matches) > 1:
            raise error(f"{path}, {place}: {len(matches)} nodes of {run_path} are called "
                        f"{node!r}", path=path)
        positions[k] = matches[0]
    return positions


def unnamed_labels(nodes: Sequence[str], run_nodes: Sequence[str],
                   chosen: Optional[Sequence[int]] = None) -> List[str]:
    """Labels of the run's nodes (all, or those chosen) that ``nodes`` do not name."""
    named = {name_key(node) for node in nodes}
    candidates = range(len(run_nodes)) if chosen is None else chosen
    return [run_nodes[i] for i in candidates if name_key(run_nodes[i]) not in named]


def _column(heading: List[str], name: str) -> Optional[int]:
    keys = [cell.strip().casefold() for cell in heading]
    return keys.index(name) if name in keys else None


def _decoded(data: bytes, name: str) -> str:
    """The file's text: UTF-8 (with or without a byte-order mark), else Windows-1252,
    which is what a spreadsheet on Windows saves as "CSV" and which covers Latin-1's
    letters; a file that is neither is refused at the line of its first odd byte."""
    try:
        return data.decode("utf-8-sig")
    except UnicodeDecodeError:
        pass
    try:
        return data.decode("cp1252")
    except UnicodeDecodeError as error:
        line = data.count(b"\n", 0, error.start) + 1
        raise ChainageError(f"{name}, line {line}: byte 0x{data[error.start]:02x} is not text "
                            "in UTF-8 or Windows-1252; save the file as UTF-8", path=name) from None


def read_chainage(path: PathLike, unit: str = "m") -> Chainage:
    """Read a chainage file: CSV with the columns ``node``, ``chainage`` and optionally ``reach``.

    Headings are matched whatever their case; other columns are ignored, and
    so are blank lines. Node labels are matched to a run's labels as
    everywhere in the package (case and trailing blanks do not count).

    Parameters
    ----------
    path : str or path-like
        The CSV file (UTF-8, a byte-order mark allowed; or Windows-1252).
    unit : str
        The unit the chainages are measured in, for axis labels and columns.

    Returns
    -------
    Chainage

    Raises
    ------
    ChainageError
        One line naming the file and its line: a missing column, a chainage
        that is not a finite number, a node without a label or named twice.
    OSError
        When the file cannot be read.

    Examples
    --------
    >>> chainage = read_chainage("reach.csv", unit="km")     # doctest: +SKIP
    >>> run.long_section("Stage", chainage=chainage)         # doctest: +SKIP
    """
    name = os.fspath(path)
    with open(name, "rb") as stream:
        text = _decoded(stream.read(), name)
    rows = [(number, row) for number, row in enumerate(csv.reader(io.StringIO(text, newline="")),
                                                       start=1)
            if any(cell.strip() for cell in row)]
    if not rows:
        raise ChainageError(f"{name}, line 1: the file is empty; it needs the columns "
                            "node,chainage (and optionally reach)", path=name)
    heading_line, heading = rows[0]
    node_column, chainage_column = _column(heading, "node"), _column(heading, "chainage")
    reach_column = _column(heading, "reach")
    if node_column is None or chainage_column is None:
        raise ChainageError(f"{name}, line {heading_line}: the first line must name the columns "
                            f"node,chainage (and optionally reach), not {','.join(heading)!r}",
                            path=name)
    width = max(node_column, chainage_column, reach_column if reach_column is not None else 0) + 1
    nodes: List[str] = []
    distances: List[float] = []
    reaches: List[str] = []
    lines: List[int] = []
    seen: Dict[Tuple[str, str], int] = {}
    for line, row in rows[1:]:
        if len(row) < width:
            raise ChainageError(f"{name}, line {line}: {len(row)} columns where the heading "
                                f"has {len(heading)}", path=name)
        if len(row) > len(heading):
            # Most often a decimal comma (100,5) that would shift every later cell.
            raise ChainageError(f"{name}, line {line}: {len(row)} columns where the heading "
                                f"has {len(heading)}; write decimals with a point (100.5) "
                                "or quote a cell that holds a comma", path=name)
        node = row[node_column].strip()
        if not node:
            raise ChainageError(f"{name}, line {line}: no node label", path=name)
        text = row[chainage_column].strip()
        try:
            distance = float(text)
        except ValueError:
            distance = math.nan
        if not math.isfinite(distance):
            raise ChainageError(f"{name}, line {line}: chainage {text!r} of node {node!r} "
                                "is not a number", path=name)
        reach = row[reach_column].strip() if reach_column is not None else ""
        key = (name_key(node), reach)
        if key in seen:
            raise ChainageError(f"{name}, line {line}: node {node!r} is named again "
                                f"(first on line {seen[key]})", path=name)
        seen[key] = line
        nodes.append(node)
        distances.append(distance)
        reaches.append(reach)
        lines.append(line)
    return Chainage(path=name, unit=unit, nodes=tuple(nodes),
                    distances=np.array(distances, dtype=np.float64),
                    reaches=tuple(reaches) if reach_column is not None else None,
                    lines=tuple(lines))
