"""Times on the command line and in its outputs.

Inside the command a time is hours from the start of the run (float64, from
the run's exact seconds; NaN where there is no time, as for the extreme of a
series without a value). With ``--start`` the outputs show dates and times
instead, to the nanosecond the run's seconds give, and ``--from``/``--to``
may be given as dates and times too. A missing time is an empty cell.
"""
import datetime

import numpy as np

from qorvel_results.cli.problems import CommandError
from qorvel_results.times import absolute_times, hours_of_text, nanoseconds


def parse_start(text):
    """``--start``: an ISO date and time (``2024-05-01T06:00`` or with a blank)."""
    try:
        return datetime.datetime.fromisoformat(text.strip())
    except ValueError:
        raise CommandError(
            f"--start {text!r} is not a date and time: write it as 2024-05-01T06:00") from None


def parse_time(text, option, start):
    """Hours from the run's start for ``--from``/``--to``.

    Accepts hours (``1.5``), hours and minutes (``1:30``, ``1:30:15``) and,
    when ``start`` is given, a date and time (``2024-05-01T07:30``).
    """
    value = text.strip()
    hours = hours_of_text(value)
    if hours is not None:
        return hours
    if start is not None:
        try:
            moment = datetime.datetime.fromisoformat(value)
        except ValueError:
            pass
        else:
            return (moment - start).total_seconds() / 3600
        raise CommandError(f"{option} {text!r} is not a time: give hours (1.5), "
                           "h:mm (1:30) or a date and time (2024-05-01T07:30)")
    raise CommandError(f"{option} {text!r} is not a time: give hours (1.5) or h:mm (1:30); "
                       "a date and time needs --start")


class TimeAxis:
    """How times appear in outputs: hours from the start, or dates with ``--start``."""

    def __init__(self, start=None):
        self.start = start

    @property
    def absolute(self):
        return self.start is not None

    @property
    def column(self):
        """Heading of a time column."""
        return "time" if self.absolute else "time (h)"

    def named(self, name):
        """A table's time column under the name Run.envelope gives it, with its unit:
        ``time_of_max (h)``; with ``--start`` the cells are dates and say so themselves."""
        return name if self.absolute else f"{name} (h)"

    def heading(self, what):
        """Heading of a column holding the time of something, e.g. of the maximum."""
        return f"time of {what}" if self.absolute else f"time of {what} (h)"

    def datetimes(self, hours):
        """numpy datetime64[ns] of hours from the start (only with ``--start``); NaT for NaN."""
        return absolute_times(self.start, nanoseconds(np.asarray(hours, dtype=np.float64) * 3600.0))

    def texts(self, hours):
        """Times as text for CSV and messages; an empty text for a missing time."""
        hours = np.asarray(hours, dtype=np.float64)
        if self.absolute:
            return ["" if np.isnat(moment) else _moment_text(moment) for moment in self.datetimes(hours)]
        return ["" if np.isnan(h) else format_hours(h) for h in hours]

    def cells(self, hours):
        """Times as spreadsheet cells: datetimes with ``--start``, else hours; None (an
        empty cell) for a missing time."""
        if self.absolute:
            return [None if np.isnat(moment) else moment.astype("datetime64[us]").item()
                    for moment in self.datetimes(hours)]
        return [None if np.isnan(h) else float(h) for h in np.asarray(hours, dtype=np.float64)]

    def netcdf_units(self):
        """Units of times stored by ``netcdf_values``: seconds, which readers
        decode to exact time deltas or dates."""
        if self.absolute:
            return "seconds since " + self.start.isoformat(sep=" ")
        return "seconds"

    @staticmethod
    def netcdf_values(hours):
        # Hours are the run's exact seconds / 3600: back to those seconds,
        # rounded to the microsecond against the division's rounding.
        return np.round(np.asarray(hours, dtype=np.float64) * 3600.0, 6)

    def describe(self, hours):
        """One time for a sentence: ``1.25 h`` or ``2024-05-01 07:15:00`` (empty when missing)."""
        if self.absolute or np.isnan(hours):
            return self.texts([hours])[0]
        return f"{float(hours):.6g} h"


def _moment_text(moment):
    # Milliseconds only where a time does not fall on a whole second.
    milliseconds = (moment.astype("datetime64[ns]").astype(np.int64) + 500_000) // 1_000_000
    shown = np.datetime64(int(milliseconds), "ms").item()
    return shown.isoformat(sep=" ", timespec="milliseconds" if shown.microsecond else "seconds")


def format_hours(hours):
    """Hours with enough digits for a second in a run of a thousand hours."""
    text = format(float(hours), ".10g")
    return "0" if text == "-0" else text
