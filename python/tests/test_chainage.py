"""Chainage files and long sections: the order along the reaches, the values
against plain numpy, and the one-line complaints about a file."""
import warnings

import numpy as np
import pytest

import qorvel_results
from cli_runs import Sample

pd = pytest.importorskip("pandas")

# Nodes out of file order, and on two reaches: the section sorts them.
REACHES = ("Node,Chainage,Reach\n"
           "Sluice out,1250.5,Main\n"
           "Weir inlet,0,Main\n"
           "Bridge,300,Tributary\n")


@pytest.fixture
def sample(tmp_path):
    return Sample(tmp_path)


def test_read_chainage(tmp_path):
    path = tmp_path / "reach.csv"
    path.write_text("\ufeff" + REACHES + "\n", encoding="utf-8")
    chainage = qorvel_results.read_chainage(path, unit="km")
    assert chainage.nodes == ("Sluice out", "Weir inlet", "Bridge")
    assert chainage.distances.tolist() == [1250.5, 0.0, 300.0]
    assert chainage.reaches == ("Main", "Main", "Tributary")
    assert chainage.unit == "km" and chainage.lines == (2, 3, 4)
    path.write_text("chainage,node\n10,A\n5,B\n")
    assert qorvel_results.read_chainage(path).reaches is None


@pytest.mark.parametrize("text, message", [
    ("", "line 1: the file is empty"),
    ("label,distance\nA,1\n", "line 1: the first line must name the columns node,chainage"),
    ("node,chainage\nA,1\nB,12\nC,ten\n", "line 4: chainage 'ten' of node 'C' is not a number"),
    ("node,chainage\nA,nan\n", "line 2: chainage 'nan' of node 'A' is not a number"),
    ("node,chainage\nA,\n", "line 2: chainage '' of node 'A' is not a number"),
    ("node,chainage\n,3\n", "line 2: no node label"),
    ("node,chainage,reach\nA,1,x\nA,2,x\n", "line 3: node 'A' is named again (first on line 2)"),
    ("node,chainage,reach\nA,1\n", "line 2: 2 columns where the heading has 3"),
    # A decimal comma would read as 100 and make "5" the reach.
    ("node,chainage,reach\nA,1,Main\nN002,100,5,Main\n",
     "line 3: 4 columns where the heading has 3; write decimals with a point"),
    ("node,chainage\nN002,100,5\n", "line 2: 3 columns where the heading has 2"),
    (b"node,chainage\nA,1\nB\x81,2\n", "line 3: byte 0x81 is not text in UTF-8 or Windows-1252"),
])
def test_bad_chainage_files(tmp_path, text, message):
    path = tmp_path / "bad.csv"
    path.write_bytes(text if isinstance(text, bytes) else text.encode())
    with pytest.raises(qorvel_results.ChainageError) as caught:
        qorvel_results.read_chainage(path)
    assert str(caught.value).startswith(f"{path}, ") and message in str(caught.value)


def test_a_file_saved_in_windows_1252_is_read(sample, tmp_path):
    path = tmp_path / "reach.csv"
    path.write_bytes("node,chainage,reach\nWeir inlet,0,Br\xfccke\n".encode("cp1252"))
    assert qorvel_results.read_chainage(path).reaches == ("Br\xfccke",)
    from cli_runs import one_line_error, run_cli

    path.write_bytes(b"node,chainage\nWeir inlet,0\nBridge\x9d,1\n")
    line = one_line_error(run_cli("plot", sample.path, "envelope", "-v", "stage",
                                  "--chainage", path, "-o", tmp_path / "x.png"))
    assert line.endswith(f"{path}, line 3: byte 0x9d is not text in UTF-8 or Windows-1252; "
                         "save the file as UTF-8")


def test_envelope_section_in_chainage_order(sample, tmp_path):
    path = tmp_path / "reach.csv"
    path.write_text(REACHES)
    with qorvel_results.open(sample.path) as run:
        section = run.long_section("stage", chainage=path)
        window = run.long_section("Stage", chainage=path, from_=0.5, to=1.0)
    assert list(section.columns) == ["node", "chainage", "reach", "max", "min"]
    assert list(section.node) == ["Weir inlet", "Sluice out", "Bridge"]
    assert section.chainage.tolist() == [0.0, 1250.5, 300.0]
    assert list(section.reach) == ["Main", "Main", "Tributary"]
    stage = sample.values[:, [0, 2, 1], 1]         # NaN at Bridge, saved step 3, is skipped
    assert np.array_equal(section["max"].to_numpy(), np.nanmax(stage, axis=0))
    assert np.array_equal(section["min"].to_numpy(), np.nanmin(stage, axis=0))
    assert np.array_equal(window["max"].to_numpy(), np.nanmax(stage[6:13], axis=0))
    assert section.attrs["chainage_unit"] == "m" and section.attrs["variable"] == "Stage"


def test_section_at_one_time_and_without_chainage(sample):
    with qorvel_results.open(sample.path) as run:
        at_time = run.long_section(1, time=0.75, nodes=["sluice*", "weir*"])
        ordered = run.long_section("stage", nodes=["Sluice out", "Bridge"])
    # Without a chainage file, the order given, at equal spacing.
    assert list(at_time.columns) == ["node", "chainage", "value"]
    assert list(at_time.node) == ["Sluice out", "Weir inlet"]
    assert at_time.chainage.tolist() == [0.0, 1.0]
    assert np.array_equal(at_time.value.to_numpy(), sample.values[9, [2, 0], 1])
    assert at_time.attrs["chainage_unit"] is None
    assert list(ordered.node) == ["Sluice out", "Bridge"]


def test_nodes_the_file_lacks_or_the_run_lacks(sample, tmp_path):
    partial = tmp_path / "partial.csv"
    partial.write_text("node,chainage\nBridge,10\nWeir inlet,0\n")
    with qorvel_results.open(sample.path) as run:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            section = run.long_section("stage", chainage=partial)
        assert list(section.node) == ["Weir inlet", "Bridge"]
        assert [str(w.message) for w in caught] == [
            f"1 node of {run.header_path} is not in {partial} and left out: Sluice out"]
        assert caught[0].category is qorvel_results.UnnamedNodesWarning
        # Choosing only named nodes: nothing to warn of.
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            run.long_section("stage", chainage=partial, nodes="bridge")

        extra = tmp_path / "extra.csv"
        extra.write_text("node,chainage\nBridge,10\nWeir inlet,0\nCulvert 7,20\n")
        with pytest.raises(qorvel_results.ChainageError,
                           match=f"^{extra}, line 4: node 'Culvert 7' is not in "):
            run.long_section("stage", chainage=extra)


def test_a_large_river_is_told_in_a_line(tmp_path):
    from cli_runs import classic_run, sample_values

    labels = [f"N{k:05d}" for k in range(10_000)]
    path = classic_run(tmp_path, "river", labels, sample_values(2, len(labels), variables=6))
    partial = tmp_path / "reaches.csv"
    partial.write_text("node,chainage,reach\n" + "".join(
        f"{label},{k * 10},{'Main' if k < 10 else 'Side'}\n" for k, label in enumerate(labels[:20])))
    chainage = qorvel_results.read_chainage(partial)
    assert repr(chainage) == f"<Chainage {str(partial)!r}: 20 nodes, 2 reaches, unit 'm'>"
    with qorvel_results.open(path) as run, \
            pytest.warns(qorvel_results.UnnamedNodesWarning) as caught:
        run.long_section("Stage", chainage=chainage)
    assert str(caught[0].message) == (f"9,980 nodes of {path} are not in {partial} and left out: "
                                      "N00020, N00021, N00022, N00023, N00024 and 9,975 more")


def test_envelope_on_the_command_line_as_a_long_section(sample, tmp_path):
    import csv
    import io

    from cli_runs import run_cli

    path = tmp_path / "reach.csv"
    path.write_text(REACHES)
    process = run_cli("envelope", sample.path, "-v", "stage", "--chainage", path, "-q")
    assert process.returncode == 0, process.stderr
    rows = list(csv.reader(io.StringIO(process.stdout)))
    assert rows[0] == ["node", "reach", "chainage (m)", "variable", "max", "time_of_max (h)",
                       "min", "time_of_min (h)"]
    with qorvel_results.open(sample.path) as run:
        section = run.long_section("Stage", chainage=path)
    assert [row[:3] for row in rows[1:]] == [
        [node, reach, repr(float(distance))]
        for node, reach, distance in zip(section.node, section.reach, section.chainage)]
    assert [np.float32(row[4]) for row in rows[1:]] == section["max"].tolist()
    refused = run_cli("envelope", sample.path, "--chainage", path, "-o", tmp_path / "e.nc")
    assert refused.returncode == 2 and "written as .csv or .xlsx" in refused.stderr


def test_extract_at_one_time_as_a_long_section(sample, tmp_path):
    import csv
    import io

    from cli_runs import one_line_error, run_cli

    path = tmp_path / "reach.csv"
    path.write_text(REACHES)
    # 0:50 lies nearer saved step 10 (0:50) than 9 or 11: the step nearest --at.
    process = run_cli("extract", sample.path, "-v", "stage", "-v", "flow", "--at", "0:50",
                      "--chainage", path, "--start", "2024-05-01T06:00", "--units", "stage=m")
    assert process.returncode == 0, process.stderr
    rows = list(csv.reader(io.StringIO(process.stdout)))
    assert rows[:2] == [["time", "node", "reach", "chainage (m)", "Stage", "Flow"],
                        ["unit", "", "", "", "m", ""]]
    with qorvel_results.open(sample.path) as run:
        section = run.long_section("Stage", time=0.85, chainage=path)
        step = run.nearest_step(0.85)
    assert step == 10
    assert [row[:4] for row in rows[2:]] == [
        ["2024-05-01 06:50:00", node, reach, repr(float(distance))]
        for node, reach, distance in zip(section.node, section.reach, section.chainage)]
    assert [np.float32(row[4]) for row in rows[2:]] == section["value"].tolist()
    assert [np.float32(row[5]) for row in rows[2:]] == sample.values[10, [0, 2, 1], 0].tolist()

    for options, message in [
            (["--at", "1"], "--at makes a long section at one time and needs --chainage"),
            (["--chainage", path], "--chainage makes a long section at one time and needs --at"),
            (["--at", "1", "--chainage", path, "--from", "0.5"],
             "--at reads one saved step along the reaches; leave out --from"),
            (["--at", "1", "--chainage", path, "-o", tmp_path / "s.nc"], "written as .csv or .xlsx"),
            (["--at", "9", "--chainage", path], "no saved step at time 9")]:
        assert message in one_line_error(run_cli("extract", sample.path, *options))
