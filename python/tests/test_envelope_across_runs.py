"""Envelopes across runs with Dask, against a plain numpy envelope of the same bytes."""
import numpy as np
import pytest

pytest.importorskip("xarray")
dask = pytest.importorskip("dask")

from qorvel_results.envelope_across_runs import envelope_across_runs
from qorvel_results.many_runs import RunsDoNotMatchError, open_runs
from qorvel_results.run_cache import close_cached_runs, using_run

from run_writer import RunPlan, write_classic

VARIABLES = ["Flow", "Stage", "Velocity", "Froude number", "Unit Mode", "Unit State"]


@pytest.fixture(autouse=True)
def fresh_cache():
    yield
    close_cached_runs()


@pytest.fixture
def runs(tmp_path):
    """Four runs; values rounded so that runs and steps tie often."""
    values = []
    for i in range(4):
        plan = RunPlan(seed=20 + i, node_count=6, saved_steps=12)
        rounded = np.round(plan.values() / 8).astype("<f4")
        write_classic(tmp_path, plan, stem=f"run_{i}")
        rounded.tofile(tmp_path / f"run_{i}.zzn")
        values.append(rounded)
    paths = [tmp_path / f"run_{i}.zzl" for i in range(4)]
    return paths, np.stack(values)


def plain_envelope(values):
    """[run, step, node, variable] -> extremes and the first (run, step) of each."""
    runs, steps = values.shape[:2]
    flat = values.reshape(runs * steps, *values.shape[2:])
    first_max, first_min = flat.argmax(axis=0), flat.argmin(axis=0)  # first in (run, step) order
    return (flat.max(axis=0), first_max // steps, first_max % steps,
            flat.min(axis=0), first_min // steps, first_min % steps)


def test_envelope_across_runs_finds_each_extreme_its_run_and_time(runs):
    paths, values = runs
    maxima, max_runs, max_steps, minima, min_runs, min_steps = plain_envelope(values)
    assert (max_runs > 0).any() and (max_runs == 0).any()  # ties across runs are exercised
    done = []
    worst = envelope_across_runs([str(p) for p in paths], progress=done.append,
                                 scheduler="threads")
    assert sum(done) == 4
    assert worst.runs == ["run_0", "run_1", "run_2", "run_3"]
    np.testing.assert_array_equal(worst.maxima, maxima)
    np.testing.assert_array_equal(worst.max_runs, max_runs)
    np.testing.assert_array_equal(worst.max_steps, max_steps)
    np.testing.assert_array_equal(worst.minima, minima)
    np.testing.assert_array_equal(worst.min_runs, min_runs)
    np.testing.assert_array_equal(worst.min_steps, min_steps)
    np.testing.assert_array_equal(worst.max_seconds, max_steps * 300.0)  # saved every 5 x 60 s

    frame = worst.to_frame()
    row = frame.loc[("N002", "Stage")]
    assert row["run_of_max"] == f"run_{max_runs[1, 1]}"
    assert row["time_of_max"].total_seconds() == max_steps[1, 1] * 300.0


def test_envelope_across_runs_of_a_selection_and_window(runs):
    paths, values = runs
    worst = envelope_across_runs([str(p) for p in paths], ["stage", "Flow"], ["N005", 0],
                                 from_=0.25, to=0.75, scheduler="synchronous")
    # 0.25 h and 0.75 h are time steps 16 and 46: saved steps 3 to 9.
    window = values[:, 3:10][:, :, [4, 0]][..., [1, 0]]
    maxima, max_runs, max_steps, minima, min_runs, min_steps = plain_envelope(window)
    assert (worst.nodes, worst.variables) == (["N005", "N001"], ["Stage", "Flow"])
    np.testing.assert_array_equal(worst.maxima, maxima)
    np.testing.assert_array_equal(worst.max_runs, max_runs)
    np.testing.assert_array_equal(worst.max_steps, max_steps + 3)
    np.testing.assert_array_equal(worst.min_steps, min_steps + 3)


def test_dataset_envelope_with_dask_equals_the_numpy_envelope(runs):
    paths, values = runs
    ds = open_runs([str(p) for p in paths], chunks={"time": 5})
    with dask.config.set(scheduler="threads"):
        worst = ds.max("time").max("run").compute()
    for index, name in enumerate(VARIABLES):
        np.testing.assert_array_equal(worst[name].values, values[..., index].max(axis=(0, 1)))


@pytest.mark.parametrize("chunks", [None, {"time": 5}, {"time": 5, "node": 4}])
def test_the_ensemble_maximum_reads_each_byte_of_every_run_once(runs, chunks):
    paths, values = runs
    ds = open_runs([str(p) for p in paths], chunks=chunks)
    with dask.config.set(scheduler="threads", num_workers=2):
        worst = ds.max("time").max("run").compute()
    for index, name in enumerate(VARIABLES):
        np.testing.assert_array_equal(worst[name].values, values[..., index].max(axis=(0, 1)))
    # Each block of nodes reads its steps once; in records this small its
    # nodes' words are read as the stretch of the file that holds them
    # (neighbouring blocks' words among them), so split by node a run is read
    # at most once per block of nodes.
    node_blocks = 1 if chunks is None or "node" not in chunks else -(-values.shape[2] // chunks["node"])
    for path in paths:
        with using_run(str(path)) as run:
            if node_blocks == 1:
                assert run._native.bytes_read() == values[0].nbytes
            else:
                assert values[0].nbytes <= run._native.bytes_read() <= node_blocks * values[0].nbytes


def test_runs_that_do_not_match_are_refused_before_any_value_is_read(runs, tmp_path):
    paths, _ = runs
    write_classic(tmp_path, RunPlan(node_count=6, saved_steps=11), stem="short")
    with pytest.raises(RunsDoNotMatchError, match="short.zzl.*11 saved steps, not 12"):
        envelope_across_runs([str(paths[0]), str(tmp_path / "short.zzl")])


def test_envelope_on_a_distributed_cluster(runs):
    distributed = pytest.importorskip("distributed")
    paths, values = runs
    # Worker threads, not processes: quick and independent of how this test
    # process found the package (another process opening a pickled array is
    # tested in test_xarray_backend).
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False,
                                  dashboard_address=None, silence_logs=50) as cluster, \
            distributed.Client(cluster):
        ds = open_runs([str(p) for p in paths], chunks={"time": 6})
        worst = ds.max("time").max("run").compute()
        across = envelope_across_runs([str(p) for p in paths], "Stage")
    for index, name in enumerate(VARIABLES):
        np.testing.assert_array_equal(worst[name].values, values[..., index].max(axis=(0, 1)))
    np.testing.assert_array_equal(across.maxima[:, 0], values[..., 1].max(axis=(0, 1)))
