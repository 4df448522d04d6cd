"""A plain numpy reading of the statistics' rules, one series at a time: the tests' oracle.

Written from the rules alone, with nothing from the package or the C
library: the series is linear between its saved steps; an interval that
touches a NaN counts nothing; "above" is strictly above; events are the
spans above, cut at NaN gaps and merged when the gap between two is shorter
than the separation; a lone saved step above between NaN gaps is an event
of zero duration.
"""
from __future__ import annotations

from dataclasses import dataclass
from typing import List

import numpy as np


@dataclass
class PlainEvent:
    start: float
    end: float
    duration: float
    peak: float
    peak_step: int
    volume_above: float


def _intervals(seconds, values):
    """(t0, t1, v0, v1) of the intervals whose both ends have a value."""
    for i in range(len(values) - 1):
        if np.isfinite(values[i]) and np.isfinite(values[i + 1]):
            yield i, seconds[i], seconds[i + 1], values[i], values[i + 1]


def _crossing(t0, t1, v0, v1, level):
    return t0 + (t1 - t0) * (level - v0) / (v1 - v0)


def _above_part(t0, t1, v0, v1, level):
    """(start, end, integral of v - level) of the part of one interval above level, or None."""
    if v0 > level and v1 > level:
        return t0, t1, (t1 - t0) * ((v0 - level) + (v1 - level)) / 2
    if v0 > level >= v1:
        t = _crossing(t0, t1, v0, v1, level)
        return t0, t, (t - t0) * (v0 - level) / 2
    if v0 <= level < v1:
        t = _crossing(t0, t1, v0, v1, level)
        return t, t1, (t1 - t) * (v1 - level) / 2
    return None


def plain_statistics(seconds, values, level=np.nan, separation=0.0) -> dict:
    """Every statistic of one series of saved steps (float32 values at float64 seconds)."""
    values = np.asarray(values, dtype=np.float64)
    seconds = np.asarray(seconds, dtype=np.float64)
    valued = np.flatnonzero(np.isfinite(values))
    result = dict.fromkeys(["max", "min", "mean", "volume", "volume_positive", "volume_negative",
                            "covered", "duration_above", "first_above", "events"], np.nan)
    result.update(max_step=-1, min_step=-1)
    if not len(valued):
        return result
    result["max_step"] = int(valued[np.argmax(values[valued])])
    result["min_step"] = int(valued[np.argmin(values[valued])])
    result["max"], result["min"] = values[result["max_step"]], values[result["min_step"]]
    covered = volume = positive = negative = 0.0
    for _, t0, t1, v0, v1 in _intervals(seconds, values):
        covered += t1 - t0
        volume += (t1 - t0) * (v0 + v1) / 2
        up = _above_part(t0, t1, v0, v1, 0.0)
        down = _above_part(t0, t1, -v0, -v1, 0.0)
        positive += up[2] if up else 0.0
        negative -= down[2] if down else 0.0
    result.update(covered=covered, volume=volume, volume_positive=positive,
                  volume_negative=negative, mean=volume / covered if covered > 0 else np.nan)
    if np.isnan(level):
        return result
    found = plain_events(seconds, values, level, separation)
    result["duration_above"] = sum(event.duration for event in found)
    result["first_above"] = found[0].start if found else np.nan
    result["events"] = len(found)
    return result


def plain_events(seconds, values, level, separation=0.0) -> List[PlainEvent]:
    """The events above level, in time order, merged by the separation."""
    values = np.asarray(values, dtype=np.float64)
    seconds = np.asarray(seconds, dtype=np.float64)
    spans: List[list] = []   # [start, end, duration, volume above], before merging

    def add(start, end, volume, joined):
        if joined:
            spans[-1][1] = end
            spans[-1][2] += end - start
            spans[-1][3] += volume
        else:
            spans.append([start, end, end - start, volume])

    previous_valid = False
    for i in range(len(values)):
        interval_valid = i + 1 < len(values) and np.isfinite(values[i]) and np.isfinite(values[i + 1])
        if np.isfinite(values[i]) and values[i] > level and not previous_valid and not interval_valid:
            add(seconds[i], seconds[i], 0.0, False)      # a lone step above between gaps
        if interval_valid:
            part = _above_part(seconds[i], seconds[i + 1], values[i], values[i + 1], level)
            if part:
                # Joined to the span before only when the series stays above at the step
                # between: touching h at a saved step and rising again makes two spans.
                add(part[0], part[1], part[2], previous_valid and values[i] > level)
        previous_valid = interval_valid
    merged: List[list] = []
    for span in spans:
        if merged and span[0] - merged[-1][1] < separation:
            merged[-1][1] = span[1]
            merged[-1][2] += span[2]
            merged[-1][3] += span[3]
        else:
            merged.append(list(span))
    events = []
    for start, end, duration, volume in merged:
        inside = [i for i in range(len(values))
                  if start <= seconds[i] <= end and np.isfinite(values[i])]
        peak_step = max(inside, key=lambda i: (values[i], -i))
        events.append(PlainEvent(start, end, duration, values[peak_step], peak_step, volume))
    return events

