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
import re
from decimal import Decimal
from fractions import Fraction
from typing import Optional, Union

import numpy as np

from ._optional import require

# Hours and minutes, with seconds if wanted: 1:30, 1:30:15.5
_CLOCK = re.compile(r"(\d+):([0-5]?\d)(?::([0-5]?\d(?:\.\d*)?))?")

__all__ = ["TimeLike", "as_start", "to_hours", "span_seconds", "nanoseconds", "time_values", "time_stamps",
           "time_index", "time_column", "decimal_time_step", "StepClock", "hours_of_text"]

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


_HOURS = re.compile(r"^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$")
_CLOCK = re.compile(r"^(\d+):([0-5]?\d)(?::([0-5]?\d(?:\.\d*)?))?$")


def hours_of_text(text: str) -> Optional[float]:
    """Hours written as the command line takes them: "18", "1.5", "1:30", "1:30:15";
    None for any other text (a date, say).

    Examples
    --------
    >>> hours_of_text("1:30"), hours_of_text("18"), hours_of_text("2024-05-01")
    (1.5, 18.0, None)
    """
    value = text.strip()
    if _HOURS.match(value):
        return float(value)
    clock = _CLOCK.match(value)
    if clock:
        hours, minutes, seconds = clock.groups()
        return int(hours) + int(minutes) / 60 + float(seconds or 0) / 3600
    return None


def to_hours(value: TimeLike, start: Optional[_dt.datetime]) -> float:
    """Hours from the start of the run; NaN for None (the run's own start or end).
    Text is hours as the command line takes them ("18", "1:30"), else a date.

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
    if isinstance(value, str) and hours_of_text(value) is not None:
        return hours_of_text(value)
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


def span_seconds(value, what: str = "separation") -> float:
    """A length of time in seconds, at least 0: hours (a number, or a text of one),
    hours and minutes ("1:30", "1:30:15"), a timedelta, or a text pandas reads
    as one ("6h", "90min", "1 day"); None is 0.

    Raises
    ------
    ValueError
        For a negative, NaN or infinite length, or a text that is none.

    Examples
    --------
    >>> span_seconds("6h"), span_seconds(1.5), span_seconds(None)
    (21600.0, 5400.0, 0.0)
    """
    if value is None:
        return 0.0
    if isinstance(value, str):
        text = value.strip()
        clock = _CLOCK.fullmatch(text)
        try:
            seconds = float(text) * 3600.0
        except ValueError:
            seconds = None
        if clock:
            seconds = (int(clock.group(1)) * 3600 + int(clock.group(2)) * 60
                       + float(clock.group(3) or 0))
        elif seconds is None:
            pd = require("pandas", "lengths of time given as text")
            try:
                seconds = pd.Timedelta(text).total_seconds()
            except ValueError:
                raise ValueError(f"{what} {value!r} is not a length of time: give hours (6), "
                                 f"h:mm (1:30) or a number with a unit (6h, 90min)") from None
    elif isinstance(value, np.timedelta64):
        seconds = float(value / np.timedelta64(1, "ns")) / 1e9
    elif isinstance(value, _dt.timedelta):
        seconds = value.total_seconds()
    elif isinstance(value, numbers.Real) and not isinstance(value, (bool, np.bool_)):
        seconds = float(value) * 3600.0
    else:
        raise TypeError(f"{what} is given in hours or as a timedelta, not as {type(value).__name__}")
    if not (math.isfinite(seconds) and seconds >= 0):
        raise ValueError(f"{what} {value!r} is not a finite length of time of at least 0")
    return seconds


def nanoseconds(seconds) -> np.ndarray:
    """Seconds (float64) as timedelta64[ns], each rounded to the nearest nanosecond; NaN gives NaT.

    Whole seconds and their fraction are converted apart, in integers where
    they can be: seconds x 1e9 in one float product would lose nanoseconds
    past 2^53 ns (104 days) and can round the wrong way before that.

    Raises
    ------
    TimesDoNotFitError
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
    if len(finite) and np.abs(finite).max() * 1e9 >= 2.0 ** 63:
        # Beyond 292 years an int64 of nanoseconds wraps round to another date.
        raise times_do_not_fit(np.abs(finite).max() / 3600.0)
    whole = np.floor(finite)
    fraction = np.rint((finite - whole) * 1e9)                     # finite - whole is exact
    beyond = _beyond_nanoseconds(whole, fraction)
    if beyond.any():
        raise times_do_not_fit(finite[beyond][0] / 3600.0)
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
    return absolute_times(start, nanoseconds(seconds))


def absolute_times(start: _dt.datetime, offsets: np.ndarray) -> np.ndarray:
    """datetime64[ns] of a start plus timedelta64[ns] offsets, refused rather than wrapped
    where a date falls outside the years 1677 to 2262 that datetime64[ns] holds."""
    origin = np.datetime64(start, "ns").astype(np.int64)
    steps = np.asarray(offsets).view(np.int64)
    present = steps != np.iinfo(np.int64).min
    if present.any():
        low, high = int(steps[present].min()), int(steps[present].max())
        if not (-_NS_LIMIT < origin + low and origin + high <= _NS_LIMIT):
            far = high if origin + high > _NS_LIMIT else low
            raise times_do_not_fit(far / 3.6e12)
    return np.datetime64(start, "ns") + offsets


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


def decimal_time_step(time_step: float) -> Fraction:
    """The time step as the run library takes it: the shortest decimal that reads
    back as the header's single float (0.1 s, not 0.10000000149011612 s).

    Examples
    --------
    >>> float(decimal_time_step(0.10000000149011612))
    0.1
    """
    return Fraction(Decimal(np.format_float_scientific(np.float32(time_step), unique=True)))


# The span of datetime64[ns] and timedelta64[ns]: about 292 years either way.
_NS_LIMIT = np.iinfo(np.int64).max


class StepClock:
    """Exact times of saved steps: time-step number n lies at (n - 1) x the
    decimal time step, computed in integers and rounded once, as the run
    library computes its seconds. Hours and nanoseconds made from rounded
    seconds would be an ulp off, or drift by tens of nanoseconds after
    months of simulated time.
    """

    def __init__(self, time_step: float, first_step: int, steps_per_save: int,
                 path: Optional[str] = None) -> None:
        self.step = decimal_time_step(time_step)
        self.first_step, self.steps_per_save = int(first_step), int(steps_per_save)
        self.path = path

    def _counts(self, indices) -> np.ndarray:
        """Time steps from the start of the run (n - 1) of saved-step indices, as Python ints."""
        indices = np.asarray(indices, dtype=np.int64).reshape(-1)
        return [(self.first_step - 1) + int(i) * self.steps_per_save for i in indices]

    def hours(self, indices) -> np.ndarray:
        """Hours from the start of the run, each the exact time rounded once."""
        per_hour = self.step / 3600
        p, q = per_hour.numerator, per_hour.denominator
        counts = self._counts(indices)
        if q < 2 ** 53 and all(abs(c) * p < 2 ** 53 for c in counts[:1] + counts[-1:]):
            # Both integers exact in doubles: the one division rounds correctly.
            return np.asarray(counts, dtype=np.float64) * float(p) / float(q)
        return np.array([float(c * per_hour) for c in counts], dtype=np.float64)

    def nanoseconds(self, indices) -> np.ndarray:
        """timedelta64[ns] from the start of the run, the exact time rounded to the
        nanosecond; TimesDoNotFitError beyond timedelta64[ns]'s 292 years."""
        per_ns = self.step * 1_000_000_000
        counts = self._counts(indices)
        if per_ns.denominator == 1 and counts and \
                max(abs(counts[0]), abs(counts[-1])) * per_ns.numerator <= _NS_LIMIT:
            values = np.asarray(counts, dtype=np.int64) * np.int64(per_ns.numerator)
        else:
            exact = [round(c * per_ns) for c in counts]
            too_far = [value for value in exact if abs(value) > _NS_LIMIT]
            if too_far:
                raise times_do_not_fit(too_far[0] / 3.6e12, self.path)
            values = np.asarray(exact, dtype=np.int64)
        if per_ns * self.steps_per_save < 1 and len(np.unique(values)) > 1:
            # Saved steps less than a nanosecond apart: some would share a time.
            raise times_do_not_fit(None, self.path, float(self.step * self.steps_per_save))
        return values.view("timedelta64[ns]")


def times_do_not_fit(hours, path=None, time_step=None):
    """The one-line refusal of times that datetime64[ns] cannot hold."""
    from .errors import TimesDoNotFitError

    where = f"{path}: " if path else ""
    if time_step is not None:
        return TimesDoNotFitError(
            f"{where}saved times {time_step:g} s apart fall on the same nanosecond, which "
            f"is as fine as datetime64[ns] goes; ask for times in hours", path=path)
    return TimesDoNotFitError(
        f"{where}the time {hours:.6g} h lies beyond the 292 years that datetime64[ns] "
        f"holds; ask for times in hours", path=path)
