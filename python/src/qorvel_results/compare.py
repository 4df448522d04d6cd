"""Two runs of one network compared: which is higher, by how much, where and when.

Only what both runs hold is compared: the nodes and variables they share (by
label and name, whatever the file order) over the saved times they share.
The rest is listed, not refused, so a run with one node more still compares.
Every figure is taken over the shared times, so the two maxima of a row are
always maxima of the same instants.
"""
from __future__ import annotations

import os
from dataclasses import dataclass, field
from typing import Dict, List, Sequence, Tuple

import numpy as np

from ._optional import require
from .repeated_labels import occurrences, shown_labels
from .window_keywords import window_keywords
from .times import time_column

__all__ = ["compare", "Comparison", "compare_runs", "shared", "COLUMNS"]

#: The table's columns, in order, for Python and the command line alike.
COLUMNS = ("node", "variable", "max_a", "max_b", "max_b_minus_a", "time_of_max_a",
           "time_of_max_b", "largest_difference", "time_of_largest_difference",
           "differing_values")

# Values of one run held per batch (float32): 4 MiB, whatever the runs' size.
BATCH_VALUES = 1 << 20


def shared(names_a: Sequence[str], chosen_a: Sequence[int], names_b: Sequence[str],
           chosen_b: Sequence[int]) -> Tuple[List[int], List[int], List[str], List[str]]:
    """Positions in a and in b of the chosen names both runs hold, in a's order,
    and the chosen names that only one of them holds.

    A name used more than once is paired by its order: the first RIV1 of a
    with the first RIV1 of b, the second with the second.
    """
    chosen_a = list(dict.fromkeys(int(p) for p in chosen_a))
    chosen_b = list(dict.fromkeys(int(p) for p in chosen_b))
    in_b: Dict[Tuple[str, int], int] = dict(zip(occurrences(names_b, chosen_b), chosen_b))
    keys_a = occurrences(names_a, chosen_a)
    pairs_a, pairs_b, only_a = [], [], []
    for key, position in zip(keys_a, chosen_a):
        if key in in_b:
            pairs_a.append(position)
            pairs_b.append(in_b[key])
        else:
            only_a.append(position)
    found_a = set(keys_a)
    only_b = [position for key, position in in_b.items() if key not in found_a]
    return (pairs_a, pairs_b, shown_labels(names_a, only_a), shown_labels(names_b, only_b))


@dataclass
class Comparison:
    """Per series [node, variable] of the shared selection: extremes, the largest
    signed difference b - a, and the count of values beyond tolerance.

    Steps are positions in the shared times (``seconds``); -1 where a series has
    no value (all NaN), whose value is then NaN.
    """

    seconds: np.ndarray            # the shared times, seconds from the start of run a
    steps_a: np.ndarray            # saved-step index in a of each shared time
    steps_b: np.ndarray
    max_a: np.ndarray
    max_a_at: np.ndarray
    max_b: np.ndarray
    max_b_at: np.ndarray
    difference: np.ndarray         # signed b - a (float32) where |b - a| is largest, both finite
    difference_at: np.ndarray
    differing: np.ndarray         # values beyond tolerance, NaN against a number included
    times_a: int = 0               # saved steps of each run's window
    times_b: int = 0
    only_a: Dict[str, List[str]] = field(default_factory=dict)
    only_b: Dict[str, List[str]] = field(default_factory=dict)

    @property
    def same_times(self) -> bool:
        return self.times_a == self.times_b == len(self.seconds)


def _running_max(values: np.ndarray, offset: int, best: np.ndarray, at: np.ndarray) -> None:
    """Fold a batch's maxima into the best so far: strictly greater wins, so ties keep
    the earliest step; NaN is skipped and a series of NaNs only has no value."""
    present = ~np.isnan(values)
    where = np.where(present, values, -np.inf).argmax(axis=0)
    found = np.take_along_axis(values, where[None], axis=0)[0]
    has = present.any(axis=0)
    better = has & ((at < 0) | (found > best))
    np.copyto(best, found, where=better)
    np.copyto(at, where + offset, where=better)


def _read(run, nodes, variables, indices: np.ndarray) -> np.ndarray:
    """Values [step, node, variable] at the given saved steps (evenly spaced: one strided read)."""
    nodes, variables = np.asarray(nodes, np.int32), np.asarray(variables, np.int32)
    if len(indices) == 1 or np.all(np.diff(indices) == indices[1] - indices[0]):
        stride = int(indices[1] - indices[0]) if len(indices) > 1 else 1
        return run.read(nodes, variables, int(indices[0]), len(indices), stride)
    first = int(indices[0])
    block = run.read(nodes, variables, first, int(indices[-1]) - first + 1, 1)
    return block[indices - first]


def compare_runs(run_a, run_b, nodes_a, variables_a, nodes_b, variables_b, start=None, end=None,
                 rtol: float = 1e-5, atol: float = 1e-8, progress=None,
                 window: str = "exact") -> Comparison:
    """The comparison of paired selections (positions in each run, same length and order)
    over the saved times of the window [start, end] (by the ``window`` rule of Run.steps)
    that both runs hold."""
    first_a, count_a, _ = run_a.steps(start, end, 1, window)
    first_b, count_b, _ = run_b.steps(start, end, 1, window)
    seconds_a = run_a.step_seconds(first_a, count_a)
    seconds_b = run_b.step_seconds(first_b, count_b)
    # Each time is the exact time rounded once, so equal times are equal doubles;
    # nanoseconds would merge times closer than one.
    _, at_a, at_b = np.intersect1d(seconds_a, seconds_b,
                                   assume_unique=True, return_indices=True)
    shape = (len(nodes_a), len(variables_a))
    result = Comparison(
        seconds=seconds_a[at_a], steps_a=first_a + at_a, steps_b=first_b + at_b,
        max_a=np.full(shape, np.nan, np.float32), max_a_at=np.full(shape, -1, np.int64),
        max_b=np.full(shape, np.nan, np.float32), max_b_at=np.full(shape, -1, np.int64),
        difference=np.full(shape, np.nan, np.float32), difference_at=np.full(shape, -1, np.int64),
        differing=np.zeros(shape, np.int64), times_a=count_a, times_b=count_b)
    largest = np.full(shape, -1.0)
    size = max(1, BATCH_VALUES // max(1, shape[0] * shape[1]))
    for begin in range(0, len(result.seconds), size):
        end_ = min(begin + size, len(result.seconds))
        a = _read(run_a, nodes_a, variables_a, result.steps_a[begin:end_])
        b = _read(run_b, nodes_b, variables_b, result.steps_b[begin:end_])
        _running_max(a, begin, result.max_a, result.max_a_at)
        _running_max(b, begin, result.max_b, result.max_b_at)
        a64, b64 = a.astype(np.float64), b.astype(np.float64)
        with np.errstate(invalid="ignore", over="ignore"):
            gap = b64 - a64
            same = (a64 == b64) | (np.isnan(a64) & np.isnan(b64)) \
                | (np.abs(gap) <= atol + rtol * np.abs(b64))
            size_of = np.where(np.isfinite(a64) & np.isfinite(b64), np.abs(gap), -1.0)
        result.differing += (~same).sum(axis=0)
        where = size_of.argmax(axis=0)
        found = np.take_along_axis(size_of, where[None], axis=0)[0]
        better = found > largest
        np.copyto(largest, found, where=better)
        # The difference of two float32 values as float32, as a reader of the
        # values would take it: 0.24998474, not 0.2499847412109375.
        with np.errstate(invalid="ignore", over="ignore"):
            gap32 = b - a
        np.copyto(result.difference, np.take_along_axis(gap32, where[None], axis=0)[0],
                  where=better)
        np.copyto(result.difference_at, where + begin, where=better)
        if progress is not None:
            progress.advance(end_ - begin)
    # A series with no difference has no time of its largest difference; the
    # first shared time would read as a moment when something happened.
    result.difference_at[largest <= 0] = -1
    return result


def _times(comparison: Comparison, at: np.ndarray, start):
    pd = require("pandas", "compare")
    at = at.reshape(-1)
    seconds = comparison.seconds[np.where(at >= 0, at, 0)] if len(comparison.seconds) \
        else np.zeros(len(at))
    column = pd.Series(time_column(seconds, start))
    column[at < 0] = pd.NaT
    return column.to_numpy()


def _open(run):
    from .run import Run, open as open_run

    if isinstance(run, Run):
        return run, False
    return open_run(run), True


@window_keywords
def compare(a, b, variables=None, nodes=None, start=None, end=None,
            rtol: float = 1e-5, atol: float = 1e-8, window: str = "exact"):
    """Compare two runs of one network: per node and variable both hold, over the times both hold.

    Parameters
    ----------
    a, b : Run or path
        The runs; paths are opened and closed again.
    variables, nodes : selector, optional
        Chosen in run a (all when None); b is matched by label and name.
    from_, to : hours ("18", "1:30" as text too), timedelta, datetime or None
        The window, as for values().
    window : "exact" or "legacy"
        The window rule, as for values().
    rtol, atol : float
        A value differs when ``|b - a| > atol + rtol * |b|``, or when one of
        the two is NaN and the other not.

    Returns
    -------
    pandas.DataFrame
        A row per node and variable, columns node, variable, max_a, max_b,
        max_b_minus_a (differences are float32, as the values are), time_of_max_a, time_of_max_b, largest_difference (the
        signed b - a where |b - a| is largest, both values numbers; ties go to
        the earliest time), time_of_largest_difference (NaT where the two
        series never differ) and differing_values. A series with no value has
        NaN and NaT. ``attrs`` holds
        nodes_only_in_a, nodes_only_in_b, variables_only_in_a,
        variables_only_in_b, common_times (saved times compared), times_a and
        times_b (saved times in each run's window), node_positions_a and
        node_positions_b (the paired nodes' positions in each run, a row's
        node being the i-th of each).

        A label that a run uses for more than one node is paired by order:
        the first RIV1 of a with the first RIV1 of b. Such a node is shown as
        ``RIV1 (node 4)``, with its position in run a (from 1).

    Examples
    --------
    >>> table = qorvel_results.compare("base.zzl", "option.zzl", "Stage")  # doctest: +SKIP
    >>> table.sort_values("max_b_minus_a").tail()                          # doctest: +SKIP
    """
    require("pandas", "compare")  # before any run is opened
    run_a, close_a = _open(a)
    try:
        run_b, close_b = _open(b)
        try:
            every_a = range(len(run_a.nodes))
            chosen_nodes = run_a.node_positions(nodes)
            chosen_vars = run_a.variable_positions(variables)
            nodes_a, nodes_b, only_a, only_b = shared(
                run_a.nodes, every_a if chosen_nodes is None else chosen_nodes.tolist(),
                run_b.nodes, range(len(run_b.nodes)))
            if chosen_nodes is not None:
                only_b = []
            vars_a, vars_b, vonly_a, vonly_b = shared(
                run_a.variables, range(len(run_a.variables)) if chosen_vars is None
                else chosen_vars.tolist(), run_b.variables, range(len(run_b.variables)))
            if chosen_vars is not None:
                vonly_b = []
            result = compare_runs(run_a, run_b, nodes_a, vars_a, nodes_b, vars_b, start, end,
                                  rtol, atol, window=window)
            frame = comparison_frame(result, run_a.table_labels(nodes_a),
                                     [run_a.variables[p] for p in vars_a], run_a.start)
            frame.attrs.update(
                nodes_only_in_a=only_a, nodes_only_in_b=only_b, variables_only_in_a=vonly_a,
                variables_only_in_b=vonly_b, common_times=len(result.seconds),
                node_positions_a=list(nodes_a), node_positions_b=list(nodes_b),
                times_a=result.times_a, times_b=result.times_b,
                run_a=os.path.basename(run_a.header_path), run_b=os.path.basename(run_b.header_path))
            return frame
        finally:
            if close_b:
                run_b.close()
    finally:
        if close_a:
            run_a.close()


def _float32_difference(b: np.ndarray, a: np.ndarray) -> np.ndarray:
    with np.errstate(invalid="ignore", over="ignore"):
        return (b - a).astype(np.float32)


def comparison_frame(result: Comparison, nodes: List[str], variables: List[str], start=None):
    """The comparison as a DataFrame of COLUMNS, a row per node and variable."""
    pd = require("pandas", "compare")
    rows = len(nodes) * len(variables)
    return pd.DataFrame({
        "node": np.repeat(np.array(nodes, dtype=object), len(variables)),
        "variable": np.tile(np.array(variables, dtype=object), len(nodes)),
        "max_a": result.max_a.reshape(-1),
        "max_b": result.max_b.reshape(-1),
        "max_b_minus_a": _float32_difference(result.max_b.reshape(-1), result.max_a.reshape(-1)),
        "time_of_max_a": _times(result, result.max_a_at, start),
        "time_of_max_b": _times(result, result.max_b_at, start),
        "largest_difference": result.difference.reshape(-1),
        "time_of_largest_difference": _times(result, result.difference_at, start),
        "differing_values": result.differing.reshape(-1),
    }, index=pd.RangeIndex(rows), columns=list(COLUMNS))
