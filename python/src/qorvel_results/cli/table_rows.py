"""Rows of a table into CSV (standard output or a file) or an Excel sheet."""
import csv
import math

from qorvel_results.cli.problems import CommandError, require_module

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


def _excel_cell(cell):
    # Excel has no NaN or infinity: a number cell holding one makes the
    # workbook unreadable, so they go in as text.
    if isinstance(cell, float) and not math.isfinite(cell):
        return "NaN" if math.isnan(cell) else ("inf" if cell > 0 else "-inf")
    return cell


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

    def write(self, rows):
        append = self.sheet.append
        for row in rows:
            append([_excel_cell(cell) for cell in row])

    def finish(self):
        if self.about is not None:
            self.add_sheet("run")
            self.write([["header", "value"]] + [[key, value] for key, value in self.about.items()])
        self.book.save(self.path)
