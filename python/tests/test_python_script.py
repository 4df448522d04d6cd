"""scripts/python.sh as a user runs it, into a scratch virtual environment; and
then ``cmake --install`` of the build it leaves, into a scratch prefix, which
must hold both libraries, their headers and pkg-config files, as the README says."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]

pytestmark = pytest.mark.skipif(
    os.environ.get("QORVEL_TEST_INSTALLED") == "1" or sys.platform != "linux"
    or shutil.which("cmake") is None, reason="builds from the source tree, on Linux")


def test_cmake_install_after_the_python_script(tmp_path):
    venv, prefix = tmp_path / "venv", tmp_path / "prefix"
    # The script's own check imports the installed package, not this source tree.
    env = {k: v for k, v in os.environ.items() if k not in ("QORVEL_RUN_LIBRARY", "PYTHONPATH")}
    done = subprocess.run(["sh", "scripts/python.sh", "--venv", str(venv)], cwd=ROOT, env=env,
                          capture_output=True, text=True, timeout=1200)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "qorvel_results" in done.stdout.splitlines()[-1]
    done = subprocess.run(["cmake", "--install", "build/python-linux", "--prefix", str(prefix)],
                          cwd=ROOT, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr
    for name in ("qorvel_results", "qorvel_run"):
        assert (prefix / "lib" / f"lib{name}.so").exists()
        assert (prefix / "lib" / "pkgconfig" / f"{name}.pc").exists()
        assert (prefix / "include" / f"{name}.h").exists()
