"""--units on the subcommands that write: unit rows, columns and attributes, and the refusals."""
import csv
import io

import pytest

from cli_runs import Sample, one_line_error, run_cli

UNITS = ("--units", "stage=m", "--units", "Flow=m3/s")


def rows_of(text):
    return list(csv.reader(io.StringIO(text)))


@pytest.mark.parametrize("args, heading", [
    # A wide table gets a second heading row; a variable without a unit an empty cell.
    (("extract", "-n", "Weir*", "-n", "Bridge", "-v", "flow", "-v", "stage", "-v", "velocity"),
     [["time (h)", "Weir inlet/Flow", "Bridge/Flow", "Weir inlet/Stage", "Bridge/Stage",
       "Weir inlet/Velocity", "Bridge/Velocity"],
      ["unit", "m3/s", "m3/s", "m", "m", "", ""]]),
    # Long rows and envelope rows get a last column.
    (("extract", "--long", "-n", "Bridge", "-v", "stage", "-v", "velocity"),
     [["time (h)", "node", "variable", "value", "unit"]]),
    (("envelope", "-n", "Bridge", "-v", "stage", "-v", "velocity"),
     [["node", "variable", "max", "time_of_max (h)", "min", "time_of_min (h)", "unit"]]),
])
def test_csv_headings_carry_units(tmp_path, args, heading):
    sample = Sample(tmp_path)
    process = run_cli(*args, sample.path, *UNITS)
    assert process.returncode == 0, process.stderr
    rows = rows_of(process.stdout)
    assert rows[:len(heading)] == heading
    if "unit" in heading[0]:
        assert [row[-1] for row in rows[1:3]] == ["m", ""]
        assert [("Stage" in row, "Velocity" in row) for row in rows[1:3]] == [(True, False),
                                                                              (False, True)]


def test_csv_without_units_keeps_its_plain_shape(tmp_path):
    sample = Sample(tmp_path)
    rows = rows_of(run_cli("extract", sample.path, "-n", "Bridge", "-v", "stage").stdout)
    assert rows[0] == ["time (h)", "Bridge/Stage"] and rows[1][0] == "0"


def test_netcdf_and_xlsx_carry_units(tmp_path):
    netcdf4 = pytest.importorskip("netCDF4")
    openpyxl = pytest.importorskip("openpyxl")
    sample = Sample(tmp_path)
    for name in ("values.nc", "values.xlsx"):
        process = run_cli("extract", sample.path, "-v", "stage", "-v", "velocity", *UNITS,
                          "-o", tmp_path / name)
        assert process.returncode == 0, process.stderr
    assert run_cli("envelope", sample.path, "-v", "stage", "-v", "velocity", *UNITS,
                   "-o", tmp_path / "envelope.nc").returncode == 0
    with netcdf4.Dataset(tmp_path / "values.nc") as dataset:
        assert dataset["Stage"].units == "m"
        assert "units" not in dataset["Velocity"].ncattrs()
    with netcdf4.Dataset(tmp_path / "envelope.nc") as dataset:
        assert list(dataset["unit"][:]) == ["m", ""]
    sheet = openpyxl.load_workbook(tmp_path / "values.xlsx")["values"]
    second = [cell.value for cell in next(sheet.iter_rows(min_row=2, max_row=2))]
    assert second == ["unit", "m", "m", "m", None, None, None]


@pytest.mark.parametrize("units, expected", [
    (("--units", "Depth=m"), "a unit is given for 'Depth', which names no variable "
                             "(the variables are Flow, Stage, Velocity"),
    (("--units", "stage=m", "--units", "dep*=m"), "a unit is given for 'dep*'"),
])
@pytest.mark.parametrize("command", [("extract",), ("envelope",)])
def test_a_unit_for_no_variable_is_one_line_naming_it(tmp_path, units, expected, command):
    sample = Sample(tmp_path)
    message = one_line_error(run_cli(*command, sample.path, *units))
    assert message.startswith(f"qorvel-results: {sample.path}: {expected}"), message


@pytest.mark.parametrize("text", ["Stage", "=m", "Stage="])
def test_a_unit_option_without_name_and_unit_is_refused(tmp_path, text):
    sample = Sample(tmp_path)
    process = run_cli("extract", sample.path, "--units", text)
    assert process.returncode == 2
    assert "is not NAME=UNIT (for example Stage=m)" in process.stderr
