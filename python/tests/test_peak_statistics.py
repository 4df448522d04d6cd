"""Peaks across runs: percentiles, exceedance, the run of the largest peak, file-name fields."""
import numpy as np
import pandas as pd
import pytest

pytest.importorskip("dask")

import qorvel_results
from qorvel_results import FieldsError
from qorvel_results.run_cache import close_cached_runs

from cli_runs import combined_run


@pytest.fixture(autouse=True)
def fresh_cache():
    yield
    close_cached_runs()


@pytest.fixture
def runs(tmp_path):
    """Five runs of three nodes; node 3 has no value in run 2, and none at all in any run of node 2's Level."""
    rng = np.random.default_rng(11)
    values = rng.uniform(0, 10, (5, 7, 3, 2)).astype(np.float32)
    values[2, :, 2, :] = np.nan
    values[:, :, 1, 1] = np.nan
    paths = [combined_run(tmp_path, f"storm_{k}h", ["Stage", "Level"], values[k])
             for k in range(5)]
    return paths, values


@pytest.mark.filterwarnings("ignore:All-NaN slice:RuntimeWarning")
def test_percentiles_exceedance_and_run_of_the_largest(runs):
    paths, values = runs
    thresholds = pd.Series([8.0, 9.0], index=pd.MultiIndex.from_tuples(
        [("1", "Stage"), ("3", "Stage")]))
    table = qorvel_results.peak_statistics(paths, percentiles=(0, 25, 50, 100), above=thresholds,
                                           fields="storm_{hours}h")
    peaks = np.nanmax(values, axis=1).reshape(5, -1).astype(np.float64)   # [run, node x variable]
    for level in (0, 25, 50, 100):
        np.testing.assert_allclose(table[f"p{level}"], np.nanpercentile(peaks, level, axis=0),
                                   rtol=1e-12)
    np.testing.assert_array_equal(table["runs"], [5, 5, 5, 0, 4, 4])
    largest = np.nanargmax(np.where(np.isnan(peaks), -np.inf, peaks), axis=0)
    expected_runs = [f"storm_{k}h" for k in largest]
    expected_runs[3] = None
    assert table["run_of_max"].tolist() == expected_runs
    assert table["hours"].tolist() == [None if r is None else int(r[6]) for r in expected_runs]
    probability = table["exceedance_probability"]
    assert probability.loc[("1", "Stage")] == (peaks[:, 0] > 8).mean()
    assert probability.loc[("3", "Stage")] == (peaks[[0, 1, 3, 4], 4] > 9).sum() / 4
    assert probability.drop([("1", "Stage"), ("3", "Stage")]).isna().all()
    assert table.loc[("2", "Level"), ["p50", "max"]].isna().all()


def test_run_peaks_parse_file_names_into_columns(runs):
    paths, values = runs
    peaks = qorvel_results.run_peaks(paths, "Stage", nodes="1", fields="{name}_{hours}h")
    assert peaks.columns.tolist() == ["run", "name", "hours", "node", "variable", "peak",
                                      "time_of_peak"]
    assert peaks["hours"].tolist() == [0, 1, 2, 3, 4] and peaks["name"].eq("storm").all()
    np.testing.assert_array_equal(peaks["peak"], values[:, :, 0, 0].max(axis=1))


@pytest.mark.parametrize("fields, message", [
    ("storm_{hours}m", "storm_0h.dat: the file name 'storm_0h' does not match"),
    ("storm", "names no field"),
    ("{a}_{a}h", "names a field twice"),
])
def test_bad_fields_are_refused(runs, fields, message):
    paths, _ = runs
    with pytest.raises(FieldsError, match=message):
        qorvel_results.peak_statistics(paths, "Stage", fields=fields)
