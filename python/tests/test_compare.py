"""compare(): the signed differences of two runs against plain numpy, over the
nodes, variables and times the runs share."""
import numpy as np
import pytest

import qorvel_results
from cli_runs import CLASSIC_VARIABLES, SAMPLE_LABELS, Sample, classic_run, sample_values

pd = pytest.importorskip("pandas")


def expected(a, b, hours):
    """Per [node, variable]: the maxima with their hours, and the signed b - a
    where |b - a| is largest among steps where both are numbers (first on ties)."""
    a64, b64 = a.astype(np.float64), b.astype(np.float64)
    size = np.where(np.isfinite(a64) & np.isfinite(b64), np.abs(b64 - a64), -1.0)
    gap = b - a    # given as float32, as the values are
    at = size.argmax(0)
    high_a, high_b = np.where(np.isnan(a), -np.inf, a), np.where(np.isnan(b), -np.inf, b)
    return {
        "max_a": high_a.max(0), "time_of_max_a": hours[high_a.argmax(0)],
        "max_b": high_b.max(0), "time_of_max_b": hours[high_b.argmax(0)],
        "largest_difference": np.take_along_axis(gap, at[None], 0)[0],
        # No gap: no time of the largest gap.
        "time_of_largest_difference": np.where(np.take_along_axis(size, at[None], 0)[0] > 0,
                                               hours[at], np.nan),
    }


def hours_column(table, column):
    return (table[column] / pd.Timedelta(hours=1)).to_numpy()


def check_against(table, want, node_count, variable_count):
    shape = (node_count, variable_count)
    for column in ("max_a", "max_b", "largest_difference"):
        assert np.array_equal(table[column].to_numpy().reshape(shape), want[column]), column
    for column in ("time_of_max_a", "time_of_max_b", "time_of_largest_difference"):
        assert np.array_equal(hours_column(table, column).reshape(shape), want[column],
                              equal_nan=True), column
    assert np.array_equal(table["max_b_minus_a"].to_numpy(),
                          table["max_b"].to_numpy() - table["max_a"].to_numpy(), equal_nan=True)


def test_signed_differences_match_numpy(tmp_path):
    a = Sample(tmp_path, "a")
    changed = a.values.copy()
    changed[7, 0, 0] += 40.0      # b far higher at Weir inlet's flow
    changed[12, 2, 1] -= 55.0     # b far lower at Sluice out's stage
    changed[4, 1, 2] = np.nan     # a number against a NaN counts, but has no size
    b = Sample(tmp_path, "b", values=changed)
    table = qorvel_results.compare(a.path, b.path)
    assert list(table.columns) == ["node", "variable", "max_a", "max_b", "max_b_minus_a",
                                   "time_of_max_a", "time_of_max_b", "largest_difference",
                                   "time_of_largest_difference", "differing_values"]
    assert list(zip(table.node, table.variable)) == [(n, v) for n in SAMPLE_LABELS
                                                     for v in CLASSIC_VARIABLES]
    check_against(table, expected(a.values, changed, a.hours), 3, 6)
    row = table.set_index(["node", "variable"])
    assert row.loc[("Weir inlet", "Flow"), "largest_difference"] > 39.9
    assert row.loc[("Sluice out", "Stage"), "largest_difference"] < -54.9
    assert row.loc[("Bridge", "Velocity"), "differing_values"] == 1
    assert table.differing_values.sum() == 3
    assert table.attrs["common_times"] == 21
    assert table.attrs["nodes_only_in_a"] == table.attrs["nodes_only_in_b"] == []


def test_runs_sharing_some_nodes_and_fewer_times(tmp_path):
    a = Sample(tmp_path, "a")
    # b: Bridge is gone, Culvert is new, nodes in another order, and saved every
    # 10 minutes where a saves every 5, for 50 minutes only.
    values_b = sample_values(6, 3, seed=4)
    b = classic_run(tmp_path, "b", ["Culvert", "Sluice out", "weir inlet"], values_b,
                    steps_per_save=10)
    table = qorvel_results.compare(a.path, b)
    assert table.attrs["nodes_only_in_a"] == ["Bridge"]
    assert table.attrs["nodes_only_in_b"] == ["Culvert"]
    assert (table.attrs["common_times"], table.attrs["times_a"], table.attrs["times_b"]) == (6, 21, 6)
    shared_a = a.values[0:11:2][:, [0, 2]]        # a's steps at 0, 10, ... 50 minutes
    shared_b = values_b[:, [2, 1]]
    check_against(table, expected(shared_a, shared_b, a.hours[0:11:2]), 2, 6)


def test_selection_no_values_and_runs_held_open(tmp_path):
    a = Sample(tmp_path, "a")
    empty = a.values.copy()
    empty[:, 1, 1] = np.nan        # Bridge's stage has no value in b
    b = Sample(tmp_path, "b", values=empty)
    with qorvel_results.open(a.path) as run_a, qorvel_results.open(b.path) as run_b:
        table = qorvel_results.compare(run_a, run_b, ["stage"], nodes=["bridge", "Weir inlet"],
                                       from_=0.5, to=1.0)
        assert not run_a.closed
    assert list(table.node) == ["Bridge", "Weir inlet"] and list(table.variable) == ["Stage"] * 2
    assert table.attrs["common_times"] == 7
    bridge = table.iloc[0]
    assert np.isnan(bridge.max_b) and pd.isna(bridge.time_of_max_b)
    assert np.isnan(bridge.largest_difference) and pd.isna(bridge.time_of_largest_difference)
    assert bridge.differing_values == 7
    weir = table.iloc[1]
    assert weir.largest_difference == 0 and weir.differing_values == 0
    assert pd.isna(weir.time_of_largest_difference), "the runs agree: no time to give"
