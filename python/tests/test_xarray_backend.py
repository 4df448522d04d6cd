"""The ``qorvel`` xarray engine: the same Dataset as Run.to_xarray, read lazily."""
import os
import pickle
import subprocess
import sys
import textwrap
from pathlib import Path

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
pytest.importorskip("dask")
from xarray.core import indexing  # noqa: E402

import qorvel_results
from qorvel_results.lazy_run_array import LazyRunArray, SharedReads, step_progressions
from qorvel_results.run_promise import RunChangedError, promise_of
from qorvel_results.run_cache import close_cached_runs, using_run
from qorvel_results.xarray_backend import QorvelBackendEntrypoint

from run_writer import RunPlan, append_steps, write_classic, write_combined

ENGINE = QorvelBackendEntrypoint


@pytest.fixture(autouse=True)
def fresh_cache():
    yield
    close_cached_runs()


def classic_run(tmp_path, **plan):
    plan = RunPlan(**plan)
    return write_classic(tmp_path, plan), plan.values()


def combined_run(tmp_path, **plan):
    plan = RunPlan(variable_names=["Depth", "Flow", "Flow", "Head"], **plan)
    return write_combined(tmp_path, plan), plan.values()


def bytes_read(path):
    with using_run(str(path)) as run:
        return run._native.bytes_read()


@pytest.mark.parametrize("make", [classic_run, combined_run])
@pytest.mark.parametrize("start", [None, "2024-05-01T06:00"])
def test_dataset_is_the_one_to_xarray_gives(tmp_path, make, start):
    path, _ = make(tmp_path, node_count=5, saved_steps=7)
    lazy = xr.open_dataset(path, engine=ENGINE, start=start)
    with qorvel_results.open(path, start=start) as run:
        eager = run.to_xarray()
    xr.testing.assert_identical(lazy.load(), eager)


def test_opening_reads_no_value_and_a_selection_reads_only_its_steps_and_nodes(tmp_path):
    path, values = classic_run(tmp_path, node_count=9, saved_steps=40)
    ds = xr.open_dataset(path, engine=ENGINE)
    names = list(ds.data_vars)
    assert bytes_read(path) == 0
    # (variable, selection, the same selection of the values, the fewest and
    # the most words read, another variable): ranges and single positions read
    # every variable of their steps and nodes, and the other variables take
    # their part without a read; lists of positions read their variable alone.
    # Steps this close together (216-byte steps) may be read as the stretch of
    # the file from the first word wanted to the last, never beyond it.
    step = 9 * 6
    cases = [
        ("Stage", dict(node=3, time=slice(10, 20)), np.s_[10:20, 3], (10 * 6, 9 * step + 6), "Flow"),
        ("Unit State", dict(time=slice(None, None, -10), node=-1), np.s_[::-10, 8],
         (4 * 6, 30 * step + 6), "Velocity"),
        ("Velocity", dict(time=5), np.s_[5, :], (step, step), "Froude number"),
        ("Velocity", dict(time=[4, 1, 4], node=0), np.s_[[4, 1, 4], 0], (2, 3 * step + 1), None),
        ("Flow", dict(node=[7, 2], time=slice(3, 30, 9)), np.s_[3:30:9, [7, 2]],
         (3 * 2, 18 * step + 5 * 6 + 1), None),
        ("Flow", dict(time=xr.DataArray([1, 3]), node=xr.DataArray([0, 2])),
         np.s_[[1, 3], [0, 2]], (2 * 2, 2 * step + 2 * 6 + 1), None),
    ]
    for name, selection, where, (fewest, most), other in cases:
        before = bytes_read(path)
        np.testing.assert_array_equal(ds[name].isel(**selection).values,
                                      values[..., names.index(name)][where])
        read = (bytes_read(path) - before) // 4
        assert fewest <= read <= most, (name, selection, read)
        if other is not None:
            before = bytes_read(path)
            np.testing.assert_array_equal(ds[other].isel(**selection).values,
                                          values[..., names.index(other)][where])
            assert bytes_read(path) == before
    with pytest.raises(IndexError):
        ds["Flow"].isel(time=40).values


def test_loading_a_dataset_reads_each_byte_once(tmp_path):
    path, values = classic_run(tmp_path, node_count=7, saved_steps=30)
    ds = xr.open_dataset(path, engine=ENGINE).load()
    assert bytes_read(path) == values.nbytes
    for index, name in enumerate(ds.data_vars):
        np.testing.assert_array_equal(ds[name].values, values[..., index])


@pytest.mark.parametrize("steps, reads", [
    ([5], [(5, 1, 1)]),
    ([0, 3, 6, 9], [(0, 4, 3)]),
    ([1, 2, 7, 8, 9], [(1, 2, 1), (7, 3, 1)]),
    ([0, 10, 11], [(0, 2, 10), (11, 1, 1)]),
])
def test_steps_become_as_few_reads_as_their_spacing_allows(steps, reads):
    assert step_progressions(np.array(steps)) == reads


def test_drop_variables_and_chunks_work_as_in_xarray(tmp_path):
    path, values = combined_run(tmp_path, node_count=6, saved_steps=10)
    ds = xr.open_dataset(path, engine=ENGINE, drop_variables="Depth", chunks={"time": 4})
    assert list(ds.data_vars) == ["Flow", "Flow (2)", "Head"]
    assert ds["Head"].chunks == ((4, 4, 2), (6,))
    np.testing.assert_array_equal(ds["Flow (2)"].values, values[:, :, 2])
    ds = xr.open_dataset(path, engine=ENGINE, drop_variables=["Flow", "Flow (2)", "Absent"])
    assert list(ds.data_vars) == ["Depth", "Head"]
    assert xr.open_dataset(path, engine=ENGINE, chunks={})["Head"].chunks == ((10,), (6,))


def test_backend_array_pickles_without_a_handle_and_reads_in_another_process(tmp_path):
    path, values = classic_run(tmp_path, node_count=4, saved_steps=12)
    ds = xr.open_dataset(path, engine=ENGINE, chunks={"time": 5})
    array = ds["Stage"].variable._data  # the Dask array over the backend array
    blob = pickle.dumps(array)
    assert b"NativeRun" not in blob and b"c_void_p" not in blob
    script = textwrap.dedent("""
        import pickle, sys
        array = pickle.loads(sys.stdin.buffer.read())
        sys.stdout.write(repr(float(array.max().compute(scheduler="synchronous"))))
    """)
    environment = dict(os.environ)
    if environment.get("QORVEL_TEST_INSTALLED") != "1":  # the package of this source tree
        environment["PYTHONPATH"] = os.pathsep.join(
            filter(None, [str(Path(__file__).resolve().parents[1] / "src"),
                          environment.get("PYTHONPATH")]))
    done = subprocess.run([sys.executable, "-c", script], input=blob, capture_output=True,
                          env=environment, timeout=120)
    assert done.returncode == 0, done.stderr.decode()
    assert float(done.stdout) == float(values[:, :, 1].max())


def test_a_run_written_anew_under_the_same_name_is_opened_afresh(tmp_path):
    path, _ = classic_run(tmp_path, node_count=3, saved_steps=5)
    assert xr.open_dataset(path, engine=ENGINE).sizes["time"] == 5
    path, values = classic_run(tmp_path, node_count=4, saved_steps=8, seed=3)
    ds = xr.open_dataset(path, engine=ENGINE)
    assert ds.sizes == {"time": 8, "node": 4}
    np.testing.assert_array_equal(ds["Flow"].values, values[:, :, 0])


def test_steps_appended_since_the_run_was_first_opened_are_seen(tmp_path):
    plan = RunPlan(node_count=3, saved_steps=6, announced_steps=10)
    path = write_classic(tmp_path, plan)
    assert xr.open_dataset(path, engine=ENGINE).sizes["time"] == 6
    more = np.arange(2 * 3 * 6, dtype=np.float32).reshape(2, 3, 6)
    append_steps(path.with_suffix(".zzn"), more)
    ds = xr.open_dataset(path, engine=ENGINE)
    assert ds.sizes["time"] == 8
    np.testing.assert_array_equal(ds["Stage"].values[6:], more[:, :, 1])
    # A worker that opened the run before the append reads the new steps too.
    append_steps(path.with_suffix(".zzn"), more)
    with using_run(str(path)) as run:
        promise = promise_of(run)._replace(step_count=10)
    late = LazyRunArray(SharedReads(str(path), None, promise, range(6)), 1)
    np.testing.assert_array_equal(late[indexing.BasicIndexer((slice(8, 10), slice(None)))],
                                  more[:, :, 1])


def test_the_engine_is_registered_under_its_name():
    import importlib.metadata
    import zipfile
    declared = "qorvel = qorvel_results.xarray_backend:QorvelBackendEntrypoint"
    installed = {entry.name: entry.value
                 for entry in importlib.metadata.entry_points(group="xarray.backends")}
    if "qorvel" in installed:
        assert f"qorvel = {installed['qorvel']}" == declared
        assert isinstance(xr.backends.list_engines()["qorvel"], QorvelBackendEntrypoint)
    elif os.environ.get("QORVEL_WHEELS"):  # tests of this source tree, beside its built wheels
        wheels = sorted(Path(os.environ["QORVEL_WHEELS"]).glob("qorvel_results-*.whl"))
        assert wheels
        for wheel in wheels:
            with zipfile.ZipFile(wheel) as archive:
                entry_points = next(name for name in archive.namelist()
                                    if name.endswith(".dist-info/entry_points.txt"))
                text = archive.read(entry_points).decode()
            assert "[xarray.backends]\n" + declared in text, wheel.name
    else:
        pytest.skip("neither installed nor built into a wheel here")


@pytest.mark.parametrize("write, before, after, words", [
    (write_combined, {"variable_names": ["Depth", "Flow"]}, {"variable_names": ["Flow", "Depth"]},
     "node labels or variable names differ"),
    (write_classic, {}, {"labels": ["X1", "X2", "X3", "X4"]},
     "node labels or variable names differ"),
    (write_classic, {}, {"node_count": 5}, "it has 5 nodes, not 4"),
    (write_combined, {"variable_names": ["Depth", "Flow"]},
     {"variable_names": ["Depth", "Flow", "Head"]}, "it has 3 variables, not 2"),
    (write_classic, {}, {"saved_steps": 5}, "holds 5 saved steps, fewer than the 6"),
])
@pytest.mark.parametrize("opener", ["engine", "open_runs"])
def test_a_run_rewritten_otherwise_under_a_lazy_dataset_is_refused(tmp_path, write, before, after,
                                                                   words, opener):
    plan = RunPlan(**{"node_count": 4, "saved_steps": 6, **before})
    path = write(tmp_path, plan)
    if opener == "engine":
        ds = xr.open_dataset(path, engine=ENGINE)
    else:
        ds = qorvel_results.open_runs([str(path)])
    second = list(ds.data_vars)[1]
    np.testing.assert_array_equal(np.asarray(ds[second].isel(time=0)).reshape(-1),
                                  plan.values()[0, :, 1])
    rewritten = write(tmp_path, RunPlan(**{"node_count": 4, "saved_steps": 6, "seed": 7,
                                           **before, **after}))
    os.utime(rewritten, ns=(1, 1))  # a new stamp, however coarse the clock
    with pytest.raises(RunChangedError, match=words):
        ds[list(ds.data_vars)[0]].values


def test_a_run_rewritten_alike_with_more_steps_is_read_anew(tmp_path):
    path = write_classic(tmp_path, RunPlan(node_count=4, saved_steps=6))
    ds = xr.open_dataset(path, engine=ENGINE)
    ds["Stage"].isel(time=0).values
    fresh = RunPlan(node_count=4, saved_steps=9, seed=8)
    os.utime(write_classic(tmp_path, fresh), ns=(1, 1))
    np.testing.assert_array_equal(ds["Flow"].values, fresh.values()[:6, :, 0])


def _open_descriptors_on(path):
    target = os.path.realpath(path)
    found = []
    for fd in os.listdir("/proc/self/fd"):
        try:
            link = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            continue
        if link.replace(" (deleted)", "") == target:
            found.append(fd)
    return found


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="needs /proc")
@pytest.mark.parametrize("opener", ["engine", "open_runs"])
def test_closing_a_dataset_closes_the_files_it_kept_open(tmp_path, opener):
    path = write_classic(tmp_path, RunPlan(node_count=4, saved_steps=6))
    results = str(path.with_suffix(".zzn"))
    if opener == "engine":
        ds = xr.open_dataset(path, engine=ENGINE)
    else:
        ds = qorvel_results.open_runs([str(path)])
    ds.load()
    assert _open_descriptors_on(results)
    os.remove(results)
    ds.close()
    assert _open_descriptors_on(results) == []
