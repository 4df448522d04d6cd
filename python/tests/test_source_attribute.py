"""Outputs name their run by file name, never by this machine's path to it."""
import pytest

import qorvel_results
from cli_runs import Sample, run_cli

xarray = pytest.importorskip("xarray")


def test_source_is_the_file_name(tmp_path):
    sample = Sample(tmp_path, "storm")
    with qorvel_results.open(sample.path) as run:
        assert run.attributes["source"] == "storm.zzl"
        assert run.to_xarray().attrs["source"] == "storm.zzl"
    from qorvel_results.xarray_backend import QorvelBackendEntrypoint

    with xarray.open_dataset(sample.path, engine=QorvelBackendEntrypoint) as lazy:
        assert lazy.attrs["source"] == "storm.zzl"
    pytest.importorskip("netCDF4")
    assert run_cli("extract", sample.path, "-o", tmp_path / "all.nc").returncode == 0
    with xarray.open_dataset(tmp_path / "all.nc") as written:
        assert written.attrs["source"] == "storm.zzl"
    assert str(tmp_path) not in (tmp_path / "all.nc").read_bytes().decode("latin-1")
