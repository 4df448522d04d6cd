"""Envelopes: the maximum and minimum of each series and where they occur.

The run computes them in C over a batch of steps; batches fold into one
envelope by the same rules (a strictly greater maximum or smaller minimum
replaces the one held, so ties keep the earliest step), which keeps memory
bounded, lets a progress bar move, and lets envelopes of several runs fold
the same way. A series with no value (NaNs only, or no step in the window)
has no extreme: NaN at step -1, whose time is NaN hours (an empty cell).
"""
import numpy as np

from qorvel_results.cli import run_access


def hours_at(hours, steps):
    """Hours of saved steps from the run's hours; NaN for step -1 (no extreme)."""
    steps = np.asarray(steps, dtype=np.int64)
    return np.where(steps >= 0, hours[np.maximum(steps, 0)] if len(hours) else np.nan, np.nan)


class Envelope:
    """Extremes per [node, variable] of a selection, with saved steps and hours."""

    def __init__(self, maxima, max_steps, minima, min_steps, max_hours, min_hours):
        self.maxima, self.max_steps, self.max_hours = maxima, max_steps, max_hours
        self.minima, self.min_steps, self.min_hours = minima, min_steps, min_hours

    def fold(self, later):
        """Take in the envelope of steps that come after this one's."""
        # NaN compares false with everything: an extreme held or found is told by its step.
        higher = (later.max_steps >= 0) & ((self.max_steps < 0) | (later.maxima > self.maxima))
        lower = (later.min_steps >= 0) & ((self.min_steps < 0) | (later.minima < self.minima))
        for name, mask in (("maxima", higher), ("max_steps", higher), ("max_hours", higher),
                           ("minima", lower), ("min_steps", lower), ("min_hours", lower)):
            np.copyto(getattr(self, name), getattr(later, name), where=mask)


def envelope_of(run, nodes, variables, steps, progress):
    """The envelope of a run's selection over the given saved steps (none: no extremes)."""
    hours = np.asarray(run.times, dtype=np.float64)
    result = None
    # An empty window still asks once, for the library's "no value" answer.
    pieces = list(steps.batches(len(nodes) * len(variables))) or [(steps.first, 0)]
    for first, count in pieces:
        maxima, max_steps, minima, min_steps = run_access.envelope_arrays(
            run, nodes, variables, first, count, steps.stride)
        max_steps = np.asarray(max_steps, dtype=np.int64)
        min_steps = np.asarray(min_steps, dtype=np.int64)
        batch = Envelope(np.array(maxima, dtype=np.float32), max_steps,
                         np.array(minima, dtype=np.float32), min_steps,
                         hours_at(hours, max_steps), hours_at(hours, min_steps))
        if result is None:
            result = batch
        else:
            result.fold(batch)
        progress.advance(count)
    return result
