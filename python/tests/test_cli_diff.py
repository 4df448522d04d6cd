"""diff on equal runs, runs differing in one value, and runs that cannot be compared."""
import numpy as np

from cli_runs import Sample, combined_run, one_line_error, run_cli, sample_values


def test_equal_runs(tmp_path):
    a, b = Sample(tmp_path, "a"), Sample(tmp_path, "b")
    process = run_cli("diff", a.path, b.path)
    assert process.returncode == 0, process.stderr
    assert "agree within rtol 1e-05, atol 1e-08: 18 series of 3 nodes and 6 variables" in process.stdout


def test_one_value_differs(tmp_path):
    a = Sample(tmp_path, "a")
    changed = a.values.copy()
    changed[15, 2, 1] += 0.5
    b = Sample(tmp_path, "b", values=changed)
    process = run_cli("diff", a.path, b.path)
    assert process.returncode == 1, process.stderr
    lines = process.stdout.splitlines()
    assert lines[0].endswith("differ beyond rtol 1e-05, atol 1e-08: 1 value in 1 of 18 series")
    assert lines[1].split() == ["node", "variable", "values", "largest", "difference", "time",
                                "(h)", "saved", "step", "run", "a", "run", "b"]
    row = lines[2].split()
    assert row[:3] == ["Sluice", "out", "Stage"] and row[3] == "1"
    assert abs(float(row[4]) - 0.5) < 1e-5
    assert row[5:7] == ["1.25", "15"]
    assert np.float32(row[7]) == a.values[15, 2, 1] and np.float32(row[8]) == changed[15, 2, 1]
    # Within tolerance, or outside the selection, the runs agree.
    assert run_cli("diff", a.path, b.path, "--atol", "0.6").returncode == 0
    assert run_cli("diff", a.path, b.path, "-n", "bridge", "-n", "weir*").returncode == 0
    assert run_cli("diff", a.path, b.path, "--to", "1.2").returncode == 0


def test_nan_against_a_number_differs(tmp_path):
    a = Sample(tmp_path, "a")  # Bridge's stage is NaN at saved step 3
    filled = a.values.copy()
    filled[3, 1, 1] = 1.0
    b = Sample(tmp_path, "b", values=filled)
    process = run_cli("diff", a.path, b.path, "--top", "5")
    assert process.returncode == 1
    row = process.stdout.splitlines()[2].split()
    assert row[:2] == ["Bridge", "Stage"] and row[3] == "inf" and row[-2:] == ["nan", "1.0"]


def test_runs_that_do_not_match(tmp_path):
    a = Sample(tmp_path, "a")
    other_nodes = Sample(tmp_path, "nodes", labels=["Weir inlet", "Bridge", "Culvert"])
    shorter = Sample(tmp_path, "short", values=a.values[:11])
    slower = Sample(tmp_path, "slow", time_step=120.0)
    c = combined_run(tmp_path, "c", ["Depth", "Flow"], sample_values(5, 3, 2))
    d = combined_run(tmp_path, "d", ["Depth", "Speed"], sample_values(5, 3, 2))
    cases = [
        (a.path, other_nodes.path,
         f"{a.path} and {other_nodes.path} do not share nodes: 1 of {a.path} not in "
         f"{other_nodes.path} (Sluice out); 1 of {other_nodes.path} not in {a.path} (Culvert)"),
        (c, d, f"{c} and {d} do not share variables: 1 of {c} not in {d} (Flow); "
               f"1 of {d} not in {c} (Speed)"),
        (a.path, c, "do not share nodes"),
        (a.path, shorter.path,
         f"{a.path} and {shorter.path} do not share times: {a.path} has 21 saved steps from 0 h "
         f"to 1.66667 h, every 0.0833333 h; {shorter.path} has 11 saved steps from 0 h to "
         "0.833333 h, every 0.0833333 h"),
        (a.path, slower.path, "do not share times"),
    ]
    for run_a, run_b, expected in cases:
        message = one_line_error(run_cli("diff", run_a, run_b))
        assert expected in message, (message, expected)


def test_nodes_in_another_order_are_matched_by_label(tmp_path):
    a = Sample(tmp_path, "a")
    b = Sample(tmp_path, "b", labels=a.labels[::-1], values=a.values[:, ::-1].copy())
    assert run_cli("diff", a.path, b.path).returncode == 0
    b = Sample(tmp_path, "b", labels=a.labels[::-1], values=a.values.copy())
    assert run_cli("diff", a.path, b.path).returncode == 1
