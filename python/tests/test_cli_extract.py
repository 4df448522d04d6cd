"""extract: every output format read back and checked against the values written."""
import csv
import datetime
import io

import numpy as np
import pytest

from cli_runs import (CLASSIC_VARIABLES, Sample, combined_run, floats, one_line_error, run_cli,
                      same, sample_values)


def read_csv(text):
    return list(csv.reader(io.StringIO(text)))


@pytest.fixture
def sample(tmp_path):
    return Sample(tmp_path)


def test_wide_csv_on_stdout_holds_every_value(sample):
    process = run_cli("extract", sample.path)
    assert process.returncode == 0, process.stderr
    rows = read_csv(process.stdout)
    # Grouped by variable: every node's flow, then every node's stage, ...
    assert rows[0] == ["time (h)"] + [f"{node}/{variable}" for variable in CLASSIC_VARIABLES
                                      for node in sample.labels]
    body = rows[1:]
    assert len(body) == 21
    assert np.allclose([float(row[0]) for row in body], sample.hours, rtol=0, atol=1e-9)
    table = np.array([floats(row[1:]) for row in body])
    assert same(table, sample.values.transpose(0, 2, 1).reshape(21, -1))


def test_selection_window_and_stride(sample):
    # 0:30 to 1.25 h are saved steps 6 to 15; every 2nd gives 6, 8, ..., 14.
    process = run_cli("extract", sample.path, "-n", "b*", "-n", "WEIR*", "-v", "stage",
                      "--from", "0:30", "--to", "1.25", "--every", "2")
    assert process.returncode == 0, process.stderr
    rows = read_csv(process.stdout)
    assert rows[0] == ["time (h)", "Bridge/Stage", "Weir inlet/Stage"]
    steps = [6, 8, 10, 12, 14]
    assert np.allclose([float(row[0]) for row in rows[1:]], sample.hours[steps], atol=1e-9)
    assert same([floats(row[1:]) for row in rows[1:]], sample.values[steps][:, [1, 0], 1])


def test_long_csv_with_dates(sample):
    process = run_cli("extract", sample.path, "-n", "sluice*", "-v", "flow", "-v", "velocity",
                      "--to", "0:05", "--long", "--start", "2024-05-01T06:00")
    assert process.returncode == 0, process.stderr
    rows = read_csv(process.stdout)
    assert rows[0] == ["time", "node", "variable", "value"]
    assert [row[:3] for row in rows[1:]] == [
        ["2024-05-01 06:00:00", "Sluice out", "Flow"], ["2024-05-01 06:00:00", "Sluice out", "Velocity"],
        ["2024-05-01 06:05:00", "Sluice out", "Flow"], ["2024-05-01 06:05:00", "Sluice out", "Velocity"]]
    assert same(floats(row[3] for row in rows[1:]), sample.values[:2, 2][:, [0, 2]].ravel())


def test_dates_select_the_window_with_start(sample):
    process = run_cli("extract", sample.path, "-v", "stage", "-n", "bridge",
                      "--start", "2024-05-01 06:00", "--from", "2024-05-01T07:00",
                      "--to", "2024-05-01T07:10")
    rows = read_csv(process.stdout)
    assert [row[0] for row in rows[1:]] == ["2024-05-01 07:00:00", "2024-05-01 07:05:00",
                                            "2024-05-01 07:10:00"]


def test_csv_file_is_the_same_as_stdout(sample, tmp_path):
    out = tmp_path / "values.csv"
    process = run_cli("extract", sample.path, "-v", "stage", "-o", out)
    assert process.returncode == 0 and process.stdout == ""
    assert out.read_text() == run_cli("extract", sample.path, "-v", "stage").stdout
    assert [p.name for p in tmp_path.iterdir() if p.name.endswith(".part")] == []


@pytest.mark.parametrize("long", [False, True])
def test_excel(sample, tmp_path, long):
    openpyxl = pytest.importorskip("openpyxl")
    out = tmp_path / "values.xlsx"
    options = ["--long", "--start", "2024-05-01T06:00"] if long else []
    process = run_cli("extract", sample.path, "-v", "stage", "-v", "flow", "-o", out, *options)
    assert process.returncode == 0, process.stderr
    rows = list(openpyxl.load_workbook(out, read_only=True).active.values)
    stored = sample.values[:, :, [1, 0]]
    if long:
        assert rows[0] == ("time", "node", "variable", "value")
        assert rows[1][0] == datetime.datetime(2024, 5, 1, 6, 0)
        assert rows[-1][:3] == (datetime.datetime(2024, 5, 1, 7, 40), "Sluice out", "Flow")
        cells = [row[3] for row in rows[1:]]
        expected = stored.ravel()
    else:
        assert rows[0][:3] == ("time (h)", "Weir inlet/Stage", "Bridge/Stage")
        assert [row[0] for row in rows[1:]] == pytest.approx(sample.hours)
        cells = [cell for row in rows[1:] for cell in row[1:]]
        expected = stored.transpose(0, 2, 1).ravel()
    # Excel cannot hold NaN: it goes in as text.
    assert [c for c in cells if isinstance(c, str)] == ["NaN"]
    assert same([np.nan if isinstance(c, str) else c for c in cells], expected)


def test_netcdf(sample, tmp_path):
    xarray = pytest.importorskip("xarray")
    out = tmp_path / "values.nc"
    process = run_cli("extract", sample.path, "-n", "bridge", "-n", "weir*", "-o", out, "--every", "4")
    assert process.returncode == 0, process.stderr
    with xarray.open_dataset(out) as data:
        assert list(data.node.values) == ["Bridge", "Weir inlet"]
        assert list(data.data_vars) == CLASSIC_VARIABLES
        steps = np.arange(0, 21, 4)
        assert list(data.time.values) == [np.timedelta64(int(s * 300), "s") for s in steps]
        for v, name in enumerate(CLASSIC_VARIABLES):
            assert data[name].dtype == np.float32
            assert same(data[name].values, sample.values[steps][:, [1, 0], v]), name
        assert data.attrs["title"] == "Test run"


def test_large_extraction_in_batches(tmp_path):
    """More values than one batch holds, with a stride that crosses batch ends."""
    xarray = pytest.importorskip("xarray")
    labels = [f"N{j:05d}" for j in range(2000)]
    values = sample_values(200, 2000, seed=7)
    sample = Sample(tmp_path, "big", values=values, labels=labels, label_length=8)
    out = tmp_path / "big.nc"
    process = run_cli("extract", sample.path, "-o", out, "--every", "3", "--start", "2024-01-01")
    assert process.returncode == 0, process.stderr
    assert process.stderr == ""  # not a terminal: no progress bar
    with xarray.open_dataset(out) as data:
        assert data.time.values[1] == np.datetime64("2024-01-01T00:15:00")
        assert same(data["Velocity"].values, values[::3, :, 2])
        assert same(data["Unit State"].values, values[::3, :, 5])


def test_combined_layout(tmp_path):
    values = sample_values(10, 4, 2, seed=3)
    path = combined_run(tmp_path, "c", ["Depth", "Flow rate"], values)
    process = run_cli("extract", path, "-n", "3", "--long")
    rows = read_csv(process.stdout)
    assert rows[1][:3] == ["0", "3", "Depth"] and rows[2][:3] == ["0", "3", "Flow rate"]
    assert same(floats(row[3] for row in rows[1:]), values[:, 2, :].ravel())


def test_too_many_rows_for_excel(tmp_path):
    labels = [f"N{j:04d}" for j in range(3000)]
    sample = Sample(tmp_path, "wide", values=np.zeros((100, 3000, 6), np.float32), labels=labels,
                    label_length=8)
    out = tmp_path / "long.xlsx"
    message = one_line_error(run_cli("extract", sample.path, "--long", "-o", out))
    assert message.endswith("1,800,001 rows do not fit in an Excel sheet (at most 1,048,576); "
                            "select fewer steps (--from, --to, --every) or fewer nodes and "
                            "variables, or write .csv or .nc")
    assert not out.exists()
    message = one_line_error(run_cli("extract", sample.path, "-o", out, "--to", "1"))
    assert message.endswith("18,001 columns do not fit in an Excel sheet (at most 16,384); select "
                            "fewer nodes or variables (-n, -v), use --long, or write .csv or .nc")
    assert not out.exists()
