"""envelope --across-runs: the worst of an ensemble with its time and run,
run as a process and checked against numpy over the values written."""
import csv
import io

import numpy as np
import pytest

pytest.importorskip("dask")

from cli_runs import (CLASSIC_VARIABLES, classic_run, floats, hours_of, one_line_error, run_cli,
                      same, sample_values)

LABELS = ["Weir inlet", "Bridge", "Sluice out"]


@pytest.fixture
def ensemble(tmp_path):
    """Three runs of 3 nodes x 12 steps; a NaN, and ties across runs."""
    values = np.stack([sample_values(12, len(LABELS), seed=30 + i) for i in range(3)])
    values[1, 2, 0, 1] = np.nan
    values[:, 5, 1, 0] = 500.0       # Bridge's flow peaks equally in every run: run 0 holds it
    values[2, 7, 2, 2] = -900.0      # Sluice out's velocity bottoms out in run 2
    paths = [classic_run(tmp_path, f"design_{i}", LABELS, values[i]) for i in range(3)]
    return paths, values, hours_of(12)


def expected(values, hours):
    """Per [node, variable]: max, its time and run; min, its time and run (first wins)."""
    runs, steps = values.shape[:2]
    flat = values.reshape(runs * steps, *values.shape[2:])
    high = np.where(np.isnan(flat), -np.inf, flat)
    low = np.where(np.isnan(flat), np.inf, flat)
    top, bottom = high.argmax(0), low.argmin(0)
    return (high.max(0), hours[top % steps], top // steps,
            low.min(0), hours[bottom % steps], bottom // steps)


def test_csv_has_the_extreme_its_time_and_its_run(ensemble, tmp_path):
    paths, values, hours = ensemble
    out = tmp_path / "worst.csv"
    process = run_cli("envelope", tmp_path / "design_*.zzl", "--across-runs", "-o", out)
    assert process.returncode == 0, process.stderr
    assert process.stderr == ""  # no progress bar off a terminal
    rows = list(csv.reader(io.StringIO(out.read_text())))
    assert rows[0] == ["node", "variable", "max", "time_of_max (h)", "run_of_max",
                       "min", "time_of_min (h)", "run_of_min"]
    assert [row[:2] for row in rows[1:]] == [[n, v] for n in LABELS for v in CLASSIC_VARIABLES]
    high, high_at, high_run, low, low_at, low_run = expected(values, hours)
    body = rows[1:]
    assert same(floats(row[2] for row in body), high.ravel())
    assert same(floats(row[5] for row in body), low.ravel())
    assert np.allclose([float(row[3]) for row in body], high_at.ravel(), atol=1e-9)
    assert np.allclose([float(row[6]) for row in body], low_at.ravel(), atol=1e-9)
    assert [row[4] for row in body] == [f"design_{r}" for r in high_run.ravel()]
    assert [row[7] for row in body] == [f"design_{r}" for r in low_run.ravel()]
    assert body[6][2:5] == ["500.0", format(hours[5], ".10g"), "design_0"]
    assert body[14][5:8][::2] == ["-900.0", "design_2"]


def test_netcdf_of_a_selection_and_window(ensemble, tmp_path):
    xarray = pytest.importorskip("xarray")
    paths, values, hours = ensemble
    out = tmp_path / "worst.nc"
    process = run_cli("envelope", *paths, "--across-runs", "-n", "sluice*", "-v", "velocity",
                      "--from", "0.25", "--to", "0.75", "-o", out)
    assert process.returncode == 0, process.stderr
    window = values[:, 3:10, 2:3, 2:3]  # 0.25 h to 0.75 h are saved steps 3 to 9
    high, high_at, high_run, low, low_at, low_run = expected(window, hours[3:10])
    with xarray.open_dataset(out) as ds:
        assert list(ds["node"].values) == ["Sluice out"]
        assert list(ds["run"].values) == ["design_0", "design_1", "design_2"]
        assert same(ds["max"].values, high) and same(ds["min"].values, low)
        np.testing.assert_array_equal(ds["run_of_max"].values, high_run)
        np.testing.assert_array_equal(ds["run_of_min"].values, low_run)
        assert ds["time_of_min"].values[0, 0] == np.timedelta64(int(low_at[0, 0] * 3600), "s")


def test_runs_that_do_not_match_and_many_runs_without_the_option(ensemble, tmp_path):
    paths, values, _ = ensemble
    odd = classic_run(tmp_path, "odd", ["Weir inlet", "Bridge"], values[0][:, :2])
    line = one_line_error(run_cli("envelope", paths[0], odd, "--across-runs"))
    assert line == (f"qorvel-results: run '{odd}' does not match '{paths[0]}': "
                    "it has 2 nodes, not 3")
    line = one_line_error(run_cli("envelope", *paths))
    assert "give --across-runs" in line
    line = one_line_error(run_cli("envelope", tmp_path / "none_*.zzl", "--across-runs"))
    assert "no run file matches" in line
