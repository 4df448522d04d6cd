"""Thresholds for the statistics above a level: from a number, a mapping, a
pandas Series, a CSV file or the command line, to the array the library takes.

Every form becomes a list of entries (node or None, variable or None, level,
where it was given). An entry without a node holds for every node, one
without a variable for every selected variable; where several entries name
one series, the last counts, so a per-node line overrides a per-variable one
given before it. Nodes and variables are matched as everywhere in the
package (letter case and trailing blanks ignored, wildcard patterns). An
entry naming a node or variable the run lacks is an error; one naming a
series outside the selection is left unused.
"""
from __future__ import annotations

import csv
import math
import numbers
import os
from collections.abc import Mapping
from dataclasses import dataclass
from typing import Any, List, Optional, Tuple, Union

import numpy as np

from . import _native
from .errors import QorvelError, SelectionError

__all__ = ["ThresholdError", "Threshold", "threshold_entries", "read_thresholds",
           "parse_threshold_option", "resolve_thresholds"]

COLUMNS = ("node", "variable", "threshold")


class ThresholdError(QorvelError, ValueError):
    """A threshold that cannot be used: the message says where it was given
    (the file and its line, or the argument)."""


@dataclass(frozen=True)
class Threshold:
    """One threshold as given: a node and a variable (None: all), its level, and where."""

    node: Optional[Union[str, int]]
    variable: Optional[Union[str, int]]
    level: float
    where: str


def level_of(value: Any, where: str) -> float:
    """A threshold level: a finite real number (NaN and infinities are refused)."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise ThresholdError(f"{where}: the threshold {value!r} is not a number")
    level = float(value)
    if not math.isfinite(level):
        raise ThresholdError(f"{where}: the threshold {value!r} is not a finite number")
    return level


def _level_text(text: str, where: str) -> float:
    try:
        value = float(text.strip())
    except ValueError:
        raise ThresholdError(f"{where}: the threshold {text.strip()!r} is not a number") from None
    if not math.isfinite(value):
        raise ThresholdError(f"{where}: the threshold {text.strip()!r} is not a finite number")
    return value


def threshold_entries(above: Any, source: str = "above") -> List[Threshold]:
    """The entries of ``above`` as Run.statistics takes it.

    A number holds for every selected variable; a mapping {variable: level}
    for the variables it names; a mapping {(node, variable): level} or a
    pandas Series indexed by (node, variable) for single series; a str or
    path-like is a CSV file read by `read_thresholds`; a list of Threshold
    entries is taken as it is. None gives none.
    """
    if above is None:
        return []
    if isinstance(above, list) and all(isinstance(entry, Threshold) for entry in above):
        return above
    if isinstance(above, (str, os.PathLike)):
        return read_thresholds(above)
    if isinstance(above, numbers.Real) and not isinstance(above, (bool, np.bool_)):
        return [Threshold(None, None, level_of(above, source), source)]
    if hasattr(above, "index") and hasattr(above, "items") and hasattr(above, "to_dict"):
        items = list(above.items())  # a pandas Series: keys are tuples for a (node, variable) index
    elif isinstance(above, Mapping):
        items = list(above.items())
    else:
        raise TypeError(f"{source} is a number, a mapping, a pandas Series or the path of a CSV "
                        f"file, not {type(above).__name__}")
    entries = []
    for key, value in items:
        where = f"{source}[{key!r}]"
        if isinstance(key, tuple):
            if len(key) != 2:
                raise ThresholdError(f"{where}: a key is a variable or a (node, variable) pair")
            entries.append(Threshold(key[0], key[1], level_of(value, where), where))
        else:
            entries.append(Threshold(None, key, level_of(value, where), where))
    return entries


def parse_threshold_option(text: str, option: str = "--above") -> Threshold:
    """``--above LEVEL`` (every selected variable) or ``--above VARIABLE=LEVEL``."""
    where = f"{option} {text!r}"
    name, equals, level = text.rpartition("=")
    if not equals:
        return Threshold(None, None, _level_text(text, where), where)
    if not name.strip():
        raise ThresholdError(f"{where}: no variable before '='; write VARIABLE=LEVEL or LEVEL")
    return Threshold(None, name, _level_text(level, where), where)


def read_thresholds(path: Union[str, "os.PathLike[str]"]) -> List[Threshold]:
    """A threshold file: CSV with the columns ``node``, ``variable`` and ``threshold``.

    Headings are matched whatever their case; other columns and blank lines
    are ignored. An empty node holds for every node.

    Raises
    ------
    ThresholdError
        One line naming the file and its line: a missing column, a row of
        the wrong length, no variable, a threshold that is not a finite number.
    OSError
        When the file cannot be read.
    """
    name = os.fspath(path)
    with open(name, newline="", encoding="utf-8-sig") as stream:
        rows = [(number, row) for number, row in enumerate(csv.reader(stream), start=1)
                if any(cell.strip() for cell in row)]
    if not rows:
        raise ThresholdError(f"{name}, line 1: the file is empty; it needs the columns "
                             f"{','.join(COLUMNS)}", path=name)
    heading_line, heading = rows[0]
    keys = [cell.strip().casefold() for cell in heading]
    missing = [column for column in COLUMNS if column not in keys]
    if missing:
        raise ThresholdError(f"{name}, line {heading_line}: no column {', '.join(missing)}; the "
                             f"first line must name the columns {','.join(COLUMNS)}, not "
                             f"{','.join(heading)!r}", path=name)
    node_column, variable_column, level_column = (keys.index(column) for column in COLUMNS)
    entries = []
    for line, row in rows[1:]:
        where = f"{name}, line {line}"
        if len(row) != len(heading):
            raise ThresholdError(f"{where}: {len(row)} columns where the heading has "
                                 f"{len(heading)}", path=name)
        node, variable = row[node_column].strip(), row[variable_column].strip()
        if not variable:
            raise ThresholdError(f"{where}: no variable", path=name)
        entries.append(Threshold(node or None, variable, _level_text(row[level_column], where),
                                 where))
    return entries


def _positions(table, item, where: str) -> List[int]:
    # The table's message names the run; this one says which threshold asked.
    try:
        if isinstance(item, str):
            return table.text_positions(item)
        return [table.position(item)]
    except SelectionError as error:
        raise ThresholdError(f"{where}: {error}", path=error.path) from None


def _selected(positions: Optional[np.ndarray], count: int) -> dict:
    """File position -> the places in the selection that hold it."""
    places: dict = {}
    for k, position in enumerate(range(count) if positions is None else positions.tolist()):
        places.setdefault(position, []).append(k)
    return places


def resolve_thresholds(entries: List[Threshold], node_table, variable_table,
                       node_positions: Optional[np.ndarray],
                       variable_positions: Optional[np.ndarray]) -> Tuple[int, Optional[np.ndarray]]:
    """(threshold kind, float64 array) for the library: none, [variable] or [node, variable].

    Series given no threshold get NaN (the library's "none"). Raises
    ThresholdError for a node or variable the run lacks.
    """
    if not entries:
        return _native.THRESHOLDS_NONE, None
    node_count = len(node_table) if node_positions is None else len(node_positions)
    variable_count = len(variable_table) if variable_positions is None else len(variable_positions)
    nodes = None if all(entry.node is None for entry in entries) else _selected(
        node_positions, len(node_table))
    variables = _selected(variable_positions, len(variable_table))
    levels = np.full((1 if nodes is None else node_count, variable_count), np.nan)
    for entry in entries:
        if entry.variable is None:
            columns = list(range(variable_count))
        else:
            columns = [k for v in _positions(variable_table, entry.variable, entry.where)
                       for k in variables.get(v, [])]
        if entry.node is None:
            levels[:, columns] = entry.level
            continue
        rows = [k for j in _positions(node_table, entry.node, entry.where)
                for k in nodes.get(j, [])]
        levels[np.ix_(rows, columns)] = entry.level
    if nodes is None:
        return _native.THRESHOLDS_PER_VARIABLE, levels[0]
    return _native.THRESHOLDS_PER_SERIES, levels
