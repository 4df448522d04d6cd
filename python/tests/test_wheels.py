"""The two wheels: what they carry, and the Linux one installed into a fresh venv and used.

Needs QORVEL_WHEELS, a folder holding the wheels of scripts/python_wheels.sh
(scripts/test.sh sets it).
"""
import os
import struct
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

import qorvel_results

WHEELS = os.environ.get("QORVEL_WHEELS")
pytestmark = pytest.mark.skipif(not WHEELS, reason="QORVEL_WHEELS names no folder of built wheels")

PACKAGE = Path(__file__).resolve().parents[1] / "src" / "qorvel_results"
TESTS = Path(__file__).resolve().parent

# platform tag, bundled file, check of the file's own machine type
PLATFORMS = {
    "linux_x86_64": ("libqorvel_run.so",
                     lambda data: data[:4] == b"\x7fELF" and data[4] == 2 and
                     struct.unpack_from("<H", data, 18)[0] == 62),          # ELF64, x86-64
    "win_amd64": ("qorvel_run.dll",
                  lambda data: data[:2] == b"MZ" and
                  data[struct.unpack_from("<I", data, 0x3C)[0]:][:4] == b"PE\0\0" and
                  struct.unpack_from("<H", data, struct.unpack_from("<I", data, 0x3C)[0] + 4)[0] == 0x8664),
}


def wheel_for(tag: str) -> Path:
    found = sorted(Path(WHEELS).glob(f"qorvel_results-*-py3-none-{tag}.whl"))
    assert len(found) == 1, f"expected one {tag} wheel in {WHEELS}, found {found}"
    return found[0]


@pytest.mark.parametrize("tag", PLATFORMS)
def test_wheel_contents(tag):
    library, is_native = PLATFORMS[tag]
    wheel = wheel_for(tag)
    assert wheel.name == f"qorvel_results-{qorvel_results.__version__}-py3-none-{tag}.whl"
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        modules = {f"qorvel_results/{p.relative_to(PACKAGE).as_posix()}" for p in PACKAGE.rglob("*.py")}
        assert modules <= names
        # The viewer's page, its charting and mapping libraries and their licences.
        page = {f"qorvel_results/{p.relative_to(PACKAGE).as_posix()}"
                for p in (PACKAGE / "viewer" / "static").rglob("*") if p.is_file()}
        assert "qorvel_results/viewer/static/vendor/uplot/LICENSE" in page
        assert {f"qorvel_results/viewer/static/vendor/leaflet/{name}" for name in
                ("LICENSE", "VERSION", "leaflet-src.esm.js", "leaflet.css")} <= page
        assert {f"qorvel_results/viewer/static/vendor/proj4/{name}" for name in
                ("LICENSE", "VERSION", "proj4.js")} <= page
        # Beside them, the browser viewer: the run library's WebAssembly module and the
        # single-file page made with it.
        page.add("qorvel_results/viewer/static/local/qorvel_run.js")
        assert page == {n for n in names if n.startswith("qorvel_results/viewer/static/")}
        single = archive.read("qorvel_results/viewer/qorvel-viewer.html")
        assert single.startswith(b"<!doctype html>") and len(single) < 2 * 1024 * 1024
        assert "qorvel_results/_version.py" in names
        assert f'version = "{qorvel_results.__version__}"' in archive.read("qorvel_results/_version.py").decode()
        bundled = sorted(n for n in names if n.startswith("qorvel_results/_lib/"))
        assert bundled == [f"qorvel_results/_lib/{library}"]
        assert is_native(archive.read(bundled[0]))
        info = f"qorvel_results-{qorvel_results.__version__}.dist-info"
        wheel_file = archive.read(f"{info}/WHEEL").decode()
        assert f"Tag: py3-none-{tag}" in wheel_file and "Root-Is-Purelib: false" in wheel_file
        metadata = archive.read(f"{info}/METADATA").decode()
        assert f"Version: {qorvel_results.__version__}" in metadata
        assert "Requires-Dist: numpy" in metadata
        assert not any(n.startswith(("tests/", "qorvel_results/tests")) for n in names)


USE = """
import os, sys, tempfile
from pathlib import Path
sys.path.append(sys.argv[1])  # the tests' own writer and plain reader, not the package
import numpy as np
import qorvel_results
from plain_reader import read_plain
from run_writer import RunPlan, write_classic

assert "QORVEL_RUN_LIBRARY" not in os.environ
assert qorvel_results.__file__.startswith(sys.prefix), qorvel_results.__file__
with tempfile.TemporaryDirectory() as scratch:
    path = write_classic(Path(scratch), RunPlan(node_count=3, saved_steps=5))
    with qorvel_results.open(path) as run:
        np.testing.assert_array_equal(run.values(), read_plain(path).values)
        assert run.series("N002", "stage").size == 5
print("used", qorvel_results.__version__)
"""


def test_linux_wheel_installs_into_a_fresh_venv_and_reads_a_run(tmp_path):
    if not sys.platform.startswith("linux"):
        pytest.skip("the Linux wheel")
    venv = tmp_path / "venv"
    # Without a pip of its own the venv is made in a second; Debian's pip installs into it.
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", "--without-pip",
                    str(venv)], check=True)
    python = str(venv / "bin" / "python")
    subprocess.run(["/usr/bin/python3", "-m", "pip", "--python", python, "install", "--quiet",
                    "--no-deps", "--no-index", str(wheel_for("linux_x86_64"))], check=True)
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("QORVEL_RUN_LIBRARY", "PYTHONPATH", "QORVEL_TEST_INSTALLED")}
    used = subprocess.run([python, "-c", USE, str(TESTS)], cwd=tmp_path, env=environment,
                          capture_output=True, text=True)
    assert used.returncode == 0, used.stderr
    assert used.stdout.strip() == f"used {qorvel_results.__version__}"
