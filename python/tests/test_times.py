"""Times of saved steps: every axis lands exactly on the grid the run's header describes.

The expected grids are built from whole seconds (or nanoseconds) in
integers, never from the stored float32 time step, and compared with
np.array_equal: a drift of a nanosecond fails.
"""
import datetime as dt
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest

import qorvel_results
from cli_runs import classic_run, one_line_error, run_cli, sample_values

START = dt.datetime(2024, 5, 1, 6, 0)

# (time step s, steps per save, first time-step number, saved steps, nanoseconds of saved step 0
# and between saved steps); time-step number n lies at (n - 1) time steps.
RUNS = {
    # 0.1 s (not exact in float32), saved every 5 minutes over 72 h.
    "0.1 s over 72 h": (0.1, 3000, 1, 865, 0, 300 * 10**9),
    # 0.05 s over 240 h: time-step numbers pass 2^24.
    "0.05 s over 240 h": (0.05, 6000, 1, 2881, 0, 300 * 10**9),
    # Hot starts: the first saved step is time-step 36001 (1 h), or one between saves.
    "hot start at 1 h": (0.1, 3000, 36001, 12, 3600 * 10**9, 300 * 10**9),
    "hot start at 150.05 s": (0.05, 1200, 3002, 7, 150_050_000_000, 60 * 10**9),
    # A time step of a third of a second, rounded once per step to the nanosecond.
    "0.3333 s": (0.3333, 7, 1, 5, 0, 2_333_100_000),
    # 0.1 s, 100 days into the run, saved every 0.7 s: seconds no longer hold the nanoseconds.
    "0.1 s after 100 days": (0.1, 7, 86_400_001, 33, 8_640_000 * 10**9, 700_000_000),
}


def grid(case):
    _, _, _, steps, first, interval = RUNS[case]
    return (first + interval * np.arange(steps, dtype=np.int64)).astype("timedelta64[ns]")


@pytest.fixture(params=list(RUNS))
def case(request):
    return request.param


@pytest.fixture
def run_path(tmp_path, case):
    time_step, per_save, first_step, steps, _, _ = RUNS[case]
    return classic_run(tmp_path, "run", ["N001", "N002"], sample_values(steps, 2),
                       time_step=time_step, steps_per_save=per_save, first_step=first_step)


def test_relative_axes(run_path, case):
    expected = grid(case)
    with qorvel_results.open(run_path) as run:
        # Hours are the exact time rounded once, not rounded seconds divided by 3600.
        np.testing.assert_array_equal(
            run.times, [float(Fraction(int(ns), 3600 * 10**9)) for ns in expected.astype(np.int64)])
        assert np.array_equal(run.series(0, 1).index.to_numpy(), expected)
        assert np.array_equal(run.frame("Stage").index.to_numpy(), expected)
        assert np.array_equal(run.to_xarray()["time"].to_numpy(), expected)
        np.testing.assert_array_equal(run.step_seconds(0, len(expected)),
                                      expected.astype(np.int64) / 1e9)


def test_absolute_axes(run_path, case):
    expected = np.datetime64(START, "ns") + grid(case)
    with qorvel_results.open(run_path, start=START) as run:
        assert np.array_equal(run.times, expected)
        series = run.series("N002", "Flow")
        assert np.array_equal(series.index.to_numpy(), expected)
        assert np.array_equal(run.to_xarray(variables="Flow")["time"].to_numpy(), expected)
        # The last time is a label pandas finds as it is written.
        last = pd.Timestamp(expected[-1])
        assert series.loc[last] == series.iloc[-1]
        envelope = run.envelope("Flow")
        values = run.values(variables="Flow")[:, :, 0]
    for j, node in enumerate(["N001", "N002"]):
        assert envelope.loc[(node, "Flow"), "time_of_max"] == pd.Timestamp(expected[values[:, j].argmax()])
        assert envelope.loc[(node, "Flow"), "time_of_min"] == pd.Timestamp(expected[values[:, j].argmin()])


def test_72_hours_end_on_the_hour(tmp_path):
    path = classic_run(tmp_path, "run", ["N001"], sample_values(865, 1), time_step=0.1,
                       steps_per_save=3000)
    observed = pd.Series(1.0, index=pd.date_range("2024-05-01 06:00", "2024-05-04 06:00", freq="5min"))
    with qorvel_results.open(path, start="2024-05-01T06:00") as run:
        stage = run.series("N001", "Stage")
        assert run.times[-1] == np.datetime64("2024-05-04T06:00")
        assert run.snapshot(72).attrs["time"] == pd.Timestamp("2024-05-04T06:00")
    # Every saved step meets an observation of a regular 5-minute series.
    assert len(stage.index.intersection(observed.index)) == 865
    assert stage.loc[pd.Timestamp("2024-05-04T06:00")] == stage.iloc[-1]


def test_time_zones_and_starts_between_seconds(tmp_path):
    path = classic_run(tmp_path, "run", ["N001"], sample_values(3, 1), time_step=0.1,
                       steps_per_save=3000)
    zoned = dt.datetime(2024, 5, 1, 6, 0, tzinfo=dt.timezone(dt.timedelta(hours=2)))
    with qorvel_results.open(path, start=zoned) as run:
        assert np.array_equal(run.times, np.array(["2024-05-01T04:00", "2024-05-01T04:05",
                                                   "2024-05-01T04:10"], dtype="datetime64[ns]"))
        assert str(run.series(0, 0).index[-1]) == "2024-05-01 06:10:00+02:00"
    with qorvel_results.open(path, start="2024-05-01T06:00:00.250") as run:
        assert run.times[1] == np.datetime64("2024-05-01T06:05:00.250")


def test_command_line_times_of_72_hours(tmp_path):
    path = classic_run(tmp_path, "run", ["N001"], sample_values(865, 1), time_step=0.1,
                       steps_per_save=3000)
    info = run_cli("info", path).stdout
    span = [line for line in info.splitlines() if line.startswith("time span")]
    assert span and span[0].split(None, 2)[2] == "0 h to 72 h", info
    start = ["--start", "2024-05-01T06:00", "-v", "Stage", "-q"]
    rows = run_cli("extract", path, *start).stdout.splitlines()
    assert [row.split(",")[0] for row in rows[1:]] == [
        str(moment).replace("T", " ") for moment in
        np.arange(np.datetime64("2024-05-01T06:00:00"), np.datetime64("2024-05-04T06:05:00"),
                  np.timedelta64(5, "m"))]
    assert run_cli("extract", path, "-o", tmp_path / "v.xlsx", *start).returncode == 0
    openpyxl = pytest.importorskip("openpyxl")
    sheet = openpyxl.load_workbook(tmp_path / "v.xlsx")["values"]
    assert [row[0] for row in sheet.iter_rows(min_row=2, values_only=True)][-1] == \
        dt.datetime(2024, 5, 4, 6, 0)
    xr = pytest.importorskip("xarray")
    assert run_cli("extract", path, "-o", tmp_path / "v.nc", *start).returncode == 0
    with xr.open_dataset(tmp_path / "v.nc") as dataset:
        assert np.array_equal(dataset["time"].to_numpy(),
                              np.datetime64("2024-05-01T06:00", "ns") + grid("0.1 s over 72 h"))


def test_the_time_step_is_the_decimal_the_header_means(tmp_path):
    xr = pytest.importorskip("xarray")
    path = classic_run(tmp_path, "run", ["N001"], sample_values(3, 1), time_step=0.1,
                       steps_per_save=3000)
    with qorvel_results.open(path) as run:
        assert (run.time_step, run.save_interval) == (0.1, 300.0)
        assert run.attributes["time_step_seconds"] == 0.1
    from qorvel_results.xarray_backend import QorvelBackendEntrypoint

    with xr.open_dataset(path, engine=QorvelBackendEntrypoint) as dataset:
        assert dataset.attrs["time_step_seconds"] == 0.1
        assert dataset.attrs["save_interval_seconds"] == 300.0


@pytest.mark.parametrize("time_step, first_step, words", [
    (10.0, 10**9, "beyond the 292 years"),       # the first saved step is 317 years in
    (1e12, 1, "beyond the 292 years"),           # the fourth saved step is
    (1e-10, 1, "fall on the same nanosecond"),   # saved steps 0.5 ns apart
])
def test_times_that_datetime64_cannot_hold_are_refused_not_wrapped(tmp_path, time_step,
                                                                   first_step, words):
    values = sample_values(5, 2)
    path = classic_run(tmp_path, "run", ["N001", "N002"], values, time_step=time_step,
                       first_step=first_step)
    with qorvel_results.open(path) as run:
        hours = [float((first_step - 1 + 5 * i) * Fraction(str(np.float32(time_step))) / 3600)
                 for i in range(5)]
        assert run.times.tolist() == hours, "hours hold them all"
        with pytest.raises(qorvel_results.TimesDoNotFitError, match=words):
            run.series("N001", "Stage")
    with qorvel_results.open(path, start="2024-01-01") as run, \
            pytest.raises(qorvel_results.TimesDoNotFitError, match=words):
        run.times
    if time_step > 1:   # dates on the command line are shown to the millisecond
        assert words in one_line_error(run_cli("extract", path, "--start", "2024-01-01", "-q"))
    # Two runs of it compare over their own times, the last one included.
    other = classic_run(tmp_path, "other", ["N001", "N002"], values, time_step=time_step,
                        first_step=first_step)
    done = run_cli("diff", path, other)
    assert done.returncode == 0 and "over 5 saved times" in done.stdout, done.stderr


def test_times_beyond_a_nanosecond_axis_are_refused_not_wrapped():
    # timedelta64[ns] reaches 2^63 - 1 ns either way (NaT is -2^63): about 292 years.
    beyond = 9_223_372_036.854775807     # the nearest double lies past 2^63 - 1 ns
    last = float(np.nextafter(beyond, 0))
    held = qorvel_results.times.nanoseconds([last, -last, 0.5, float("nan")]).astype(np.int64)
    in_ns = round(Fraction(last) * 10**9)
    assert held.tolist() == [in_ns, -in_ns, 500_000_000, np.iinfo(np.int64).min]
    for seconds in [beyond, -beyond, 1e19, 6e38, float("inf"), -float("inf")]:
        with pytest.raises(qorvel_results.TimesDoNotFitError, match="292 years"):
            qorvel_results.times.nanoseconds([0.0, seconds])


def test_a_save_interval_that_overflows_refuses_the_comparison_in_one_line(tmp_path):
    # 3e38 s steps, saved every 2: the times themselves pass float32 and every time axis.
    path = classic_run(tmp_path, "run", ["N001", "N002"], sample_values(4, 2), time_step=3e38,
                       steps_per_save=2)
    with qorvel_results.open(path) as run:
        with pytest.raises(qorvel_results.SelectionError) as refused:
            qorvel_results.compare(run, run)
    assert "\n" not in str(refused.value) and "292 years" in str(refused.value)
