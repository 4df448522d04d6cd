"""info, nodes and variables on runs of both layouts."""
import numpy as np
import pytest

from qorvel_results.cli import app

from cli_runs import Sample, combined_run, one_line_error, run_cli, sample_values


def info_lines(stdout):
    """'key   value' lines: the key is everything before the run of blanks."""
    result = {}
    for line in stdout.splitlines():
        key, _, value = line.partition("  ")
        result[key.strip()] = value.strip()
    return result


def test_info_of_a_classic_run(tmp_path):
    sample = Sample(tmp_path, title="Storm 2024")
    process = run_cli("info", sample.path)
    assert process.returncode == 0, process.stderr
    info = info_lines(process.stdout)
    assert info["title"] == "Storm 2024"
    assert info["layout"].startswith("classic")
    assert (info["nodes"], info["variables"]) == ("3", "6")
    assert info["time step"] == "60 s"
    assert info["save interval"] == "300 s, every 5 time steps"
    assert info["time span"] == "0 h to 1.666666667 h"
    assert info["saved steps"] == "21 of 21 announced"
    assert info["header file"].endswith("sample.zzl: 768 bytes")
    assert info["results file"].endswith(f"sample.zzn: {21 * 3 * 6 * 4:,} bytes")


def test_info_of_a_combined_run_still_being_written(tmp_path):
    values = sample_values(4, 2, 3)
    path = combined_run(tmp_path, "growing", ["Depth", "Flow", "Speed"], values)
    # The header announces 4 steps; cut the file inside the fourth.
    with open(path, "r+b") as stream:
        stream.truncate(path.stat().st_size - 5)
    process = run_cli("info", path)
    assert process.returncode == 0, process.stderr
    info = info_lines(process.stdout)
    assert info["layout"].startswith("combined")
    assert info["saved steps"] == "3 of 4 announced: the run is still being written, or was cut short"
    assert info["file"].endswith(f"growing.dat: {path.stat().st_size:,} bytes")


@pytest.mark.parametrize("args, expected", [
    (("nodes",), ["0  Weir inlet", "1  Bridge", "2  Sluice out"]),
    (("nodes", "-n", "*R*"), ["0  Weir inlet", "1  Bridge"]),
    (("nodes", "--match", "BRIDGE  "), ["1  Bridge"]),
    (("nodes", "--node", "2", "-n", "0"), ["0  Weir inlet", "2  Sluice out"]),
    (("variables", "-v", "unit*", "--match", "flow"), ["0  Flow", "4  Unit Mode", "5  Unit State"]),
    (("variables", "--variable", "3"), ["3  Froude number"]),
])
def test_nodes_and_variables_with_positions_and_patterns(tmp_path, args, expected):
    sample = Sample(tmp_path)
    process = run_cli(args[0], sample.path, *args[1:])
    assert process.returncode == 0, process.stderr
    assert process.stdout.splitlines() == expected


def _chosen_by(sample, text, capsys):
    # In this process: the loop runs the command once per printed text.
    assert app.main(["extract", str(sample.path), "-n", text, "-v", "Flow", "--to", "0"]) == 0
    return capsys.readouterr().out.splitlines()[0].split(",")[1]


@pytest.mark.parametrize("labels, columns", [
    # Labels that look like patterns select themselves; positions work too.
    (["Pump[1]", "Pump1", "BR*", "BR 12", "Sluice"], ("position", "label")),
    # Where a label is a number, a number is a label: only the labels are taken.
    (["Weir", "3", "0", "Sluice"], ("label",)),
])
def test_what_nodes_prints_selects_that_node(tmp_path, capsys, labels, columns):
    sample = Sample(tmp_path, labels=labels)
    for position, line in enumerate(run_cli("nodes", sample.path).stdout.splitlines()):
        printed = dict(zip(("position", "label"), line.split("  ", 1)))
        assert (int(printed["position"]), printed["label"]) == (position, labels[position])
        for column in columns:
            assert _chosen_by(sample, printed[column], capsys) == f"{labels[position]}/Flow"


def test_combined_nodes_are_numbered_and_numbers_are_labels(tmp_path):
    path = combined_run(tmp_path, "c", ["Depth"], np.zeros((2, 12, 1)))
    process = run_cli("nodes", path, "-n", "1?", "-n", "1")
    assert process.stdout.splitlines() == [" 0  1", " 9  10", "10  11", "11  12"]
    message = one_line_error(run_cli("nodes", path, "-n", "0"))
    assert message.startswith(f"qorvel-results: {path}: no node is called '0'")


@pytest.mark.parametrize("args, expected, listing", [
    (("nodes", "-n", "culvert*"), "no node matches 'culvert*'", "nodes"),
    (("nodes", "-n", "culvert"), "no node is called 'culvert'", "nodes"),
    (("nodes", "-n", "3"), "node position 3 is outside the run, which has 3 nodes", "nodes"),
    (("variables", "-v", "depth"), "no variable is called 'depth'", "variables"),
    (("extract", "-n", "Bridge", "-v", "depth*"), "no variable matches 'depth*'", "variables"),
])
def test_a_text_selecting_nothing_is_an_error(tmp_path, args, expected, listing):
    sample = Sample(tmp_path)
    message = one_line_error(run_cli(args[0], sample.path, *args[1:]))
    assert message.startswith(f"qorvel-results: {sample.path}: {expected}"), message
    assert message.endswith(f"; list them with: qorvel-results {listing} {sample.path}")
