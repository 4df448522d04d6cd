"""Run: one simulation run held open, its header at hand and its values read on demand."""
from __future__ import annotations

import datetime as _dt
import os
import re
import warnings
import weakref
from typing import Dict, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _native
from ._optional import require
from .errors import CutShortWarning, SelectionError
from .excel_cells import write_frame
from .numbered_labels import NumberedLabels
from .repeated_labels import repeated_keys, shown_labels
from .selection import NameTable, Selector
from .series_cache import RunSeriesCache, cache_enabled
from .units import UnitsLike, axis_label, units_of
from .thresholds import resolve_thresholds, threshold_entries
from .window_keywords import window_keywords
from .times import (StepClock, TimeLike, absolute_times, as_start, nanoseconds, span_seconds,
                    time_column, time_index, time_stamps, time_values, to_hours)

__all__ = ["Run", "open"]

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
StartLike = Union[None, _dt.datetime, _dt.date, np.datetime64, str]


def _array_to_fill(out: Optional[np.ndarray], shape: Tuple[int, ...]) -> np.ndarray:
    """`out` when it is a C-contiguous float32 array of `shape`, a new one when None."""
    if out is None:
        return np.empty(shape, dtype=np.float32)
    if out.shape != shape or out.dtype != np.float32 or not out.flags.c_contiguous:
        raise ValueError(f"out must be a C-contiguous float32 array of shape {shape}")
    return out


class Run:
    """A simulation run: the header is read at open, values only when asked.

    Open one with :func:`qorvel_results.open`. Nodes and variables are chosen
    by label or name (letter case and trailing blanks ignored), by wildcard
    pattern as the command line's -n and -v take it (a text equal to a label
    is that label, else a pattern; never a position) or by int position
    from 0; times by hours, timedelta or (with a start date) datetime.

    Times are exact: the time step is taken as the shortest decimal that
    reads back as the float the header stores (0.1 s is 0.1 s), and saved
    step i lies at (first_step + i x steps_per_save - 1) time steps. A window
    from start to end holds exactly the saved steps whose times lie in
    [start, end], give or take half a time step for rounding; a window that
    holds none is empty, not an error. Every read takes ``window="legacy"``
    for the eleven routines' rule instead (each end to the nearest time step
    in single precision, then down to a saved step, within the steps the
    header announces), where results must match theirs.

    Attributes
    ----------
    title : str
        The run's title.
    nodes : tuple of str
        Node labels in file order (the combined layout stores none: "1", "2", ...).
    variables : tuple of str
        Result variable names in file order.
    layout : str
        "classic" (a ZZL header file and a ZZN results file) or "combined".
    start : datetime or None
        The date of time 0; with it every time axis is absolute.
    time_step : float
        Seconds per time step.
    save_interval : float
        Seconds between saved steps.
    step_count : int
        Whole saved steps in the results file at open or the latest refresh.
    announced_step_count : int
        Saved steps the header announces.
    generation : int
        0 at open, +1 each time refresh() reopened a file replaced under the run's name.
    units : dict
        Variable name -> unit, for the variables given one at open (the
        files store no units; none is guessed).

    Examples
    --------
    >>> with qorvel_results.open("RUN.ZZL") as run:            # doctest: +SKIP
    ...     stage = run.series("N001", "Stage")
    """

    def __init__(self, path: PathLike, start: StartLike = None, units: UnitsLike = None,
                 cache: Optional[bool] = None) -> None:
        self._start = as_start(start)
        native = _native.NativeRun(path)
        self._native = native
        self._closer = weakref.finalize(self, native.close)
        self._info = native.describe()
        self.title: str = native.title()
        self.header_path: str = native.path(_native.HEADER_FILE)
        self.path: str = native.path(_native.RESULTS_FILE)
        if self._info.layout == _native.LAYOUT_COMBINED:
            labels: Sequence[str] = NumberedLabels(self._info.node_count)
        else:
            labels = native.node_labels(self._info.node_count)
        # Messages name the files as the path was given, not as the library was handed them.
        self._shown_header = _native.as_typed(self.header_path, native.typed)
        self._shown_path = _native.as_typed(self.path, native.typed)
        self._node_table = NameTable(labels, "node", self._shown_header)
        self._variable_table = NameTable(native.variable_names(self._info.variable_count), "variable",
                                         self._shown_header)
        self._cache: Dict[str, object] = {}
        self._series_cache = RunSeriesCache(self) if cache_enabled(cache) else None
        try:
            self._units = units_of(units, self._variable_table)
        except BaseException:
            self.close()
            raise

    # -- lifetime -------------------------------------------------------
    def close(self) -> None:
        """Close the files. Later reads raise ClosedRunError; header attributes stay."""
        self._closer()

    @property
    def closed(self) -> bool:
        """Whether close has been called."""
        return self._native.closed

    def __enter__(self) -> "Run":
        return self

    def __exit__(self, *exc_info) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"{self.step_count} of {self.announced_step_count} saved steps"
        return (f"<qorvel_results.Run {self.header_path!r} {self.layout}, {len(self.nodes)} nodes x "
                f"{len(self.variables)} variables, {state}>")

    # -- header ---------------------------------------------------------
    @property
    def nodes(self) -> Sequence[str]:
        """Node labels in file order: a tuple, or for a combined run (which stores none) the
        numbers "1", "2", ... as a lazy sequence, however many nodes the header claims."""
        return self._node_table.names

    @property
    def variables(self) -> Tuple[str, ...]:
        return self._variable_table.names

    @property
    def layout(self) -> str:
        return "classic" if self._info.layout == _native.LAYOUT_CLASSIC else "combined"

    @property
    def start(self) -> Optional[_dt.datetime]:
        return self._start

    @property
    def time_step(self) -> float:
        """Seconds: the shortest decimal that reads back as the header's single float."""
        return float(self._clock.step)

    @property
    def save_interval(self) -> float:
        """Seconds: the decimal time step times steps_per_save, rounded once."""
        return float(self._clock.step * self._info.steps_per_save)

    @property
    def _clock(self) -> StepClock:
        clock = self._cache.get("clock")
        if clock is None:
            clock = StepClock(self._info.time_step, self._info.first_step,
                              self._info.steps_per_save, self._shown_header)
            self._cache["clock"] = clock
        return clock

    @property
    def steps_per_save(self) -> int:
        return self._info.steps_per_save

    @property
    def first_step(self) -> int:
        """Time-step number of saved step 0."""
        return self._info.first_step

    @property
    def last_step(self) -> int:
        """Time-step number of the last step the header announces."""
        return self._info.last_step

    @property
    def label_length(self) -> int:
        """Characters per stored label (classic: 8 or 12; combined: 0)."""
        return self._info.label_length

    @property
    def step_count(self) -> int:
        return self._info.step_count

    @property
    def announced_step_count(self) -> int:
        return self._info.announced_step_count

    @property
    def cut_short(self) -> Optional[str]:
        """What a run holding fewer whole steps than its header announces holds,
        e.g. "holds 416 of 865 announced steps, to 34.58 h of 72 h" (dates for a
        run opened with a start date); None for a whole run. Said by a
        CutShortWarning at open, and in every output."""
        return cut_short_note(self, self._start)

    @property
    def generation(self) -> int:
        """How often refresh() has reopened a file replaced under the run's name (0 at open)."""
        return self._info.generation

    @property
    def units(self) -> Dict[str, str]:
        """Variable name (as in the run) -> unit, for the variables given one at open."""
        return dict(self._units)

    def unit(self, variable: Union[str, int]) -> Optional[str]:
        """The unit given at open for one variable (by name, pattern or position), or None.

        Examples
        --------
        >>> qorvel_results.open("RUN.ZZL", units={"Stage": "m"}).unit("stage")  # doctest: +SKIP
        'm'
        """
        return self._units.get(self.variables[self._variable_table.position(variable)])

    @property
    def attributes(self) -> Dict[str, Union[str, int, float]]:
        """The header as plain values (str, int, float), e.g. for file attributes."""
        from . import __version__

        # The file's name, not this machine's path to it: outputs travel.
        return {
            "title": self.title, "layout": self.layout,
            "source": os.path.basename(self.header_path),
            "time_step_seconds": float(self.time_step),
            "save_interval_seconds": float(self.save_interval),
            "steps_per_save": self.steps_per_save, "first_step": self.first_step,
            "last_step": self.last_step, "label_length": self.label_length,
            "step_count": self.step_count, "announced_step_count": self.announced_step_count,
            **({"cut_short": self.cut_short} if self.cut_short else {}),
            "qorvel_results_version": __version__,
        }

    @property
    def times(self) -> np.ndarray:
        """Times of the whole saved steps: float64 hours, or datetime64[ns] from a start date."""
        cached = self._cache.get("times")
        if cached is None or len(cached) != self.step_count:
            cached = self._time_values(np.arange(self.step_count))
            cached.setflags(write=False)
            self._cache["times"] = cached
        return cached

    def refresh(self) -> int:
        """Pick up saved steps that a running simulation has appended since open.

        A simulation that starts again writes new files under the same names.
        When the name now points to another file, the file shrank below the
        steps already handed out, or steps already handed out hold other bytes
        (a run written afresh in place), the run is reopened if the new header has
        the same nodes and variables (``generation`` then counts up, and times
        follow the new header); otherwise RunReplacedError, again at each
        refresh until the file holds such a run once more. A header whose
        announced last step alone moved is growth. Steps of the old file are
        never handed out as current.

        Returns
        -------
        int
            The new step_count.

        Raises
        ------
        RunReplacedError
            When another run, with other nodes or variables, now has the name.
        RunReadError, RunNotFoundError
            When the files can no longer be looked at.

        Examples
        --------
        >>> run.refresh()                                          # doctest: +SKIP
        42
        """
        try:
            self._native.refresh()
        finally:
            # Whatever the outcome, the handle now says what it holds: after a
            # refused replacement that is no step of the old file.
            info = self._native.describe()
            if info.generation != self._info.generation:
                self.title = self._native.title()
            self._cache.clear()
            self._info = info
        return self.step_count

    # -- low level: positions and saved-step indices -------------------------
    def table_labels(self, positions: Optional[Sequence[int]] = None) -> List[str]:
        """Node labels as every table shows them (None: all nodes): a label the run
        gives to more than one node carries the node's position from 1, ``RIV1 (node 4)``,
        so that rows and columns can be told apart; other labels are as stored."""
        if "repeated_keys" not in self._cache:
            self._cache["repeated_keys"] = repeated_keys(self.nodes)
        return shown_labels(self.nodes, positions, self._cache["repeated_keys"])

    def node_positions(self, nodes: Selector) -> Optional[np.ndarray]:
        """Positions (int32) of the selected nodes; None for all of them in file order."""
        return self._node_table.positions(nodes)

    def variable_positions(self, variables: Selector) -> Optional[np.ndarray]:
        """Positions (int32) of the selected variables; None for all of them in file order."""
        return self._variable_table.positions(variables)

    @window_keywords
    def steps(self, start: TimeLike = None, end: TimeLike = None, every: int = 1,
              window: str = "exact") -> Tuple[int, int, int]:
        """The saved steps of a time window: (first index, count, stride) for read.

        Parameters
        ----------
        from_, to : hours ("18", "1:30" as text too), timedelta, datetime or None
            The window's ends, both included; None is the start or the end of the run.
        every : int
            Take every n-th saved step of the window; a negative value walks
            backwards from the window's end.
        window : "exact" or "legacy"
            "exact": the whole saved steps whose times lie in [start, end],
            give or take half a time step. "legacy": the eleven routines' rule.
            A window holding no saved step gives a count of 0.

        Examples
        --------
        >>> run.steps(0.5, 2.0)                                    # doctest: +SKIP
        (6, 15, 1)
        """
        every = int(every)
        if every == 0:
            raise ValueError("every must not be 0")
        first, count = self._native.window(to_hours(start, self._start), to_hours(end, self._start),
                                           _window_rule(window))
        stride = abs(every)
        selected = (count + stride - 1) // stride if count > 0 else 0
        if every < 0 and count > 0:
            first += count - 1
        return first, selected, every

    def step_seconds(self, first_step: int, step_count: int, stride: int = 1) -> np.ndarray:
        """Seconds from the start of the run of saved steps first_step, first_step + stride, ..."""
        if step_count <= 0:
            return np.empty(0, dtype=np.float64)
        if stride == 1:
            return self._native.step_seconds(first_step, step_count)
        span = abs(stride) * (step_count - 1) + 1
        low = first_step if stride > 0 else first_step - span + 1
        return self._native.step_seconds(low, span)[::stride]

    def _time_values(self, indices: np.ndarray) -> np.ndarray:
        """Times of saved steps for numpy: exact hours, or datetime64[ns] from the start."""
        if self._start is None:
            return self._clock.hours(indices)
        start = self._start
        if start.tzinfo is not None:
            start = start.astimezone(_dt.timezone.utc).replace(tzinfo=None)
        return absolute_times(start, self._clock.nanoseconds(indices))

    def _time_index(self, indices: np.ndarray):
        """Times of saved steps for pandas, from the exact nanoseconds."""
        pd = require("pandas", "time indexes")
        relative = pd.TimedeltaIndex(self._clock.nanoseconds(indices), name="time")
        if self._start is None:
            return relative
        absolute_times(self._start.replace(tzinfo=None), relative.to_numpy())  # refuse, not wrap
        return pd.Timestamp(self._start) + relative

    def _step_index(self, first: int, count: int, stride: int):
        last = first + stride * (count - 1)
        if count > 0 and 0 <= min(first, last) and max(first, last) < self.step_count:
            # Steps in the file: a slice of the whole axis, built once per step count.
            axis = self._cache.get("time_index")
            if axis is None or len(axis) != self.step_count:
                axis = self._time_index(np.arange(self.step_count))
                self._cache["time_index"] = axis
            stop = last + (1 if stride > 0 else -1)
            return axis[first:stop if stop >= 0 else None:stride]
        return self._time_index(first + stride * np.arange(max(count, 0)))

    def read(self, node_positions: Optional[np.ndarray] = None,
             variable_positions: Optional[np.ndarray] = None, first_step: int = 0,
             step_count: Optional[int] = None, stride: int = 1,
             out: Optional[np.ndarray] = None) -> np.ndarray:
        """Values of nodes x variables x saved steps, by position, as float32 [step, node, variable].

        Parameters
        ----------
        node_positions, variable_positions : array of int or None
            Positions from 0, any order, repeats allowed; None for all in file order.
        first_step : int
            Saved-step index of the first step read.
        step_count : int or None
            Steps to read; None for all from first_step to the end of the file (stride 1 only).
        stride : int
            Distance between the saved steps read; negative walks backwards.
        out : numpy.ndarray, optional
            A C-contiguous float32 array of the selection's shape to fill.

        Returns
        -------
        numpy.ndarray
            float32, shape (steps, nodes, variables).

        Raises
        ------
        SelectionError
            For a position or a negative step index outside the run.
        TruncatedRunError
            For a step that is not whole in the file.

        Examples
        --------
        >>> run.read([0], None, first_step=0, step_count=3).shape  # doctest: +SKIP
        (3, 1, 6)
        """
        steps, nodes, variables = self._selection_shape(node_positions, variable_positions, first_step,
                                                        step_count)
        out = _array_to_fill(out, (steps, nodes, variables))
        if out.size:
            self._native.read(node_positions, variable_positions, first_step, steps, stride, out)
        return out

    def read_planes(self, node_positions: Optional[np.ndarray] = None,
                    variable_positions: Optional[np.ndarray] = None, first_step: int = 0,
                    step_count: Optional[int] = None, stride: int = 1,
                    out: Optional[np.ndarray] = None) -> np.ndarray:
        """The values of read, one plane per variable: float32 [variable, step, node].

        The library reads whole step blocks when all nodes are selected and
        splits them into the planes, so each variable's values lie together
        without a strided copy here. `out`, a C-contiguous float32 array of
        that shape, is filled instead of a new array.
        """
        steps, nodes, variables = self._selection_shape(node_positions, variable_positions, first_step,
                                                        step_count)
        out = _array_to_fill(out, (variables, steps, nodes))
        if out.size:
            self._native.read_planes(node_positions, variable_positions, first_step, steps, stride, out)
        return out

    def _selection_shape(self, node_positions: Optional[np.ndarray],
                         variable_positions: Optional[np.ndarray], first_step: int,
                         step_count: Optional[int]) -> Tuple[int, int, int]:
        """(steps, nodes, variables) a read selects; no step count means all from first_step."""
        steps = max(self.step_count - first_step, 0) if step_count is None else int(step_count)
        return (steps,
                self._info.node_count if node_positions is None else len(node_positions),
                self._info.variable_count if variable_positions is None else len(variable_positions))

    def envelope_arrays(self, node_positions: Optional[np.ndarray] = None,
                        variable_positions: Optional[np.ndarray] = None, first_step: int = 0,
                        step_count: Optional[int] = None, stride: int = 1):
        """Maximum, its saved step, minimum, its saved step of every selected series, computed in C.

        Arrays are [node, variable] of the selection; the steps are saved-step
        indices (int64), where each extreme first occurs. NaN values are skipped;
        a series with no value (NaNs only, or no step selected) has no
        extreme: NaN for both, and -1 for both steps.

        Returns
        -------
        tuple of numpy.ndarray
            (maxima, max_steps, minima, min_steps).
        """
        if step_count is None:
            step_count = max(self.step_count - first_step, 0)
        shape = (self._info.node_count if node_positions is None else len(node_positions),
                 self._info.variable_count if variable_positions is None else len(variable_positions))
        return self._native.envelope(node_positions, variable_positions, first_step, step_count,
                                     stride, shape)

    # -- numpy and pandas ------------------------------------------------
    @window_keywords
    def values(self, nodes: Selector = None, variables: Selector = None, start: TimeLike = None,
               end: TimeLike = None, every: int = 1, out: Optional[np.ndarray] = None,
               window: str = "exact") -> np.ndarray:
        """Values as a float32 array [step, node, variable].

        Parameters
        ----------
        nodes, variables : label/name, wildcard pattern, int position, slice, list of those,
            or None for all; a pattern stands for all it matches, in file order
        from_, to : hours ("18", "1:30" as text too), timedelta, datetime or None
            The window, both ends included: the saved steps whose times lie in
            it (an empty array when none does); None for the run's start or end.
        every : int
            Every n-th saved step of the window.
        window : "exact" or "legacy"
            The window rule (see Run); every method with a window takes it.
        out : numpy.ndarray, optional
            A C-contiguous float32 array of the result's shape to fill instead of a
            new one: reading a large selection again and again then touches no
            new memory.

        Returns
        -------
        numpy.ndarray
            float32, shape (steps, nodes, variables), values as stored.

        Raises
        ------
        SelectionError
            For a node or variable the run does not have.
        TruncatedRunError
            When the results file shrank under a step read.

        Examples
        --------
        >>> run.values(["N001", 4], "stage", from_=1.0, to=2.0).shape   # doctest: +SKIP
        (13, 2, 1)
        """
        node_positions = self.node_positions(nodes)
        variable_positions = self.variable_positions(variables)
        first, count, stride = self.steps(start, end, every, window)
        return self.read(node_positions, variable_positions, first, count, stride, out)

    @window_keywords
    def series(self, node: Union[str, int], variable: Union[str, int], start: TimeLike = None,
               end: TimeLike = None, every: int = 1, window: str = "exact"):
        """One node's values of one variable as a pandas Series indexed by time.

        The index is a TimedeltaIndex, or a DatetimeIndex when the run has a start
        date; the Series is named after the node's label.

        Raises
        ------
        OptionalDependencyError
            Without pandas.
        SelectionError
            For a node or variable the run does not have.

        Examples
        --------
        >>> run.series("N001", "Stage").max()                      # doctest: +SKIP
        3.25
        """
        pd = require("pandas", "run.series")
        n = self._node_table.position(node)
        v = self._variable_table.position(variable)
        first, count, stride = self.steps(start, end, every, window)
        if stride == 1:
            data = self.read_series(n, v, first, count)
        else:
            data = self.read(np.array([n], np.int32), np.array([v], np.int32), first, count, stride)
        result = pd.Series(data.reshape(-1), index=self._step_index(first, count, stride),
                           name=self.table_labels([n])[0], copy=False)
        result.attrs.update(node=self.nodes[n], variable=self.variables[v])
        return result

    def read_series(self, node: int, variable: int, first_step: int, step_count: int) -> np.ndarray:
        """One node's values of one variable, by position, at saved steps first_step ..
        first_step + step_count - 1: float32 [step].

        From the series cache where it holds the steps (and checked against
        the run as it is now), else from the run, as read() gives them.
        """
        if self._series_cache is None:
            return self.read(np.array([node], np.int32), np.array([variable], np.int32), first_step,
                             step_count).reshape(-1)
        self._native.describe()   # a closed run says so here, as read() does
        return self._series_cache.values(int(node), int(variable), int(first_step), int(step_count))

    def _node_index(self, positions: Optional[np.ndarray]):
        pd = require("pandas", "run tables")
        if positions is not None:
            return pd.Index(self.table_labels(positions), name="node")
        if "node_index" not in self._cache:
            self._cache["node_index"] = pd.Index(self.table_labels(), name="node")
        return self._cache["node_index"]

    def _variable_index(self, positions: Optional[np.ndarray]):
        pd = require("pandas", "run tables")
        return pd.Index(self._variable_table.chosen_names(positions), name="variable")

    @window_keywords
    def frame(self, variable: Union[str, int], nodes: Selector = None, start: TimeLike = None,
              end: TimeLike = None, every: int = 1, window: str = "exact"):
        """One variable as a DataFrame: a row per saved step, a column per node.

        Examples
        --------
        >>> run.frame("Flow", nodes=["N001", "N002"]).mean()      # doctest: +SKIP
        """
        pd = require("pandas", "run.frame")
        v = self._variable_table.position(variable)
        node_positions = self.node_positions(nodes)
        first, count, stride = self.steps(start, end, every, window)
        data = self.read_planes(node_positions, np.array([v], np.int32), first, count, stride)[0]
        result = pd.DataFrame(data,
                              index=self._step_index(first, count, stride),
                              columns=self._node_index(node_positions), copy=False)
        result.attrs.update(variable=self.variables[v])
        return result

    def nearest_step(self, time: TimeLike) -> int:
        """The index of the whole saved step nearest to a time (the earlier of two equally near).

        Raises
        ------
        SelectionError
            When the time lies before the first or after the last whole saved
            step in the file by more than half a save interval.
        """
        try:
            return self._native.nearest_step(to_hours(time, self._start))
        except SelectionError:
            if self.step_count == 0:
                held = "the file holds no whole saved step yet"
            else:
                ends = self.step_seconds(0, 1)[0], self.step_seconds(self.step_count - 1, 1)[0]
                held = (f"its whole saved steps lie from {ends[0] / 3600:g} h to {ends[1] / 3600:g} h, "
                        f"{self.save_interval:g} s apart")
            raise SelectionError(f"no saved step at time {time} in {self._shown_path}: {held}",
                                 path=self.path) from None

    def snapshot(self, time: TimeLike, nodes: Selector = None, variables: Selector = None):
        """All variables of the nodes at one saved step: a DataFrame, node by variable.

        The saved step is the one nearest to the time (the earlier of two
        equally near). ``attrs`` holds its index (step) and its time.

        Raises
        ------
        SelectionError
            When the time lies before the first or after the last whole saved
            step in the file by more than half a save interval.

        Examples
        --------
        >>> run.snapshot(1.5).loc["N001", "Stage"]                 # doctest: +SKIP
        """
        pd = require("pandas", "run.snapshot")
        if time is None:
            raise TypeError("snapshot needs a time")
        node_positions = self.node_positions(nodes)
        variable_positions = self.variable_positions(variables)
        first = self.nearest_step(time)
        data = self.read(node_positions, variable_positions, first, 1, 1)
        result = pd.DataFrame(data[0], index=self._node_index(node_positions),
                              columns=self._variable_index(variable_positions), copy=False)
        result.attrs.update(step=first, time=self._step_index(first, 1, 1)[0])
        return result

    @window_keywords
    def envelope(self, variables: Selector = None, nodes: Selector = None, start: TimeLike = None,
                 end: TimeLike = None, every: int = 1, window: str = "exact"):
        """Maximum, its time, minimum and its time per node and variable, computed in C in one pass.

        Returns
        -------
        pandas.DataFrame
            Rows (node, variable); columns max, time_of_max, min, time_of_min.
            NaN values are skipped; ties go to the earliest step. A series
            with no value in the window has NaN extremes at NaT.

        Examples
        --------
        >>> run.envelope("Stage").sort_values("max").tail()        # doctest: +SKIP
        """
        pd = require("pandas", "run.envelope")
        node_positions = self.node_positions(nodes)
        variable_positions = self.variable_positions(variables)
        first, count, stride = self.steps(start, end, every, window)
        maxima, max_steps, minima, min_steps = self.envelope_arrays(
            node_positions, variable_positions, first, count, stride)
        return pd.DataFrame({
            "max": maxima.reshape(-1),
            "time_of_max": self._times_of_steps(max_steps.reshape(-1)),
            "min": minima.reshape(-1),
            "time_of_min": self._times_of_steps(min_steps.reshape(-1)),
        }, index=self._series_index(node_positions, variable_positions))

    def thresholds(self, above, node_positions: Optional[np.ndarray] = None,
                   variable_positions: Optional[np.ndarray] = None):
        """(kind, float64 levels) of ``above`` for a selection, as statistics_arrays takes them.

        Raises
        ------
        ThresholdError
            For a level that is not a finite number, a node or variable the run
            lacks, or a threshold file that cannot be used (naming its line).
        """
        return resolve_thresholds(threshold_entries(above), self._node_table, self._variable_table,
                                  node_positions, variable_positions)

    def statistics_arrays(self, node_positions: Optional[np.ndarray] = None,
                          variable_positions: Optional[np.ndarray] = None, first_step: int = 0,
                          step_count: Optional[int] = None, stride: int = 1,
                          threshold_kind: int = _native.THRESHOLDS_NONE,
                          thresholds: Optional[np.ndarray] = None,
                          separation_seconds: float = 0.0) -> np.ndarray:
        """The statistics of every selected series, computed in C in one pass.

        Returns
        -------
        numpy.ndarray
            float64 [node, variable, field], fields in the order of
            ``_native.STAT_FIELDS``; steps as saved-step indices (-1: none),
            times and durations in seconds (see `statistics` for the rules).
        """
        if step_count is None:
            step_count = max(self.step_count - first_step, 0)
        first_step, step_count, stride = _ascending(first_step, step_count, stride)
        return self._native.statistics(node_positions, variable_positions, first_step, step_count,
                                       stride, self._selection_shape(node_positions,
                                                                     variable_positions, 0, 0)[1:],
                                       threshold_kind, thresholds, separation_seconds)

    def event_arrays(self, node_positions: Optional[np.ndarray], variable_positions: Optional[np.ndarray],
                     first_step: int, step_count: int, stride: int, threshold_kind: int,
                     thresholds: np.ndarray, separation_seconds: float = 0.0) -> np.ndarray:
        """Every event above the thresholds: float64 [event, field], fields in the order of
        ``_native.EVENT_FIELDS`` (node and variable as places in the selection)."""
        first_step, step_count, stride = _ascending(first_step, step_count, stride)
        return self._native.events(node_positions, variable_positions, first_step, step_count,
                                   stride, threshold_kind, thresholds, separation_seconds)

    @window_keywords
    def statistics(self, variables: Selector = None, nodes: Selector = None, above=None,
                   separation=None, start: TimeLike = None, end: TimeLike = None, every: int = 1,
                   window: str = "exact"):
        """Extremes, volumes, mean, and time above thresholds per node and variable, in C in one pass.

        The rules, held by every layer (C, Python, command line, viewer):

        - A series is taken as linear between its saved steps, at their exact
          times. An interval between two saved steps that touches a NaN counts
          nothing: no duration, no volume, no crossing.
        - ``duration_above``: the total time that the linear series is strictly
          above the threshold h; crossings are found by linear interpolation
          between the saved steps on either side.
        - ``first_above``: the first time the series is above h: the window's
          start when it already is, else the first interpolated crossing (or a
          saved step above h just after a NaN gap); NaT when it never is.
        - ``volume``: the time integral over the window by the trapezoid rule,
          in the series' unit x seconds (flow in m3/s gives m3);
          ``volume_positive`` and ``volume_negative`` (<= 0) are its parts
          above and below 0, split at the interpolated zero crossings.
        - ``mean``: the volume divided by the time covered by the intervals counted.
        - ``events``: the number of maximal spans above h, merged when the gap
          between two is shorter than ``separation`` (see `events`).
        - A series with no value has no statistic (NaN, NaT, <NA>), never a
          zero that looks like a result; a duration of zero is right for a
          series that has values and is never above.
        - These are statistics of the saved steps: a peak between two saved
          steps is not seen.

        Parameters
        ----------
        variables, nodes : selectors as for `envelope`
        above : number, mapping, pandas Series or path, optional
            A number for every selected variable; {variable: level}; or per
            node and variable: {(node, variable): level}, a pandas Series
            indexed by (node, variable), or a CSV file with the columns
            node,variable,threshold (an empty node holds for every node).
            Where several name one series the last counts; a series given no
            threshold has empty threshold columns. NaN or infinite levels are
            refused.
        separation : hours, timedelta or text such as "6h", optional
            Events whose gap is shorter than this are one event (default: none merged).
        start, end, every, window
            The window, as for `envelope`; a negative ``every`` takes the
            same steps as its positive.

        Returns
        -------
        pandas.DataFrame
            Rows (node, variable); columns max, time_of_max, min, time_of_min
            (as `envelope` gives them), mean, volume, volume_positive,
            volume_negative, and with thresholds threshold, duration_above
            (Timedelta), first_above (a time as time_of_max) and events (Int64).

        Raises
        ------
        ThresholdError
            For a threshold that is not a finite number, or names a node or
            variable the run lacks (a file's message names its line).
        ValueError
            For a negative or unreadable separation.

        Examples
        --------
        >>> run.statistics("Stage", above=31.5)[["max", "duration_above"]]   # doctest: +SKIP
        """
        pd = require("pandas", "run.statistics")
        node_positions = self.node_positions(nodes)
        variable_positions = self.variable_positions(variables)
        first, count, stride = self.steps(start, end, every, window)
        kind, levels = self.thresholds(above, node_positions, variable_positions)
        separation_seconds = span_seconds(separation)
        table = self.statistics_arrays(node_positions, variable_positions, first, count, stride,
                                       kind, levels, separation_seconds)
        field = {name: table[:, :, k].reshape(-1) for k, name in enumerate(_native.STAT_FIELDS)}
        columns = {
            "max": field["max"].astype(np.float32),
            "time_of_max": self._times_of_steps(_steps_of(field["max_step"])),
            "min": field["min"].astype(np.float32),
            "time_of_min": self._times_of_steps(_steps_of(field["min_step"])),
            "mean": field["mean"], "volume": field["volume"],
            "volume_positive": field["volume_positive"], "volume_negative": field["volume_negative"],
        }
        if kind != _native.THRESHOLDS_NONE:
            columns.update({
                "threshold": np.broadcast_to(levels, table.shape[:2]).reshape(-1),
                "duration_above": pd.to_timedelta(nanoseconds(field["duration_above"])),
                "first_above": time_column(field["first_above"], self._start),
                "events": pd.array(np.where(np.isnan(field["events"]), None, field["events"]),
                                   dtype="Int64"),
            })
        return pd.DataFrame(columns, index=self._series_index(node_positions, variable_positions))

    @window_keywords
    def events(self, variable: Selector, above, nodes: Selector = None, separation=None,
               start: TimeLike = None, end: TimeLike = None, every: int = 1,
               window: str = "exact"):
        """The events above a threshold: one row per span of time the series is above it.

        An event is a maximal span where the linear series (see `statistics`)
        is strictly above the threshold h, from the interpolated crossing up
        to the one down (or the window's ends, or the edge of a NaN gap). Two
        events whose gap is shorter than ``separation`` are one; its duration
        counts the time above only. A single saved step above h between two
        NaN gaps is an event of zero duration. The peak is the largest saved
        value inside (ties: the first), so a peak between saved steps is not seen.

        Parameters
        ----------
        variable : name, pattern, position or list of them
        above : as for `statistics` (required)
        nodes, separation, start, end, every, window : as for `statistics`

        Returns
        -------
        pandas.DataFrame
            Columns node, variable, start, end (times as in `envelope`),
            duration (Timedelta), peak, time_of_peak, volume_above (the
            integral of value - h where above, value unit x seconds) and
            threshold; series by series in selection order, each in time order.

        Examples
        --------
        >>> run.events("Flow", above=10, separation="6h")          # doctest: +SKIP
        """
        pd = require("pandas", "run.events")
        if above is None:
            raise TypeError("events needs a threshold: above=...")
        node_positions = self.node_positions(nodes)
        variable_positions = self.variable_positions(variable)
        first, count, stride = self.steps(start, end, every, window)
        kind, levels = self.thresholds(above, node_positions, variable_positions)
        found = self.event_arrays(node_positions, variable_positions, first, count, stride, kind,
                                  levels, span_seconds(separation))
        field = {name: found[:, k] for k, name in enumerate(_native.EVENT_FIELDS)}
        node_places = field["node"].astype(np.int64)
        variable_places = field["variable"].astype(np.int64)
        nodes_column = self.table_labels(node_places if node_positions is None
                                         else np.asarray(node_positions)[node_places])
        variable_names = np.array(self._variable_table.chosen_names(variable_positions), dtype=object)
        threshold = (levels[variable_places] if kind == _native.THRESHOLDS_PER_VARIABLE
                     else levels[node_places, variable_places])
        return pd.DataFrame({
            "node": pd.array(nodes_column, dtype=object),
            "variable": pd.array(variable_names[variable_places].tolist(), dtype=object),
            "start": time_column(field["start"], self._start),
            "end": time_column(field["end"], self._start),
            "duration": pd.to_timedelta(nanoseconds(field["duration"])),
            "peak": field["peak"].astype(np.float32),
            "time_of_peak": self._times_of_steps(_steps_of(field["peak_step"])),
            "volume_above": field["volume_above"],
            "threshold": threshold,
        })

    def _series_index(self, node_positions: Optional[np.ndarray],
                      variable_positions: Optional[np.ndarray]):
        pd = require("pandas", "run tables")
        return pd.MultiIndex.from_product(
            [self.table_labels(node_positions),
             self._variable_table.chosen_names(variable_positions)], names=["node", "variable"])

    def _times_of_steps(self, steps: np.ndarray):
        # Step -1 is "no extreme": its time is missing (NaT).
        found = steps >= 0
        return self._time_index(np.where(found, steps, 0)).where(found).rename(None)

    @window_keywords
    def long_section(self, variable: Union[str, int], time: TimeLike = None, chainage=None,
                     nodes: Selector = None, start: TimeLike = None, end: TimeLike = None,
                     window: str = "exact"):
        """One variable along the nodes in chainage order: at one time, or its envelope.

        Parameters
        ----------
        variable : str or int
        time : hours, timedelta, datetime or None
            The saved step shown, as snapshot() takes it; None for the
            maximum and minimum over the window start to end.
        chainage : Chainage, path of a chainage CSV, or None
            Without one the nodes keep the order given (or file order) and
            the chainage column counts them 0, 1, 2 ... (equal spacing).
        nodes : selector, optional
            The nodes to include; with a chainage file, the file's order still rules.
        start, end, window
            The window of the envelope, as for envelope().

        Returns
        -------
        pandas.DataFrame
            Columns node, chainage, reach (when the file has reaches), and
            value, or max and min; ordered by reach, then chainage.
            ``attrs`` holds variable, chainage_unit (None without a file),
            unnamed_nodes and, for one time, time.

        Warns
        -----
        UnnamedNodesWarning
            One line listing the run's nodes that the chainage file does not name.

        Raises
        ------
        ChainageError
            When the chainage file names a node this run lacks, or is malformed.

        Examples
        --------
        >>> run.long_section("Stage", chainage="reach.csv").plot("chainage", "max")  # doctest: +SKIP
        """
        from .long_section import long_section

        return long_section(self, variable, time, chainage, nodes, start, end, window)

    @window_keywords
    def to_xarray(self, nodes: Selector = None, variables: Selector = None, start: TimeLike = None,
                  end: TimeLike = None, every: int = 1, window: str = "exact"):
        """The run as an xarray Dataset: dimensions (time, node), a data variable per result variable.

        The header is in the Dataset's attributes; the saved-step index is a
        coordinate "step" along time. A variable given a unit at open carries
        it in its CF ``units`` attribute. The Dataset follows CF-1.8 as a
        discrete sampling geometry of featureType "timeSeries" (the node
        labels are its timeseries_id), so ``to_netcdf`` writes a file that
        CF tools read; they need a start date to place the times.

        Examples
        --------
        >>> run.to_xarray()["Stage"].sel(node="N001").plot()      # doctest: +SKIP
        """
        xr = require("xarray", "run.to_xarray")
        from .cf import describe_dataset

        node_positions = self.node_positions(nodes)
        variable_positions = self.variable_positions(variables)
        first, count, stride = self.steps(start, end, every, window)
        data = self.read(node_positions, variable_positions, first, count, stride)
        names = self._variable_table.chosen_names(variable_positions)
        steps = first + stride * np.arange(count, dtype=np.int64)
        times = self._time_values(steps) if self._start is not None \
            else self._clock.nanoseconds(steps)
        data_vars = {}
        for k, name in enumerate(names):
            key = name if name not in data_vars else f"{name} ({k})"
            attrs = {"long_name": name}
            if name in self._units:
                attrs["units"] = self._units[name]
            data_vars[key] = (("time", "node"), data[:, :, k], attrs)
        dataset = xr.Dataset(
            data_vars,
            coords={"time": times, "step": ("time", steps),
                    "node": np.array(self.table_labels(node_positions), dtype=object)},
            attrs=self.attributes)
        describe_dataset(dataset)
        return dataset

    @window_keywords
    def to_geodataframe(self, network, variables: Selector = None, nodes: Selector = None,
                        start: TimeLike = None, end: TimeLike = None, every: int = 1,
                        window: str = "exact"):
        """The envelope on the map: a GeoPandas GeoDataFrame with a point per node.

        Parameters
        ----------
        network : Network or path of a network file
            Where each node lies (see read_network).
        variables, nodes, start, end, every, window
            As for envelope().

        Returns
        -------
        geopandas.GeoDataFrame
            One row per node that the network places, in the order chosen:
            node, reach and chainage (when the file has them), and per
            variable max_<variable>, time_of_max_<variable>, min_<variable>,
            time_of_min_<variable>; a point geometry in the network's CRS
            (None for plan coordinates of an unknown CRS). ``attrs`` holds
            crs_name and unplaced_nodes.

        Warns
        -----
        UnplacedNodesWarning
            One line naming the run's nodes that the network file does not place.

        Examples
        --------
        >>> run.to_geodataframe("nodes.gpkg", "Stage").to_file("peaks.gpkg")  # doctest: +SKIP
        """
        from .geodataframe import envelope_geodataframe

        return envelope_geodataframe(self, network, variables, nodes, start, end, every, window)

    # -- plots and spreadsheets -------------------------------------------
    @window_keywords
    def plot(self, node: Union[str, int], variable: Union[str, int], start: TimeLike = None,
             end: TimeLike = None, every: int = 1, ax=None, window: str = "exact", above=None,
             **line_options):
        """Plot one node's variable against time (hours, or dates with a start date).

        With ``above`` (a level, or thresholds as `statistics` takes them),
        the threshold is drawn as a dashed line, the time above it shaded
        (from and to the interpolated crossings) and the duration above
        written beside the line, as `statistics` computes it.

        Returns
        -------
        matplotlib.axes.Axes

        Examples
        --------
        >>> run.plot("N001", "Stage", above=31.5)                  # doctest: +SKIP
        """
        require("matplotlib", "run.plot")
        plt = require("matplotlib.pyplot", "run.plot")
        from .threshold_plot import hours_text, shade_above, threshold_line

        n = self._node_table.position(node)
        v = self._variable_table.position(variable)
        first, count, stride = self.steps(start, end, every, window)
        data = self.read(np.array([n], np.int32), np.array([v], np.int32), first, count, stride)
        times = self._time_values(first + stride * np.arange(count, dtype=np.int64))
        if ax is None:
            ax = plt.gca()
        line_options.setdefault("label", self.nodes[n])
        line = ax.plot(times, data.reshape(-1), **line_options)[0]
        if above is not None:
            row = self.statistics([v], [n], above, None, start, end, every, window).iloc[0]
            if not np.isnan(row["threshold"]):
                unit = self.unit(v)
                level = float(row["threshold"])
                shade_above(ax, times, data.reshape(-1), level, line.get_color())
                seconds = row["duration_above"] / np.timedelta64(1, "s")
                threshold_line(ax, level, f"{level:g}{' ' + unit if unit else ''}: "
                                          f"{hours_text(seconds)} above")
        ax.set_xlabel("time (h)" if self._start is None else "time")
        ax.set_ylabel(axis_label(self.variables[v], self.unit(v)))
        ax.set_title(f"{self.nodes[n]}: {self.variables[v]}")
        return ax

    @window_keywords
    def to_excel(self, path: PathLike, variables: Selector = None, nodes: Selector = None,
                 start: TimeLike = None, end: TimeLike = None, every: int = 1,
                 window: str = "exact") -> None:
        """Write a workbook: a sheet per variable (time by node) and a sheet with the header.

        Relative times are written as hours; Excel holds at most 16,383 node columns.
        When units were given at open, a sheet "units" lists each variable
        written with its unit (empty for one given none).

        Examples
        --------
        >>> run.to_excel("run.xlsx", variables=["Flow", "Stage"])  # doctest: +SKIP
        """
        pd = require("pandas", "run.to_excel")
        require("openpyxl", "run.to_excel")
        variable_positions = self.variable_positions(variables)
        chosen = range(len(self.variables)) if variable_positions is None else variable_positions
        used: List[str] = []
        with pd.ExcelWriter(os.fspath(path), engine="openpyxl") as workbook:
            write_frame(workbook, pd.Series(self.attributes, name="value").rename_axis(
                "header").to_frame(), "run")
            used.append("run")
            if self._units:
                names = [self.variables[v] for v in chosen]
                write_frame(workbook, pd.DataFrame(
                    {"unit": [self._units.get(name, "") for name in names]},
                    index=pd.Index(names, name="variable")), "units")
                used.append("units")
            for v in chosen:
                table = self.frame(int(v), nodes, start, end, every, window)
                if self._start is None:
                    table.index = pd.Index(table.index / pd.Timedelta(hours=1), name="time (h)")
                elif table.index.tz is not None:
                    table.index = table.index.tz_localize(None)
                write_frame(workbook, table, _sheet_name(self.variables[v], used))


def _ascending(first: int, count: int, stride: int) -> Tuple[int, int, int]:
    """The same saved steps walked forwards: statistics of a series do not
    depend on the direction it is read in, and the library takes them forwards."""
    if stride < 0 and count > 0:
        return first + stride * (count - 1), count, -stride
    return first, count, stride


def _steps_of(field: np.ndarray) -> np.ndarray:
    """Saved-step indices from the library's doubles; -1 (none) for NaN as well."""
    return np.where(np.isfinite(field), field, -1).astype(np.int64)


_WINDOW_RULES = {"exact": _native.WINDOW_EXACT, "legacy": _native.WINDOW_LEGACY}


def _window_rule(window: str) -> int:
    try:
        return _WINDOW_RULES[window]
    except (KeyError, TypeError):
        raise ValueError(f"window is \"exact\" or \"legacy\", not {window!r}") from None


def _sheet_name(name: str, used: List[str]) -> str:
    base = re.sub(r"[\[\]:*?/\\]", "_", name).strip() or "variable"
    base = base[:31]
    candidate, k = base, 2
    while candidate.casefold() in (u.casefold() for u in used):
        suffix = f" ({k})"
        candidate, k = base[:31 - len(suffix)] + suffix, k + 1
    used.append(candidate)
    return candidate


def _hours_text(hours: float, start: Optional[_dt.datetime] = None) -> str:
    """A time as a note says it: hours to a hundredth (34.58 h, 72 h), or the date
    and time from ``start`` to the minute (to the second where it has seconds)."""
    if start is None:
        return f"{hours:.2f}".rstrip("0").rstrip(".") + " h"
    moment = start + _dt.timedelta(seconds=round(float(hours) * 3600.0, 3))
    return moment.isoformat(sep=" ", timespec="seconds" if moment.second or moment.microsecond
                            else "minutes")


def cut_short_note(run: Run, start: Optional[_dt.datetime] = None) -> Optional[str]:
    """Run.cut_short, with times as dates from ``start`` when one is given."""
    whole, announced = run.step_count, run.announced_step_count
    if whole >= announced:
        return None
    end = _hours_text(run._clock.hours([announced - 1])[0], start)
    if whole == 0:
        return f"holds none of {announced} announced steps, of {end}"
    reached = _hours_text(run._clock.hours([whole - 1])[0], start)
    return f"holds {whole} of {announced} announced steps, to {reached} of {end}"


def warn_if_cut_short(run: Run, path: PathLike, stacklevel: int = 3,
                      start: Optional[_dt.datetime] = None) -> None:
    """A CutShortWarning naming the file as given, when the run is cut short; its
    times are dates from ``start`` (else the run's own start date, if it has one)."""
    note = cut_short_note(run, start if start is not None else run.start)
    if note:
        warnings.warn(f"{os.fspath(path)} {note}", CutShortWarning, stacklevel=stacklevel)


def open(path: PathLike, start: StartLike = None,  # noqa: A001 - the package's verb
         units: UnitsLike = None, cache: Optional[bool] = None) -> Run:
    """Open a run: a classic ZZL/ZZN pair (either name) or a combined file.

    Parameters
    ----------
    path : str or path-like
        The ZZL or ZZN file of a classic pair, or a combined file.
    start : datetime, date, numpy datetime64 or ISO text, optional
        The date of time 0. With it every time axis is absolute (dates);
        without it times are relative (hours in numpy, timedeltas in pandas).
    units : mapping, optional
        Variable name -> unit text, e.g. ``{"Stage": "m", "Flow": "m3/s"}``.
        The files store no units and none is guessed: a variable shows a unit
        (xarray ``units`` attributes, plot axes, the xlsx "units" sheet) only
        when given one here. Keys are chosen as variables are everywhere (any
        letter case, wildcard patterns, int positions); where several name
        one variable the last counts.
    cache : bool, optional
        Whether one node's series (``series``, the viewer's hydrograph) may
        come from the series cache in the user's cache folder: a node-major
        copy built in the background, checked against the run on every use.
        None (default) follows the environment: QORVEL_CACHE=off turns it off.

    Returns
    -------
    Run
        Use it as a context manager, or call close().

    Raises
    ------
    RunNotFoundError
        The file, or the partner of a classic pair, does not exist.
    SelectionError
        A key of ``units`` names no variable of the run.
    BadRunFileError, TruncatedRunError
        The header is absurd or the file ends inside the header, names or labels.
    LibraryNotFoundError
        The qorvel_run library is not bundled and QORVEL_RUN_LIBRARY is not set.

    Examples
    --------
    >>> import qorvel_results
    >>> with qorvel_results.open("RUN.ZZL", start="2024-05-01") as run:   # doctest: +SKIP
    ...     print(run.title, run.step_count)

    Warns
    -----
    CutShortWarning
        When the file holds fewer whole steps than the header announces.
    """
    run = Run(path, start=start, units=units, cache=cache)
    warn_if_cut_short(run, path)
    return run
