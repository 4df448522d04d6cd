"""Files cut short, still being written, shrunk or replaced under an open run."""
import re

import numpy as np
import pytest

import qorvel_results
from cli_runs import run_cli
from conftest import classic_spec, combined_spec
from plain_reader import read_plain
from run_writer import append_steps, cut, replace_run, write_classic, write_combined


def results_file(path):
    return path.with_suffix(".zzn") if path.suffix == ".zzl" else path


def write_run(tmp_path, layout, **changes):
    if layout == "classic":
        return write_classic(tmp_path, classic_spec(**changes))
    return write_combined(tmp_path, combined_spec(**changes))


def test_a_step_cut_short_is_not_counted(tmp_path, layout):
    path = write_run(tmp_path, layout, saved_steps=7, announced_steps=20)
    cut(results_file(path), results_file(path).stat().st_size - 3)
    plain = read_plain(path)
    assert len(plain.values) == 6
    with qorvel_results.open(path) as run:
        assert (run.step_count, run.announced_step_count, len(run.times)) == (6, 20, 6)
        np.testing.assert_array_equal(run.values(), plain.values)
        np.testing.assert_array_equal(run.values(from_=0.1, to=100.0),
                                      plain.values[plain.window(0.1, 100.0)[0]:])
        with pytest.raises(qorvel_results.TruncatedRunError) as caught:
            run.read(first_step=4, step_count=3)
        assert caught.value.saved_step == 6 and caught.value.path == str(results_file(path))
        assert "6" in str(caught.value)


def test_refresh_picks_up_appended_steps(tmp_path, layout):
    path = write_run(tmp_path, layout, saved_steps=5, announced_steps=12)
    with qorvel_results.open(path) as run:
        assert run.step_count == 5
        shape = run.values().shape
        more = np.arange(3.5 * shape[1] * shape[2], dtype="<f4")  # three and a half steps
        append_steps(results_file(path), more)
        assert run.step_count == 5  # until refreshed
        assert run.refresh() == 8 == run.step_count
        plain = read_plain(path)
        assert len(plain.values) == 8 and len(run.times) == 8
        np.testing.assert_array_equal(run.values(), plain.values)
        np.testing.assert_array_equal(run.series(0, 0).to_numpy(), plain.values[:, 0, 0])


def test_a_file_shrunk_under_the_run(tmp_path, layout):
    path = write_run(tmp_path, layout, saved_steps=9)
    with qorvel_results.open(path) as run:
        shape = run.values().shape
        block = 4 * shape[1] * shape[2]
        cut(results_file(path), results_file(path).stat().st_size - 5 * block - 1)
        with pytest.raises(qorvel_results.TruncatedRunError) as caught:
            run.values()
        error = caught.value
        # The library may read several steps at once: the failing read starts at
        # or before saved step 3, the first one no longer whole.
        assert error.path == str(results_file(path)) and 0 <= error.saved_step <= 3
        assert error.record is not None and error.record > 0
        assert str(results_file(path)) in str(error)
        assert run.refresh() == 3
        np.testing.assert_array_equal(run.values(), read_plain(path).values)


def agreeing_counts(run, path):
    """Steps seen by every read of the open run and by the command line, against a plain reading."""
    plain = read_plain(path)
    whole = len(plain.values)
    assert run.step_count == len(run.times) == whole
    np.testing.assert_array_equal(run.values(), plain.values)
    np.testing.assert_array_equal(run.read(), plain.values)
    np.testing.assert_array_equal(run.series(0, 0).to_numpy(), plain.values[:, 0, 0])
    np.testing.assert_array_equal(run.to_xarray()[run.variables[0]].to_numpy(), plain.values[:, :, 0])
    envelope = run.envelope()
    np.testing.assert_array_equal(envelope["max"].to_numpy(), plain.values.max(axis=0).ravel())
    assert np.array_equal(envelope["time_of_max"].to_numpy(),
                          plain.nanoseconds(plain.values.argmax(axis=0).ravel()))
    extract = run_cli("extract", path, "-n", run.nodes[0], "-v", run.variables[0], "-q")
    assert len(extract.stdout.splitlines()) == 1 + whole, extract.stderr
    table = run_cli("envelope", path, "-v", run.variables[0], "-q")
    maxima = [np.float32(row.split(",")[2]) for row in table.stdout.splitlines()[1:]]
    np.testing.assert_array_equal(maxima, plain.values[:, :, 0].max(axis=0))
    info = run_cli("info", path).stdout
    assert re.search(rf"saved steps +{whole} of {run.announced_step_count} announced", info), info
    return whole


def test_every_read_covers_every_whole_step_after_each_refresh(tmp_path, layout):
    # The header announces 4 saved steps; the file holds 10, and grows.
    path = write_run(tmp_path, layout, saved_steps=10, announced_steps=4)
    with qorvel_results.open(path) as run:
        assert agreeing_counts(run, path) == 10
        block = run.values().shape[1] * run.values().shape[2]
        rng = np.random.default_rng(3)
        for steps, expected in ((3, 13), (2.5, 15), (0.5, 16)):
            append_steps(results_file(path), rng.standard_normal(int(steps * block)) * 1e4)
            assert run.refresh() == expected
            assert agreeing_counts(run, path) == expected


def replacement(layout, **changes):
    """A run with the same nodes and variables as write_run's, other values and times."""
    plan_for = classic_spec if layout == "classic" else combined_spec
    return plan_for(**{"seed": 99, "title": "Run started again", **changes})


@pytest.mark.parametrize("saved_steps", [3, 12], ids=["fewer steps", "more steps"])
def test_a_run_replaced_under_the_same_name_is_reopened(tmp_path, layout, saved_steps):
    path = write_run(tmp_path, layout, saved_steps=9)
    with qorvel_results.open(path, start="2024-05-01") as run:
        run.values()
        old_times = run.times.copy()
        replace_run(path, replacement(layout, saved_steps=saved_steps, time_step=20.0, first_step=7))
        assert run.generation == 0 and run.step_count == 9     # until refreshed
        assert run.refresh() == saved_steps == run.step_count
        plain = read_plain(path)
        assert run.generation == 1 and run.title == "Run started again"
        np.testing.assert_array_equal(run.values(), plain.values)
        assert np.array_equal(run.times, np.datetime64("2024-05-01", "ns") + plain.nanoseconds(
            range(saved_steps)))
        assert not np.array_equal(run.times[:3], old_times[:3])
        assert run.refresh() == saved_steps and run.generation == 1


@pytest.mark.parametrize("layout, change", [
    ("classic", {"node_count": 6, "labels": None}),
    ("classic", {"labels": ["N001", "n002", "Weir 3", "N004", "START"]}),
    ("combined", {"node_count": 5}),
    ("combined", {"variable_names": ["Flow", "Depth", "Level"]}),
], ids=["more nodes", "another label", "more numbered nodes", "another variable"])
def test_another_run_under_the_same_name_is_refused(tmp_path, layout, change):
    path = write_run(tmp_path, layout, saved_steps=9)
    with qorvel_results.open(path) as run:
        old = run.values()
        replace_run(path, replacement(layout, saved_steps=12, **change))
        with pytest.raises(qorvel_results.RunReplacedError) as caught:
            run.refresh()
        assert isinstance(caught.value, qorvel_results.QorvelError)
        assert str(results_file(path).name) in str(caught.value) or str(path.name) in str(caught.value)
        # The old file's steps are never handed out as current again.
        try:
            after = run.values()
        except qorvel_results.QorvelError:
            pass
        else:
            assert len(after) == 0 and run.step_count == 0
        assert run.generation == 0 and len(old) == 9
