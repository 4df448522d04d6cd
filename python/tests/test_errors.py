"""Every error class: raised where it should be, with a message in words."""
import datetime as dt
import os
import struct
import sys

import numpy as np
import pytest

import qorvel_results
from qorvel_results import _native
from conftest import classic_spec, combined_spec
from run_writer import classic_zzl, combined_head, cut, write_classic, write_combined


def open_fails(path):
    with pytest.raises(qorvel_results.QorvelError) as caught:
        qorvel_results.open(path)
    return caught.value


def test_missing_file(tmp_path):
    error = open_fails(tmp_path / "absent.dat")
    assert isinstance(error, qorvel_results.RunNotFoundError) and isinstance(error, FileNotFoundError)
    assert error.path == str(tmp_path / "absent.dat") and "absent.dat" in str(error)
    assert error.filename == error.path


def test_missing_partner_of_a_classic_pair(tmp_path):
    zzl = write_classic(tmp_path, classic_spec())
    os.remove(zzl.with_suffix(".zzn"))
    error = open_fails(zzl)
    assert "run.zzn" in str(error).lower()


def test_a_directory(tmp_path):
    error = open_fails(tmp_path)
    assert isinstance(error, qorvel_results.RunOpenError) and isinstance(error, OSError)
    assert str(tmp_path) in str(error)


@pytest.mark.skipif(sys.platform == "win32" or os.geteuid() == 0, reason="root reads every file")
def test_unreadable_file(tmp_path):
    path = write_combined(tmp_path, combined_spec())
    path.chmod(0)
    error = open_fails(path)
    assert isinstance(error, qorvel_results.RunAccessError) and isinstance(error, PermissionError)


def test_bad_header(tmp_path):
    head = bytearray(combined_head(combined_spec()))
    struct.pack_into("<i", head, 9 * 4, 0)  # no nodes
    (tmp_path / "bad.dat").write_bytes(bytes(head) + bytes(64))
    error = open_fails(tmp_path / "bad.dat")
    assert isinstance(error, qorvel_results.BadRunFileError) and isinstance(error, ValueError)
    assert not isinstance(error, qorvel_results.TruncatedRunError)
    assert "node" in str(error).lower() and "bad.dat" in str(error)


def test_file_ending_inside_the_labels(tmp_path):
    zzl = write_classic(tmp_path, classic_spec(node_count=30, labels=[f"L{j}" for j in range(30)]))
    cut(zzl, len(classic_zzl(classic_spec())) + 60)
    error = open_fails(zzl)
    assert isinstance(error, qorvel_results.TruncatedRunError)
    assert error.path == str(zzl) and "run.zzl" in str(error)


@pytest.fixture
def run(tmp_path):
    labels = ["N001", "N002", "Twin", "twin ", "N005"]
    with qorvel_results.open(write_classic(tmp_path, classic_spec(labels=labels))) as opened:
        yield opened


@pytest.mark.parametrize("call, message", [
    (lambda run: run.values("N999"), "no node is called 'N999'"),
    (lambda run: run.values(variables="Depth"), "no variable is called 'Depth'"),
    (lambda run: run.series("TWIN", 0),
     "2 nodes are called 'TWIN' (positions 2, 3); select one of them by position"),
    (lambda run: run.values([0, 5]), "node position 5 is outside the run, which has 5 nodes (positions 0 to 4)"),
    (lambda run: run.series(0, -7), "variable position -7 is outside the run"),
    (lambda run: run.values(from_=dt.datetime(2024, 1, 1)), "opened without a start date"),
    (lambda run: run.snapshot(99.0), "no saved step at time 99.0"),
    (lambda run: run.read(np.array([0]), None, first_step=-1, step_count=1), "step"),
])
def test_selection_errors(run, call, message):
    with pytest.raises(qorvel_results.SelectionError) as caught:
        call(run)
    assert message in str(caught.value)
    assert isinstance(caught.value, LookupError)


@pytest.mark.parametrize("call, error, message", [
    (lambda run: run.values(nodes=1.5), TypeError, "not by float"),
    (lambda run: run.values(nodes=True), TypeError, "not by bool"),
    (lambda run: run.values(from_=[1]), TypeError, "not as list"),
    (lambda run: run.values(every=0), ValueError, "every must not be 0"),
])
def test_argument_errors(run, call, error, message):
    with pytest.raises(error, match=message):
        call(run)


def test_no_library(monkeypatch, tmp_path):
    monkeypatch.setattr(_native, "_library", None)
    monkeypatch.setenv("QORVEL_RUN_LIBRARY", str(tmp_path / "nowhere.so"))
    error = open_fails(tmp_path / "run.zzl")
    assert isinstance(error, qorvel_results.LibraryNotFoundError)
    assert "QORVEL_RUN_LIBRARY is set to" in str(error) and "nowhere.so" in str(error)
    monkeypatch.delenv("QORVEL_RUN_LIBRARY")
    monkeypatch.setattr(_native, "__file__", str(tmp_path / "qorvel_results" / "_native.py"))
    error = open_fails(tmp_path / "run.zzl")
    assert "not bundled with this package" in str(error) and str(tmp_path) in str(error)


@pytest.mark.parametrize("module, call, message", [
    ("pandas", lambda run: run.series(0, 0), "run.series needs pandas: apt install python3-pandas"),
    ("pandas", lambda run: run.envelope(), "run.envelope needs pandas: apt install python3-pandas"),
    ("xarray", lambda run: run.to_xarray(), "run.to_xarray needs xarray: apt install python3-xarray"),
    ("matplotlib", lambda run: run.plot(0, 0), "run.plot needs matplotlib: apt install python3-matplotlib"),
    ("openpyxl", lambda run: run.to_excel("x.xlsx"), "run.to_excel needs openpyxl: apt install python3-openpyxl"),
])
def test_missing_optional_package(run, monkeypatch, module, call, message):
    monkeypatch.setitem(sys.modules, module, None)  # makes "import module" fail
    with pytest.raises(qorvel_results.OptionalDependencyError, match=message) as caught:
        call(run)
    assert isinstance(caught.value, ImportError)
    # On Windows, where the wheel is the way in, the pip extra of pyproject.toml.
    extra = {"pandas": "pandas", "xarray": "xarray", "matplotlib": "plot", "openpyxl": "excel"}[module]
    monkeypatch.setattr(sys, "platform", "win32")
    with pytest.raises(qorvel_results.OptionalDependencyError) as caught:
        call(run)
    assert str(caught.value).endswith(f'needs {module}: pip install "qorvel_results[{extra}]"')
    import tomllib
    from pathlib import Path

    metadata = tomllib.loads((Path(__file__).resolve().parents[1] / "pyproject.toml").read_text())
    extras = metadata["project"]["optional-dependencies"]
    assert module in extras[extra] and module in extras["all"]


def test_errors_never_show_a_bare_status(tmp_path):
    for status in range(1, 13):
        text = _native.status_text(status)
        assert text and not text.strip().isdigit()
    assert _native.status_text(99)
