"""Reductions and selections of open_runs Datasets: numpy's answers, reading only what they need."""
import contextlib
import os
import warnings
from pathlib import Path

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
pytest.importorskip("dask")

import qorvel_results
from qorvel_results import step_block
from qorvel_results.many_runs import open_runs
from qorvel_results.run_cache import close_cached_runs, using_run

from run_writer import RunPlan, write_classic

VARIABLES = ["Flow", "Stage", "Velocity", "Froude number", "Unit Mode", "Unit State"]


@pytest.fixture(autouse=True)
def fresh_cache():
    yield
    close_cached_runs()


def ensemble(directory, count=3, node_count=5, saved_steps=11):
    """Runs whose values hold NaNs: here and there, and a series with none but NaN
    in the first runs' first block of steps."""
    paths, stacked = [], []
    for i in range(count):
        plan = RunPlan(seed=30 + i, node_count=node_count, saved_steps=saved_steps)
        values = plan.values()
        values[::3, 1, 2] = np.nan
        values[:4, 0, 1] = np.nan
        if i == 0:
            values[:, 2, 0] = np.nan  # no value at all in one run
        path = write_classic(directory, plan, stem=f"member_{i}")
        path.with_suffix(".zzn").write_bytes(values.tobytes())
        paths.append(str(path))
        stacked.append(values)
    return paths, np.stack(stacked)


def bytes_read(paths):
    total = 0
    for path in paths:
        with using_run(path) as run:
            total += run._native.bytes_read()
    return total


def same_bits(got, want):
    got, want = np.asarray(got), np.asarray(want)
    assert got.shape == want.shape and got.dtype == want.dtype
    np.testing.assert_array_equal(got.view(np.uint32), want.view(np.uint32))


@contextlib.contextmanager
def all_nan_allowed():
    """numpy warns of a series with no value, over the values and the folds alike."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        yield


def quiet(fold, values, axis):
    with all_nan_allowed():
        return fold(values, axis=axis)


# (what is asked, numpy's answer from values[run, time, node, variable] for one variable)
FOLDS = [
    (lambda ds: ds.max("time").max("run"), lambda v: quiet(np.nanmax, quiet(np.nanmax, v, 1), 0)),
    (lambda ds: ds.max(("run", "time")), lambda v: quiet(np.nanmax, v, (0, 1))),
    (lambda ds: ds.min("time"), lambda v: quiet(np.nanmin, v, 1)),
    (lambda ds: ds.min(("run", "time")), lambda v: quiet(np.nanmin, v, (0, 1))),
    (lambda ds: ds.max(), lambda v: quiet(np.nanmax, v, None)),
    (lambda ds: ds.isel(time=slice(2, 10, 3)).max("time"), lambda v: quiet(np.nanmax, v[:, 2:10:3], 1)),
    (lambda ds: ds.isel(node=[4, 1]).min("time"), lambda v: quiet(np.nanmin, v[:, :, [4, 1]], 1)),
    (lambda ds: ds.isel(node=3).max(("run", "time")), lambda v: quiet(np.nanmax, v[:, :, 3], (0, 1))),
]


def reads_no_plane(monkeypatch):
    def refused(self):
        raise AssertionError("a reduction over time read the planes of a block")
    monkeypatch.setattr(step_block.StepBlock, "planes", refused)


@pytest.mark.parametrize("ask, want", FOLDS)
def test_maxima_and_minima_over_time_are_numpys_folded_in_one_pass(tmp_path, monkeypatch, ask, want):
    paths, values = ensemble(tmp_path)
    ds = open_runs(paths, chunks={"time": 4})
    reads_no_plane(monkeypatch)  # xarray's reductions reach the run library's fold
    with all_nan_allowed():
        got = ask(ds).compute(scheduler="threads", num_workers=2)
        single = ask(ds["Stage"]).compute(scheduler="threads", num_workers=2)
    for k, name in enumerate(VARIABLES):
        same_bits(got[name].values, want(values[..., k]))
    same_bits(single.values, want(values[..., 1]))


def test_a_whole_ensembles_fold_reads_each_byte_once_and_a_selection_only_its_nodes(tmp_path):
    # Steps of 48 kB: one node's values are read without the rest of the step.
    paths, values = ensemble(tmp_path, count=2, node_count=2000, saved_steps=6)
    ds = open_runs(paths, chunks={"time": 4})
    before = bytes_read(paths)
    with all_nan_allowed():
        ds.max("time").max("run").compute()
    assert bytes_read(paths) - before == values.nbytes
    node_bytes = 2 * 6 * 6 * 4  # runs x steps x variables x 4
    for ask, want, nodes in [
        (lambda: ds["Stage"].sel(node="N017").max(("run", "time")),
         quiet(np.nanmax, values[:, :, 16, 1], None), 1),
        (lambda: ds.isel(node=[9, 1500]).min("time")["Flow"],
         quiet(np.nanmin, values[:, :, [9, 1500], 0], 1), 2),
        (lambda: ds["Velocity"].isel(node=slice(40, 43)), values[:, :, 40:43, 2], 3),
    ]:
        before = bytes_read(paths)
        with all_nan_allowed():
            same_bits(ask().values, want)
        assert bytes_read(paths) - before <= nodes * node_bytes


def test_to_xarray_of_a_selection_reads_only_that_selection(tmp_path):
    paths, values = ensemble(tmp_path, count=1, node_count=2000, saved_steps=12)
    with qorvel_results.open(paths[0]) as run:
        before = run._native.bytes_read()
        ds = run.to_xarray(nodes=["N005", "N1001"], variables=["Stage"], start=run.times[3],
                           end=run.times[8], every=5)
        read = run._native.bytes_read() - before
    same_bits(ds["Stage"].values, values[0, 3:9:5][:, [4, 1000], 1])
    assert read <= 2 * 2 * 6 * 4  # steps x nodes, every variable of a node at most


# Anything else takes the planes as numpy arrays, and gives numpy's answer.
OTHERS = [
    (lambda ds: ds["Flow"].max("node"), lambda v: quiet(np.nanmax, v[..., 0], 2)),
    (lambda ds: ds["Flow"].max("time", skipna=False), lambda v: v[..., 0].max(axis=1)),
    (lambda ds: (ds["Stage"] * 2 - ds["Flow"]).min("time"),
     lambda v: quiet(np.nanmin, v[..., 1] * 2 - v[..., 0], 1)),
    (lambda ds: ds["Stage"].where(ds["Stage"] > 0).max("time"),
     lambda v: quiet(np.nanmax, np.where(v[..., 1] > 0, v[..., 1], np.nan), 1)),
    (lambda ds: ds["Velocity"].fillna(0).argmax("time"),
     lambda v: np.nan_to_num(v[..., 2]).argmax(axis=1)),
    (lambda ds: xr.apply_ufunc(np.abs, ds["Flow"], dask="parallelized"), lambda v: np.abs(v[..., 0])),
    (lambda ds: ds["Flow"].isel(time=[0, 5, 3]), lambda v: v[:, [0, 5, 3]][..., 0]),
    (lambda ds: ds["Flow"].astype("float64").sum("run"), lambda v: np.nansum(v[..., 0].astype("float64"), 0)),
    (lambda ds: ds["Unit State"], lambda v: v[..., 5]),
    (lambda ds: ds["Flow"].chunk({"time": 6}).max("time"), lambda v: quiet(np.nanmax, v[..., 0], 1)),
    (lambda ds: ds["Stage"].chunk({"time": -1}).quantile(0.5, dim="time").drop_vars("quantile"),
     lambda v: quiet(lambda a, axis: np.nanquantile(a, 0.5, axis=axis), v[..., 1], 1)),
]


@pytest.mark.parametrize("ask, want", OTHERS)
def test_other_computations_see_the_values(tmp_path, ask, want):
    paths, values = ensemble(tmp_path)
    ds = open_runs(paths, chunks={"time": 4})
    with all_nan_allowed():
        got = ask(ds).compute(scheduler="threads", num_workers=2)
    np.testing.assert_array_equal(got.values, want(values))


def test_folds_on_a_cluster_of_two_worker_processes(tmp_path, monkeypatch):
    distributed = pytest.importorskip("distributed")
    paths, values = ensemble(tmp_path, count=4)
    if os.environ.get("QORVEL_TEST_INSTALLED") != "1":  # workers import this source tree
        source = str(Path(__file__).resolve().parents[1] / "src")
        monkeypatch.setenv("PYTHONPATH", os.pathsep.join(
            filter(None, [source, os.environ.get("PYTHONPATH")])))
    ds = open_runs(paths, chunks={"time": 4})
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=50) as cluster, \
            distributed.Client(cluster):
        whole = ds.max("time").max("run").compute()
        stage = ds["Stage"].min(("run", "time")).compute()
        one = ds.isel(node=[3]).max("time").compute()
        loaded = ds["Flow"].isel(node=[1, 3]).compute()  # planes travel as values
    with all_nan_allowed():
        for k, name in enumerate(VARIABLES):
            same_bits(whole[name].values, np.nanmax(np.nanmax(values[..., k], 1), 0))
            same_bits(one[name].values, np.nanmax(values[:, :, [3], k], 1))
        same_bits(stage.values, np.nanmin(values[..., 1], (0, 1)))
    same_bits(loaded.values, values[:, :, [1, 3], 0])


@pytest.mark.parametrize("ask", [lambda ds: ds.max("time"), lambda ds: ds.isel(node=[1]).min("time"),
                                 lambda ds: ds.mean("time")])
def test_a_run_rewritten_under_the_dataset_is_refused_by_folds_and_reads_alike(tmp_path, ask):
    from qorvel_results.run_promise import RunChangedError
    from run_writer import replace_run
    paths, _ = ensemble(tmp_path, count=2)
    ds = open_runs(paths, chunks={"time": 4})
    replace_run(Path(paths[1]), RunPlan(node_count=4, saved_steps=11))
    with pytest.raises(RunChangedError), all_nan_allowed():
        ask(ds).compute(scheduler="threads", num_workers=2)
