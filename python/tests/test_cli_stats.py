"""``stats``, ``events``, ``stats --across-runs`` and ``critical-duration``: the
tables equal the package's DataFrames, and bad input is refused in one line
with nothing written."""
import io

import numpy as np
import pandas as pd
import pytest

import qorvel_results

from cli_runs import Sample, combined_run, one_line_error, run_cli


@pytest.fixture
def sample(tmp_path):
    return Sample(tmp_path)


def read_csv(text):
    return pd.read_csv(io.StringIO(text), keep_default_na=False, na_values=[""])


def hours(column):
    return np.array([np.nan if pd.isna(t) else t / pd.Timedelta(hours=1) for t in column])


def assert_same_numbers(csv_column, frame_column):
    np.testing.assert_allclose(csv_column.to_numpy(dtype=np.float64),
                               np.asarray(frame_column, dtype=np.float64),
                               rtol=1e-15, atol=0, equal_nan=True)


def test_stats_csv_is_the_dataframe(sample, tmp_path):
    levels = tmp_path / "levels.csv"
    levels.write_text("node,variable,threshold\nBridge,Stage,2.5\n")
    done = run_cli("stats", sample.path, "-v", "stage", "-v", "flow", "--above", "flow=1",
                   "--above-file", levels, "--separation", "0:10")
    assert done.returncode == 0, done.stderr
    table = read_csv(done.stdout)
    assert list(table.columns) == [
        "node", "variable", "max", "time_of_max", "min", "time_of_min", "mean", "volume",
        "volume_positive", "volume_negative", "threshold", "duration_above (h)", "first_above",
        "events"]
    with qorvel_results.open(sample.path) as run:
        frame = run.statistics(["Stage", "Flow"], above=levels, separation="10min").reset_index()
        flow = run.statistics(["Stage", "Flow"], above={"flow": 1}, separation="10min")
    frame.loc[frame["variable"] == "Flow", ["threshold", "duration_above", "first_above",
                                            "events"]] = flow.reset_index().loc[
        frame["variable"] == "Flow", ["threshold", "duration_above", "first_above", "events"]]
    assert table["node"].tolist() == frame["node"].tolist()
    assert table["variable"].tolist() == frame["variable"].tolist()
    for name in ("max", "min"):
        np.testing.assert_array_equal(table[name].to_numpy(np.float32), frame[name].to_numpy())
    for name in ("mean", "volume", "volume_positive", "volume_negative", "threshold"):
        assert_same_numbers(table[name], frame[name])
    for name in ("time_of_max", "time_of_min", "first_above"):
        np.testing.assert_allclose(table[name], hours(frame[name]), rtol=1e-9, equal_nan=True)
    np.testing.assert_allclose(table["duration_above (h)"], hours(frame["duration_above"]),
                               rtol=1e-9, equal_nan=True)
    np.testing.assert_array_equal(table["events"], frame["events"].astype("Float64").to_numpy(
        dtype=np.float64, na_value=np.nan))
    assert table["threshold"].notna().sum() == 1 + len(sample.labels)


def test_events_csv_is_the_dataframe(sample):
    done = run_cli("events", sample.path, "-v", "flow", "--above", "2", "--separation", "0.2")
    assert done.returncode == 0, done.stderr
    table = read_csv(done.stdout)
    with qorvel_results.open(sample.path) as run:
        frame = run.events("flow", 2, separation=0.2)
    assert len(frame) > 3 and len(table) == len(frame)
    assert list(table.columns) == ["node", "variable", "start", "end", "duration (h)", "peak",
                                   "time_of_peak", "volume_above", "threshold"]
    assert table["node"].tolist() == frame["node"].tolist()
    for name in ("start", "end", "time_of_peak"):
        np.testing.assert_allclose(table[name], hours(frame[name]), rtol=1e-9)
    np.testing.assert_allclose(table["duration (h)"], hours(frame["duration"]), rtol=1e-9)
    np.testing.assert_array_equal(table["peak"].to_numpy(np.float32), frame["peak"])
    assert_same_numbers(table["volume_above"], frame["volume_above"])


def test_stats_to_xlsx_and_netcdf(sample, tmp_path):
    pytest.importorskip("openpyxl")
    netcdf = pytest.importorskip("netCDF4")
    for name in ("stats.xlsx", "stats.nc"):
        done = run_cli("stats", sample.path, "-v", "stage", "--above", "1", "-o", tmp_path / name)
        assert done.returncode == 0, done.stderr
    sheet = pd.read_excel(tmp_path / "stats.xlsx", sheet_name="statistics")
    with qorvel_results.open(sample.path) as run:
        frame = run.statistics("stage", above=1)
    np.testing.assert_allclose(sheet["duration_above (h)"], hours(frame["duration_above"]))
    with netcdf.Dataset(tmp_path / "stats.nc") as dataset:
        duration = dataset["duration_above"]
        assert duration.units == "seconds"
        np.testing.assert_allclose(duration[:], hours(frame["duration_above"]) * 3600, atol=1e-6)
        assert list(dataset["node"][:]) == list(sample.labels)


@pytest.fixture
def ensemble(tmp_path):
    """Twelve runs named event_duration_pattern, peaks known from their values."""
    rng = np.random.default_rng(5)
    paths, peaks = [], {}
    for event in ("1pc", "5pc"):
        for duration in (60, 120, 360):
            for pattern in (1, 2):
                values = rng.uniform(0, 10, (6, 2, 1)).astype(np.float32)
                name = f"{event}_{duration}m_tp{pattern}"
                paths.append(combined_run(tmp_path, name, ["Stage"], values))
                peaks[name] = values.max(axis=0)[:, 0]
    return paths, peaks


def test_stats_across_runs_is_peak_statistics(ensemble, tmp_path):
    pytest.importorskip("dask")
    paths, peaks = ensemble
    done = run_cli("stats", *paths, "--across-runs", "--percentiles", "10,50,97.5", "--above", "8",
                   "--fields", "{event}_{duration}m_tp{pattern}", "-q")
    assert done.returncode == 0, done.stderr
    table = read_csv(done.stdout)
    assert list(table.columns) == ["node", "variable", "p10", "p50", "p97.5", "max", "run_of_max",
                                   "event", "duration", "pattern", "runs", "threshold",
                                   "exceedance_probability"]
    stacked = np.array([peaks[p.stem] for p in paths], dtype=np.float64)
    for name, level in (("p10", 10), ("p50", 50), ("p97.5", 97.5)):
        np.testing.assert_allclose(table[name], np.percentile(stacked, level, axis=0), rtol=1e-12)
    np.testing.assert_allclose(table["exceedance_probability"], (stacked > 8).mean(axis=0))
    assert table["run_of_max"].tolist() == [paths[k].stem for k in stacked.argmax(axis=0)]
    frame = qorvel_results.peak_statistics(paths, "Stage", (10, 50, 97.5), above=8,
                                           fields="{event}_{duration}m_tp{pattern}")
    assert_same_numbers(table["p50"], frame["p50"])


def test_critical_duration_is_the_median_rule(ensemble):
    pytest.importorskip("dask")
    paths, peaks = ensemble
    done = run_cli("critical-duration", *paths, "-v", "stage", "-q")
    assert done.returncode == 0, done.stderr
    table = read_csv(done.stdout)
    assert list(table.columns) == ["event", "node", "variable", "critical_duration",
                                   "median_peak", "pattern", "run", "peak"]
    for row in table.itertuples():
        node = int(row.node) - 1
        medians = {d: np.median([peaks[f"{row.event}_{d}m_tp{p}"][node] for p in (1, 2)])
                   for d in (60, 120, 360)}
        critical = max(medians, key=lambda d: (medians[d], -d))
        assert row.critical_duration == critical
        np.testing.assert_allclose(row.median_peak, medians[critical], rtol=1e-12)
        # Two patterns lie equally near their median: the higher peak is chosen.
        higher = max((1, 2), key=lambda p: peaks[f"{row.event}_{critical}m_tp{p}"][node])
        assert row.pattern == higher and row.run == f"{row.event}_{critical}m_tp{higher}"


@pytest.mark.parametrize("command, expected", [
    (("stats", "{run}", "--above", "depth=1"), "--above 'depth=1': "),
    (("stats", "{run}", "--above", "high"), "--above 'high': the threshold 'high' is not a number"),
    (("stats", "{run}", "--above", "stage=nan"), "is not a finite number"),
    (("stats", "{run}", "--above", "inf"), "is not a finite number"),
    (("stats", "{run}", "--above-file", "{dir}/nocolumn.csv"),
     "nocolumn.csv, line 1: no column threshold"),
    (("stats", "{run}", "--above-file", "{dir}/badnode.csv"), "badnode.csv, line 3: "),
    (("stats", "{run}", "--above-file", "{dir}/badvalue.csv"),
     "badvalue.csv, line 2: the threshold 'deep' is not a number"),
    (("stats", "{run}", "--above-file", "{dir}/missing.csv"), "missing.csv"),
    (("events", "{run}", "--above", "1", "--separation=-6h"),
     "--separation '-6h' is not a finite length of time of at least 0"),
    (("events", "{run}", "--above", "1", "--separation", "soon"),
     "--separation 'soon' is not a length of time"),
    (("events", "{run}"), "events needs a threshold"),
    (("stats", "{run}", "{run}"), "stats got 2 runs"),
    (("stats", "{run}", "{dir}/other.zzl", "--across-runs", "--fields", "{{event}}_{{pattern}}"),
     "sample.zzl: the file name 'sample' does not match the fields pattern"),
    (("critical-duration", "{run}", "--fields", "{{event}}_{{duration}}"),
     "has no field {pattern}"),
])
def test_bad_input_is_one_line_and_writes_nothing(sample, tmp_path, command, expected):
    (tmp_path / "nocolumn.csv").write_text("node,variable,level\nBridge,Stage,1\n")
    (tmp_path / "badnode.csv").write_text("node,variable,threshold\nBridge,Stage,1\nPier,Stage,1\n")
    (tmp_path / "badvalue.csv").write_text("node,variable,threshold\nBridge,Stage,deep\n")
    Sample(tmp_path, "other")
    output = tmp_path / "out.csv"
    arguments = [part.format(run=sample.path, dir=tmp_path) for part in command]
    message = one_line_error(run_cli(*arguments, "-o", output))
    assert expected in message
    assert not output.exists()
    assert [p.name for p in tmp_path.iterdir() if p.name.startswith(".out")] == []


def test_hydrograph_draws_the_threshold_and_shades_the_time_above(sample, tmp_path):
    pytest.importorskip("matplotlib")
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib.collections import PolyCollection
    from qorvel_results.threshold_plot import hours_text

    done = run_cli("plot", sample.path, "hydrograph", "-n", "Weir inlet", "-n", "Bridge", "-v",
                   "stage", "--above", "stage=2", "-o", tmp_path / "above.png")
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "above.png").stat().st_size > 0
    import matplotlib.pyplot as plt

    figure, ax = plt.subplots()
    with qorvel_results.open(sample.path, units={"Stage": "m"}) as run:
        run.plot("Bridge", "Stage", above=2, ax=ax)
        seconds = run.statistics("Stage", "Bridge", above=2)["duration_above"].iloc[0]
    shaded = [c for c in ax.collections if isinstance(c, PolyCollection)]
    texts = [t.get_text() for t in ax.texts]
    plt.close(figure)
    assert len(shaded) == 1
    assert texts == [f"2 m: {hours_text(seconds / pd.Timedelta(seconds=1))} above"]
