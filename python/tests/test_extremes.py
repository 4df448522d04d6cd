"""No value, no extreme: a series without a finite value in the window has NaN
extremes at no time, in pandas, CSV and xlsx, never an infinity at time 0."""
import csv
import datetime as dt
import io

import numpy as np
import pandas as pd
import pytest

import qorvel_results
from cli_runs import classic_run, run_cli, sample_values
from qorvel_results.cli.extremes import Envelope


@pytest.fixture
def nan_run(tmp_path):
    """Three nodes, 5-minute saves: Bridge's Stage is all NaN, Weir's Stage NaN but for step 4."""
    values = sample_values(13, 3)
    values[:, 1, 1] = np.nan
    values[:, 0, 1] = np.nan
    values[4, 0, 1] = 2.5
    return classic_run(tmp_path, "nan", ["Weir", "Bridge", "Sluice"], values, time_step=0.1,
                       steps_per_save=3000), values


@pytest.mark.parametrize("start", [None, dt.datetime(2024, 5, 1, 6)], ids=["relative", "absolute"])
def test_pandas_gives_nan_at_nat(nan_run, start):
    path, values = nan_run
    with qorvel_results.open(path, start=start) as run:
        table = run.envelope("Stage")
        maxima, max_steps, minima, min_steps = run.envelope_arrays(variable_positions=np.array([1]))
    assert table.loc[("Bridge", "Stage")].isna().all()
    assert table.loc[("Weir", "Stage"), "max"] == table.loc[("Weir", "Stage"), "min"] == 2.5
    moment = pd.Timedelta(minutes=20) if start is None else pd.Timestamp(start) + pd.Timedelta(minutes=20)
    assert table.loc[("Weir", "Stage"), "time_of_max"] == moment
    assert table.loc[("Sluice", "Stage"), "max"] == np.nanmax(values[:, 2, 1])
    sluice = values[:, 2, 1]
    assert max_steps.ravel().tolist() == [4, -1, sluice.argmax()]
    assert min_steps.ravel().tolist() == [4, -1, sluice.argmin()]
    assert np.isnan(maxima[1, 0]) and np.isnan(minima[1, 0])


@pytest.mark.parametrize("window", [[], ["--from", "1:01", "--to", "1:04"]],
                         ids=["all NaN", "no step in the window"])
@pytest.mark.parametrize("start", [[], ["--start", "2024-05-01T06:00"]], ids=["hours", "dates"])
def test_csv_cells_are_empty(nan_run, window, start):
    path, _ = nan_run
    process = run_cli("envelope", path, "-v", "Stage", "-q", *window, *start)
    assert process.returncode == 0, process.stderr
    rows = list(csv.reader(io.StringIO(process.stdout)))
    unit = "" if start else " (h)"   # dates say what they are
    assert rows[0] == ["node", "variable", "max", f"time_of_max{unit}", "min", f"time_of_min{unit}"]
    empty = ["", "", "", ""]
    if window:
        assert [row[2:] for row in rows[1:]] == [empty] * 3
    else:
        assert rows[2] == ["Bridge", "Stage"] + empty
        assert rows[1][2:] == ["2.5", "2024-05-01 06:20:00" if start else "0.3333333333"] * 2
    assert "inf" not in process.stdout and "nan" not in process.stdout


def test_xlsx_cells_are_empty(nan_run, tmp_path):
    openpyxl = pytest.importorskip("openpyxl")
    path, _ = nan_run
    out = tmp_path / "envelope.xlsx"
    process = run_cli("envelope", path, "-v", "Stage", "-q", "-o", out, "--start", "2024-05-01T06:00")
    assert process.returncode == 0, process.stderr
    sheet = openpyxl.load_workbook(out)["envelope"]
    rows = [[cell.value for cell in row] for row in sheet.iter_rows()]
    assert rows[2][:6] == ["Bridge", "Stage", None, None, None, None]
    assert rows[1][2:6] == [2.5, dt.datetime(2024, 5, 1, 6, 20), 2.5, dt.datetime(2024, 5, 1, 6, 20)]


def batch(maxima, max_steps, minima, min_steps):
    def array(values, kind):
        return np.array(values, dtype=kind)
    return Envelope(array(maxima, np.float32), array(max_steps, np.int64), array(minima, np.float32),
                    array(min_steps, np.int64), array(max_steps, np.float64) / 12,
                    array(min_steps, np.float64) / 12)


# Envelopes of two batches of steps (earlier, later) and their fold.
NAN = np.nan
FOLDS = [
    ("no value, then a value", ([NAN], [-1], [NAN], [-1]), ([3.0], [7], [1.0], [8]), ([3.0], [7], [1.0], [8])),
    ("a value, then no value", ([3.0], [2], [1.0], [1]), ([NAN], [-1], [NAN], [-1]), ([3.0], [2], [1.0], [1])),
    ("no value in either", ([NAN], [-1], [NAN], [-1]), ([NAN], [-1], [NAN], [-1]), ([NAN], [-1], [NAN], [-1])),
    ("ties keep the earlier", ([3.0], [2], [1.0], [1]), ([3.0], [7], [1.0], [8]), ([3.0], [2], [1.0], [1])),
    ("beaten", ([3.0], [2], [1.0], [1]), ([4.0], [7], [0.5], [8]), ([4.0], [7], [0.5], [8])),
]


@pytest.mark.parametrize("earlier, later, expected", [case[1:] for case in FOLDS],
                         ids=[case[0] for case in FOLDS])
def test_batches_fold_without_losing_a_value(earlier, later, expected):
    held = batch(*earlier)
    held.fold(batch(*later))
    want = batch(*expected)
    for name in ("maxima", "max_steps", "max_hours", "minima", "min_steps", "min_hours"):
        np.testing.assert_array_equal(getattr(held, name), getattr(want, name), err_msg=name)


def test_across_runs_a_run_without_a_value_gives_way(tmp_path):
    pytest.importorskip("dask")
    values = [sample_values(6, 2, seed=seed) for seed in (1, 2, 3)]
    values[0][:, 0, 1] = np.nan          # N1's Stage: no value in the first run only
    for v in values:
        v[:, 1, 1] = np.nan              # N2's Stage: no value in any run
    paths = [classic_run(tmp_path, f"r{k}", ["N1", "N2"], v) for k, v in enumerate(values)]
    worst = qorvel_results.envelope_across_runs(paths, "Stage").to_frame()
    later = np.stack([values[1][:, 0, 1], values[2][:, 0, 1]])
    run, step = np.unravel_index(later.argmax(), later.shape)
    assert worst.loc[("N1", "Stage"), "max"] == later.max()
    assert worst.loc[("N1", "Stage"), "run_of_max"] == f"r{run + 1}"
    assert worst.loc[("N1", "Stage"), "time_of_max"] == pd.Timedelta(minutes=5 * int(step))
    assert worst.loc[("N2", "Stage")].isna().all()
    process = run_cli("envelope", *paths, "--across-runs", "-v", "Stage", "-q")
    assert process.returncode == 0, process.stderr
    rows = list(csv.reader(io.StringIO(process.stdout)))
    assert rows[2] == ["N2", "Stage"] + [""] * 6
    assert rows[1][4] == f"r{run + 1}"
