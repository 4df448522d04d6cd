"""Fixtures: generated runs of both layouts, and the package from this source tree."""
from __future__ import annotations

import os
import shutil
import sys
import tempfile
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[1] / "src"
if os.environ.get("QORVEL_TEST_INSTALLED") != "1":
    sys.path.insert(0, str(SOURCE))

from run_writer import RunPlan, write_classic, write_combined  # noqa: E402

# The series cache stays off, and out of the user's cache folder, unless a
# test turns it on (in a folder of its own): commands run in child processes too.
os.environ["QORVEL_CACHE"] = "off"
_CACHE_HOME = tempfile.mkdtemp(prefix="qorvel-tests-cache-")
os.environ["XDG_CACHE_HOME"] = _CACHE_HOME


def pytest_unconfigure(config):
    shutil.rmtree(_CACHE_HOME, ignore_errors=True)


def pytest_report_header(config):
    return f"qorvel_run library: {os.environ.get('QORVEL_RUN_LIBRARY', '(bundled)')}"


@pytest.fixture(autouse=True)
def headless_plots(monkeypatch):
    monkeypatch.setenv("MPLBACKEND", "Agg")


def classic_spec(**changes) -> RunPlan:
    values = dict(title="Classic test run", node_count=5, labels=["N001", "n002", "Weir 3", "N004", "END"],
                  saved_steps=11, time_step=30.0, first_step=1, steps_per_save=4)
    values.update(changes)
    return RunPlan(**values)


def combined_spec(**changes) -> RunPlan:
    values = dict(title="Combined test run", node_count=4, variable_names=["Flow", "Stage", "Level"],
                  saved_steps=13, time_step=45.0, first_step=3, steps_per_save=2)
    values.update(changes)
    return RunPlan(**values)


@pytest.fixture(params=["classic", "combined"])
def layout(request):
    return request.param


@pytest.fixture
def run_path(tmp_path, layout):
    """A generated run of each layout: its path."""
    if layout == "classic":
        return write_classic(tmp_path, classic_spec())
    return write_combined(tmp_path, combined_spec())
