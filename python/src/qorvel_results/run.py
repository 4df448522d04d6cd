"""Run: one simulation run held open, its header at hand and its values read on demand."""
from __future__ import annotations

import datetime as _dt
import os
import re
import weakref
from typing import Dict, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _native
from ._optional import require
from .errors import SelectionError
from .excel_cells import write_frame
from .numbered_labels import NumberedLabels
from .selection import NameTable, Selector
from .units import UnitsLike, axis_label, units_of
from .times import TimeLike, as_start, time_column, time_index, time_stamps, time_values, to_hours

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

    def __init__(self, path: PathLike, start: StartLike = None, units: UnitsLike = None) -> None:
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
        self._node_table = NameTable(labels, "node", self.header_path)
        self._variable_table = NameTable(native.variable_names(self._info.variable_count), "variable",
                                         self.header_path)
        self._cache: Dict[str, object] = {}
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
        return self._info.time_step

    @property
    def save_interval(self) -> float:
        return self._info.save_interval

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
            "qorvel_results_version": __version__,
        }

    @property
    def times(self) -> np.ndarray:
        """Times of the whole saved steps: float64 hours, or datetime64[ns] from a start date."""
        cached = self._cache.get("times")
        if cached is None or len(cached) != self.step_count:
            cached = time_values(self.step_seconds(0, self.step_count), self._start)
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
    def node_positions(self, nodes: Selector) -> Optional[np.ndarray]:
        """Positions (int32) of the selected nodes; None for all of them in file order."""
        return self._node_table.positions(nodes)

    def variable_positions(self, variables: Selector) -> Optional[np.ndarray]:
        """Positions (int32) of the selected variables; None for all of them in file order."""
        return self._variable_table.positions(variables)

    def steps(self, start: TimeLike = None, end: TimeLike = None, every: int = 1,
              window: str = "exact") -> Tuple[int, int, int]:
        """The saved steps of a time window: (first index, count, stride) for read.

        Parameters
        ----------
        start, end : hours, timedelta, datetime or None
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

    def _step_index(self, first: int, count: int, stride: int):
        last = first + stride * (count - 1)
        if count > 0 and 0 <= min(first, last) and max(first, last) < self.step_count:
            # Steps in the file: a slice of the whole axis, built once per step count.
            axis = self._cache.get("time_index")
            if axis is None or len(axis) != self.step_count:
                axis = time_index(self.step_seconds(0, self.step_count), self._start)
                self._cache["time_index"] = axis
            stop = last + (1 if stride > 0 else -1)
            return axis[first:stop if stop >= 0 else None:stride]
        return time_index(self.step_seconds(first, count, stride), self._start)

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
    def values(self, nodes: Selector = None, variables: Selector = None, start: TimeLike = None,
               end: TimeLike = None, every: int = 1, out: Optional[np.ndarray] = None,
               window: str = "exact") -> np.ndarray:
        """Values as a float32 array [step, node, variable].

        Parameters
        ----------
        nodes, variables : label/name, wildcard pattern, int position, slice, list of those,
            or None for all; a pattern stands for all it matches, in file order
        start, end : hours, timedelta, datetime or None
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
        >>> run.values(["N001", 4], "stage", start=1.0, end=2.0).shape   # doctest: +SKIP
        (13, 2, 1)
        """
        node_positions = self.node_positions(nodes)
        variable_positions = self.variable_positions(variables)
        first, count, stride = self.steps(start, end, every, window)
        return self.read(node_positions, variable_positions, first, count, stride, out)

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
        data = self.read(np.array([n], np.int32), np.array([v], np.int32), first, count, stride)
        result = pd.Series(data.reshape(-1), index=self._step_index(first, count, stride),
                           name=self.nodes[n], copy=False)
        result.attrs.update(node=self.nodes[n], variable=self.variables[v])
        return result

    def _node_index(self, positions: Optional[np.ndarray]):
        pd = require("pandas", "run tables")
        if positions is not None:
            return pd.Index(self._node_table.chosen_names(positions), name="node")
        if "node_index" not in self._cache:
            self._cache["node_index"] = pd.Index(self.nodes, name="node")
        return self._cache["node_index"]

    def _variable_index(self, positions: Optional[np.ndarray]):
        pd = require("pandas", "run tables")
        return pd.Index(self._variable_table.chosen_names(positions), name="variable")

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
        try:
            first = self._native.nearest_step(to_hours(time, self._start))
        except SelectionError:
            if self.step_count == 0:
                held = "the file holds no whole saved step yet"
            else:
                ends = self.step_seconds(0, 1)[0], self.step_seconds(self.step_count - 1, 1)[0]
                held = (f"its whole saved steps lie from {ends[0] / 3600:g} h to {ends[1] / 3600:g} h, "
                        f"{self.save_interval:g} s apart")
            raise SelectionError(f"no saved step at time {time} in {self.path}: {held}",
                                 path=self.path) from None
        data = self.read(node_positions, variable_positions, first, 1, 1)
        result = pd.DataFrame(data[0], index=self._node_index(node_positions),
                              columns=self._variable_index(variable_positions), copy=False)
        result.attrs.update(step=first, time=self._step_index(first, 1, 1)[0])
        return result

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
        index = pd.MultiIndex.from_product(
            [self._node_table.chosen_names(node_positions),
             self._variable_table.chosen_names(variable_positions)], names=["node", "variable"])
        return pd.DataFrame({
            "max": maxima.reshape(-1),
            "time_of_max": self._times_of_steps(max_steps.reshape(-1)),
            "min": minima.reshape(-1),
            "time_of_min": self._times_of_steps(min_steps.reshape(-1)),
        }, index=index)

    def _times_of_steps(self, steps: np.ndarray):
        # Step -1 is "no extreme": its time is missing (NaT).
        seconds = np.full(steps.shape, np.nan)
        found = steps >= 0
        if found.any():
            low, high = int(steps[found].min()), int(steps[found].max())
            seconds[found] = self._native.step_seconds(low, high - low + 1)[steps[found] - low]
        return time_column(seconds, self._start)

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

    def to_xarray(self, nodes: Selector = None, variables: Selector = None, start: TimeLike = None,
                  end: TimeLike = None, every: int = 1, window: str = "exact"):
        """The run as an xarray Dataset: dimensions (time, node), a data variable per result variable.

        The header is in the Dataset's attributes; the saved-step index is a
        coordinate "step" along time. A variable given a unit at open carries
        it in its CF ``units`` attribute.

        Examples
        --------
        >>> run.to_xarray()["Stage"].sel(node="N001").plot()      # doctest: +SKIP
        """
        xr = require("xarray", "run.to_xarray")
        node_positions = self.node_positions(nodes)
        variable_positions = self.variable_positions(variables)
        first, count, stride = self.steps(start, end, every, window)
        data = self.read(node_positions, variable_positions, first, count, stride)
        names = self._variable_table.chosen_names(variable_positions)
        times = time_stamps(self.step_seconds(first, count, stride), self._start)
        steps = first + stride * np.arange(count, dtype=np.int64)
        data_vars = {}
        for k, name in enumerate(names):
            key = name if name not in data_vars else f"{name} ({k})"
            attrs = {"long_name": name}
            if name in self._units:
                attrs["units"] = self._units[name]
            data_vars[key] = (("time", "node"), data[:, :, k], attrs)
        return xr.Dataset(
            data_vars,
            coords={"time": times, "step": ("time", steps),
                    "node": np.array(self._node_table.chosen_names(node_positions), dtype=object)},
            attrs=self.attributes)

    # -- plots and spreadsheets -------------------------------------------
    def plot(self, node: Union[str, int], variable: Union[str, int], start: TimeLike = None,
             end: TimeLike = None, every: int = 1, ax=None, window: str = "exact", **line_options):
        """Plot one node's variable against time (hours, or dates with a start date).

        Returns
        -------
        matplotlib.axes.Axes

        Examples
        --------
        >>> run.plot("N001", "Stage")                              # doctest: +SKIP
        """
        require("matplotlib", "run.plot")
        plt = require("matplotlib.pyplot", "run.plot")
        n = self._node_table.position(node)
        v = self._variable_table.position(variable)
        first, count, stride = self.steps(start, end, every, window)
        data = self.read(np.array([n], np.int32), np.array([v], np.int32), first, count, stride)
        times = time_values(self.step_seconds(first, count, stride), self._start)
        if ax is None:
            ax = plt.gca()
        line_options.setdefault("label", self.nodes[n])
        ax.plot(times, data.reshape(-1), **line_options)
        ax.set_xlabel("time (h)" if self._start is None else "time")
        ax.set_ylabel(axis_label(self.variables[v], self.unit(v)))
        ax.set_title(f"{self.nodes[n]}: {self.variables[v]}")
        return ax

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


def open(path: PathLike, start: StartLike = None,  # noqa: A001 - the package's verb
         units: UnitsLike = None) -> Run:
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
    """
    return Run(path, start=start, units=units)
