"""A label used for two nodes: each one paired with its namesake in order, and
told apart by its position wherever a table shows it."""
import numpy as np
import pytest

import qorvel_results
from cli_runs import classic_run, run_cli, sample_values

LABELS = ["A", "RIV1", "B", "RIV1", "C"]


@pytest.fixture
def runs(tmp_path):
    """Run a, and run b with the second RIV1 (node 4) 1 m higher throughout."""
    values = sample_values(6, 5)
    higher = values.copy()
    higher[:, 3, 1] += 1.0
    return (classic_run(tmp_path, "a", LABELS, values),
            classic_run(tmp_path, "b", LABELS, higher), values)


def test_diff_pairs_the_second_with_the_second(runs):
    a, b, _ = runs
    process = run_cli("diff", a, b, "-v", "stage")
    assert process.returncode == 1, process.stdout
    lines = process.stdout.splitlines()
    assert lines[0].endswith("in 1 of 5 series")
    assert lines[2].startswith("RIV1 (node 4)  Stage")
    assert process.stderr == (f"qorvel-results: label RIV1 names 2 nodes in {a} and 2 in {b}: "
                              f"paired in file order, first with first; tables give the "
                              f"position in {a}\n")


def test_compare_shows_both_nodes_with_their_own_numbers(runs):
    pytest.importorskip("pandas")
    a, b, values = runs
    table = qorvel_results.compare(a, b, "Stage").set_index("node")
    assert list(table.index) == ["A", "RIV1 (node 2)", "B", "RIV1 (node 4)", "C"]
    assert table.loc["RIV1 (node 2)", "max_a"] == values[:, 1, 1].max()
    assert table.loc["RIV1 (node 4)", "max_a"] == values[:, 3, 1].max()
    assert table["largest_difference"].abs().gt(0).tolist() == [False, False, False, True, False]
    assert table.attrs["node_positions_a"] == table.attrs["node_positions_b"] == [0, 1, 2, 3, 4]


def test_a_node_only_one_run_has_twice_is_named_with_its_position(tmp_path, runs):
    a, _, values = runs
    once = classic_run(tmp_path, "once", ["A", "RIV1", "B", "C"], values[:, [0, 1, 2, 4]])
    assert f"qorvel-results: 1 node only in {a}: RIV1 (node 4)" in \
        run_cli("diff", a, once).stderr.splitlines()


def test_extract_and_envelope_head_each_node_with_its_position(runs):
    a, _, values = runs
    rows = run_cli("extract", a, "-n", "riv1", "-v", "stage", "-q").stdout.splitlines()
    assert rows[0] == "time (h),RIV1 (node 2)/Stage,RIV1 (node 4)/Stage"
    rows = run_cli("envelope", a, "-n", "riv1", "-v", "stage", "-q").stdout.splitlines()
    assert [row.split(",")[:3] for row in rows[1:]] == [
        ["RIV1 (node 2)", "Stage", str(values[:, 1, 1].max())],
        ["RIV1 (node 4)", "Stage", str(values[:, 3, 1].max())]]


def test_every_table_tells_the_two_apart(runs):
    pytest.importorskip("pandas")
    a, _, values = runs
    told = ["A", "RIV1 (node 2)", "B", "RIV1 (node 4)", "C"]
    with qorvel_results.open(a) as run:
        assert run.table_labels() == told
        assert run.table_labels([3, 0]) == ["RIV1 (node 4)", "A"]
        assert list(run.frame("Stage").columns) == told
        assert run.series(3, "Stage").name == "RIV1 (node 4)"
        assert list(run.snapshot(0, nodes="riv1").index) == told[1:4:2]
        envelope = run.envelope("Stage")
        assert list(envelope.index.get_level_values("node")) == told
        assert envelope.loc[("RIV1 (node 4)", "Stage"), "max"] == values[:, 3, 1].max()
        assert list(run.statistics("Stage").index.get_level_values("node")) == told
        events = run.events("Stage", above=-1e30, nodes="riv1")
        assert sorted(set(events["node"])) == told[1:4:2]
    with qorvel_results.open(classic_run(a.parent, "plain", ["A", "B"], values[:, :2])) as run:
        assert list(run.frame("Stage").columns) == ["A", "B"]


def test_the_xarray_node_coordinate_tells_the_two_apart(runs):
    xr = pytest.importorskip("xarray")
    from qorvel_results.xarray_backend import QorvelBackendEntrypoint

    a, _, values = runs
    with qorvel_results.open(a) as run:
        made = run.to_xarray(variables="Stage")
    with xr.open_dataset(a, engine=QorvelBackendEntrypoint) as opened:
        for dataset in (made, opened):
            assert list(dataset["node"].values) == ["A", "RIV1 (node 2)", "B", "RIV1 (node 4)", "C"]
            assert np.array_equal(dataset["Stage"].sel(node="RIV1 (node 4)").values, values[:, 3, 1])


def test_stats_and_events_rows_are_told_apart(runs):
    a, _, _ = runs
    for command in (["stats"], ["events", "--above=-1e30"]):
        rows = run_cli(*command, a, "-n", "riv1", "-v", "stage", "-q").stdout.splitlines()
        assert sorted({row.split(",")[0] for row in rows[1:]}) == ["RIV1 (node 2)", "RIV1 (node 4)"]
