"""Every way the command refuses: exit status 2 and one line naming what is
wrong (the file, the option), never a traceback; outputs left untouched."""
import struct

import pytest

from cli_runs import Sample, combined_run, one_line_error, run_cli, sample_values


@pytest.fixture
def sample(tmp_path):
    return Sample(tmp_path)


def test_bad_files(tmp_path):
    missing = tmp_path / "missing.zzl"
    short = Sample(tmp_path, "short").path
    short.write_bytes(short.read_bytes()[:300])
    no_nodes = Sample(tmp_path, "empty").path
    header = bytearray(no_nodes.read_bytes())
    struct.pack_into("<i", header, 392, 0)
    no_nodes.write_bytes(bytes(header))
    garbage = tmp_path / "notes.txt"
    garbage.write_bytes(b"this is not a run" * 10)
    for path in (missing, short, no_nodes, garbage):
        for command in (("info", path), ("extract", path), ("plot", path, "envelope", "-v", "x",
                                                             "-o", tmp_path / "x.png")):
            message = one_line_error(run_cli(*command))
            assert str(path) in message, (command, message)


@pytest.mark.parametrize("options, expected", [
    (("-o", "out.txt"), "out.txt: cannot tell the output format from '.txt'; name the file .csv, .xlsx or .nc"),
    (("-o", "out.nc", "--long"), "out.nc: --long makes a CSV or Excel table"),
    (("--from", "noon"), "--from 'noon' is not a time: give hours (1.5) or h:mm (1:30); "
                         "a date and time needs --start"),
    (("--to", "2024-05-01T07:00"), "a date and time needs --start"),
    (("--start", "May 1st"), "--start 'May 1st' is not a date and time"),
    (("--start", "2024-05-01", "--from", "soon"), "--from 'soon' is not a time: give hours (1.5), "
                                                 "h:mm (1:30) or a date and time"),
    (("--from", "2", "--to", "1:30"), "--from (2 h) is after --to (1.5 h)"),
    (("-n", "culvert"), "no node is called 'culvert' (the run has 3 nodes); list them with: "
                        "qorvel-results nodes"),
    (("-v", "depth*"), "no variable matches 'depth*' (the run has 6 variables"),
    (("-o", "no/such/dir/out.csv"), "no/such/dir/out.csv: cannot write here: No such file or directory"),
])
def test_bad_options(sample, tmp_path, options, expected):
    message = one_line_error(run_cli("extract", sample.path, *options, cwd=tmp_path))
    assert expected in message


@pytest.mark.parametrize("args", [(), ("extract",), ("extract", "x.zzl", "--every", "0"),
                                  ("frobnicate",), ("diff", "a.zzl"),
                                  ("plot", "x.zzl", "hydrograph", "-n", "a")])
def test_bad_usage(args):
    process = run_cli(*args)
    assert process.returncode == 2 and "Traceback" not in process.stderr
    assert "usage: qorvel-results" in process.stderr


def test_runs_without_the_steps_asked_for(tmp_path):
    values = sample_values(6, 2, 2)
    path = combined_run(tmp_path, "c", ["Depth", "Flow"], values)
    data = path.read_bytes()
    # Header and names only: the simulation has not saved a step yet.
    path.write_bytes(data[:76 + 64])
    process = run_cli("extract", path)
    assert process.returncode == 2 and process.stderr.splitlines() == [
        f"qorvel-results: {path} holds none of 6 announced steps, of 0.08 h",
        f"qorvel-results: {path}: the run holds no whole saved step yet"]
    # Three whole steps (0 to 0.0333 h) of six announced: a window past them
    # is empty, which one line says, and its series have no extremes.
    path.write_bytes(data[:76 + 64 + 3 * 16 + 7])
    process = run_cli("envelope", path, "--from", "0.06", "-q")
    assert process.returncode == 0 and process.stderr.splitlines()[0] == \
        f"qorvel-results: {path} holds 3 of 6 announced steps, to 0.03 h of 0.08 h"
    assert len(process.stderr.splitlines()) == 2
    assert process.stderr.strip().endswith("no saved step lies in the window; the run's saved "
                                           "steps run from 0 h to 0.0333333 h")
    assert [row.split(",")[2:] for row in process.stdout.splitlines()[1:]] == [["", "", "", ""]] * 4


def test_a_failed_run_leaves_the_output_as_it_was(sample, tmp_path):
    out = tmp_path / "values.csv"
    out.write_text("kept")
    one_line_error(run_cli("extract", sample.path, "-n", "nowhere", "-o", out))
    assert out.read_text() == "kept"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["sample.zzl", "sample.zzn", "values.csv"]


def test_missing_optional_module_names_the_debian_package(sample, tmp_path):
    # A module that fails to import stands in for one that is not installed.
    blocked = tmp_path / "blocked" / "openpyxl"
    blocked.mkdir(parents=True)
    (blocked / "__init__.py").write_text("raise ImportError('not installed')\n")
    import os
    env_path = os.environ.get("PYTHONPATH")
    os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [str(blocked.parent), env_path]))
    try:
        process = run_cli("extract", sample.path, "-o", tmp_path / "v.xlsx")
    finally:
        if env_path is None:
            del os.environ["PYTHONPATH"]
        else:
            os.environ["PYTHONPATH"] = env_path
    assert one_line_error(process).endswith(
        "writing .xlsx needs the Python module openpyxl: apt install python3-openpyxl")
    assert not (tmp_path / "v.xlsx").exists()
