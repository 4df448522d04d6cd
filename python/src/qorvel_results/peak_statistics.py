"""Peaks across an ensemble: each run's peak per node and variable, their
percentiles, the chance of exceeding a level, and the design-event choice of
a critical duration.

Each run's peak is the maximum of its envelope, computed in C in one pass
over its file with a Dask task per run, exactly as `envelope_across_runs`
does; memory holds one peak per run, node and variable.
"""
from __future__ import annotations

import os
import re
from typing import Any, Dict, List, Optional, Sequence

import numpy as np

from ._optional import require
from .envelope_across_runs import EnsembleSelection
from .errors import QorvelError
from .many_runs import run_names
from .run_cache import using_run
from .window_keywords import window_keywords

__all__ = ["FieldsError", "run_fields", "run_peaks", "peak_statistics", "critical_duration"]

_FIELD = re.compile(r"\{([A-Za-z_][A-Za-z0-9_]*)\}")


class FieldsError(QorvelError, ValueError):
    """A ``fields`` pattern that is malformed, or that a run's file name does not match."""


def _fields_regex(pattern: str):
    names = _FIELD.findall(pattern)
    if not names:
        raise FieldsError(f"the fields pattern {pattern!r} names no field: write fields as "
                          "{name}, e.g. {event}_{duration}m_tp{pattern}")
    if len(set(names)) != len(names):
        raise FieldsError(f"the fields pattern {pattern!r} names a field twice")
    pieces, at = [], 0
    for match in _FIELD.finditer(pattern):
        pieces.append(re.escape(pattern[at:match.start()]))
        pieces.append(f"(?P<{match.group(1)}>.+?)")
        at = match.end()
    pieces.append(re.escape(pattern[at:]))
    return names, re.compile("".join(pieces), re.IGNORECASE | re.DOTALL)


def _number_or_text(values: List[str]) -> List[Any]:
    # A field is numbers when every run's value is one (durations sort as numbers).
    try:
        numbers = [float(value) for value in values]
    except ValueError:
        return values
    return [int(n) if n.is_integer() and "." not in v and "e" not in v.lower() else n
            for n, v in zip(numbers, values)]


def run_fields(paths: Sequence[str], pattern: str) -> Dict[str, List[Any]]:
    """Each run's file name (without folder and suffix) parsed by a pattern such as
    ``"{event}_{duration}m_tp{pattern}"``: {field: a value per run}.

    A field matches any text (the shortest that lets the rest match); a
    field whose values are all numbers gives numbers.

    Raises
    ------
    FieldsError
        For a pattern without fields, or a file name it does not match (naming the file).
    """
    names, regex = _fields_regex(pattern)
    texts: Dict[str, List[str]] = {name: [] for name in names}
    for path in paths:
        stem = os.path.splitext(os.path.basename(os.fspath(path)))[0]
        found = regex.fullmatch(stem)
        if found is None:
            raise FieldsError(f"{path}: the file name {stem!r} does not match the fields "
                              f"pattern {pattern!r}", path=os.fspath(path))
        for name in names:
            texts[name].append(found.group(name))
    return {name: _number_or_text(values) for name, values in texts.items()}


def _peaks(chosen: EnsembleSelection, progress, scheduler, num_workers):
    """(peaks [run, node, variable], steps of the peaks) of every run."""
    dask = require("dask", "peaks across runs")
    stacked = dask.delayed(_stack_peaks, pure=True)(*chosen.envelope_tasks())
    return chosen.compute(stacked, progress, scheduler, num_workers)


def _stack_peaks(*envelopes):
    # Only each run's maximum and its step are kept: a few numbers per series.
    return np.stack([e[0] for e in envelopes]), np.stack([e[1] for e in envelopes])


@window_keywords
def run_peaks(runs, variables: Any = None, nodes: Any = None, fields: Optional[str] = None,
              start: Any = None, end: Any = None, every: int = 1, *, window: str = "exact",
              start_date: Any = None, progress=None, scheduler: Any = None,
              num_workers: Optional[int] = None):
    """Each run's peak of every selected node and variable: one row per run, node and variable.

    Parameters
    ----------
    runs : glob pattern, path, or list of them
        Runs of one network (same nodes, variables and saved times).
    variables, nodes, start, end, every, window, start_date, progress, scheduler, num_workers
        As for `envelope_across_runs`.
    fields : str, optional
        A pattern such as ``"{event}_{duration}m_tp{pattern}"``: each run's
        file name is parsed into a column per field (see `run_fields`).

    Returns
    -------
    pandas.DataFrame
        Columns run, the fields, node, variable, peak (NaN for a run with
        no value) and time_of_peak (as `Run.envelope` gives times).

    Examples
    --------
    >>> peaks = run_peaks("runs/*.zzl", "Stage", fields="{event}_{duration}m_tp{pattern}")  # doctest: +SKIP
    >>> peaks.groupby(["event", "duration", "node"])["peak"].median()                       # doctest: +SKIP
    """
    pd = require("pandas", "run_peaks")
    from .times import time_column

    chosen = EnsembleSelection(runs, variables, nodes, start, end, every, window, start_date)
    parsed = run_fields(chosen.paths, fields) if fields else {}
    peaks, steps = _peaks(chosen, progress, scheduler, num_workers)
    run_count, node_count, variable_count = peaks.shape
    per_run = node_count * variable_count
    columns: Dict[str, Any] = {"run": np.repeat(run_names(chosen.paths), per_run)}
    for name, values in parsed.items():
        columns[name] = np.repeat(np.array(values, dtype=object), per_run)
    columns["node"] = np.tile(np.repeat(np.array(chosen.nodes, dtype=object), variable_count),
                              run_count)
    columns["variable"] = np.tile(np.array(chosen.variables, dtype=object), run_count * node_count)
    columns["peak"] = peaks.reshape(-1)
    columns["time_of_peak"] = time_column(chosen.seconds_of(steps.reshape(-1)), start_date)
    frame = pd.DataFrame(columns)
    for name, values in parsed.items():
        if all(not isinstance(value, str) for value in values):
            frame[name] = pd.to_numeric(frame[name])
    return frame


def _percentile_name(percentile: float) -> str:
    return f"p{float(percentile):g}"


@window_keywords
def peak_statistics(runs, variables: Any = None, percentiles: Sequence[float] = (10, 50, 90),
                    above: Any = None, fields: Optional[str] = None, nodes: Any = None,
                    start: Any = None, end: Any = None, every: int = 1, *,
                    window: str = "exact", start_date: Any = None, progress=None,
                    scheduler: Any = None, num_workers: Optional[int] = None):
    """Percentiles of the runs' peaks per node and variable, and the chance of exceeding a level.

    Each run's peak is the largest saved value of the series in the window
    (a peak between saved steps is not seen). Percentiles follow numpy's
    default (linear) rule over the runs that have a value.

    Parameters
    ----------
    runs : glob pattern, path, or list of them
    variables, nodes : selection as in `Run.statistics`
    percentiles : numbers from 0 to 100
        One column each, named p10, p50, p90 (p2.5 for 2.5).
    above : number, mapping, pandas Series or CSV path, optional
        Thresholds as `Run.statistics` takes them; adds the columns
        threshold and exceedance_probability: the fraction of the runs with
        a value whose peak is strictly above the threshold.
    fields : str, optional
        A pattern such as ``"{event}_{duration}m_tp{pattern}"``: the run
        holding the largest peak gets a column per field as well.
    start, end, every, window, start_date, progress, scheduler, num_workers
        As for `envelope_across_runs` (``progress`` counts runs).

    Returns
    -------
    pandas.DataFrame
        Rows (node, variable); columns the percentiles, max, run_of_max
        (the run holding the largest peak; ties: the first), its fields,
        runs (how many runs have a value), and with ``above`` threshold
        and exceedance_probability. A series with no value in any run has
        NaN statistics and no run.

    Raises
    ------
    ThresholdError, FieldsError, RunsDoNotMatchError

    Examples
    --------
    >>> peak_statistics("runs/*.zzl", "Stage", above=31.5)           # doctest: +SKIP
    """
    pd = require("pandas", "peak_statistics")
    levels = [float(p) for p in percentiles]
    if any(not 0 <= p <= 100 for p in levels):
        raise ValueError(f"percentiles lie from 0 to 100, not {list(percentiles)}")
    chosen = EnsembleSelection(runs, variables, nodes, start, end, every, window, start_date)
    parsed = run_fields(chosen.paths, fields) if fields else {}
    with using_run(chosen.paths[0], start_date) as run:
        _, thresholds = run.thresholds(above, chosen.node_positions, chosen.variable_positions)
    peaks, _ = _peaks(chosen, progress, scheduler, num_workers)
    # [series, run], each series' peaks side by side (float32, as stored: sorting
    # them orders them as their float64 values would be).
    values = np.ascontiguousarray(peaks.reshape(len(chosen.paths), -1).T)
    counts = (~np.isnan(values)).sum(axis=1)
    ordered = np.sort(values, axis=1)                       # NaN last
    index = pd.MultiIndex.from_product([chosen.nodes, chosen.variables], names=["node", "variable"])
    columns: Dict[str, Any] = {}
    table = _percentiles(ordered, counts, levels)
    for level, row in zip(levels, table):
        columns[_percentile_name(level)] = row
    rows = np.arange(len(values))
    largest = ordered[rows, np.maximum(counts - 1, 0)]
    # The first run holding the largest peak; none for a series without a value.
    holder = np.where(counts > 0, np.argmax(values == largest[:, None], axis=1), -1)
    names = np.array(run_names(chosen.paths), dtype=object)
    columns["max"] = np.where(counts > 0, largest.astype(np.float64), np.nan)
    columns["run_of_max"] = np.where(holder >= 0, names[np.maximum(holder, 0)], None)
    for name, field_values in parsed.items():
        field_array = np.array(field_values, dtype=object)
        columns[name] = np.where(holder >= 0, field_array[np.maximum(holder, 0)], None)
    columns["runs"] = counts
    if thresholds is not None:
        level_array = np.broadcast_to(thresholds, (len(chosen.nodes), len(chosen.variables))
                                      ).reshape(-1)
        above_count = (values > level_array[:, None]).sum(axis=1)
        columns["threshold"] = level_array
        columns["exceedance_probability"] = np.where(
            (counts > 0) & np.isfinite(level_array), above_count / np.maximum(counts, 1), np.nan)
    return pd.DataFrame(columns, index=index)


def _percentiles(ordered: np.ndarray, counts: np.ndarray, levels: List[float]) -> np.ndarray:
    """numpy's linear-rule percentiles of each row of sorted values [series, run]
    (NaN last) over its first counts values: [level, series], float64.

    np.nanpercentile goes series by series in Python (seconds for 30,000
    series); here the rule is applied to every row at once: the value at
    position p / 100 x (n - 1), interpolated between the two around it in
    float64 as numpy interpolates.
    """
    table = np.full((len(levels), len(ordered)), np.nan)
    # Rows with as many values share their positions: one group in the usual ensemble.
    for n in np.unique(counts):
        if n == 0:
            continue
        rows = slice(None) if n == counts[0] == counts[-1] and (counts == n).all() else counts == n
        for k, level in enumerate(levels):
            position = (level / 100) * (n - 1)
            low = int(np.floor(position))
            gamma = position - low
            a = ordered[rows, low].astype(np.float64)
            b = ordered[rows, min(low + 1, n - 1)].astype(np.float64)
            difference = b - a
            # numpy's lerp: from the lower value below half way, from the upper one above.
            table[k, rows] = (b - difference * (1 - gamma)) if gamma >= 0.5 else (a + difference * gamma)
    return table


@window_keywords
def critical_duration(runs, variables: Any = None, fields: str = "{event}_{duration}m_tp{pattern}",
                      nodes: Any = None, event: str = "event", duration: str = "duration",
                      pattern: str = "pattern", start: Any = None, end: Any = None, *,
                      window: str = "exact", start_date: Any = None, progress=None,
                      scheduler: Any = None, num_workers: Optional[int] = None):
    """The design-event choice: per event, the duration whose median peak is highest.

    For each event (e.g. an exceedance probability), duration and node, the
    median of the peaks over the temporal patterns (numpy's median: the
    mean of the middle two for an even count); the critical duration is the
    duration with the highest median, and its representative pattern the one
    whose peak is nearest that median (ties: the higher peak, then the first run).

    Parameters
    ----------
    runs : glob pattern, path, or list of them
        One run per event, duration and pattern; their file names give the three.
    variables, nodes : selection as in `Run.statistics`
    fields : str
        The file-name pattern, holding the fields named by event, duration and pattern.
    event, duration, pattern : str
        Which fields they are.

    Returns
    -------
    pandas.DataFrame
        Rows (event, node, variable); columns critical_duration, median_peak,
        pattern, run (of that pattern) and peak (its peak). Series with no
        value in any run are left out.

    Raises
    ------
    FieldsError
        When the pattern lacks one of the three fields, or a file name does not match it.

    Examples
    --------
    >>> critical_duration("runs/*.zzl", "Stage", "{event}_{duration}m_tp{pattern}")  # doctest: +SKIP
    """
    check_design_fields(fields, event, duration, pattern)
    peaks = run_peaks(runs, variables, nodes, fields, start, end, window=window,
                      start_date=start_date, progress=progress, scheduler=scheduler,
                      num_workers=num_workers)
    return choose_critical(peaks, event, duration, pattern)


def check_design_fields(fields: str, event: str = "event", duration: str = "duration",
                        pattern: str = "pattern") -> None:
    """Raises FieldsError unless the pattern holds the three fields of a design-event ensemble."""
    names, _ = _fields_regex(fields)
    for role, name in (("event", event), ("duration", duration), ("pattern", pattern)):
        if name not in names:
            raise FieldsError(f"the fields pattern {fields!r} has no field {{{name}}} for the "
                              f"{role}")


def choose_critical(peaks, event: str = "event", duration: str = "duration",
                    pattern: str = "pattern"):
    """`critical_duration` from a table of `run_peaks` (one row per run, node and variable)."""
    require("pandas", "critical_duration")
    valued = peaks[np.isfinite(peaks["peak"].to_numpy(dtype=np.float64))]
    group = [event, "node", "variable"]
    medians = (valued.groupby(group + [duration], sort=True)["peak"].median()
               .rename("median_peak").reset_index())
    # The highest median per event and series; among equal medians the first duration.
    best = medians.loc[medians.groupby(group, sort=True)["median_peak"].idxmax()]
    chosen = valued.merge(best, on=group + [duration])
    distance = (chosen["peak"] - chosen["median_peak"]).abs()
    chosen = chosen.assign(_distance=distance, _lower=-chosen["peak"])
    nearest = chosen.sort_values(group + ["_distance", "_lower"], kind="stable").groupby(
        group, sort=True).head(1)
    return nearest.rename(columns={duration: "critical_duration", pattern: "pattern"}).set_index(
        group)[["critical_duration", "median_peak", "pattern", "run", "peak"]]
