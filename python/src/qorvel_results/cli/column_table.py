"""Tables given column by column (statistics, events, ensemble peaks) to CSV,
Excel or NetCDF, through the same row and NetCDF writers as the other tables.

Each column has a kind that says how its values are shown: text, a stored
value (float32, shortest text), a computed number (float64, shortest text),
a time (hours from the start, or a date with --start), a length of time
(hours in CSV and Excel, with "(h)" in the heading; seconds in NetCDF) or a
count. A missing value (NaN, None) is an empty cell, never "nan".
"""
import math

import numpy as np

from qorvel_results.cli.table_netcdf import _describe_run, netcdf_file, netcdf_text
from qorvel_results.cli.table_rows import CsvRows, ExcelRows, check_fits_excel
from qorvel_results.cli.tables import value_cells, value_texts
from qorvel_results.cli.time_axis import format_hours

KINDS = ("text", "value", "number", "time", "hours", "count")


class Column:
    """One column: its name, its kind (see KINDS) and its values (hours for times and lengths)."""

    def __init__(self, name, kind, values):
        assert kind in KINDS
        self.name, self.kind, self.values = name, kind, values

    @property
    def heading(self):
        return f"{self.name} (h)" if self.kind == "hours" else self.name


def _number_text(value):
    return "" if value is None or not math.isfinite(value) else repr(float(value))


def _missing(values):
    return ~np.isfinite(np.asarray(values, dtype=np.float64))


def _cells(column, axis, fmt):
    values = column.values
    if column.kind == "text":
        return [None if value is None else str(value) for value in values]
    if column.kind == "time":
        return axis.cells(values) if fmt == "xlsx" else axis.texts(values)
    numbers = np.asarray(values, dtype=np.float64)
    missing = _missing(numbers)
    if column.kind == "count":
        shown = [int(n) for n in np.where(missing, 0, numbers)]
    elif column.kind == "value":
        shown = value_cells(values) if fmt == "xlsx" else value_texts(values).ravel().tolist()
    elif fmt == "xlsx":
        shown = numbers.tolist()
    elif column.kind == "hours":
        shown = [format_hours(n) for n in np.where(missing, 0, numbers)]
    else:
        shown = [_number_text(n) for n in numbers.tolist()]
    return [None if gone else cell for cell, gone in zip(shown, missing.tolist())]


def check_table_fits(path, fmt, rows, columns, advice):
    if fmt == "xlsx":
        check_fits_excel(path, 1 + rows, columns, advice)


def write_table(target, fmt, sheet, about, axis, columns):
    """A row per position of the columns' values; ``about`` describes the run (or None)."""
    if fmt == "netcdf":
        _write_netcdf(target, sheet, about, axis, columns)
        return
    sink = ExcelRows(target, sheet, about) if fmt == "xlsx" else CsvRows(target)
    sink.write([[column.heading for column in columns]])
    sink.write(zip(*(_cells(column, axis, fmt) for column in columns)))
    sink.finish()


def _write_netcdf(path, title, about, axis, columns):
    """Every column a variable along the dimension "row"; times and lengths
    in seconds, with units that readers decode to dates or time deltas."""
    rows = len(columns[0].values) if columns else 0
    with netcdf_file(path) as dataset:
        dataset.createDimension("row", rows)
        # One run's table keeps its title; a table over runs is titled by what it is.
        _describe_run(dataset, about or {})
        if not (about or {}).get("title"):
            dataset.setncattr("title", title)
        dataset.setncattr("table", title)
        for column in columns:
            if column.kind == "text":
                array = dataset.createVariable(column.name, str, ("row",))
                for i, value in enumerate(column.values):
                    array[i] = netcdf_text("" if value is None else str(value))
                continue
            numbers = np.asarray(column.values, dtype=np.float64)
            if column.kind == "time":
                array = dataset.createVariable(column.name, "f8", ("row",))
                array.units = axis.netcdf_units()
                numbers = axis.netcdf_values(numbers)
            elif column.kind == "hours":
                array = dataset.createVariable(column.name, "f8", ("row",))
                array.units = "seconds"
                numbers = axis.netcdf_values(numbers)
            else:
                array = dataset.createVariable(column.name, "f4" if column.kind == "value" else "f8",
                                               ("row",))
            array[:] = numbers


def hours_of(times):
    """Hours of a pandas column of time deltas (times from the run's start, or lengths); NaN for NaT."""
    nanoseconds = np.asarray(times, dtype="timedelta64[ns]").astype(np.int64)
    missing = np.isnat(np.asarray(times, dtype="timedelta64[ns]"))
    # Whole seconds and their fraction apart, as the run's own times are made.
    seconds = (nanoseconds // 1_000_000_000).astype(np.float64) + (nanoseconds % 1_000_000_000) / 1e9
    return np.where(missing, np.nan, seconds / 3600.0)


def counts_of(values):
    """A pandas Int64 column as float64 with NaN for <NA>."""
    return np.asarray(values.astype("Float64").to_numpy(dtype=np.float64, na_value=np.nan))
