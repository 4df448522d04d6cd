"""The envelope of an ensemble: per node and variable, the worst of all runs.

Each run's envelope is computed in C in one pass over its file (a Dask task
per run, so runs spread over the threads of this process or the workers of
a dask.distributed cluster); the runs' envelopes then fold pairwise, in
run order, into one. Memory holds a few envelopes (nodes x variables),
never the values of a run. A strictly greater maximum (smaller minimum)
replaces the one held, so ties go to the earliest run, and within a run to
the earliest step, as in a single run's envelope.
"""
from __future__ import annotations

import os
from typing import Any, Callable, Iterable, List, Optional, Union

import numpy as np

from ._optional import require
from .many_runs import check_runs_match, run_names, run_paths
from .run_cache import using_run
from .window_keywords import window_keywords

__all__ = ["RunsEnvelope", "envelope_across_runs", "EnsembleSelection"]


class RunsEnvelope:
    """Extremes per [node, variable] over many runs, and where they occurred.

    Attributes
    ----------
    runs, paths : list of str
        Run names and files, in the order given; ``max_runs`` and
        ``min_runs`` index them.
    nodes, variables : list of str
        The selected nodes and variables (rows and columns of every array).
    maxima, minima : numpy.ndarray
        float32 [node, variable].
    max_steps, min_steps : numpy.ndarray
        int64 saved-step index of each extreme in its run.
    max_runs, min_runs : numpy.ndarray
        int64 index into ``runs`` of the run that holds each extreme.
    max_seconds, min_seconds : numpy.ndarray
        float64 seconds from the start of the run of each extreme.

    A series with no value in any run (NaNs only, or no step in the window)
    has no extreme: NaN, at step -1 of run -1, at NaN seconds.
    start : datetime or None
        The date of time 0 of every run, when given.
    """

    def __init__(self, runs, paths, nodes, variables, parts, seconds_of, start) -> None:
        self.runs, self.paths = runs, paths
        self.nodes, self.variables = nodes, variables
        (self.maxima, self.max_steps, self.max_runs,
         self.minima, self.min_steps, self.min_runs) = parts
        self.max_seconds = seconds_of(self.max_steps)
        self.min_seconds = seconds_of(self.min_steps)
        self.start = start

    def to_frame(self) -> Any:
        """A DataFrame with rows (node, variable) and columns max, time_of_max,
        run_of_max, min, time_of_min, run_of_min (times as in `Run.envelope`)."""
        from .times import time_column
        pd = require("pandas", "RunsEnvelope.to_frame")
        index = pd.MultiIndex.from_product([self.nodes, self.variables], names=["node", "variable"])
        names = np.asarray(self.runs, dtype=object)
        return pd.DataFrame({
            "max": self.maxima.reshape(-1),
            "time_of_max": time_column(self.max_seconds.reshape(-1), self.start),
            "run_of_max": _run_names(names, self.max_runs.reshape(-1)),
            "min": self.minima.reshape(-1),
            "time_of_min": time_column(self.min_seconds.reshape(-1), self.start),
            "run_of_min": _run_names(names, self.min_runs.reshape(-1)),
        }, index=index)


def _run_envelope(path: str, run_index: int, nodes, variables, first: int, count: int,
                  stride: int) -> tuple:
    with using_run(path) as run:
        if max(first, first + (count - 1) * stride) >= run.step_count:
            run.refresh()  # opened in this process before the file grew to this size
        maxima, max_steps, minima, min_steps = run.envelope_arrays(
            nodes, variables, first, count, stride)
    # Step -1 is no value in this run: no run holds that extreme.
    return (maxima, max_steps, np.where(max_steps >= 0, run_index, -1), minima, min_steps,
            np.where(min_steps >= 0, run_index, -1))


def fold_envelopes(earlier: tuple, later: tuple) -> tuple:
    """One envelope of two, `earlier` holding runs that come first; ties keep it."""
    maxima, max_steps, max_runs, minima, min_steps, min_runs = (a.copy() for a in earlier)
    # NaN compares false with everything: an extreme held or found is told by its step.
    higher = (later[1] >= 0) & ((max_steps < 0) | (later[0] > maxima))
    lower = (later[4] >= 0) & ((min_steps < 0) | (later[3] < minima))
    for mine, theirs, mask in ((maxima, later[0], higher), (max_steps, later[1], higher),
                               (max_runs, later[2], higher), (minima, later[3], lower),
                               (min_steps, later[4], lower), (min_runs, later[5], lower)):
        np.copyto(mine, theirs, where=mask)
    return maxima, max_steps, max_runs, minima, min_steps, min_runs


@window_keywords
def envelope_across_runs(runs: Union[str, os.PathLike, Iterable[Union[str, os.PathLike]]],
                         variables: Any = None, nodes: Any = None, start: Any = None,
                         end: Any = None, every: int = 1, *, window: str = "exact",
                         start_date: Any = None,
                         progress: Optional[Callable[[int], None]] = None,
                         scheduler: Any = None, num_workers: Optional[int] = None) -> RunsEnvelope:
    """Maximum and minimum of every node and variable over many runs, with the
    time and the run of each, computed in parallel with Dask.

    Parameters
    ----------
    runs : glob pattern, path, or list of them
        Runs of one network: same nodes, variables and saved times.
    variables, nodes : selection as in `Run.envelope`, optional
        Names, labels or positions; all when None.
    from_, to : hours ("18", "1:30" as text too), timedelta or datetime, optional
        The time window, as in `Run.envelope`.
    every : int
        Every n-th saved step of the window.
    window : "exact" or "legacy"
        The window rule, as in `Run.envelope`.
    start_date : datetime, optional
        The date of time 0: times become absolute (as ``start`` of `open`).
    progress : callable, optional
        Called with 1 each time a run's envelope is done (local schedulers).
    scheduler, num_workers : optional
        Passed to ``dask.compute``; by default Dask's threads (one per
        core), or the dask.distributed client in use.

    Returns
    -------
    RunsEnvelope

    Raises
    ------
    RunsDoNotMatchError
        When a run's nodes, variables or times differ from the first run's.

    Examples
    --------
    >>> worst = envelope_across_runs("runs/*.zzl", "Stage").to_frame()
    >>> worst.sort_values("max").tail()
    """
    dask = require("dask", "envelope_across_runs")
    chosen = EnsembleSelection(runs, variables, nodes, start, end, every, window, start_date)
    level = chosen.envelope_tasks()
    while len(level) > 1:
        level = [dask.delayed(fold_envelopes, pure=True)(*level[i:i + 2]) if i + 1 < len(level)
                 else level[i] for i in range(0, len(level), 2)]
    parts = chosen.compute(level[0], progress, scheduler, num_workers)
    return RunsEnvelope(run_names(chosen.paths), chosen.paths, chosen.nodes, chosen.variables,
                        parts, chosen.seconds_of, start_date)


class EnsembleSelection:
    """The runs of an ensemble and what is chosen of each: checked to match,
    resolved once against the first run, then a Dask task per run."""

    def __init__(self, runs, variables, nodes, start, end, every, window, start_date) -> None:
        self.paths = run_paths(runs)
        self.start_date = start_date
        check_runs_match(self.paths, start_date)
        with using_run(self.paths[0], start_date) as run:
            self.node_positions = run.node_positions(nodes)
            self.variable_positions = run.variable_positions(variables)
            self.steps = run.steps(start, end, every, window)
            self.nodes = run.table_labels(self.node_positions)
            self.variables = _chosen(run.variables, self.variable_positions)

    def envelope_tasks(self) -> list:
        """A delayed envelope (as `_run_envelope` gives it) per run, in run order."""
        dask = require("dask", "envelopes across runs")
        first, count, stride = self.steps
        return [dask.delayed(_run_envelope, pure=True)(
                    path, index, self.node_positions, self.variable_positions, first, count, stride,
                    dask_key_name=f"run-envelope-{index}-{dask.base.tokenize(path, first, count, stride)}")
                for index, path in enumerate(self.paths)]

    @staticmethod
    def compute(task, progress=None, scheduler=None, num_workers=None):
        """The task's result; ``progress`` is called with 1 as each run's envelope is done."""
        dask = require("dask", "envelopes across runs")
        from dask.callbacks import Callback

        def finished(key, result, dsk, state, worker_id):
            if progress is not None and isinstance(key, str) and key.startswith("run-envelope-"):
                progress(1)

        with Callback(posttask=finished):
            options = {} if num_workers is None else {"num_workers": num_workers}
            (result,) = dask.compute(task, scheduler=scheduler, **options)
        return result

    def seconds_of(self, steps: np.ndarray) -> np.ndarray:
        """Seconds from the start of the run of saved steps; NaN for step -1 (none)."""
        seconds = np.full(steps.shape, np.nan)
        found = steps >= 0
        if found.any():
            low, high = int(steps[found].min()), int(steps[found].max())
            with using_run(self.paths[0], self.start_date) as run:
                seconds[found] = run.step_seconds(low, high - low + 1)[steps[found] - low]
        return seconds


def _run_names(names: np.ndarray, runs: np.ndarray) -> np.ndarray:
    return np.where(runs >= 0, names[np.maximum(runs, 0)] if len(names) else None, None)


def _chosen(names: tuple, positions: Optional[np.ndarray]) -> List[str]:
    return list(names) if positions is None else [names[i] for i in positions]
