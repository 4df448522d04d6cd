"""The command's writers under hostile names, full disks and stop signals:
what the run holds arrives as data (never as a formula, never cut), and
every failure is one line, exit status 2, with nothing left behind."""
import csv
import os
import resource
import signal
import subprocess
import sys

import numpy as np
import pytest

from cli_runs import SOURCE, Sample, combined_run, one_line_error, run_cli, sample_values

# Names a spreadsheet would run, names NetCDF refuses, and characters an
# xlsx file cannot hold.
HOSTILE_VARIABLES = ['=HYPERLINK("http://e.vil","x")', "(Flow)", "-Flow", "Stage\x01", "#N/A"]
HOSTILE_LABELS = ["=1+1", "@SUM(A1)", "N\x02"]


@pytest.fixture
def hostile(tmp_path):
    """A combined run of hostile variable names and a classic one of hostile labels."""
    variables = combined_run(tmp_path, "names", HOSTILE_VARIABLES,
                             sample_values(4, 2, len(HOSTILE_VARIABLES)))
    labels = Sample(tmp_path, "labels", labels=HOSTILE_LABELS).path
    return {"names": variables, "labels": labels}


def _env(**extra):
    env = dict(os.environ, **extra)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(SOURCE), env.get("PYTHONPATH")]))
    return env


def run_with(setup, *args, env=None, limit_bytes=None, cwd=None):
    """The command in a process of its own, after ``setup`` (Python code that
    plants a failure); with ``limit_bytes``, no file may grow beyond it."""
    code = (setup + "\nimport sys\nfrom qorvel_results.cli.app import main\n"
            "raise SystemExit(main(sys.argv[1:]))\n")

    def limit():
        if limit_bytes is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit_bytes, limit_bytes))

    return subprocess.run([sys.executable, "-c", code, *map(str, args)], capture_output=True,
                          text=True, env=env or _env(), preexec_fn=limit, cwd=cwd, timeout=300)


def sheet_texts(path):
    """(value, data_type) of every cell of every sheet, as stored."""
    import openpyxl

    book = openpyxl.load_workbook(path)
    return {(cell.value, cell.data_type) for sheet in book.worksheets
            for row in sheet.iter_rows() for cell in row if isinstance(cell.value, str)}


@pytest.mark.parametrize("command", ["extract", "envelope"])
@pytest.mark.parametrize("which", ["names", "labels"])
def test_hostile_names_reach_xlsx_as_text(hostile, tmp_path, command, which):
    out = tmp_path / f"{command}_{which}.xlsx"
    process = run_cli(command, hostile[which], "-o", out)
    assert process.returncode == 0, process.stderr
    texts = sheet_texts(out)
    assert all(kind == "s" for _, kind in texts), [t for t in texts if t[1] != "s"]
    # Wide tables head their columns "label/name".
    expected = (['=HYPERLINK("http://e.vil","x")', "#N/A", "Stage\\x01"] if which == "names"
                else ["=1+1", "@SUM(A1)", "N\\x02"])
    assert all(any(text in value for value, _ in texts) for text in expected)


def test_to_excel_writes_names_and_labels_as_text(tmp_path):
    import qorvel_results

    path = combined_run(tmp_path, "names", HOSTILE_VARIABLES, sample_values(3, 2, 5))
    with qorvel_results.open(path) as run:
        run.to_excel(tmp_path / "run.xlsx")
    labels = Sample(tmp_path, "labels", labels=HOSTILE_LABELS).path
    with qorvel_results.open(labels) as run:
        run.to_excel(tmp_path / "labels.xlsx", variables=[0])
    texts = sheet_texts(tmp_path / "run.xlsx") | sheet_texts(tmp_path / "labels.xlsx")
    assert all(kind == "s" for _, kind in texts), [t for t in texts if t[1] != "s"]
    assert {"=1+1", "@SUM(A1)", "N\\x02"} <= {value for value, _ in texts}


def test_csv_keeps_labels_byte_for_byte(hostile, tmp_path):
    out = tmp_path / "values.csv"
    assert run_cli("extract", hostile["labels"], "-v", "Flow", "-o", out).returncode == 0
    with open(out, newline="", encoding="utf-8") as stream:
        heading = next(csv.reader(stream))
    assert heading[1:] == [f"{label}/Flow" for label in HOSTILE_LABELS]


@pytest.mark.parametrize("command", ["extract", "envelope"])
def test_netcdf_makes_names_legal_and_keeps_the_originals(hostile, tmp_path, command):
    netcdf4 = pytest.importorskip("netCDF4")
    out = tmp_path / f"{command}.nc"
    process = run_cli(command, hostile["names"], "-o", out)
    assert process.returncode == 0, process.stderr
    with netcdf4.Dataset(out) as dataset:
        if command == "extract":
            arrays = {name: array.long_name for name, array in dataset.variables.items()
                      if name not in ("time", "node")}
            assert sorted(arrays.values()) == sorted(HOSTILE_VARIABLES)
            assert {"_(Flow)", "_-Flow", "Stage_"} <= set(arrays)
        else:
            assert list(dataset["variable"][:]) == HOSTILE_VARIABLES


@pytest.mark.parametrize("suffix", ["csv", "xlsx", "nc"])
@pytest.mark.parametrize("command", ["extract", "envelope"])
@pytest.mark.parametrize("limit_bytes", [0, 5000])
def test_a_full_disk_is_one_line(tmp_path, suffix, command, limit_bytes):
    """A file size limit stands in for a full disk: every write beyond it
    fails as a full disk's would (NetCDF crashed on it, xlsx printed the
    tracebacks of its half-written pieces)."""
    pytest.importorskip({"csv": "csv", "xlsx": "openpyxl", "nc": "netCDF4"}[suffix])
    labels = [f"N{j:03d}" for j in range(40)]
    run = Sample(tmp_path, values=sample_values(400, len(labels)), labels=labels).path
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    out = tmp_path / f"out.{suffix}"
    process = run_with("", command, run, "-o", out, limit_bytes=limit_bytes,
                       env=_env(TMPDIR=str(scratch)))
    message = one_line_error(process)
    assert message.startswith(f"qorvel-results: {out}: cannot write: "), message
    assert sorted(p.name for p in tmp_path.iterdir()) == ["sample.zzl", "sample.zzn", "tmp"]
    assert not list(scratch.iterdir())


@pytest.mark.parametrize("suffix, said", [
    ("nc", "NetCDF: HDF error"),
    ("xlsx", "writing a sheet failed (IO_WRITE)"),
])
def test_a_full_disk_is_named_where_the_writer_does_not_say(tmp_path, suffix, said):
    pytest.importorskip({"xlsx": "openpyxl", "nc": "netCDF4"}[suffix])
    run = Sample(tmp_path, values=sample_values(400, 3)).path
    # The size limit makes the writes fail; the disk then looks full.
    full = ("import os\n"
            "class Full:\n"
            "    f_bavail = 0\n"
            "os.statvfs = lambda path: Full()\n")
    out = tmp_path / f"out.{suffix}"
    message = one_line_error(run_with(full, "extract", run, "-o", out, limit_bytes=5000))
    assert message == f"qorvel-results: {out}: cannot write: no space left on the device ({said})"


def test_a_workbook_that_cannot_be_finished_is_one_line(tmp_path):
    """The disk fills while the workbook's zip archive is written: the
    half-made archive must not print its own traceback as it goes."""
    pytest.importorskip("openpyxl")
    run = Sample(tmp_path).path
    full = ("import errno, os, zipfile\n"
            "def full(*args, **kwargs):\n"
            "    raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))\n"
            "zipfile.ZipFile.writestr = full\n")
    out = tmp_path / "values.xlsx"
    message = one_line_error(run_with(full, "extract", run, "-o", out))
    assert message == f"qorvel-results: {out}: cannot write: No space left on device"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["sample.zzl", "sample.zzn"]


@pytest.mark.parametrize("signum, status, said", [
    (signal.SIGTERM, 143, "stopped by SIGTERM"),
    (signal.SIGHUP, 129, "stopped by SIGHUP"),
    (signal.SIGINT, 130, "interrupted"),
])
@pytest.mark.parametrize("suffix", ["csv", "xlsx", "nc"])
def test_a_stop_signal_removes_the_partial_output(tmp_path, signum, status, said, suffix):
    pytest.importorskip({"csv": "csv", "xlsx": "openpyxl", "nc": "netCDF4"}[suffix])
    run = Sample(tmp_path, values=sample_values(400, 3)).path
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    # The signal comes once the first batch is written, the output and
    # openpyxl's temporary file both begun.
    # Signals as from a terminal: a test started in the background inherits SIGINT
    # ignored, and one started under nohup SIGHUP, which the command rightly leaves
    # ignored.
    stop = ("import os, signal\nsignal.signal(signal.SIGINT, signal.default_int_handler)\n"
            "signal.signal(signal.SIGHUP, signal.SIG_DFL)\n"
            "from qorvel_results.cli import tables\n"
            "write = tables.ValuesTable.write\n"
            "def write_then_stop(self, hours, values):\n"
            "    write(self, hours, values)\n"
            f"    os.kill(os.getpid(), {int(signum)})\n"
            "tables.ValuesTable.write = write_then_stop\n")
    # A start date: a NetCDF file without one says on stderr that CF tools need it.
    process = run_with(stop, "extract", run, "-o", tmp_path / f"out.{suffix}", "--every", "1",
                       "--start", "2024-05-01T06:00", env=_env(TMPDIR=str(scratch)))
    assert process.returncode == status, process.stderr
    assert process.stderr.strip() == f"qorvel-results: {said}"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["sample.zzl", "sample.zzn", "tmp"]
    assert not list(scratch.iterdir())


@pytest.mark.parametrize("name", ["v" * 250 + ".csv", "\u00fc" * 125 + ".csv"])
def test_long_output_names(tmp_path, name):
    out = tmp_path / name
    assert len(os.fsencode(name)) <= 255
    process = run_cli("extract", Sample(tmp_path).path, "-o", out)
    assert process.returncode == 0, process.stderr
    assert out.exists()


def test_a_replaced_output_keeps_its_mode(tmp_path):
    out = tmp_path / "values.csv"
    out.write_text("old")
    out.chmod(0o600)
    assert run_cli("extract", Sample(tmp_path).path, "-o", out).returncode == 0
    assert out.read_text() != "old" and out.stat().st_mode & 0o777 == 0o600


@pytest.mark.parametrize("existing", [True, False], ids=["to_a_file", "dangling"])
def test_an_output_through_a_symlink_goes_to_its_target(tmp_path, existing):
    target = tmp_path / "kept" / "values.csv"
    target.parent.mkdir()
    if existing:
        target.write_text("old")
    link = tmp_path / "link.csv"
    link.symlink_to(target)
    assert run_cli("extract", Sample(tmp_path).path, "-o", link).returncode == 0
    assert link.is_symlink() and os.readlink(link) == str(target)
    assert target.read_text().startswith("time")
    assert sorted(p.name for p in target.parent.iterdir()) == ["values.csv"]


def test_an_output_through_a_symlink_loop_is_refused(tmp_path):
    loop = tmp_path / "loop.csv"
    loop.symlink_to(loop)
    message = one_line_error(run_cli("extract", Sample(tmp_path).path, "-o", loop))
    assert message.endswith("cannot write: a symbolic link that leads nowhere (a loop)")
    assert loop.is_symlink()


def test_escaped_texts():
    from qorvel_results.shown_text import NOT_IN_NETCDF, NOT_IN_XML, escaped

    assert escaped("a\x00b\x1fc\ufffe\td\n", NOT_IN_XML) == "a\\x00b\\x1fc\\ufffe\td\n"
    assert escaped("a\x00b\x01", NOT_IN_NETCDF) == "a\\x00b\x01"
    assert np.all([escaped(text, NOT_IN_XML) == text for text in ("plain", "Über", "河口")])
