"""envelope: extremes and their times in every output format, checked
against numpy over the values written."""
import csv
import io

import numpy as np
import pytest

from cli_runs import CLASSIC_VARIABLES, Sample, floats, run_cli, same


def expected_envelope(values, hours):
    """Maxima, minima and their first times per [node, variable], NaN skipped."""
    high = np.where(np.isnan(values), -np.inf, values)
    low = np.where(np.isnan(values), np.inf, values)
    return high.max(0), hours[high.argmax(0)], low.min(0), hours[low.argmin(0)]


@pytest.fixture
def sample(tmp_path):
    sample = Sample(tmp_path)
    # A tie: the maximum of Weir inlet's flow occurs twice; the first counts.
    sample.values[[4, 9], 0, 0] = 99.5
    sample.path = Sample(tmp_path, values=sample.values).path
    return sample


def test_csv_rows_per_node_and_variable(sample):
    process = run_cli("envelope", sample.path)
    assert process.returncode == 0, process.stderr
    rows = list(csv.reader(io.StringIO(process.stdout)))
    assert rows[0] == ["node", "variable", "max", "time_of_max (h)", "min", "time_of_min (h)"]
    assert [row[:2] for row in rows[1:]] == [[n, v] for n in sample.labels for v in CLASSIC_VARIABLES]
    high, high_at, low, low_at = expected_envelope(sample.values, sample.hours)
    assert same(floats(row[2] for row in rows[1:]), high.ravel())
    assert same(floats(row[4] for row in rows[1:]), low.ravel())
    assert np.allclose([float(row[3]) for row in rows[1:]], high_at.ravel(), atol=1e-9)
    assert np.allclose([float(row[5]) for row in rows[1:]], low_at.ravel(), atol=1e-9)
    assert rows[1][2:4] == ["99.5", str(4 * 5 / 60)[:12]]


def test_window_and_selection(sample):
    process = run_cli("envelope", sample.path, "-n", "bridge", "-v", "stage",
                      "--from", "0.25", "--to", "1", "--start", "2024-05-01T00:00")
    rows = list(csv.reader(io.StringIO(process.stdout)))
    window = sample.values[3:13, 1:2, 1:2]  # 0.25 h to 1 h are saved steps 3 to 12
    high, high_at, low, low_at = expected_envelope(window, sample.hours[3:13])
    assert len(rows) == 2 and rows[1][:2] == ["Bridge", "Stage"]
    assert same(floats([rows[1][2], rows[1][4]]), [high[0, 0], low[0, 0]])
    minutes = lambda h: f"2024-05-01 {int(round(h * 60)) // 60:02d}:{int(round(h * 60)) % 60:02d}:00"
    assert rows[1][3] == minutes(high_at[0, 0]) and rows[1][5] == minutes(low_at[0, 0])


def test_excel_and_netcdf(sample, tmp_path):
    openpyxl = pytest.importorskip("openpyxl")
    xarray = pytest.importorskip("xarray")
    high, high_at, low, low_at = expected_envelope(sample.values, sample.hours)
    assert run_cli("envelope", sample.path, "-o", tmp_path / "e.xlsx").returncode == 0
    book = openpyxl.load_workbook(tmp_path / "e.xlsx", read_only=True)
    rows = list(book.active.values)
    assert rows[0] == ("node", "variable", "max", "time_of_max (h)", "min", "time_of_min (h)")
    assert len(rows) == 1 + 18
    # The sheet describing the run, as Run.to_excel writes it: the file's name, no path.
    about = dict(list(book["run"].values)[1:])
    assert about["source"] == "sample.zzl" and about["title"] == "Test run"
    assert same([row[2] for row in rows[1:]], high.ravel())
    assert same([row[4] for row in rows[1:]], low.ravel())
    assert [row[5] for row in rows[1:]] == pytest.approx(low_at.ravel())

    assert run_cli("envelope", sample.path, "-o", tmp_path / "e.nc").returncode == 0
    with xarray.open_dataset(tmp_path / "e.nc") as data:
        assert list(data.node.values) == sample.labels
        assert list(data.variable.values) == CLASSIC_VARIABLES
        assert same(data["max"].values, high) and same(data["min"].values, low)
        assert data.attrs["source"] == "sample.zzl"
        seconds = data.time_of_max.values / np.timedelta64(1, "s")
        assert np.array_equal(seconds, high_at * 3600)


def test_every_nth_step(sample):
    process = run_cli("envelope", sample.path, "-v", "flow", "--every", "4")
    assert process.returncode == 0, process.stderr
    rows = list(csv.reader(io.StringIO(process.stdout)))[1:]
    # Saved steps 0, 4, 8, ... 20: the tie at step 9 is not among them, step 4's 99.5 is.
    high, high_at, low, low_at = expected_envelope(sample.values[::4], sample.hours[::4])
    assert same(floats(row[2] for row in rows), high[:, 0])
    assert same(floats(row[4] for row in rows), low[:, 0])
    assert np.allclose([float(row[5]) for row in rows], low_at[:, 0], atol=1e-9)
    refused = run_cli("envelope", sample.path, sample.path, "--across-runs", "--every", "2")
    assert refused.returncode == 2 and "--every is for one run's envelope" in refused.stderr
