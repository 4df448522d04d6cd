"""info, nodes and variables on runs of both layouts."""
import numpy as np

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


def test_nodes_and_variables_with_positions_and_patterns(tmp_path):
    sample = Sample(tmp_path)
    cases = [
        (("nodes", sample.path), ["1  Weir inlet", "2  Bridge", "3  Sluice out"]),
        (("nodes", sample.path, "--match", "*R*"), ["1  Weir inlet", "2  Bridge"]),
        (("nodes", sample.path, "--match", "BRIDGE  "), ["2  Bridge"]),
        (("variables", sample.path, "--match", "unit*", "--match", "flow"),
         ["1  Flow", "5  Unit Mode", "6  Unit State"]),
    ]
    for args, expected in cases:
        process = run_cli(*args)
        assert process.returncode == 0, (args, process.stderr)
        assert process.stdout.splitlines() == expected, args


def test_combined_nodes_are_numbered(tmp_path):
    path = combined_run(tmp_path, "c", ["Depth"], np.zeros((2, 12, 1)))
    process = run_cli("nodes", path, "--match", "1?")
    assert process.stdout.splitlines() == ["10  10", "11  11", "12  12"]


def test_a_pattern_matching_nothing_is_an_error(tmp_path):
    sample = Sample(tmp_path)
    message = one_line_error(run_cli("nodes", sample.path, "--match", "culvert*"))
    assert "no node matches 'culvert*'" in message and str(sample.path) in message
