"""Pictures checked as images: their size, and pixels of each drawn series
in its colour (and none of the colour of a series not asked for)."""
import numpy as np
import pytest

from cli_runs import Sample, one_line_error, run_cli

image = pytest.importorskip("matplotlib.image")

# matplotlib's first colours: series 1, 2, 3 of a hydrograph; the envelope
# draws its maximum in red and its minimum in blue.
BLUE, ORANGE, GREEN, RED = (31, 119, 180), (255, 127, 14), (44, 160, 44), (214, 39, 40)


def pixels_of(png, colour, tolerance=12):
    pixels = (image.imread(png)[:, :, :3] * 255).astype(int)
    return int((np.abs(pixels - np.array(colour)).max(axis=2) <= tolerance).sum())


@pytest.fixture
def sample(tmp_path):
    return Sample(tmp_path)


def test_hydrograph_draws_one_line_per_node(sample, tmp_path):
    out = tmp_path / "stage.png"
    process = run_cli("plot", sample.path, "hydrograph", "-n", "weir*", "-n", "bridge",
                      "-v", "stage", "-o", out)
    assert process.returncode == 0, process.stderr
    assert process.stdout.strip() == str(out)
    picture = image.imread(out)
    assert picture.shape[:2] == (560, 1000)
    assert pixels_of(out, BLUE) > 500 and pixels_of(out, ORANGE) > 500
    assert pixels_of(out, GREEN) == 0


def test_hydrograph_size_and_dates(sample, tmp_path):
    out = tmp_path / "flow.png"
    process = run_cli("plot", sample.path, "hydrograph", "-n", "*", "-v", "flow", "-o", out,
                      "--size", "640x400", "--start", "2024-05-01T06:00", "--from", "0.5")
    assert process.returncode == 0, process.stderr
    assert image.imread(out).shape[:2] == (400, 640)
    assert min(pixels_of(out, colour) for colour in (BLUE, ORANGE, GREEN)) > 200


def test_envelope_long_section(sample, tmp_path):
    out = tmp_path / "long.png"
    process = run_cli("plot", sample.path, "envelope", "-v", "velocity", "-o", out)
    assert process.returncode == 0, process.stderr
    assert image.imread(out).shape[:2] == (560, 1000)
    assert pixels_of(out, RED) > 500 and pixels_of(out, BLUE) > 500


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
         "variable 'unit*' matches 2 variables (Unit Mode, Unit State); a hydrograph shows one"),
        (("envelope", "-v", "stage", "-o", tmp_path / "a.jpg"),
         "cannot tell the picture format from '.jpg'; name the file .png, .svg or .pdf"),
        (("envelope", "-v", "stage", "-o", tmp_path / "a.png", "--size", "10x10"),
         "--size '10x10': give width x height in pixels"),
    ]
    for args, expected in cases:
        assert expected in one_line_error(run_cli("plot", sample.path, *args)), args
    assert list(tmp_path.glob("a.*")) == []
