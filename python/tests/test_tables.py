"""series, frame, snapshot, envelope, to_xarray, plot and to_excel against a plain reading."""
import datetime as dt

import numpy as np
import pandas as pd
import pytest

import qorvel_results
from plain_reader import read_plain

START = dt.datetime(2024, 5, 1, 6, 0)


def expected_index(plain, steps, start):
    seconds = pd.to_timedelta(np.rint(plain.seconds(steps) * 1e9).astype(np.int64), unit="ns")
    return pd.Index(seconds if start is None else pd.Timestamp(start) + seconds)


@pytest.mark.parametrize("start", [None, START], ids=["relative", "absolute"])
@pytest.mark.parametrize("every", [1, 2, -3])
def test_series(run_path, start, every):
    plain = read_plain(run_path)
    first, count = plain.window(0.1, 0.35)
    steps = np.arange(first, first + count)[::every]
    with qorvel_results.open(run_path, start=start) as run:
        node = run.nodes[2]
        series = run.series(node.lower(), -1, from_=dt.timedelta(hours=0.1),
                            to=dt.timedelta(hours=0.35), every=every)
    np.testing.assert_array_equal(series.to_numpy(), plain.values[steps, 2, -1])
    assert series.dtype == np.float32 and series.name == node
    assert isinstance(series.index, pd.TimedeltaIndex if start is None else pd.DatetimeIndex)
    pd.testing.assert_index_equal(series.index, expected_index(plain, steps, start), check_names=False)
    assert series.index.name == "time"


def test_frame(run_path):
    plain = read_plain(run_path)
    with qorvel_results.open(run_path, start=START) as run:
        everything = run.frame("stage")
        picked = run.frame(0, nodes=[3, 1], to=0.2)
        labels = list(run.nodes)
    np.testing.assert_array_equal(everything.to_numpy(), plain.values[:, :, 1])
    assert list(everything.columns) == labels and everything.columns.name == "node"
    pd.testing.assert_index_equal(everything.index, expected_index(plain, range(len(plain.values)), START),
                                  check_names=False)
    last = plain.window(np.nan, 0.2)[1]
    np.testing.assert_array_equal(picked.to_numpy(), plain.values[:last, [3, 1], 0])
    assert list(picked.columns) == [labels[3], labels[1]]


# Times between, on and beyond the saved steps of each layout (classic: every
# 120 s from 0 s to 1200 s; combined: every 90 s from 90 s to 1170 s).
@pytest.mark.parametrize("time", [0.025, 0.26, dt.timedelta(minutes=20), -0.01, 0.36])
def test_snapshot_takes_the_nearest_saved_step(run_path, time):
    plain = read_plain(run_path)
    hours = time / dt.timedelta(hours=1) if isinstance(time, dt.timedelta) else time
    nearest = plain.nearest(hours)
    with qorvel_results.open(run_path) as run:
        if nearest is None:
            with pytest.raises(qorvel_results.SelectionError, match="no saved step at time"):
                run.snapshot(time)
            return
        table = run.snapshot(time)
        assert list(table.index) == list(run.nodes) and list(table.columns) == list(run.variables)
        assert table.attrs["step"] == nearest
        assert table.attrs["time"] == pd.Timedelta(plain.nanoseconds([nearest])[0])
        np.testing.assert_array_equal(table.to_numpy(), plain.values[nearest])
        np.testing.assert_array_equal(run.snapshot(time, nodes=[1], variables=[0]).to_numpy(),
                                      plain.values[nearest, [1]][:, [0]])


@pytest.mark.parametrize("start", [None, START], ids=["relative", "absolute"])
def test_envelope(run_path, start):
    plain = read_plain(run_path)
    first, count = plain.window(0.05, np.nan)
    window = plain.values[first:first + count]
    with qorvel_results.open(run_path, start=start) as run:
        table = run.envelope(from_=0.05)
        one = run.envelope(variables="stage", nodes=[run.nodes[-1]])
        nodes, variables = list(run.nodes), list(run.variables)
    assert list(table.columns) == ["max", "time_of_max", "min", "time_of_min"]
    assert list(table.index) == [(n, v) for n in nodes for v in variables]
    np.testing.assert_array_equal(table["max"].to_numpy(), window.max(axis=0).ravel())
    np.testing.assert_array_equal(table["min"].to_numpy(), window.min(axis=0).ravel())
    for column, where in (("time_of_max", window.argmax(axis=0)), ("time_of_min", window.argmin(axis=0))):
        expected = expected_index(plain, first + where.ravel(), start)
        np.testing.assert_array_equal(table[column].to_numpy(), expected.to_numpy())
    assert list(one.index) == [(nodes[-1], variables[1])]
    assert one["max"].iloc[0] == window[:, -1, 1].max()


def test_envelope_skips_nan_and_takes_the_earliest_tie(tmp_path):
    from conftest import combined_spec
    from run_writer import combined_head

    plan = combined_spec(node_count=3, variable_names=["A"], saved_steps=4)
    values = np.array([[np.nan, 1.0, np.nan],
                       [5.0, 1.0, np.nan],
                       [np.nan, 1.0, np.nan],
                       [-2.0, 1.0, np.nan]], dtype="<f4")
    (tmp_path / "ties.dat").write_bytes(combined_head(plan) + values.tobytes())
    with qorvel_results.open(tmp_path / "ties.dat") as run:
        maxima, max_steps, minima, min_steps = run.envelope_arrays()
        table = run.envelope()
        # A reversed window, and one between two saved steps, hold no step.
        empties = [run.envelope(from_=1.0, to=0.5), run.envelope(from_=0.035, to=0.04)]
    np.testing.assert_array_equal(maxima.ravel(), [5.0, 1.0, np.nan])
    np.testing.assert_array_equal(minima.ravel(), [-2.0, 1.0, np.nan])
    assert max_steps.ravel().tolist() == [1, 0, -1] and min_steps.ravel().tolist() == [3, 0, -1]
    # No value, no extreme: NaN at NaT, never an infinity at time 0.
    assert table["max"].isna().tolist() == table["time_of_max"].isna().tolist() == [False, False, True]
    assert table["min"].isna().tolist() == table["time_of_min"].isna().tolist() == [False, False, True]
    for empty in empties:
        assert len(empty) == 3 and empty.isna().all().all()


@pytest.mark.parametrize("start", [None, START], ids=["relative", "absolute"])
def test_to_xarray(run_path, start):
    plain = read_plain(run_path)
    with qorvel_results.open(run_path, start=start) as run:
        dataset = run.to_xarray()
        part = run.to_xarray(nodes=[0, 2], variables=["stage"], every=2)
        title, nodes, variables = run.title, list(run.nodes), list(run.variables)
    assert dict(dataset.sizes) == {"time": len(plain.values), "node": len(nodes)}
    assert list(dataset.data_vars) == variables
    for v, name in enumerate(variables):
        assert dataset[name].dims == ("time", "node") and dataset[name].dtype == np.float32
        np.testing.assert_array_equal(dataset[name].to_numpy(), plain.values[:, :, v])
    assert list(dataset["node"].to_numpy()) == nodes
    np.testing.assert_array_equal(dataset["time"].to_numpy(),
                                  expected_index(plain, range(len(plain.values)), start).to_numpy())
    assert dataset.attrs["title"] == title
    assert dataset.attrs["time_step_seconds"] == plain.time_step
    assert dataset.attrs["qorvel_results_version"] == qorvel_results.__version__
    np.testing.assert_array_equal(part["Stage"].to_numpy(), plain.values[::2, [0, 2], 1])
    np.testing.assert_array_equal(part["step"].to_numpy(), np.arange(len(plain.values))[::2])


def test_plot(run_path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    plain = read_plain(run_path)
    with qorvel_results.open(run_path) as run:
        ax = run.plot(1, 1)
        assert ax.get_ylabel() == run.variables[1] and ax.get_xlabel() == "time (h)"
    x, y = ax.get_lines()[0].get_data()
    np.testing.assert_array_equal(y, plain.values[:, 1, 1])
    np.testing.assert_array_equal(x, plain.seconds(range(len(plain.values))) / 3600)
    plt.close("all")


def test_to_excel(run_path, tmp_path):
    import openpyxl

    plain = read_plain(run_path)
    with qorvel_results.open(run_path) as run:
        run.to_excel(tmp_path / "run.xlsx", variables=[0, 1], to=0.2)
        names = list(run.variables[:2])
    book = openpyxl.load_workbook(tmp_path / "run.xlsx", read_only=True)
    assert book.sheetnames == ["run"] + names
    rows = list(book[names[1]].iter_rows(values_only=True))
    count = plain.window(np.nan, 0.2)[1]
    assert rows[0][0] == "time (h)" and len(rows) == 1 + count
    np.testing.assert_allclose([row[0] for row in rows[1:]], plain.seconds(range(count)) / 3600)
    np.testing.assert_array_equal(np.array([row[1:] for row in rows[1:]], dtype=np.float32),
                                  plain.values[:count, :, 1])
