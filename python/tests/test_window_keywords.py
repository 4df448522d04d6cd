"""The window's ends are from_ and to everywhere, as --from and --to; start and
end still work for a while, with a DeprecationWarning."""
import inspect
import warnings

import numpy as np
import pytest

import qorvel_results
from cli_runs import Sample

pd = pytest.importorskip("pandas")


def test_from_and_to_take_hours_as_the_command_line_writes_them(tmp_path):
    sample = Sample(tmp_path)
    with qorvel_results.open(sample.path) as run:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            assert run.steps(from_="0:30", to="1") == run.steps(0.5, 1.0) == (6, 7, 1)
            envelope = run.envelope("Stage", from_="0:30", to=1)
        assert np.array_equal(envelope["max"].to_numpy(),
                              np.nanmax(sample.values[6:13, :, 1], axis=0))
        for name in ("steps", "values", "series", "frame", "envelope", "long_section",
                     "to_xarray", "plot", "to_excel"):
            parameters = inspect.signature(getattr(run, name)).parameters
            assert "from_" in parameters and "to" in parameters and "start" not in parameters, name


def test_the_old_names_still_work_with_a_warning(tmp_path):
    a, b = Sample(tmp_path, "a"), Sample(tmp_path, "b")
    with qorvel_results.open(a.path) as run:
        with pytest.warns(DeprecationWarning, match=r"values\(start=...\) is now values\(from_=...\)"):
            old = run.values(start=0.5, end=1.0)
        assert np.array_equal(old, run.values(from_=0.5, to=1.0), equal_nan=True)
        with pytest.raises(TypeError, match="from_= or its old name start=, not both"):
            run.values(start=0.5, from_=0.5)
    with pytest.warns(DeprecationWarning, match="compare"):
        old = qorvel_results.compare(a.path, b.path, "Stage", start=0.5)
    assert old.equals(qorvel_results.compare(a.path, b.path, "Stage", from_="0:30"))
    assert old.attrs["common_times"] == 15
