"""Rows of a table into CSV (standard output or a file) or an Excel sheet."""
import contextlib
import csv
import datetime
import math
import tempfile

from qorvel_results.cli.output_file import quiet_after_failure, reason_with_space
from qorvel_results.cli.problems import CommandError, OutputFailure, require_module
from qorvel_results.excel_cells import text_cell

# An Excel sheet holds at most this many rows and columns.
EXCEL_ROWS = 1_048_576
EXCEL_COLUMNS = 16_384


def check_fits_excel(path, rows, columns, advice):
    """Refuse, before any work, a table that no Excel sheet can hold."""
    if rows > EXCEL_ROWS:
        raise CommandError(f"{path}: {rows:,} rows do not fit in an Excel sheet "
                           f"(at most {EXCEL_ROWS:,}); {advice}, or write .csv or .nc")
    if columns > EXCEL_COLUMNS:
        raise CommandError(f"{path}: {columns:,} columns do not fit in an Excel sheet "
                           f"(at most {EXCEL_COLUMNS:,}); select fewer nodes or variables "
                           "(-n, -v), use --long, or write .csv or .nc")


class CsvRows:
    """Rows as CSV text; cells are already text or numbers."""

    def __init__(self, stream):
        self.writer = csv.writer(stream, lineterminator="\n")

    def write(self, rows):
        self.writer.writerows(rows)

    def finish(self):
        pass


def _shown(value, number_format):
    """About the text a spreadsheet shows for a cell, to size its column."""
    if value is None:
        return ""
    if isinstance(value, float) and math.isfinite(value):
        places = len(number_format) - 2 if "." in number_format else 0
        return f"{value:.{places}f}"
    if hasattr(value, "isoformat"):
        return "yyyy-mm-dd hh:mm:ss"
    return str(value)


def _non_finite_text(value):
    # Excel has no NaN or infinity: a number cell holding one makes the
    # workbook unreadable, so they go in as text.
    return "NaN" if math.isnan(value) else ("inf" if value > 0 else "-inf")


# Rows a sheet's column widths are measured on before the sheet streams on.
MEASURED_ROWS = 200
# Dates and times as an engineer writes them, to the second.
DATE_FORMAT = "yyyy-mm-dd hh:mm:ss"
# Numbers shown to this many decimals unless --decimals says otherwise; the
# cell keeps the whole value.
DECIMALS = 3


class ExcelRows:
    """Rows into sheets of a workbook streamed to disk (write-only mode), laid out
    to be handed on: columns as wide as their first rows, the heading row frozen
    and filtered, numbers shown to ``decimals`` places, dates as dates.

    With ``about`` (the run's attributes), finish adds the sheet "run" that
    describes the run, as Run.to_excel writes it, last.
    """

    def __init__(self, path, sheet, about=None, decimals=DECIMALS):
        openpyxl = require_module("openpyxl", "python3-openpyxl", "writing .xlsx")
        self._openpyxl = openpyxl
        self.path = path
        self.about = about
        self.number_format = "0" if decimals == 0 else "0." + "0" * decimals
        self.book = openpyxl.Workbook(write_only=True)
        self.sheet = None
        self.add_sheet(sheet)

    def add_sheet(self, sheet):
        """Later rows go to a new sheet."""
        if self.sheet is not None:
            self._end_sheet()
        self.sheet = self.book.create_sheet(sheet)
        self._measured = []       # the first rows, held until the widths are known
        self._rows = 0
        self._columns = 0

    def _cell(self, value):
        if isinstance(value, float) and not math.isfinite(value):
            value = _non_finite_text(value)
        # A cell of its own for each text: openpyxl goes on to use the last
        # cell handed to it for the values after it in the row.
        if isinstance(value, str):
            return text_cell(self.sheet, value)
        if isinstance(value, float):
            cell = self._openpyxl.cell.WriteOnlyCell(self.sheet, value)
            cell.number_format = self.number_format
            return cell
        if isinstance(value, datetime.datetime):
            cell = self._openpyxl.cell.WriteOnlyCell(self.sheet, value)
            cell.number_format = DATE_FORMAT
            return cell
        return value

    def write(self, rows):
        with self._failures():
            for row in rows:
                row = list(row)
                self._rows += 1
                self._columns = max(self._columns, len(row))
                if self._measured is not None:
                    self._measured.append(row)
                    if len(self._measured) >= MEASURED_ROWS:
                        self._lay_out()
                else:
                    self.sheet.append([self._cell(value) for value in row])

    def _lay_out(self):
        """Widths, frozen heading and filter, set before the held rows go out:
        a streamed sheet writes its columns ahead of its rows."""
        measured, self._measured = self._measured, None
        if measured is None:
            return
        utils = self._openpyxl.utils
        for k in range(self._columns):
            width = max((len(_shown(row[k], self.number_format)) for row in measured
                         if k < len(row)), default=8)
            self.sheet.column_dimensions[utils.get_column_letter(k + 1)].width = \
                min(60, max(8, width + 2))
        if self._rows > 1:
            self.sheet.freeze_panes = "A2"
        with self._failures():
            for row in measured:
                self.sheet.append([self._cell(value) for value in row])

    def finish(self):
        if self.about is not None:
            self.add_sheet("run")
            self.write([["header", "value"]] + [[key, value] for key, value in self.about.items()])
        self._end_sheet()
        with self._failures():
            self.book.save(self.path)

    def _end_sheet(self):
        self._lay_out()
        # The filter is written after the rows, when the workbook is saved.
        if self._rows > 1 and self._columns:
            last = self._openpyxl.utils.get_column_letter(self._columns)
            self.sheet.auto_filter.ref = f"A1:{last}{self._rows}"

    @contextlib.contextmanager
    def _failures(self):
        """openpyxl streams each sheet to a temporary file, through lxml when it
        is installed, which reports a failed write as SerialisationError
        ("IO_WRITE"); the pieces left behind fail again as they are collected."""
        try:
            yield
        except OSError:
            quiet_after_failure()
            raise
        except Exception as error:
            if not type(error).__module__.startswith("lxml"):
                raise
            quiet_after_failure()
            raise OutputFailure(reason_with_space(f"writing a sheet failed ({error})",
                                                  self.path, tempfile.gettempdir())) from None
