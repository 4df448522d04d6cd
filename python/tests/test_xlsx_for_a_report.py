"""Workbooks the command writes, as a spreadsheet shows them: LibreOffice
(Debian's libreoffice-calc-nogui) opens each one headless and saves what it
shows as CSV, which must be our numbers to the decimals asked for."""
import csv
import datetime as dt
import shutil
import subprocess
from decimal import ROUND_HALF_UP, Decimal

import numpy as np
import pytest

from cli_runs import Sample, run_cli

openpyxl = pytest.importorskip("openpyxl")


def shown_by_a_spreadsheet(book, tmp_path):
    """The first sheet's cells as the spreadsheet shows them."""
    office = shutil.which("soffice") or shutil.which("libreoffice")
    if office is None:
        pytest.skip("needs libreoffice-calc-nogui")
    profile = tmp_path / "office-profile"
    done = subprocess.run([office, f"-env:UserInstallation=file://{profile}", "--headless",
                           # UTF-8, heading kept, and each cell as shown (the last true)
                           "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true",
                           "--outdir", str(tmp_path / "shown"), str(book)],
                          capture_output=True, text=True, timeout=180)
    assert done.returncode == 0, done.stderr
    with open(tmp_path / "shown" / (book.stem + ".csv"), newline="", encoding="utf-8") as stream:
        return list(csv.reader(stream))


def rounded(value, places):
    """As a spreadsheet rounds what it shows: halves away from zero, on the decimal."""
    step = Decimal(1).scaleb(-places)
    return str(Decimal(repr(value)).quantize(step, rounding=ROUND_HALF_UP))


def check_layout(path, sheets):
    book = openpyxl.load_workbook(path)
    assert book.sheetnames == sheets
    first = book[sheets[0]]
    assert first.freeze_panes == "A2"
    assert first.auto_filter.ref == f"A1:{first.cell(1, first.max_column).column_letter}{first.max_row}"
    for column in range(1, first.max_column + 1):
        letter = first.cell(1, column).column_letter
        width = first.column_dimensions[letter].width
        assert width >= len(str(first.cell(1, column).value)) + 1, (letter, width)
    return book


@pytest.mark.parametrize("decimals", [None, "1"])
def test_envelope_as_a_spreadsheet_shows_it(tmp_path, decimals):
    sample = Sample(tmp_path)
    out = tmp_path / "envelope.xlsx"
    options = ["--decimals", decimals] if decimals else []
    assert run_cli("envelope", sample.path, "-o", out, "-q", *options).returncode == 0
    book = check_layout(out, ["envelope", "run"])
    kept = list(book["envelope"].values)
    places = int(decimals or 3)
    shown = shown_by_a_spreadsheet(out, tmp_path)
    assert shown[0] == list(kept[0])
    for ours, theirs in zip(kept[1:], shown[1:]):
        assert theirs[:2] == list(ours[:2])
        for value, text in zip(ours[2:], theirs[2:]):
            assert text == ("" if value is None else rounded(value, places)), (ours, theirs)
    # The cell itself keeps the float32 value to the last digit.
    maxima = sample.values.max(axis=0, initial=-np.inf, where=~np.isnan(sample.values))
    assert np.float32(kept[1][2]) == maxima[0, 0]


def test_dates_and_differences_as_a_spreadsheet_shows_them(tmp_path):
    a = Sample(tmp_path, "a")
    values = a.values.copy()
    values[4, 1, 0] += 0.25
    b = Sample(tmp_path, "b", values=values)
    out = tmp_path / "compare.xlsx"
    assert run_cli("diff", a.path, b.path, "-o", out, "--start", "2024-05-01T06:00",
                   "-q").returncode == 1
    book = check_layout(out, ["compare", "only in one run", "runs"])
    rows = list(book["compare"].values)
    assert isinstance(rows[1][5], dt.datetime)
    shown = shown_by_a_spreadsheet(out, tmp_path)
    bridge = [row for row in shown if row[:2] == ["Bridge", "Flow"]][0]
    assert bridge[7] == "0.250"
    assert bridge[8] == "2024-05-01 06:20:00"


def test_long_section_at_one_time_as_a_spreadsheet_shows_it(tmp_path):
    sample = Sample(tmp_path)
    chainage = tmp_path / "reach.csv"
    chainage.write_text("node,chainage,reach\nSluice out,1250.5,Main\nWeir inlet,0,Main\n"
                        "Bridge,300,Tributary\n")
    out = tmp_path / "section.xlsx"
    assert run_cli("extract", sample.path, "-v", "stage", "--at", "0:50", "--chainage", chainage,
                   "-o", out, "-q").returncode == 0
    book = check_layout(out, ["section", "run"])
    kept = list(book["section"].values)
    assert kept[0] == ("time (h)", "node", "reach", "chainage (m)", "Stage")
    shown = shown_by_a_spreadsheet(out, tmp_path)
    assert [row[1:3] for row in shown[1:]] == [["Weir inlet", "Main"], ["Sluice out", "Main"],
                                              ["Bridge", "Tributary"]]
    stage = sample.values[10, [0, 2, 1], 1]
    assert [np.float32(row[4]) for row in kept[1:]] == stage.tolist()
    assert [row[4] for row in shown[1:]] == [rounded(float(v), 3) for v in stage.tolist()]
