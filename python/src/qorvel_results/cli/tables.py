"""Tables of values and envelopes, to CSV, Excel or NetCDF by the output's suffix.

One writer per table kind hides the format from the subcommands: ``write``
takes a batch of steps, ``finish`` completes the file. CSV and Excel get
rows (wide: a row per time; long: a row per time, node and variable), NetCDF
gets arrays.
"""
import contextlib
import os
import sys

import numpy as np

from qorvel_results.cli.output_file import written_in_place_of
from qorvel_results.cli.problems import CommandError
from qorvel_results.cli.table_netcdf import NetcdfValues, write_envelope_netcdf
from qorvel_results.cli.table_rows import DECIMALS, CsvRows, ExcelRows, check_fits_excel

SUFFIXES = {".csv": "csv", ".xlsx": "xlsx", ".nc": "netcdf"}

# Values turned into text or cells at a time.
TEXT_VALUES = 1 << 16


def section_format(path):
    """"csv" or "xlsx" for a long section (``--chainage``); it has no NetCDF form."""
    fmt = output_format(path)
    if fmt == "netcdf":
        raise CommandError(f"{path}: a long section (--chainage) is written as .csv or .xlsx")
    return fmt


def output_format(path):
    """"csv", "xlsx" or "netcdf" from ``-o``'s suffix; CSV on standard output without one."""
    if path is None or path == "-":
        return "csv"
    suffix = os.path.splitext(path)[1].lower()
    if suffix not in SUFFIXES:
        raise CommandError(f"{path}: cannot tell the output format from {suffix or 'no suffix'!r}; "
                           "name the file .csv, .xlsx or .nc")
    return SUFFIXES[suffix]


@contextlib.contextmanager
def destination(path, fmt):
    """Yields where to write: standard output for CSV without ``-o``, else a
    temporary path that becomes ``path`` when the block completes."""
    if path is None or path == "-":
        yield sys.stdout
        sys.stdout.flush()
        return
    with written_in_place_of(path) as temporary:
        if fmt == "csv":
            with open(temporary, "w", newline="", encoding="utf-8") as stream:
                yield stream
        else:
            yield temporary


def value_texts(values):
    """Shortest text that reads back as the same float32 (0.1, not 0.100000001)."""
    return np.asarray(values, dtype=np.float32).astype(str)


def value_cells(values):
    """Numbers for a spreadsheet: the float32 as the shortest decimal shows it."""
    return [float(text) for text in value_texts(values).ravel()]


class ValuesTable:
    """An extraction: times x nodes x variables, wide or long.

    ``units`` (one per variable, "" for none; None when no unit was given)
    add a second heading row "unit" to a wide table, a column "unit" to a
    long one, and the ``units`` attribute of each NetCDF variable.
    """

    def __init__(self, target, fmt, about, axis, nodes, variables, long, units=None,
                 coordinates=None, shown_path=None, decimals=DECIMALS):
        self.fmt, self.axis, self.nodes, self.variables, self.long = fmt, axis, nodes, variables, long
        self.units = units
        if fmt == "netcdf":
            self.sink = NetcdfValues(target, about, axis, nodes, variables, units, coordinates,
                                     shown_path)
            return
        self.sink = ExcelRows(target, "values", about, decimals) if fmt == "xlsx" \
            else CsvRows(target)
        if long:
            heading = [[axis.column, "node", "variable", "value"] + (["unit"] if units else [])]
        else:
            # Grouped by variable: all the stages, then all the flows, ...
            heading = [[axis.column] + [f"{node}/{variable}" for variable in variables
                                        for node in nodes]]
            if units:
                heading.append(["unit"] + [unit for unit in units for _ in nodes])
        self.sink.write(heading)

    @staticmethod
    def rows_needed(step_count, node_count, variable_count, long, units=False):
        headings = 2 if units and not long else 1
        return headings + step_count * (node_count * variable_count if long else 1)

    @staticmethod
    def columns_needed(node_count, variable_count, long, units=False):
        return (5 if units else 4) if long else 1 + node_count * variable_count

    def write(self, hours, values):
        if self.fmt == "netcdf":
            self.sink.write(hours, values)
            return
        # Text and cells take ten times the memory of the floats: a few
        # steps at a time keeps that small whatever the batch.
        per_piece = max(1, TEXT_VALUES // max(1, values.shape[1] * values.shape[2]))
        for begin in range(0, len(hours), per_piece):
            self._write_rows(hours[begin:begin + per_piece], values[begin:begin + per_piece])

    def _write_rows(self, hours, values):
        times = self.axis.cells(hours) if self.fmt == "xlsx" else self.axis.texts(hours)
        if self.fmt == "xlsx":
            cells = np.array(value_cells(values), dtype=object).reshape(values.shape)
        else:
            cells = value_texts(values)
        if self.long:
            units = self.units or [None] * len(self.variables)
            self.sink.write([time, node, variable, cells[s, j, v]] + ([units[v]] if self.units else [])
                            for s, time in enumerate(times)
                            for j, node in enumerate(self.nodes)
                            for v, variable in enumerate(self.variables))
        else:
            by_variable = cells.transpose(0, 2, 1).reshape(len(times), -1)
            self.sink.write([time, *row] for time, row in zip(times, by_variable.tolist()))

    def finish(self):
        self.sink.finish()

    def abandon(self):
        """Let go of a file that will not be completed (so it can be removed)."""
        if self.fmt == "netcdf":
            self.sink.abandon()


def write_envelope_table(target, fmt, about, axis, nodes, variables, envelope, units=None,
                         decimals=DECIMALS, section=None):
    """Maximum and minimum of each series with their times: a row per node and variable.

    ``units`` (one per variable, "" for none; None when no unit was given)
    add a last column "unit", and a NetCDF variable "unit" along "variable".
    """
    if fmt == "netcdf":
        write_envelope_netcdf(target, about, axis, nodes, variables, envelope, units)
        return
    sink = ExcelRows(target, "envelope", about, decimals) if fmt == "xlsx" else CsvRows(target)
    # The column names of Run.envelope(); times are hours, or dates with --start.
    sink.write([["node"] + _placed_heading(section) + ["variable", "max", axis.named("time_of_max"), "min",
                 axis.named("time_of_min")] + (["unit"] if units else [])])
    if fmt == "xlsx":
        times, values = axis.cells, value_cells
    else:
        times, values = axis.texts, (lambda array: value_texts(array).ravel().tolist())
    # A series with no value has no extreme (step -1): an empty cell, never "nan".
    maxima = [None if step < 0 else value
              for value, step in zip(values(envelope.maxima), envelope.max_steps.ravel())]
    minima = [None if step < 0 else value
              for value, step in zip(values(envelope.minima), envelope.min_steps.ravel())]
    max_times, min_times = times(envelope.max_hours.ravel()), times(envelope.min_hours.ravel())
    rows = []
    for j, node in enumerate(nodes):
        for v, variable in enumerate(variables):
            k = j * len(variables) + v
            rows.append([node] + _placed_cells(section, j) + [variable, maxima[k], max_times[k], minima[k],
                                          min_times[k]] + ([units[v]] if units else []))
    sink.write(rows)
    sink.finish()


def _placed_heading(section):
    """Where each node of a long section lies: reach (with a reach column) and chainage."""
    if section is None:
        return []
    return (["reach"] if section.reaches is not None else []) + [f"chainage ({section.unit})"]


def _placed_cells(section, j):
    if section is None:
        return []
    return ([section.reaches[j]] if section.reaches is not None else []) \
        + [float(section.distances[j])]


def write_section_table(target, fmt, about, axis, hours, nodes, variables, values, units=None,
                        decimals=DECIMALS, section=None):
    """The values at one saved step along a long section: a row per node in section order
    with its reach and chainage, and a column per variable. The step's time heads the
    first column as ``extract`` heads its times, the same in every row.

    ``values`` are float32 [node, variable]; ``units`` (one per variable) add a second
    heading row "unit", as in ``extract``'s wide table.
    """
    sink = ExcelRows(target, "section", about, decimals) if fmt == "xlsx" else CsvRows(target)
    placed = _placed_heading(section)
    heading = [[axis.column, "node"] + placed + list(variables)]
    if units:
        heading.append(["unit", ""] + [""] * len(placed) + list(units))
    sink.write(heading)
    time = (axis.cells if fmt == "xlsx" else axis.texts)([hours])[0]
    cells = np.array(value_cells(values), dtype=object).reshape(values.shape) if fmt == "xlsx" \
        else value_texts(values)
    sink.write([time, node] + _placed_cells(section, j) + list(cells[j])
               for j, node in enumerate(nodes))
    sink.finish()
