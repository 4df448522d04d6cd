"""Rows of a table into CSV (standard output or a file) or an Excel sheet."""
import contextlib
import csv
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


def _non_finite_text(value):
    # Excel has no NaN or infinity: a number cell holding one makes the
    # workbook unreadable, so they go in as text.
    return "NaN" if math.isnan(value) else ("inf" if value > 0 else "-inf")


class ExcelRows:
    """Rows into sheets of a workbook streamed to disk (write-only mode).

    With ``about`` (the run's attributes), finish adds the sheet "run" that
    describes the run, as Run.to_excel writes it.
    """

    def __init__(self, path, sheet, about=None):
        openpyxl = require_module("openpyxl", "python3-openpyxl", "writing .xlsx")
        self.path = path
        self.about = about
        self.book = openpyxl.Workbook(write_only=True)
        self.sheet = self.book.create_sheet(sheet)

    def add_sheet(self, sheet):
        """Later rows go to a new sheet."""
        self.sheet = self.book.create_sheet(sheet)

    def _cell(self, value):
        if isinstance(value, float) and not math.isfinite(value):
            value = _non_finite_text(value)
        # A cell of its own for each text: openpyxl goes on to use the last
        # cell handed to it for the values after it in the row.
        return text_cell(self.sheet, value) if isinstance(value, str) else value

    def write(self, rows):
        append, cell = self.sheet.append, self._cell
        with self._failures():
            for row in rows:
                append([cell(value) for value in row])

    def finish(self):
        if self.about is not None:
            self.add_sheet("run")
            self.write([["header", "value"]] + [[key, value] for key, value in self.about.items()])
        with self._failures():
            self.book.save(self.path)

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
