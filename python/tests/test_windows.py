"""Time windows: exactly the saved steps whose times lie in [start, end], or
the eleven routines' rule when asked for, in Python and on the command line."""
import csv
import datetime as dt
import io

import numpy as np
import pandas as pd
import pytest

import qorvel_results
from cli_runs import classic_run, one_line_error, run_cli, sample_values
from plain_reader import read_plain

H = 1 / 60  # an hour's minute, for windows written as h:mm


@pytest.fixture(scope="module")
def run_72h(tmp_path_factory):
    """0.1 s time steps saved every 5 minutes over 72 h: saved step i at i x 5 min."""
    return classic_run(tmp_path_factory.mktemp("w72"), "run", ["N001", "N002"],
                       sample_values(865, 2), time_step=0.1, steps_per_save=3000)


@pytest.fixture(scope="module")
def run_240h(tmp_path_factory):
    """0.05 s time steps saved every 5 minutes over 240 h: step numbers pass 2^24."""
    return classic_run(tmp_path_factory.mktemp("w240"), "run", ["N001"],
                       sample_values(2881, 1), time_step=0.05, steps_per_save=6000)


# (start h, end h, saved steps expected) on the 72 h run; tolerance is half a time step (0.05 s).
WINDOWS_72H = [
    ("around one saved step", 59 * H, 61 * H, [12]),
    ("between two saved steps", 61 * H, 64 * H, []),
    ("start between saved steps", 66 * H, 80 * H, [14, 15, 16]),
    ("one time", 1.0, 1.0, [12]),
    ("the last time", 72.0, 72.0, [864]),
    ("to the end", 71.99, None, [864]),
    ("from the start", None, 0.0, [0]),
    ("before the start", -1.0, 0.05, [0]),
    ("past the end", 73.0, None, []),
    ("reversed", 2.0, 1.0, []),
    ("end 0.04 s short of a step", 0.5, (3600 - 0.04) / 3600, list(range(6, 13))),
    ("end 0.06 s short of a step", 0.5, (3600 - 0.06) / 3600, list(range(6, 12))),
    ("start 0.04 s past a step", (3600 + 0.04) / 3600, 1.1, [12, 13]),
    ("start 0.06 s past a step", (3600 + 0.06) / 3600, 1.1, [13]),
]


@pytest.mark.parametrize("start, end, expected", [case[1:] for case in WINDOWS_72H],
                         ids=[case[0] for case in WINDOWS_72H])
def test_exact_windows(run_72h, start, end, expected):
    plain = read_plain(run_72h)
    assert plain.window(np.nan if start is None else start, np.nan if end is None else end) == \
        ((expected[0], len(expected)) if expected else (0, 0))
    with qorvel_results.open(run_72h) as run:
        first, count, _ = run.steps(start, end)
        assert list(range(first, first + count)) == expected
        np.testing.assert_array_equal(run.values(from_=start, to=end), plain.values[expected])
        series = run.series("N002", "Stage", from_=start, to=end)
        np.testing.assert_array_equal(series.to_numpy(), plain.values[expected, 1, 1])
        assert np.array_equal(series.index.to_numpy(), plain.nanoseconds(expected))


@pytest.mark.parametrize("start, end", [(240.0, 240.0), (239.99, 240.01), (120.0, 120.0), (None, 240.0)])
def test_windows_past_2_to_the_24_time_steps(run_240h, start, end):
    plain = read_plain(run_240h)
    expected = {240.0: 2880, 120.0: 1440}.get(start, 2880)
    with qorvel_results.open(run_240h) as run:
        first, count, _ = run.steps(start, end)
        assert first + count - 1 == expected
        assert run.values(from_=start, to=end)[-1].tobytes() == plain.values[expected].tobytes()
        # The eleven routines' rule, kept on request, works in float32 and lands a step early.
        assert run.steps(start, end, window="legacy")[:2] == plain.legacy_window(
            np.nan if start is None else start, end)
    assert plain.legacy_window(240.0, 240.0) == (2879, 1)


@pytest.mark.parametrize("start, end", [(59 * H, 61 * H), (66 * H, 80 * H), (None, 1.0), (0.5, None)])
def test_legacy_windows_are_the_eleven_routines(run_72h, start, end):
    plain = read_plain(run_72h)
    first, count = plain.legacy_window(np.nan if start is None else start,
                                       np.nan if end is None else end)
    with qorvel_results.open(run_72h) as run:
        np.testing.assert_array_equal(run.values(from_=start, to=end, window="legacy"),
                                      plain.values[first:first + count])
        assert run.envelope("Flow", from_=start, to=end, window="legacy")["max"].tolist() == \
            plain.values[first:first + count, :, 0].max(axis=0).tolist()


def test_an_empty_window_is_empty_everywhere(run_72h):
    start = dt.datetime(2024, 5, 1)
    with qorvel_results.open(run_72h, start=start) as run:
        ends = start + dt.timedelta(minutes=61), start + dt.timedelta(minutes=64)
        assert run.values(from_=ends[0], to=ends[1]).shape == (0, 2, 6)
        series = run.series(0, 0, *ends)
        assert len(series) == 0 and isinstance(series.index, pd.DatetimeIndex)
        assert run.frame("Stage", from_=ends[0], to=ends[1]).shape == (0, 2)
        assert run.to_xarray(from_=ends[0], to=ends[1]).sizes["time"] == 0
        envelope = run.envelope(from_=ends[0], to=ends[1])
        assert len(envelope) == 12 and envelope.isna().all().all()


def test_a_window_rule_is_named(run_72h):
    with qorvel_results.open(run_72h) as run:
        with pytest.raises(ValueError, match='window is "exact" or "legacy"'):
            run.values(window="nearest")


def read_csv(text):
    return list(csv.reader(io.StringIO(text)))


@pytest.mark.parametrize("options, times", [
    (["--from", "0:59", "--to", "1:01"], ["1"]),
    (["--from", "0:59", "--to", "1:01", "--legacy-window"], ["0.9166666667", "1"]),
    (["--from", "1:01", "--to", "1:04"], []),
    (["--from", "1:06", "--to", "1:20"], ["1.166666667", "1.25", "1.333333333"]),
    (["--from", "1:06", "--to", "1:20", "--legacy-window"], ["1.083333333", "1.166666667",
                                                             "1.25", "1.333333333"]),
    (["--from", "72", "--start", "2024-05-01T06:00"], ["2024-05-04 06:00:00"]),
])
def test_extract_windows(run_72h, options, times):
    process = run_cli("extract", run_72h, "-n", "N001", "-v", "Stage", "-q", *options)
    assert process.returncode == 0, process.stderr
    rows = read_csv(process.stdout)
    assert [row[0] for row in rows[1:]] == times
    if not times:
        assert "no saved step lies in the window" in process.stderr


def test_extract_at_240_hours(run_240h):
    process = run_cli("extract", run_240h, "-v", "Flow", "--from", "240", "--to", "240")
    rows = read_csv(process.stdout)
    assert [row[0] for row in rows[1:]] == ["240"]
    assert np.float32(rows[1][1]) == read_plain(run_240h).values[2880, 0, 0]


def test_a_reversed_window_on_the_command_line_is_a_mistake(run_72h):
    assert one_line_error(run_cli("extract", run_72h, "--from", "2", "--to", "1")).endswith(
        "--from (2 h) is after --to (1 h)")
