"""diff: signed differences checked against plain numpy, the whole table to CSV
and xlsx read back, and runs that share only some nodes or times."""
import csv
import io

import numpy as np
import pytest

from cli_runs import (CLASSIC_VARIABLES, SAMPLE_LABELS, Sample, classic_run, combined_run,
                      one_line_error, run_cli, sample_values)

COLUMNS = ["node", "variable", "max_a", "max_b", "max_b_minus_a", "time_of_max_a",
           "time_of_max_b", "largest_difference", "time_of_largest_difference",
           "differing_values"]


def expected(a, b, hours):
    """Per [node, variable], flattened: maxima, their hours, and the signed b - a
    where |b - a| is largest among steps where both are numbers (first on ties)."""
    a64, b64 = a.astype(np.float64), b.astype(np.float64)
    at = np.where(np.isfinite(b64 - a64), np.abs(b64 - a64), -1.0).argmax(0)
    gap = b - a    # written as float32, as the values are
    high_a, high_b = np.where(np.isnan(a), -np.inf, a), np.where(np.isnan(b), -np.inf, b)
    return {
        "max_a": high_a.max(0).ravel(), "time_of_max_a": hours[high_a.argmax(0)].ravel(),
        "max_b": high_b.max(0).ravel(), "time_of_max_b": hours[high_b.argmax(0)].ravel(),
        "largest_difference": np.take_along_axis(gap, at[None], 0)[0].ravel(),
        "time_of_largest_difference": np.where(
            np.take_along_axis(np.where(np.isfinite(gap), np.abs(gap), 0), at[None], 0)[0] > 0,
            hours[at], np.nan).ravel(),
    }


def check_table(columns, want):
    """Columns read back (lists of cells) against numpy: float32 values and their
    float32 differences exactly, times to 1e-9 h."""
    for name, values in (("max_a", want["max_a"]), ("max_b", want["max_b"]),
                         ("largest_difference", want["largest_difference"]),
                         ("max_b_minus_a", want["max_b"] - want["max_a"])):
        assert np.array_equal(np.array(columns[name], dtype=np.float32), values), name
    for name in ("time_of_max_a", "time_of_max_b", "time_of_largest_difference"):
        got = np.array([np.nan if cell in ("", None) else cell for cell in columns[name]],
                       dtype=np.float64)
        assert np.allclose(got, want[name], rtol=0, atol=1e-9, equal_nan=True), name


def with_hours(names):
    """Headings of the written table: times in hours say so."""
    return [f"{name} (h)" if name.startswith("time_of_") else name for name in names]


def read_csv(path):
    rows = list(csv.reader(path.open()))
    assert rows[0] == with_hours(COLUMNS)
    return {name: [row[k] for row in rows[1:]] for k, name in enumerate(COLUMNS)}, rows[1:]


@pytest.fixture
def changed(tmp_path):
    """Run a (with one NaN), and run b higher at one place and lower at another."""
    a = Sample(tmp_path, "a")
    values = a.values.copy()
    values[7, 0, 0] += 40.0            # Weir inlet, Flow: B higher by about 40
    values[12, 2, 1] -= 55.0           # Sluice out, Stage: B lower by about 55
    return a, Sample(tmp_path, "b", values=values)


def test_equal_runs(tmp_path):
    a, b = Sample(tmp_path, "a"), Sample(tmp_path, "b")
    process = run_cli("diff", a.path, b.path)
    assert process.returncode == 0, process.stderr
    assert process.stdout == (f"{a.path} and {b.path} agree within rtol 1e-05, atol 1e-08 "
                              f"over 21 saved times: 18 series\n")
    assert process.stderr == ""


def test_signs_and_csv_against_numpy(changed, tmp_path):
    a, b = changed
    out = tmp_path / "compare.csv"
    process = run_cli("diff", a.path, b.path, "-o", out)
    assert process.returncode == 1, process.stderr
    lines = process.stdout.splitlines()
    assert lines[0].endswith("differ beyond rtol 1e-05, atol 1e-08: 2 values in 2 of 18 series")
    assert lines[1].split() == " ".join(with_hours(COLUMNS)).split()
    # Most different first, each with its sign: B lower at Sluice out, higher at Weir inlet.
    first, second = lines[2].split(), lines[3].split()
    assert first[:3] == ["Sluice", "out", "Stage"] and float(first[8]) < -54.9
    assert first[9] == "1", "the time of the largest difference: saved step 12 at 1 h"
    assert second[:3] == ["Weir", "inlet", "Flow"] and float(second[8]) > 39.9
    columns, rows = read_csv(out)
    assert [row[:2] for row in rows] == [[n, v] for n in SAMPLE_LABELS for v in CLASSIC_VARIABLES]
    check_table(columns, expected(a.values, b.values, a.hours))
    assert sum(int(cell) for cell in columns["differing_values"]) == 2


def test_xlsx_read_back(changed, tmp_path):
    openpyxl = pytest.importorskip("openpyxl")
    a, b = changed
    out = tmp_path / "compare.xlsx"
    assert run_cli("diff", a.path, b.path, "-o", out, "-v", "stage", "-v", "flow").returncode == 1
    book = openpyxl.load_workbook(out, read_only=True)
    assert book.sheetnames == ["compare", "only in one run", "runs"]
    rows = list(book["compare"].values)
    assert list(rows[0]) == with_hours(COLUMNS)
    columns = {name: [row[k] for row in rows[1:]] for k, name in enumerate(COLUMNS)}
    assert columns["variable"][:2] == ["Stage", "Flow"]
    check_table(columns, expected(a.values[:, :, [1, 0]], b.values[:, :, [1, 0]], a.hours))
    runs = {row[0]: row[1:] for row in book["runs"].values}
    assert runs["run"] == ("a.zzl", "b.zzl") and runs["saved times compared"] == (21, 21)


def test_nan_against_a_number_differs_but_has_no_size(tmp_path):
    a = Sample(tmp_path, "a")  # Bridge's stage is NaN at saved step 3
    filled = a.values.copy()
    filled[3, 1, 1] = 1.0
    b = Sample(tmp_path, "b", values=filled)
    process = run_cli("diff", a.path, b.path)
    assert process.returncode == 1
    row = process.stdout.splitlines()[2].split()
    assert row[:2] == ["Bridge", "Stage"] and row[-1] == "1"
    assert float(row[-3]) == 0.0, "the other steps agree: the largest number-to-number gap is 0"
    assert row[-2] == "-", "no gap, so no time of the largest gap"


def test_runs_that_share_some_nodes_and_times(tmp_path):
    a = Sample(tmp_path, "a")
    # B: Bridge gone, Culvert new, another order, saved every 10 minutes for 50 minutes.
    values_b = sample_values(6, 3, seed=4)
    b = classic_run(tmp_path, "b", ["Culvert", "Sluice out", "weir inlet"], values_b,
                    steps_per_save=10)
    out = tmp_path / "part.csv"
    process = run_cli("diff", a.path, b, "-o", out)
    assert process.returncode == 1
    assert process.stderr.splitlines() == [
        f"qorvel-results: 1 node only in {a.path}: Bridge",
        f"qorvel-results: 1 node only in {b}: Culvert",
        f"qorvel-results: the runs share 6 saved times ({a.path} has 21, {b} 6 in the window): "
        "those 6 are compared",
    ]
    columns, rows = read_csv(out)
    assert [row[0] for row in rows[::6]] == ["Weir inlet", "Sluice out"]
    check_table(columns, expected(a.values[0:11:2][:, [0, 2]], values_b[:, [2, 1]],
                                  a.hours[0:11:2]))
    # The same runs, agreeing where they overlap, still differ: exit 1, not 0.
    same_values = Sample(tmp_path, "c", values=a.values[:11]).path
    assert run_cli("diff", a.path, same_values).returncode == 1


def test_runs_that_cannot_be_compared(tmp_path):
    a = Sample(tmp_path, "a")
    other = Sample(tmp_path, "other", labels=["P", "Q", "R"])
    late = classic_run(tmp_path, "late", SAMPLE_LABELS, sample_values(3, 3), first_step=2000)
    c = combined_run(tmp_path, "c", ["Depth", "Speed"], sample_values(5, 3, 2))
    cases = [
        ((a.path, other.path), f"{a.path} and {other.path} share no node: Weir inlet, Bridge, "
                               f"Sluice out against P, Q, R"),
        ((a.path, c), "share no node"),
        ((a.path, late), f"{a.path} and {late} share no saved time in the window: "
                         f"{a.path} has 21 saved steps in the window; {late} has 3"),
        ((a.path, a.path, "-o", tmp_path / "x.nc"), "name the file .csv or .xlsx"),
        ((a.path, a.path, "-n", "nowhere*"), "no node matches 'nowhere*'"),
    ]
    for args, message in cases:
        line = one_line_error(run_cli("diff", *args))
        assert message in line, (line, message)


def test_nodes_in_another_order_are_matched_by_label(tmp_path):
    a = Sample(tmp_path, "a")
    b = Sample(tmp_path, "b", labels=a.labels[::-1], values=a.values[:, ::-1].copy())
    assert run_cli("diff", a.path, b.path).returncode == 0
    b = Sample(tmp_path, "b", labels=a.labels[::-1], values=a.values.copy())
    assert run_cli("diff", a.path, b.path).returncode == 1


def test_window_rules(tmp_path):
    a, b = Sample(tmp_path, "a"), Sample(tmp_path, "b")
    # No saved step lies within half a time step of 1:06; the legacy rule takes 1:05.
    line = one_line_error(run_cli("diff", a.path, b.path, "--from", "1:06", "--to", "1:06"))
    assert "share no saved time in the window" in line
    process = run_cli("diff", a.path, b.path, "--from", "1:06", "--to", "1:06", "--legacy-window")
    assert process.returncode == 0, process.stderr
    assert "over 1 saved times: 18 series" in process.stdout


def test_what_people_read_is_rounded_and_the_data_are_float32(tmp_path):
    a = Sample(tmp_path, "a")
    values = a.values.copy()
    values[:, 0, 1] = np.float32(12.345678)
    a = Sample(tmp_path, "a", values=values.copy())
    values[5, 0, 1] += np.float32(0.25)          # Weir inlet's stage: 0.25 m higher, once
    b = Sample(tmp_path, "b", values=values)
    out = tmp_path / "d.csv"
    for decimals, shown in ((None, "+0.250"), ("1", "+0.2")):
        options = ["--decimals", decimals] if decimals else []
        process = run_cli("diff", a.path, b.path, "-o", out, *options)
        row = process.stdout.splitlines()[2].split()
        assert row[:3] == ["Weir", "inlet", "Stage"] and row[3] == f"{12.345678:.{decimals or 3}f}"
        assert row[5] == shown and row[8] == shown
    gap = np.float32(values[5, 0, 1]) - np.float32(12.345678)
    columns, _ = read_csv(out)
    for name in ("max_b_minus_a", "largest_difference"):
        assert columns[name][1] == str(gap), "the float32 difference, not 0.2499990463256836"
    refused = run_cli("diff", a.path, b.path, "--decimals", "-1")
    assert refused.returncode == 2 and "'-1' is not a count of decimals" in refused.stderr
