"""A long series thinned to what a chart of a given width can show.

The steps asked for are cut into at most ``width`` runs of equal length (the
last may be shorter), one per pixel column; each keeps its lowest and its
highest value at their own steps, in time order, so every peak and trough is
drawn at its exact value and time. NaN is no value; a run that holds one also
keeps its first NaN step, so the line still breaks where the series has a gap.
The earliest step wins a tie, as the envelope's rule has it. The page's
columns.js holds the same rule for series that reach it whole.
"""
import numpy as np


def column_length(count, width):
    """Steps per column: the fewest that fit ``count`` steps into ``width`` columns."""
    return max(-(-count // max(width, 1)), 1)


def thinned(values, width):
    """(steps, values) of the points to draw: positions in ``values`` (int32) and their values
    (float32); None when every value fits already (no more than two per column)."""
    values = np.asarray(values, np.float32)
    if len(values) <= 2 * max(width, 1):
        return None
    return by_columns(values, column_length(len(values), width))


def by_columns(values, k):
    """(steps, values) of each run of ``k`` values' lowest, highest and first NaN, in order."""
    values = np.asarray(values, np.float32)
    count = len(values)
    columns = -(-count // k)
    padded = np.full(columns * k, np.nan, np.float32)
    padded[:count] = values
    table = padded.reshape(columns, k)
    gaps = np.isnan(table)
    low = np.argmin(np.where(gaps, np.inf, table), axis=1)
    high = np.argmax(np.where(gaps, -np.inf, table), axis=1)
    empty = gaps.all(axis=1)
    # A column whose only values are an infinity and NaN: argmin/argmax may land on
    # a NaN; the NaN step is kept below anyway, and a NaN point is a gap.
    base = np.arange(columns) * k
    first_gap = np.where(gaps.any(axis=1), np.argmax(gaps, axis=1), -1)
    picks = np.stack([np.where(empty, -1, low), np.where(empty, -1, high), first_gap], axis=1)
    picks = np.sort(picks, axis=1)
    keep = picks >= 0
    keep[:, 1:] &= picks[:, 1:] != picks[:, :-1]          # min and max at one step: once
    steps = (picks + base[:, None])[keep]
    steps = steps[steps < count].astype(np.int32)
    return steps, values[steps]
