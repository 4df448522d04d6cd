"""A run that holds fewer whole steps than its header announces says so
wherever its figures go: Python warnings, the command's standard error,
pictures, file attributes, spreadsheets."""
import re
import warnings

import numpy as np
import pytest

import qorvel_results
from cli_runs import classic_run, run_cli, sample_values

NOTE = "holds 416 of 865 announced steps, to 34.58 h of 72 h"


@pytest.fixture
def short(tmp_path):
    """A 72 h run saved every 5 minutes (0.1 s x 3000), of which the first 416 steps are there."""
    return classic_run(tmp_path, "river", ["N001", "N002"], sample_values(416, 2), time_step=0.1,
                       steps_per_save=3000, announced_steps=865)


def test_python_warns_with_a_class_of_its_own(short, tmp_path):
    with pytest.warns(qorvel_results.CutShortWarning, match=f"^{re.escape(str(short))} {NOTE}$"):
        run = qorvel_results.open(short)
    with run:
        assert run.cut_short == NOTE and run.attributes["cut_short"] == NOTE
    whole = classic_run(tmp_path, "whole", ["N001"], sample_values(3, 1))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with qorvel_results.open(whole) as run:
            assert run.cut_short is None and "cut_short" not in run.attributes


def test_datasets_carry_it(short):
    xr = pytest.importorskip("xarray")
    pytest.importorskip("dask")
    from qorvel_results.run_cache import close_cached_runs
    from qorvel_results.xarray_backend import QorvelBackendEntrypoint

    try:
        with pytest.warns(qorvel_results.CutShortWarning, match=NOTE):
            dataset = xr.open_dataset(short, engine=QorvelBackendEntrypoint)
        assert dataset.attrs["cut_short"] == NOTE
        with pytest.warns(qorvel_results.CutShortWarning, match=NOTE):
            assert qorvel_results.open_runs([str(short)]).attrs["cut_short"] == NOTE
    finally:
        close_cached_runs()


@pytest.mark.parametrize("command", [
    ["envelope", "-v", "stage"],
    ["extract", "-n", "N001", "-v", "stage"],
    ["plot", "hydrograph", "-n", "N001", "-v", "stage", "-o", "{dir}/h.svg"],
])
def test_each_command_says_it_in_one_line(short, tmp_path, command):
    process = run_cli(*[part.format(dir=tmp_path) for part in command[:1]], short,
                      *[part.format(dir=tmp_path) for part in command[1:]], "-q")
    assert process.returncode == 0, process.stderr
    assert process.stderr == f"qorvel-results: {short} {NOTE}\n"


def test_outputs_carry_it(short, tmp_path):
    assert run_cli("plot", short, "section", "-v", "stage", "--at", "1", "-o",
                   tmp_path / "s.svg", "-q").returncode == 0
    texts = re.findall(r"<text[^>]*>([^<]*)</text>", (tmp_path / "s.svg").read_text())
    assert any(f"river.zzl {NOTE}" in text for text in texts), texts
    netcdf = pytest.importorskip("netCDF4")
    assert run_cli("extract", short, "-v", "stage", "-o", tmp_path / "v.nc", "-q").returncode == 0
    with netcdf.Dataset(tmp_path / "v.nc") as dataset:
        assert dataset.getncattr("cut_short") == NOTE
    openpyxl = pytest.importorskip("openpyxl")
    assert run_cli("envelope", short, "-o", tmp_path / "e.xlsx", "-q").returncode == 0
    rows = dict(list(openpyxl.load_workbook(tmp_path / "e.xlsx")["run"].values)[1:])
    assert rows["cut_short"] == NOTE
    assert run_cli("diff", short, short, "-o", tmp_path / "d.xlsx", "-q").returncode == 0
    runs = {row[0]: row[1:] for row in openpyxl.load_workbook(tmp_path / "d.xlsx")["runs"].values}
    assert runs["cut short"] == (NOTE, NOTE)
