"""Files cut short, still being written, or shrunk under an open run."""
import numpy as np
import pytest

import qorvel_results
from conftest import classic_spec, combined_spec
from plain_reader import read_plain
from run_writer import append_steps, cut, write_classic, write_combined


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
        np.testing.assert_array_equal(run.values(start=0.1, end=100.0),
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
