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
        # Whatever the library says for a series without a finite value
        # (infinities and the window's first step, or NaN and -1), it is none.
        high_valid = np.isfinite(highs) & (high_steps >= 0)
        low_valid = np.isfinite(lows) & (low_steps >= 0)
        higher = high_valid & ((self.max_step < 0) | (highs > self.max))
        lower = low_valid & ((self.min_step < 0) | (lows < self.min))
        self.max[higher], self.max_step[higher] = highs[higher], high_steps[higher]
        self.min[lower], self.min_step[lower] = lows[lower], low_steps[lower]
        self.count = step_count


class ExtremesCache:
    """Extremes per (nodes, variable), the most recently used kept, cleared on a rewrite."""

    def __init__(self, capacity=64):
        self._entries = OrderedDict()
        self._capacity = capacity

    def clear(self):
        self._entries.clear()

    def get(self, run, node_positions, variable):
        key = (None if node_positions is None else tuple(int(p) for p in node_positions), variable)
        entry = self._entries.pop(key, None)
        if entry is None:
            size = len(run.nodes) if node_positions is None else len(node_positions)
            entry = Extremes(size)
        self._entries[key] = entry
        while len(self._entries) > self._capacity:
            self._entries.popitem(last=False)
        positions = None if node_positions is None else np.asarray(node_positions, np.int32)
        entry.take(run, positions, variable, run.step_count)
        return entry
