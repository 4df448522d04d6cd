"""An independent reading of run files with numpy.fromfile: the tests' oracle.

Only byte offsets and numpy: nothing from the package or the C library.
"""
from __future__ import annotations

import math
from dataclasses import dataclass
from fractions import Fraction
from pathlib import Path
from typing import List

import numpy as np


@dataclass
class PlainRun:
    title: str
    nodes: List[str]
    variables: List[str]
    time_step: np.float32
    first_step: int
    last_step: int
    steps_per_save: int
    values: np.ndarray  # [step, node, variable], whole steps only

    @property
    def decimal_time_step(self) -> Fraction:
        """The time step as the shortest decimal that reads back as the stored float32."""
        return Fraction(np.format_float_positional(np.float32(self.time_step), unique=True, trim="0"))

    def exact_seconds(self, steps) -> list:
        """Exact times (Fractions) of saved steps: time-step number n lies at (n - 1) x the decimal step."""
        step = self.decimal_time_step
        return [(self.first_step + int(i) * self.steps_per_save - 1) * step for i in np.ravel(steps)]

    def seconds(self, steps) -> np.ndarray:
        """Times of saved steps in seconds, each exact time rounded once to float64."""
        return np.array([float(t) for t in self.exact_seconds(steps)], dtype=np.float64)

    def nanoseconds(self, steps) -> np.ndarray:
        """Times of saved steps as timedelta64[ns], rounded once from the exact times."""
        return np.array([round(t * 10**9) for t in self.exact_seconds(steps)],
                        dtype=np.int64).astype("timedelta64[ns]")

    def window(self, start_hours: float, end_hours: float):
        """Saved-step indices (first, count) of a window: the whole steps whose
        exact times lie within [start, end], widened by half a time step."""
        half = self.decimal_time_step / 2
        low = None if np.isnan(start_hours) else Fraction(start_hours) * 3600 - half
        high = None if np.isnan(end_hours) else Fraction(end_hours) * 3600 + half
        inside = [i for i, t in enumerate(self.exact_seconds(range(len(self.values))))
                  if (low is None or t >= low) and (high is None or t <= high)]
        return (inside[0], len(inside)) if inside else (0, 0)

    def nearest(self, hours: float):
        """The saved step nearest to a time (the earlier one when halfway), or
        None when the time lies outside the whole steps by more than half a save interval."""
        times = self.exact_seconds(range(len(self.values)))
        if not times:
            return None
        target = Fraction(hours) * 3600
        half_save = self.decimal_time_step * self.steps_per_save / 2
        if target < times[0] - half_save or target > times[-1] + half_save:
            return None
        return min(range(len(times)), key=lambda i: (abs(times[i] - target), i))

    def legacy_window(self, start_hours: float, end_hours: float):
        """Saved-step indices (first, count) of a window, by the eleven routines' time-window rule."""
        def step(hours):
            x = float(np.float32(np.float32(np.float32(3600) * np.float32(hours)) / self.time_step)
                      + np.float32(1))
            return int(math.copysign(math.floor(abs(x) + 0.5), x))

        def saved(step_number):  # truncating toward zero, as the window rule does
            return int((step_number - self.first_step) / self.steps_per_save)

        first = self.first_step if np.isnan(start_hours) else max(step(start_hours), self.first_step)
        last = self.last_step if np.isnan(end_hours) else min(step(end_hours), self.last_step)
        lo, hi = saved(first), saved(last)
        hi = min(hi, len(self.values) - 1)
        return lo, max(hi - lo + 1, 0)


def _whole_steps(flat: np.ndarray, node_count: int, variable_count: int) -> np.ndarray:
    block = node_count * variable_count
    whole = flat.size // block
    return flat[:whole * block].reshape(whole, node_count, variable_count)


def read_classic(zzl: Path) -> PlainRun:
    zzl = Path(zzl)
    words = np.fromfile(zzl, dtype="<i4", count=100)
    node_count, label_length = int(words[98]), int(words[99])
    width = 12 if label_length == 12 else 8
    raw = zzl.read_bytes()
    labels = []
    for j in range(node_count):
        record, slot = divmod(j, 128 // width)
        offset = 640 + 128 * record + width * slot
        labels.append(raw[offset:offset + width].decode("latin-1").rstrip())
    values = np.fromfile(zzl.with_suffix(".zzn"), dtype="<f4")
    return PlainRun(title=raw[:120].decode("latin-1").rstrip(), nodes=labels,
                    variables=["Flow", "Stage", "Velocity", "Froude number", "Unit Mode", "Unit State"],
                    time_step=words[64:65].view("<f4")[0], first_step=int(words[65]),
                    last_step=int(words[96]), steps_per_save=int(words[97]),
                    values=_whole_steps(values, node_count, 6))


def read_combined(path: Path) -> PlainRun:
    path = Path(path)
    words = np.fromfile(path, dtype="<i4", count=19)
    node_count, variable_count = int(words[9]), int(words[10])
    raw = path.read_bytes()
    names = [raw[76 + 32 * v:108 + 32 * v].decode("latin-1").rstrip() for v in range(variable_count)]
    values = np.fromfile(path, dtype="<f4", offset=4 * (19 + 8 * variable_count))
    return PlainRun(title=raw[:36].decode("latin-1").rstrip(), nodes=[str(j + 1) for j in range(node_count)],
                    variables=names, time_step=words[17:18].view("<f4")[0], first_step=int(words[14]),
                    last_step=int(words[18]), steps_per_save=int(words[16]),
                    values=_whole_steps(values, node_count, variable_count))


def read_plain(path: Path) -> PlainRun:
    return read_classic(path) if Path(path).suffix.lower() == ".zzl" else read_combined(path)
