"""Maxima and minima kept up to date while a run grows.

A peak table over a long run costs a read of the whole variable; redoing
it on every new step would keep the disk busy for nothing. Each entry holds
the extremes of the steps seen so far, and an update reads only the steps
that came since, in C, and merges them with the rule the library uses: NaN
is no value, and a tie keeps the earlier step.
"""
from collections import OrderedDict

import numpy as np


class Extremes:
    """max, max_step, min, min_step (arrays over the chosen nodes) of steps 0 .. count-1."""

    def __init__(self, size):
        self.count = 0
        self.max = np.full(size, np.nan, np.float32)
        self.min = np.full(size, np.nan, np.float32)
        self.max_step = np.full(size, -1, np.int64)
        self.min_step = np.full(size, -1, np.int64)

    def take(self, run, node_positions, variable, step_count):
        """Bring in saved steps count .. step_count-1 of the run."""
        if step_count <= self.count:
            return
        first, count = self.count, step_count - self.count
        highs, high_steps, lows, low_steps = (
            np.asarray(a).reshape(-1) for a in run.envelope_arrays(
                node_positions, np.array([variable], np.int32), first, count))
        # A series with no value has step -1; an infinity is a value, the
        # extreme of a run gone unstable.
        self._merge(highs, high_steps >= 0, high_steps, lows, low_steps >= 0, low_steps)
        self.count = step_count

    def take_values(self, values, steps=None, count=None):
        """Bring in one series' values of steps count .. count+len-1, already read.

        A series just read for drawing need not be read a second time for its
        peak: the first highest and lowest value that is not NaN, as the library finds it.
        Or, thinned for a chart (columns.py), the values at ``steps`` (from this
        entry's count on, in order) of the next ``count`` steps: each column's
        lowest and highest are among them, so the run's are too.
        """
        values = np.asarray(values, np.float32)
        if steps is None:
            steps, count = np.arange(self.count, self.count + len(values)), len(values)
        valid = bool(values.size) and not np.isnan(values).all()
        high = int(np.nanargmax(values)) if valid else -1
        low = int(np.nanargmin(values)) if valid else -1
        self._merge(values[[high]], np.array([valid]), np.array([steps[high]]),
                    values[[low]], np.array([valid]), np.array([steps[low]]))
        self.count += count

    def _merge(self, highs, high_valid, high_steps, lows, low_valid, low_steps):
        # A tie keeps the earlier step: only a strictly higher (lower) value moves it.
        higher = high_valid & ((self.max_step < 0) | (highs > self.max))
        lower = low_valid & ((self.min_step < 0) | (lows < self.min))
        self.max[higher], self.max_step[higher] = highs[higher], high_steps[higher]
        self.min[lower], self.min_step[lower] = lows[lower], low_steps[lower]


class ExtremesCache:
    """Extremes per (nodes, variable), the most recently used kept, cleared on a rewrite."""

    def __init__(self, capacity=64):
        self._entries = OrderedDict()
        self._capacity = capacity

    def clear(self):
        self._entries.clear()

    def get(self, run, node_positions, variable, read=None):
        """The extremes of steps 0 .. run.step_count-1, reading only steps not yet seen.

        ``read``: (first step, values) of one node's series just read, used in
        place of a second read when it covers the steps not yet seen; or
        (first step, values, their steps, steps covered) of one thinned for a chart.
        """
        key = (None if node_positions is None else tuple(int(p) for p in node_positions), variable)
        entry = self._entries.pop(key, None)
        if entry is None:
            size = len(run.nodes) if node_positions is None else len(node_positions)
            entry = Extremes(size)
        self._entries[key] = entry
        while len(self._entries) > self._capacity:
            self._entries.popitem(last=False)
        if read is not None and len(node_positions) == 1 and len(read) == 2:
            first, values = read
            if first <= entry.count < first + len(values) and first + len(values) == run.step_count:
                entry.take_values(values[entry.count - first:])
        elif read is not None and len(node_positions) == 1:
            # Thinned points hold the extremes of whole columns only: taken
            # when they start where this entry stops.
            first, values, steps, count = read
            if first == entry.count and count and first + count == run.step_count:
                entry.take_values(values, steps, count)
        positions = None if node_positions is None else np.asarray(node_positions, np.int32)
        entry.take(run, positions, variable, run.step_count)
        return entry
