"""A threshold on a hydrograph: its line, the time above it shaded, and how long that was.

The shading follows the statistics' rule: the series is linear between its
saved steps, so the shaded area starts and ends at the interpolated
crossings, and stops at a NaN.
"""
from __future__ import annotations

import math

import numpy as np

__all__ = ["shade_above", "threshold_line", "hours_text"]

SHADE_ALPHA = 0.22
LINE_COLOUR = "0.25"


def shade_above(ax, times, values, level: float, colour) -> None:
    """Shade between the series and the level wherever the series is above it."""
    values = np.asarray(values, dtype=np.float64)
    above = np.isfinite(values) & (values > level)
    if above.any():
        ax.fill_between(times, values, level, where=above, interpolate=True, color=colour,
                        alpha=SHADE_ALPHA, linewidth=0, zorder=1)


def threshold_line(ax, level: float, text: str) -> None:
    """A dashed line across the panel at the level, labelled at its right end."""
    ax.axhline(level, color=LINE_COLOUR, linestyle=(0, (5, 3)), linewidth=0.9, zorder=2)
    ax.annotate(text, xy=(1, level), xycoords=("axes fraction", "data"), xytext=(-4, 3),
                textcoords="offset points", ha="right", va="bottom", fontsize=7.5,
                color=LINE_COLOUR)


def hours_text(seconds: float) -> str:
    """A duration for a label: "4.25 h", "35 min" under an hour, "0 h"; "no value" for NaN."""
    if seconds is None or not math.isfinite(seconds):
        return "no value"
    if 0 < seconds < 3600:
        return f"{seconds / 60:.3g} min"
    return f"{seconds / 3600:.3g} h"
