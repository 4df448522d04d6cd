"""Run.statistics and Run.events against a plain numpy reading of their rules,
on series built to hit the edges, and the ways thresholds are given."""
import math

import numpy as np
import pandas as pd
import pytest

import qorvel_results
from qorvel_results import ThresholdError

from cli_runs import combined_run
from plain_statistics import plain_events, plain_statistics

NAN = math.nan
SAVE_SECONDS = 60.0   # combined_run: 30 s steps, every 2nd saved, first at 0 s


# name: (values of one series, threshold, separation in seconds, window in hours or None)
CASES = {
    "crossing exactly at saved steps": ([0, 1, 2, 1, 0], 1.0, 0, None),
    "above from the first step": ([3, 2, 0, 0.5], 1.0, 0, None),
    "above at the last step": ([0, 0.5, 2, 3], 1.0, 0, None),
    "NaN gaps cut intervals and events": ([0, 2, NAN, 2, 0, 2, 2, NAN], 1.0, 0, None),
    "a lone step above between NaN gaps": ([NAN, 2, NAN, 0, 0.25], 1.0, 0, None),
    "NaN first, then above": ([NAN, NAN, 3, 2, 0], 1.0, 0, None),
    "flow reversing sign": ([2, -2, -1, 3, 0, -0.5], 0.5, 0, None),
    "never above": ([0, 0.5, 0.25, 1], 1.0, 0, None),
    "touching the level from below": ([0, 1, 0, 1], 1.0, 0, None),
    "all NaN": ([NAN, NAN, NAN], 1.0, 0, None),
    "a window of one step above": ([0, 2, 3, 0], 1.0, 0, (1 / 60, 1 / 60)),
    "a window of one step below": ([0, 2, 3, 0], 1.0, 0, (0.0, 0.0)),
    "events not merged: gaps as long as the separation": ([2, 0, 2, 0, 0, 0, 2], 1.0, 60, None),
    "events merged: a gap shorter than the separation": ([2, 0, 2, 0, 0, 0, 2], 1.0, 61, None),
    "events merged across a NaN gap": ([2, 2, NAN, 2, 0, 0, 0, 0, 2], 1.0, 150, None),
    "touching the level from above, then rising": ([2, 1, 2], 1.0, 0, None),
    "the same, merged": ([2, 1, 2], 1.0, 1, None),
}


@pytest.fixture(params=list(CASES))
def case(request, tmp_path):
    values, level, separation, window = CASES[request.param]
    # A second node of other values checks that series do not leak into each other.
    series = np.array(values, dtype=np.float32)
    other = np.linspace(5, -5, len(values)).astype(np.float32)
    path = combined_run(tmp_path, "case", ["Flow"], np.stack([series, other], axis=1)[:, :, None])
    seconds = np.arange(len(values)) * SAVE_SECONDS
    if window is not None:
        inside = (seconds >= window[0] * 3600 - 1) & (seconds <= window[1] * 3600 + 1)
        series, seconds = series[inside], seconds[inside]
    return path, series, seconds, level, separation, window


def seconds_of(column):
    """Timedelta (or NaT) cells as float seconds (NaN)."""
    return np.array([np.nan if pd.isna(t) else t / pd.Timedelta(seconds=1) for t in column])


def test_statistics_follow_the_rules(case):
    path, series, seconds, level, separation, window = case
    start, end = window or (None, None)
    expected = plain_statistics(seconds, series, level, separation)
    with qorvel_results.open(path) as run:
        row = run.statistics(nodes=0, above=level, separation=separation / 3600,
                             start=start, end=end).iloc[0]
    for name in ("max", "min", "mean", "volume", "volume_positive", "volume_negative"):
        np.testing.assert_allclose(row[name], expected[name], rtol=1e-12, atol=1e-9,
                                   equal_nan=True, err_msg=name)
    for name, step in (("time_of_max", "max_step"), ("time_of_min", "min_step")):
        want = np.nan if expected[step] < 0 else seconds[expected[step]]
        np.testing.assert_allclose(seconds_of([row[name]]), [want], equal_nan=True, err_msg=name)
    np.testing.assert_allclose(seconds_of([row["duration_above"], row["first_above"]]),
                               [expected["duration_above"], expected["first_above"]],
                               rtol=1e-12, atol=1e-6, equal_nan=True)
    if np.isnan(expected["events"]):
        assert pd.isna(row["events"])
    else:
        assert row["events"] == expected["events"]
    assert row["threshold"] == level


def test_events_follow_the_rules(case):
    path, series, seconds, level, separation, window = case
    start, end = window or (None, None)
    expected = plain_events(seconds, series, level, separation)
    with qorvel_results.open(path) as run:
        table = run.events("Flow", level, nodes=0, separation=pd.Timedelta(seconds=separation),
                           start=start, end=end)
    assert len(table) == len(expected)
    assert list(table.columns) == ["node", "variable", "start", "end", "duration", "peak",
                                   "time_of_peak", "volume_above", "threshold"]
    for column, name in (("start", "start"), ("end", "end"), ("duration", "duration")):
        np.testing.assert_allclose(seconds_of(table[column]), [getattr(e, name) for e in expected],
                                   rtol=1e-12, atol=1e-6, err_msg=column)
    np.testing.assert_array_equal(table["peak"], [e.peak for e in expected])
    np.testing.assert_allclose(seconds_of(table["time_of_peak"]),
                               [seconds[e.peak_step] for e in expected])
    np.testing.assert_allclose(table["volume_above"], [e.volume_above for e in expected],
                               rtol=1e-12, atol=1e-9)
    assert (table["node"] == "1").all() and (table["variable"] == "Flow").all()


@pytest.fixture
def river(tmp_path):
    """Three nodes, two variables: a rise and fall of different heights."""
    hours = np.arange(25)
    wave = np.exp(-((hours - 10) / 4.0) ** 2)
    stage = np.stack([30 + 2 * wave, 30 + 3 * wave, 29 + 1 * wave], axis=1)
    flow = np.stack([50 * wave - 5, 80 * wave - 5, 20 * wave], axis=1)
    values = np.stack([stage, flow], axis=2).astype(np.float32)
    values[7, 2, 0] = np.nan
    return combined_run(tmp_path, "river", ["Stage", "Flow"], values,
                        time_step=1800.0, steps_per_save=2), values


def plain_column(values, levels, name):
    """statistic `name` per [node, variable] from plain_statistics."""
    seconds = np.arange(values.shape[0]) * 3600.0
    return np.array([[plain_statistics(seconds, values[:, j, v], levels[j][v])[name]
                      for v in range(values.shape[2])] for j in range(values.shape[1])])


@pytest.mark.parametrize("given, levels", [
    (31.0, [[31.0, 31.0]] * 3),
    ({"stage": 31.0}, [[31.0, NAN]] * 3),
    ({"Stage": 31.0, "flow": 10.0}, [[31.0, 10.0]] * 3),
    ({("2", "Stage"): 31.5, ("3", "stage"): 29.5},
     [[NAN, NAN], [31.5, NAN], [29.5, NAN]]),
    ("series", [[31.2, 10.0], [31.5, 10.0], [29.5, NAN]]),
    ("file", [[31.0, 12.0], [32.5, 12.0], [31.0, 12.0]]),
])
def test_thresholds_per_variable_and_per_series(river, tmp_path, given, levels):
    path, values = river
    if given == "series":
        given = pd.Series([31.2, 31.5, 29.5, 10.0, 10.0],
                          index=pd.MultiIndex.from_tuples(
                              [("1", "Stage"), ("2", "Stage"), ("3", "Stage"), ("1", "Flow"),
                               ("2", "Flow")], names=["node", "variable"]))
    elif given == "file":
        given = tmp_path / "levels.csv"
        # An empty node holds for every node; a later line naming one series overrides it.
        given.write_text("Node,Variable,Threshold,note\n,stage,31,all\n,flow,12,\n"
                         "2,Stage,32.5,bridge\n")
    with qorvel_results.open(path) as run:
        table = run.statistics(above=given)
    levels = np.array(levels)
    np.testing.assert_array_equal(table["threshold"].to_numpy().reshape(3, 2), levels)
    expected = plain_column(values, levels, "duration_above")
    np.testing.assert_allclose(seconds_of(table["duration_above"]).reshape(3, 2), expected,
                               rtol=1e-12, atol=1e-6)
    assert table.loc[pd.isna(table["threshold"]), "events"].isna().all()


def test_statistics_without_thresholds_and_with_a_start_date(river):
    path, values = river
    with qorvel_results.open(path, start="2024-05-01T06:00") as run:
        plain = run.statistics("Flow")
        dated = run.statistics(["Stage"], nodes=["1", "3"], above=30.5)
        backwards = run.statistics(["Stage"], nodes=["1", "3"], above=30.5, every=-1)
    assert list(plain.columns) == ["max", "time_of_max", "min", "time_of_min", "mean", "volume",
                                   "volume_positive", "volume_negative"]
    assert list(dated.index) == [("1", "Stage"), ("3", "Stage")]
    assert dated["first_above"].dtype.kind == "M" and dated["duration_above"].dtype.kind == "m"
    first = plain_statistics(np.arange(25) * 3600.0, values[:, 0, 0], 30.5)["first_above"]
    assert dated["first_above"].iloc[0] == pd.Timestamp("2024-05-01T06:00") + pd.Timedelta(
        seconds=first)
    pd.testing.assert_frame_equal(backwards, dated)
    with qorvel_results.open(path) as run:
        # The same statistics as the envelope gives its extremes.
        envelope = run.envelope("Flow")
    pd.testing.assert_frame_equal(plain[["max", "min"]], envelope[["max", "min"]])


@pytest.mark.parametrize("above, message", [
    ({"depth": 1.0}, "above['depth']: "),
    ({("9", "Stage"): 1.0}, "above[('9', 'Stage')]: "),
    ({"stage": float("nan")}, "is not a finite number"),
    (float("inf"), "is not a finite number"),
    ({"stage": "high"}, "the threshold 'high' is not a number"),
    ("no_column.csv", "no_column.csv, line 1: no column threshold"),
    ("bad_number.csv", "bad_number.csv, line 3: the threshold 'x1' is not a number"),
    ("unknown_node.csv", "unknown_node.csv, line 2: "),
    ("nan.csv", "nan.csv, line 2: the threshold 'nan' is not a finite number"),
])
def test_bad_thresholds_are_refused_saying_where(river, tmp_path, above, message):
    path, _ = river
    files = {"no_column.csv": "node,variable,level\n1,Stage,3\n",
             "bad_number.csv": "node,variable,threshold\n1,Stage,3\n2,Stage,x1\n",
             "unknown_node.csv": "node,variable,threshold\nN9,Stage,3\n",
             "nan.csv": "node,variable,threshold\n1,Stage,nan\n"}
    if isinstance(above, str) and above in files:
        (tmp_path / above).write_text(files[above])
        above = tmp_path / above
    with qorvel_results.open(path) as run, pytest.raises(ThresholdError) as raised:
        run.statistics(above=above)
    assert message in str(raised.value)


@pytest.mark.parametrize("separation", [-1, "-2h", "soon", float("nan"), float("inf")])
def test_bad_separations_are_refused(river, separation):
    path, _ = river
    with qorvel_results.open(path) as run, pytest.raises(ValueError, match="separation"):
        run.events("Stage", 30.5, separation=separation)
