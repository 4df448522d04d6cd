"""Pictures checked as images: the pixels of each series in its colour (and none
of a colour not asked for), and, in SVG (whose text stays text), the labels,
the lines' colour and dash pairs and the peak marks."""
import re

import numpy as np
import pytest

from cli_runs import Sample, classic_run, one_line_error, run_cli, sample_values

image = pytest.importorskip("matplotlib.image")

# Series 1, 2, 3 of a picture; an envelope draws its maximum in red, its minimum in blue.
BLUE, ORANGE, GREEN, RED = (31, 119, 180), (255, 127, 14), (44, 160, 44), (214, 39, 40)
SERIES_COLOURS = ("#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                  "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf")


def pixels_of(png, colour, rows=slice(None), tolerance=12):
    pixels = (image.imread(png)[rows, :, :3] * 255).astype(int)
    return int((np.abs(pixels - np.array(colour)).max(axis=2) <= tolerance).sum())


def svg_texts(svg):
    return re.findall(r"<text[^>]*>([^<]*)</text>", svg.read_text())


def svg_lines(svg):
    """(colour, dash pattern) of each drawn series line (data paths of many points)."""
    found = []
    for style in re.findall(r'<path d="M[^"]*(?:L[^"]*){8,}"[^>]*style="([^"]*)"', svg.read_text()):
        colour = re.search(r"stroke: (#[0-9a-f]{6})", style)
        if colour and colour.group(1) in SERIES_COLOURS:
            dash = re.search(r"stroke-dasharray: ([0-9.,]+)", style)
            found.append((colour.group(1), dash.group(1) if dash else "solid"))
    return found


def svg_peak_marks(svg):
    """Fill colours of the round marks drawn (circles defined once, then used)."""
    text = svg.read_text()
    circles = set(re.findall(r'<path id="(m[0-9a-f]+)" d="M 0 [^"]*C', text))
    return [colour for ident, colour in
            re.findall(r'<use xlink:href="#(m[0-9a-f]+)"[^>]*style="fill: (#[0-9a-f]{6})', text)
            if ident in circles]


@pytest.fixture
def sample(tmp_path):
    return Sample(tmp_path)


def test_hydrograph_draws_one_line_per_node(sample, tmp_path):
    out = tmp_path / "stage.png"
    process = run_cli("plot", sample.path, "hydrograph", "-n", "weir*", "-n", "bridge",
                      "-v", "stage", "-o", out)
    assert process.returncode == 0, process.stderr
    assert process.stdout.strip() == str(out)
    assert image.imread(out).shape[:2] == (560, 1000)
    assert pixels_of(out, BLUE) > 500 and pixels_of(out, ORANGE) > 500
    assert pixels_of(out, GREEN) == 0


def test_variables_in_stacked_panels(sample, tmp_path):
    out = tmp_path / "panels.png"
    process = run_cli("plot", sample.path, "hydrograph", "-n", "weir*", "-n", "sluice*",
                      "-v", "flow", "-v", "stage", "-o", out)
    assert process.returncode == 0, process.stderr
    height = image.imread(out).shape[0]
    assert height > 560, "two panels get a taller picture"
    # Both variables are drawn, each node in its colour in each panel.
    for rows in (slice(0, height // 2), slice(height // 2, None)):
        assert pixels_of(out, BLUE, rows) > 300 and pixels_of(out, ORANGE, rows) > 300
    svg = tmp_path / "panels.svg"
    assert run_cli("plot", sample.path, "hydrograph", "-n", "weir*", "-n", "sluice*",
                   "-v", "flow", "-v", "stage", "-o", svg, "--ylabel", "Discharge",
                   "--units", "Stage=m", "--units", "Flow=m3/s").returncode == 0
    texts = svg_texts(svg)
    assert "Discharge" in texts and "Stage (m)" in texts and "Flow (m3/s)" not in texts
    assert texts.count("Weir inlet") == 1, "one legend for both panels"


def test_several_runs_on_one_hydrograph(tmp_path):
    a = Sample(tmp_path, "base")
    b = Sample(tmp_path, "option", values=a.values + np.float32(30))
    out = tmp_path / "runs.png"
    process = run_cli("plot", a.path, b.path, "hydrograph", "-n", "bridge", "-v", "stage",
                      "-o", out)
    assert process.returncode == 0, process.stderr
    assert pixels_of(out, BLUE) > 500 and pixels_of(out, ORANGE) > 500
    # Run b lies 30 higher: in the plot (left of the legend) its line is above run a's.
    picture = (image.imread(out)[:, :780, :3] * 255).astype(int)
    rows_of = lambda colour: np.nonzero((np.abs(picture - colour).max(axis=2) <= 12).any(axis=1))[0]
    assert rows_of(ORANGE).max() < rows_of(BLUE).min()
    svg = tmp_path / "runs.svg"
    assert run_cli("plot", a.path, b.path, "hydrograph", "-n", "bridge", "-n", "weir*",
                   "-v", "stage", "-o", svg).returncode == 0
    texts = svg_texts(svg)
    assert {"base.zzl: Bridge", "option.zzl: Bridge", "option.zzl: Weir inlet"} <= set(texts)
    # Several nodes of several runs: a colour per node, a line style per run.
    lines = set(svg_lines(svg))
    assert len({colour for colour, _ in lines}) == 2 and len({dash for _, dash in lines}) == 2


def test_forty_lines_stay_distinct_and_more_have_no_legend(tmp_path):
    labels = [f"N{k:02d}" for k in range(45)]
    path = classic_run(tmp_path, "many", labels, sample_values(21, 45))
    svg = tmp_path / "forty.svg"
    process = run_cli("plot", path, "hydrograph", *[arg for k in range(40)
                                                   for arg in ("-n", labels[k])],
                      "-v", "flow", "-o", svg)
    assert process.returncode == 0 and process.stderr == ""
    lines = svg_lines(svg)
    assert len(lines) == 40 and len(set(lines)) == 40
    assert all(label in svg_texts(svg) for label in labels[:40])
    process = run_cli("plot", path, "hydrograph", "-n", "*", "-v", "flow", "-o", svg)
    assert process.returncode == 0
    assert process.stderr == ("qorvel-results: 45 lines: beyond 40 colours and line styles "
                              "repeat, so no legend is drawn; select fewer nodes (-n) to tell "
                              "them apart\n")
    assert "N44" not in svg_texts(svg)


def test_peaks_marked_except_where_no_value(tmp_path):
    values = sample_values(21, 3)
    values[:, 1, 0] = np.nan             # the second node's flow has no value at all
    path = classic_run(tmp_path, "gaps", ["A", "B", "C"], values)
    svg = tmp_path / "peaks.svg"
    process = run_cli("plot", path, "hydrograph", "-n", "*", "-v", "flow", "-o", svg)
    assert process.returncode == 0, process.stderr
    assert sorted(svg_peak_marks(svg)) == sorted([SERIES_COLOURS[0], SERIES_COLOURS[2]])


def test_size_dpi_title_and_dates(sample, tmp_path):
    out = tmp_path / "flow.png"
    process = run_cli("plot", sample.path, "hydrograph", "-n", "*", "-v", "flow", "-o", out,
                      "--size", "640x400", "--start", "2024-05-01T06:00", "--from", "0.5")
    assert process.returncode == 0, process.stderr
    assert image.imread(out).shape[:2] == (400, 640)
    assert min(pixels_of(out, colour) for colour in (BLUE, ORANGE, GREEN)) > 200
    # 300 dpi: the same page, twice the pixels of the default 150.
    out = tmp_path / "print.png"
    assert run_cli("plot", sample.path, "hydrograph", "-n", "bridge", "-v", "flow", "-o", out,
                   "--dpi", "300").returncode == 0
    assert image.imread(out).shape[:2] == (1120, 2000)
    svg = tmp_path / "titled.svg"
    assert run_cli("plot", sample.path, "hydrograph", "-n", "bridge", "-v", "flow", "-o", svg,
                   "--title", "Bridge flow, option 3").returncode == 0
    assert "Bridge flow, option 3" in svg_texts(svg) and "Test run" not in svg_texts(svg)


CHAINAGE = "node,chainage,reach\nSluice out,2.5,Main\nWeir inlet,0,Main\nBridge,0.4,Side\n"


def test_envelope_against_chainage(sample, tmp_path):
    chainage = tmp_path / "reach.csv"
    chainage.write_text(CHAINAGE)
    out = tmp_path / "long.png"
    process = run_cli("plot", sample.path, "envelope", "-v", "velocity", "--chainage", chainage,
                      "--chainage-unit", "km", "-o", out)
    assert process.returncode == 0 and process.stderr == ""
    assert pixels_of(out, RED) > 300 and pixels_of(out, BLUE) > 300
    svg = tmp_path / "long.svg"
    assert run_cli("plot", sample.path, "envelope", "-v", "velocity", "--chainage", chainage,
                   "--chainage-unit", "km", "-o", svg).returncode == 0
    texts = svg_texts(svg)
    assert texts.count("Chainage (km)") == 2 and "Reach Main" in texts and "Reach Side" in texts
    assert texts.index("Weir inlet") < texts.index("Sluice out") < texts.index("Bridge")


def test_envelope_without_chainage_keeps_the_order_given(sample, tmp_path):
    svg = tmp_path / "order.svg"
    process = run_cli("plot", sample.path, "envelope", "-v", "stage", "-n", "sluice*",
                      "-n", "weir*", "-n", "bridge", "-o", svg)
    assert process.returncode == 0, process.stderr
    texts = svg_texts(svg)
    assert "Node (order given, equal spacing)" in texts
    assert texts.index("Sluice out") < texts.index("Weir inlet") < texts.index("Bridge")
    out = tmp_path / "order.png"
    assert run_cli("plot", sample.path, "envelope", "-v", "stage", "-o", out).returncode == 0
    assert pixels_of(out, RED) > 300 and pixels_of(out, BLUE) > 300
    # The window rule: no saved step lies within half a time step of 1:06; the legacy rule
    # takes 1:05.
    window = ("--from", "1:06", "--to", "1:06")
    assert "no saved step lies in the window" in one_line_error(
        run_cli("plot", sample.path, "envelope", "-v", "stage", *window, "-o", out))
    assert run_cli("plot", sample.path, "envelope", "-v", "stage", *window, "--legacy-window",
                   "-o", out).returncode == 0


def test_section_at_times(sample, tmp_path):
    chainage = tmp_path / "reach.csv"
    chainage.write_text("node,chainage\nWeir inlet,0\nBridge,150\n")
    out = tmp_path / "section.png"
    process = run_cli("plot", sample.path, "section", "-v", "stage", "--at", "0:30", "--at", "1.5",
                      "--chainage", chainage, "-o", out)
    assert process.returncode == 0
    # One warning line names the node the chainage file leaves out.
    assert process.stderr == (f"qorvel-results: warning: 1 node of {sample.path} "
                              f"is not in {chainage} and left out: Sluice out\n")
    assert pixels_of(out, BLUE) > 100 and pixels_of(out, ORANGE) > 100
    assert pixels_of(out, GREEN) == 0


@pytest.mark.parametrize("text, message", [
    ("node,chainage\nWeir inlet,0\nBridge,1.2.3\n", "line 3: chainage '1.2.3' of node 'Bridge' "
                                                   "is not a number"),
    ("node,chainage\nWeir inlet,0\n\nCulvert,4\n", "line 4: node 'Culvert' is not in"),
    ("node;chainage\nWeir inlet;0\n", "line 1: the first line must name the columns"),
])
def test_bad_chainage_files(sample, tmp_path, text, message):
    chainage = tmp_path / "bad.csv"
    chainage.write_text(text)
    for kind in (("envelope",), ("section", "--at", "1")):
        line = one_line_error(run_cli("plot", sample.path, *kind, "-v", "stage",
                                      "--chainage", chainage, "-o", tmp_path / "x.png"))
        assert line.startswith(f"qorvel-results: {chainage}, ") and message in line, line
    assert not (tmp_path / "x.png").exists()


@pytest.mark.parametrize("suffix, magic", [(".svg", b"<?xml"), (".pdf", b"%PDF")])
def test_vector_formats(sample, tmp_path, suffix, magic):
    out = tmp_path / f"stage{suffix}"
    assert run_cli("plot", sample.path, "hydrograph", "-n", "bridge", "-v", "stage",
                   "-o", out).returncode == 0
    assert out.read_bytes().startswith(magic)


def test_plot_errors(sample, tmp_path):
    cases = [
        (("hydrograph", "-v", "stage", "-o", tmp_path / "a.png"), "needs the nodes to draw"),
        (("hydrograph", "-n", "*", "-v", "unit*", "-o", tmp_path / "a.png"),
         "variable 'unit*' matches 2 variables (Unit Mode, Unit State); a panel shows one"),
        (("envelope", "-v", "stage", "-o", tmp_path / "a.jpg"),
         "cannot tell the picture format from '.jpg'; name the file .png, .svg or .pdf"),
        (("envelope", "-v", "stage", "-o", tmp_path / "a.png", "--size", "10x10"),
         "--size '10x10': give width x height in pixels"),
        (("envelope", "-v", "stage", "-o", tmp_path / "a.png", "--dpi", "5"),
         "--dpi '5': give dots per inch, 50 to 1200"),
        (("section", "-v", "stage", "--at", "9", "-o", tmp_path / "a.png"), "no saved step"),
    ]
    for args, expected in cases:
        assert expected in one_line_error(run_cli("plot", sample.path, *args)), args
    line = one_line_error(run_cli("plot", sample.path, sample.path, "envelope", "-v", "stage",
                                  "-o", tmp_path / "a.png"))
    assert "plot envelope draws one run, not 2" in line
    assert list(tmp_path.glob("a.*")) == []
