"""Many runs as one Dataset: open_mfdataset with the engine, and open_runs."""
import os
import pickle
from pathlib import Path

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
pytest.importorskip("dask")

from qorvel_results.many_runs import RunsDoNotMatchError, open_runs, run_names, run_paths
from qorvel_results.run_cache import close_cached_runs
from qorvel_results.xarray_backend import QorvelBackendEntrypoint

from run_writer import RunPlan, write_classic, write_combined


@pytest.fixture(autouse=True)
def fresh_cache():
    yield
    close_cached_runs()


def ensemble(directory, count=3, **plan):
    plans = [RunPlan(seed=10 + i, **{"node_count": 5, "saved_steps": 9, **plan})
             for i in range(count)]
    paths = [write_classic(directory, s, stem=f"event_{i}") for i, s in enumerate(plans)]
    return paths, np.stack([s.values() for s in plans])


def test_open_mfdataset_stacks_matching_runs(tmp_path):
    paths, values = ensemble(tmp_path)
    ds = xr.open_mfdataset(paths, engine=QorvelBackendEntrypoint, combine="nested",
                           concat_dim="run", parallel=True)
    assert ds["Stage"].dims == ("run", "time", "node")
    np.testing.assert_array_equal(ds["Stage"].values, values[..., 1])


def test_open_runs_gives_the_same_values_with_run_names(tmp_path):
    paths, values = ensemble(tmp_path)
    ds = open_runs(str(tmp_path / "event_*"))  # matches both files of each pair
    assert list(ds["run"].values) == ["event_0", "event_1", "event_2"]
    assert list(ds["path"].values) == [str(p) for p in paths]
    for index, name in enumerate(["Flow", "Stage", "Velocity", "Froude number",
                                  "Unit Mode", "Unit State"]):
        np.testing.assert_array_equal(ds[name].values, values[..., index])
    mf = xr.open_mfdataset(paths, engine=QorvelBackendEntrypoint, combine="nested",
                           concat_dim="run")
    xr.testing.assert_equal(ds.drop_vars(["run", "path", "title"]), mf)


def test_open_runs_in_chunks_of_steps(tmp_path):
    paths, values = ensemble(tmp_path, count=2, saved_steps=10)
    ds = open_runs(paths, chunks={"time": 4})
    assert ds["Flow"].chunks == ((1, 1), (4, 4, 2), (5,))
    envelope = ds.max("time").compute()
    for index, name in enumerate(ds.data_vars):
        np.testing.assert_array_equal(envelope[name].values, values[..., index].max(axis=1))


@pytest.mark.parametrize("budget, steps", [
    ("128MiB", (10,)),           # a whole run fits one chunk
    ("480B", (4, 4, 2)),         # 5 nodes x 6 variables x 4 bytes = 120 bytes a step
    ("840B", (5, 5)),            # equal chunks, not 7 + 3 of the most that fits
    ("100B", (1,) * 10),         # at least one step, whatever the budget
])
def test_default_chunks_follow_dasks_chunk_size(tmp_path, budget, steps):
    import dask
    paths, values = ensemble(tmp_path, count=2, saved_steps=10)
    with dask.config.set({"array.chunk-size": budget}):
        ds = open_runs(paths)
    assert ds["Flow"].chunks == ((1, 1), steps, (5,))
    np.testing.assert_array_equal(ds["Unit State"].values, values[..., 5])


def test_run_names_are_file_names_with_folders_only_where_needed(tmp_path):
    assert run_names(["a/x.zzl", "a/y.zzl"]) == ["x", "y"]
    assert run_names(["wet/base.zzl", "dry/base.zzl"]) == ["wet/base", "dry/base"]
    assert run_names(["a/x.zzl", "a/x.zzl"]) == ["x#0", "x#1"]


def test_a_pattern_that_matches_nothing_says_so(tmp_path):
    with pytest.raises(Exception, match="no run file matches"):
        run_paths(str(tmp_path / "*.zzl"))


def altered(directory, **change):
    plan = RunPlan(seed=99, **{"node_count": 5, "saved_steps": 9, **change})
    return write_classic(directory, plan, stem="odd")


@pytest.mark.parametrize("change, aspect, words", [
    ({"node_count": 6}, "nodes", "6 nodes, not 5"),
    ({"labels": ["N001", "N002", "X3", "N004", "N005"]}, "nodes", "node 3 'X3' where the other has 'N003'"),
    ({"saved_steps": 8}, "times", "8 saved steps, not 9"),
    ({"steps_per_save": 6}, "times", "every 360 s, not every 300 s"),
    ({"first_step": 11}, "times", "saved step 0 at 0.166667 h where the other has 0 h"),
])
def test_open_runs_names_the_run_that_does_not_match_and_how(tmp_path, change, aspect, words):
    paths, _ = ensemble(tmp_path, count=2)
    odd = altered(tmp_path, **change)
    with pytest.raises(RunsDoNotMatchError) as raised:
        open_runs([paths[0], odd, paths[1]])
    assert raised.value.aspect == aspect
    assert raised.value.path == str(odd) and raised.value.reference == str(paths[0])
    assert str(raised.value).startswith(f"run '{odd}' does not match '{paths[0]}': it has ")
    assert words in str(raised.value)


def test_runs_with_other_variables_do_not_match(tmp_path):
    first = write_combined(tmp_path, RunPlan(variable_names=["Flow", "Stage", "Velocity"]), "a.dat")
    other = write_combined(tmp_path, RunPlan(variable_names=["Flow", "Stage", "Depth"]), "b.dat")
    with pytest.raises(RunsDoNotMatchError, match="variable 3 'Depth' where the other has 'Velocity'"):
        open_runs([first, other])


def test_open_mfdataset_over_runs_that_do_not_match_refuses_when_asked_to_be_exact(tmp_path):
    paths, _ = ensemble(tmp_path, count=1)
    odd = altered(tmp_path, labels=["N001", "N002", "X3", "N004", "N005"])
    with pytest.raises(ValueError, match="node"):
        xr.open_mfdataset([paths[0], odd], engine=QorvelBackendEntrypoint, combine="nested",
                          concat_dim="run", join="exact")


def _largest_stage(dataset):
    return float(dataset["Stage"].max().compute(scheduler="synchronous"))


def test_datasets_pickle_and_travel_to_worker_processes(tmp_path, monkeypatch):
    paths, values = ensemble(tmp_path, count=2)
    datasets = [xr.open_dataset(paths[0], engine=QorvelBackendEntrypoint),
                open_runs([str(p) for p in paths])]
    want = [float(values[0, ..., 1].max()), float(values[..., 1].max())]
    for dataset, largest in zip(datasets, want):
        copy = pickle.loads(pickle.dumps(dataset))
        assert _largest_stage(copy) == largest
        copy.close()
    distributed = pytest.importorskip("distributed")
    if os.environ.get("QORVEL_TEST_INSTALLED") != "1":  # workers import this source tree
        source = str(Path(__file__).resolve().parents[1] / "src")
        monkeypatch.setenv("PYTHONPATH", os.pathsep.join(
            filter(None, [source, os.environ.get("PYTHONPATH")])))
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=50) as cluster, \
            distributed.Client(cluster) as client:
        got = [client.submit(_largest_stage, dataset).result(timeout=120)
               for dataset in datasets]
    assert got == want
    for dataset in datasets:
        dataset.close()
