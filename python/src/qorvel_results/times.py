"""Simulated time: what callers give (hours, timedelta, datetime) and the time axes returned.

The library gives times as seconds from the start of the run (time-step
number 1 lies at 0 s), each the exact time rounded once to a double; the
axes here keep them to the nanosecond. Without a start date the axes are
relative: hours as float64 in numpy, a TimedeltaIndex in pandas. With one
they are absolute: datetime64[ns] in numpy, a DatetimeIndex in pandas
(keeping the start's time zone; numpy has none, so a zoned start gives UTC
there).
"""
from __future__ import annotations

import datetime as _dt
import math
import numbers
from typing import Optional, Union

import numpy as np

from ._optional import require

__all__ = ["TimeLike", "as_start", "to_hours", "nanoseconds", "time_values", "time_stamps",
           "time_index", "time_column"]

#: Hours (int or float), a timedelta from the start of the run, or a datetime (needs a start).
TimeLike = Union[None, float, int, _dt.timedelta, np.timedelta64, _dt.datetime, np.datetime64]


def as_start(start) -> Optional[_dt.datetime]:
    """A run's start as a datetime: from a datetime, date, numpy datetime64 or ISO string.

    Examples
    --------
    >>> as_start("2024-05-01T06:00")
    datetime.datetime(2024, 5, 1, 6, 0)
    """
    if start is None or isinstance(start, _dt.datetime):
        return start
    if isinstance(start, _dt.date):
        return _dt.datetime.combine(start, _dt.time())
    if isinstance(start, np.datetime64):
        return start.astype("datetime64[us]").item()
    if isinstance(start, str):
        return _dt.datetime.fromisoformat(start)
    raise TypeError(f"start is a datetime, date, numpy datetime64 or ISO text, "
                    f"not {type(start).__name__}")


def to_hours(value: TimeLike, start: Optional[_dt.datetime]) -> float:
    """Hours from the start of the run; NaN for None (the run's own start or end).

    Raises
    ------
    SelectionError
        For a datetime when the run was opened without a start date.
    TypeError
        For anything else than the types of TimeLike.

    Examples
    --------
    >>> to_hours(_dt.timedelta(minutes=90), None)
    1.5
    """
    from .errors import SelectionError

    if value is None:
        return math.nan
    if isinstance(value, np.timedelta64):
        return float(value / np.timedelta64(1, "us")) / 3.6e9
    if isinstance(value, _dt.timedelta):
        return value / _dt.timedelta(hours=1)
    if isinstance(value, (np.datetime64, _dt.datetime, _dt.date, str)):
        if start is None:
            raise SelectionError(f"the time {value} is a date, but the run was opened without "
                                 f"a start date: open it with start=... or give hours")
        moment = as_start(value)
        try:
            return (moment - start) / _dt.timedelta(hours=1)
        except TypeError:
            raise TypeError(f"the time {value} and the run's start {start} cannot be compared: "
                            f"one has a time zone and the other not") from None
    if isinstance(value, numbers.Real) and not isinstance(value, (bool, np.bool_)):
        return float(value)
    raise TypeError(f"a time is given in hours, as a timedelta or as a datetime, "
                    f"not as {type(value).__name__}")


def nanoseconds(seconds) -> np.ndarray:
    """Seconds (float64) as timedelta64[ns], each rounded to the nearest nanosecond; NaN gives NaT.

    Whole seconds and their fraction are converted apart, in integers where
    they can be: seconds x 1e9 in one float product would lose nanoseconds
    past 2^53 ns (104 days) and can round the wrong way before that.

    Raises
    ------
    SelectionError
        For a time (infinity included) beyond the +-2^63 ns (about 292 years)
        that timedelta64[ns] holds: cast as it is, it would wrap to another
        time, or to NaT.

    Examples
    --------
    >>> nanoseconds([259200.0, 0.1, float("nan")]).tolist()
    [259200000000000, 100000000, None]
    """
    seconds = np.asarray(seconds, dtype=np.float64)
    missing = np.isnan(seconds)
    finite = np.where(missing, 0.0, seconds)
    whole = np.floor(finite)
    fraction = np.rint((finite - whole) * 1e9)                     # finite - whole is exact
    beyond = _beyond_nanoseconds(whole, fraction)
    if beyond.any():
        from .errors import SelectionError

        raise SelectionError(f"the time {finite[beyond][0]:g} s from the start of the run lies beyond "
                             f"the 292 years a time axis to the nanosecond reaches")
    result = whole.astype(np.int64) * 1_000_000_000 + fraction.astype(np.int64)
    result[missing] = np.iinfo(np.int64).min                       # NaT
    return result.view("timedelta64[ns]")


# Whole seconds and nanoseconds of the largest and the smallest time of
# timedelta64[ns]: +-(2^63 - 1) ns, since -2^63 is NaT.
_LAST = divmod(2**63 - 1, 10**9)
_FIRST = divmod(-(2**63 - 1), 10**9)


def _beyond_nanoseconds(whole: np.ndarray, fraction: np.ndarray) -> np.ndarray:
    """Where whole seconds and a fraction in nanoseconds (floats) make no timedelta64[ns]."""
    return ((whole > _LAST[0]) | ((whole == _LAST[0]) & (fraction > _LAST[1]))
            | (whole < _FIRST[0]) | ((whole == _FIRST[0]) & (fraction < _FIRST[1])))


def time_values(seconds: np.ndarray, start: Optional[_dt.datetime]) -> np.ndarray:
    """A numpy time axis: float64 hours, or datetime64[ns] from a start date."""
    if start is None:
        return np.asarray(seconds, dtype=np.float64) / 3600.0
    if start.tzinfo is not None:
        start = start.astimezone(_dt.timezone.utc).replace(tzinfo=None)
    return np.datetime64(start, "ns") + nanoseconds(seconds)


def time_stamps(seconds: np.ndarray, start: Optional[_dt.datetime]) -> np.ndarray:
    """A numpy time axis of timedelta64[ns], or datetime64[ns] from a start date."""
    if start is None:
        return nanoseconds(seconds)
    return time_values(seconds, start)


def time_index(seconds: np.ndarray, start: Optional[_dt.datetime], name: Optional[str] = "time"):
    """A pandas time axis: TimedeltaIndex, or DatetimeIndex from a start date."""
    pd = require("pandas", "time indexes")
    relative = pd.TimedeltaIndex(nanoseconds(seconds), name=name)
    if start is None:
        return relative
    return pd.Timestamp(start) + relative


def time_column(seconds: np.ndarray, start: Optional[_dt.datetime]):
    """Times as a pandas-friendly column: timedelta64 or datetime64 values."""
    return time_index(seconds, start, name=None)
