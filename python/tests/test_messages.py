"""Messages as a user reads them: the file named as it was typed (not the
absolute path the library is handed), and times as dates when a start date
is known."""
import os

import pytest

import qorvel_results
from cli_runs import classic_run, one_line_error, run_cli, sample_values

START = "2024-05-01T06:00"


@pytest.fixture
def runs(tmp_path):
    """In tmp_path/runs: a.zzl/.zzn, 10 of 20 announced steps 5 minutes apart; bad.zzl,
    a header cut off inside its first record."""
    folder = tmp_path / "runs"
    folder.mkdir()
    classic_run(folder, "a", ["A", "B"], sample_values(10, 2), announced_steps=20)
    classic_run(folder, "bad", ["A", "B"], sample_values(2, 2))
    with open(folder / "bad.zzl", "r+b") as stream:
        stream.truncate(100)
    return tmp_path


@pytest.mark.parametrize("arguments, line", [
    (["extract", "runs/bad.zzn"], "runs/bad.zzl: the file ends at byte 100, inside the header"),
    (["extract", "./runs/missing.zzl"], "./runs/missing.zzl: no such file"),
    (["extract", "runs/a.zzn", "-n", "Z9"], "runs/a.zzn: no node is called 'Z9'"),
    (["extract", "runs/a.zzn", "--at", "9", "--chainage", "runs/c.csv"],
     "no saved step at time 9.0 in runs/a.zzn: its whole saved steps lie from 0 h to 0.75 h"),
])
def test_files_are_named_as_typed(runs, arguments, line):
    (runs / "runs" / "c.csv").write_text("node,chainage\nA,0\nB,1\n")
    said = one_line_error(run_cli(*arguments, "-q", cwd=runs)) if "a.zzn" not in arguments[1] \
        else run_cli(*arguments, "-q", cwd=runs).stderr.splitlines()[-1]
    assert said.startswith(f"qorvel-results: {line}"), said
    assert str(runs) not in said


@pytest.mark.parametrize("options, line", [
    ([], "runs/a.zzn holds 10 of 20 announced steps, to 0.75 h of 1.58 h"),
    (["--start", START],
     "runs/a.zzn holds 10 of 20 announced steps, to 2024-05-01 06:45 of 2024-05-01 07:35"),
])
def test_a_cut_short_run_says_dates_with_a_start(runs, options, line):
    for command in ("envelope", "extract", "stats"):
        process = run_cli(command, "runs/a.zzn", *options, "-q", cwd=runs)
        assert process.returncode == 0, process.stderr
        assert process.stderr.splitlines() == [f"qorvel-results: {line}"]


def test_window_messages_say_dates_with_a_start(runs):
    empty = run_cli("extract", "runs/a.zzn", "--from", "2", "--start", START, "-q", cwd=runs)
    assert empty.stderr.splitlines()[-1] == (
        "qorvel-results: runs/a.zzn: no saved step lies in the window; the run's saved steps "
        "run from 2024-05-01 06:00:00 to 2024-05-01 06:45:00")
    for command in (["extract", "runs/a.zzn"], ["diff", "runs/a.zzn", "runs/a.zzl"]):
        backwards = run_cli(*command, "--from", "3", "--to", "2", "--start", START, "-q", cwd=runs)
        assert backwards.returncode == 2
        assert backwards.stderr.splitlines()[-1] == (
            "qorvel-results: --from (2024-05-01 09:00:00) is after --to (2024-05-01 08:00:00)")


def test_python_names_the_file_as_given_and_dates_a_dated_run(runs, monkeypatch):
    monkeypatch.chdir(runs)
    with pytest.warns(qorvel_results.CutShortWarning) as caught:
        run = qorvel_results.open(os.path.join("runs", "a.zzl"), start=START)
    with run:
        assert str(caught[0].message) == (
            "runs/a.zzl holds 10 of 20 announced steps, to 2024-05-01 06:45 of 2024-05-01 07:35")
        assert run.cut_short.endswith("to 2024-05-01 06:45 of 2024-05-01 07:35")
        with pytest.raises(qorvel_results.SelectionError, match=r"^runs/a\.zzl: no node is called 'Z9'"):
            run.values("Z9")
        assert os.path.isabs(run.path)   # the attribute stays the file's full path
    with pytest.raises(qorvel_results.QorvelError, match=r"^runs/bad\.zzl: the file ends"):
        qorvel_results.open("runs/bad.zzn")
