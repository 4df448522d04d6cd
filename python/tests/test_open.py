"""Opening a run: the header, names and labels against a plain reading of the bytes."""
import datetime as dt

import numpy as np
import pytest

import qorvel_results
from conftest import classic_spec
from plain_reader import read_plain
from run_writer import RunPlan, write_classic


def test_header_matches_the_bytes(run_path, layout):
    plain = read_plain(run_path)
    with qorvel_results.open(run_path) as run:
        assert run.layout == layout
        assert run.title == plain.title
        assert list(run.nodes) == plain.nodes
        assert list(run.variables) == plain.variables
        assert run.time_step == plain.time_step
        assert run.save_interval == np.float32(plain.steps_per_save * plain.time_step)
        assert (run.first_step, run.last_step, run.steps_per_save) == \
            (plain.first_step, plain.last_step, plain.steps_per_save)
        assert run.step_count == run.announced_step_count == len(plain.values)
        np.testing.assert_array_equal(run.times, plain.seconds(range(len(plain.values))) / 3600)


def test_either_file_of_a_classic_pair_opens_the_run(tmp_path):
    zzl = write_classic(tmp_path, classic_spec())
    for name in (zzl, zzl.with_suffix(".zzn"), str(zzl)):
        with qorvel_results.open(name) as run:
            assert (run.layout, run.header_path, run.path) == \
                ("classic", str(zzl), str(zzl.with_suffix(".zzn")))


@pytest.mark.parametrize("label_length, stored", [
    (12, ["Node twelve!", "short", "x"]),
    (8, ["Eight ch", "short", "x"]),
    (10, ["EightChr", "a", "b"]),      # any other stored length means 8
])
def test_label_lengths(tmp_path, label_length, stored):
    plan = classic_spec(node_count=3, labels=stored, label_length=label_length)
    with qorvel_results.open(write_classic(tmp_path, plan)) as run:
        assert list(run.nodes) == read_plain(tmp_path / "run.zzl").nodes == [s.rstrip() for s in stored]
        assert run.label_length == (12 if label_length == 12 else 8)


def test_absolute_times_from_a_start_date(run_path):
    plain = read_plain(run_path)
    start = dt.datetime(2024, 5, 1, 6, 30)
    with qorvel_results.open(run_path, start=start) as run:
        expected = np.datetime64(start, "ns") + \
            np.rint(plain.seconds(range(len(plain.values))) * 1e9).astype("timedelta64[ns]")
        np.testing.assert_array_equal(run.times, expected)
    for same in ("2024-05-01T06:30", np.datetime64("2024-05-01T06:30")):
        with qorvel_results.open(run_path, start=same) as run:
            assert run.start == start


def test_closing(run_path):
    run = qorvel_results.open(run_path)
    assert "saved steps" in repr(run)
    with run:
        pass
    assert run.closed and "closed" in repr(run)
    assert run.title and run.nodes  # the header stays at hand
    with pytest.raises(qorvel_results.ClosedRunError, match="the run is closed"):
        run.values()
    run.close()  # a second close is harmless


def test_version_is_the_project_version():
    import re
    from pathlib import Path

    cmake = Path(__file__).resolve().parents[2] / "CMakeLists.txt"
    if not cmake.is_file():
        pytest.skip("not in a source checkout")
    declared = re.search(r"project\(\s*qorvel_results\s+VERSION\s+([0-9.]+)", cmake.read_text()).group(1)
    assert qorvel_results.__version__ == declared


@pytest.mark.parametrize("layout, names", [
    ("classic", ["AB\0CD", "N002", "N003", "N004"]),
    ("classic", ["\0AB", "N002", "N003", "N004"]),
    ("combined", ["Fl\0ow", "Stage", "Level"]),
], ids=["inside a label", "leading a label", "inside a variable name"])
def test_a_nul_inside_a_name_stays_in_that_name(tmp_path, layout, names):
    from conftest import combined_spec
    from run_writer import write_combined

    if layout == "classic":
        path = write_classic(tmp_path, classic_spec(node_count=4, labels=names))
    else:
        path = write_combined(tmp_path, combined_spec(variable_names=names))
    plain = read_plain(path)
    assert (plain.nodes if layout == "classic" else plain.variables) == names
    with qorvel_results.open(path) as run:
        assert list(run.nodes) == plain.nodes and list(run.variables) == plain.variables
        third_node, second_variable = run.nodes[2], run.variables[1]
        np.testing.assert_array_equal(run.series(third_node, second_variable).to_numpy(),
                                      plain.values[:, 2, 1])
        np.testing.assert_array_equal(run.values(variables=[second_variable]), plain.values[:, :, [1]])
        assert run.frame(second_variable).shape == (len(plain.values), len(plain.nodes))
        assert list(run.envelope().index) == [(n, v) for n in plain.nodes for v in plain.variables]
    xr = pytest.importorskip("xarray")
    from qorvel_results.xarray_backend import QorvelBackendEntrypoint

    with xr.open_dataset(path, engine=QorvelBackendEntrypoint) as dataset:
        np.testing.assert_array_equal(dataset[second_variable].sel(node=third_node).to_numpy(),
                                      plain.values[:, 2, 1])
    from cli_runs import run_cli

    process = run_cli("extract", path, "-n", third_node, "-v", second_variable, "-q")
    assert process.returncode == 0, process.stderr
    cells = [line.split(",")[1] for line in process.stdout.splitlines()[1:]]
    np.testing.assert_array_equal(np.array(cells, dtype=np.float32), plain.values[:, 2, 1])


@pytest.mark.parametrize("claimed", [5, 10_000_000, 2**31 - 1])
def test_a_combined_header_claiming_many_nodes_opens_without_making_their_labels(tmp_path, claimed):
    # The header alone (no step written yet) may claim any number of nodes: the labels are
    # numbers made when asked for, never a list as long as the claim.
    import struct

    from conftest import combined_spec
    from run_writer import combined_head

    head = bytearray(combined_head(combined_spec(node_count=1, saved_steps=0)))
    struct.pack_into("<i", head, 9 * 4, claimed)
    path = tmp_path / "claims.dat"
    path.write_bytes(bytes(head))
    with qorvel_results.open(path) as run:
        assert len(run.nodes) == claimed and run.step_count == 0
        assert (run.nodes[0], run.nodes[-1]) == ("1", str(claimed))
        assert run.node_positions([str(claimed), "1", 0]).tolist() == [claimed - 1, 0, 0]
        with pytest.raises(qorvel_results.SelectionError):
            run.node_positions("0")
        if claimed < 100:
            native = run._native
            assert list(run.nodes) == native.node_labels(claimed)   # the library's own numbering


@pytest.mark.parametrize("stored, read", [
    # Labels as a writer stores them: UTF-8 throughout, or one in Latin-1 among them.
    (["Brücke 1", "水位3", "N3"], ["Brücke 1", "水位3", "N3"]),
    (["Brücke 1", None, "N3"], ["Brücke 1", "Wehr\xe9 2", "N3"]),
])
def test_labels_are_utf8_where_they_are_and_latin1_elsewhere(tmp_path, stored, read):
    labels = ["Wehr\xe9 2" if s is None else s.encode("utf-8").decode("latin-1") for s in stored]
    path = write_classic(tmp_path, RunPlan(node_count=3, labels=labels))
    with qorvel_results.open(path) as run:
        assert list(run.nodes) == read
