"""What every picture shares: matplotlib without a display, the figure's
size, and saving under the requested name only when complete."""
import os

from qorvel_results.cli.output_file import written_in_place_of
from qorvel_results.cli.problems import CommandError, require_module

PICTURE_SUFFIXES = (".png", ".svg", ".pdf")
DPI = 100


def picture_format(path):
    suffix = os.path.splitext(path)[1].lower()
    if suffix not in PICTURE_SUFFIXES:
        raise CommandError(f"{path}: cannot tell the picture format from {suffix or 'no suffix'!r}; "
                           "name the file .png, .svg or .pdf")
    return suffix[1:]


def pyplot():
    matplotlib = require_module("matplotlib", "python3-matplotlib", "drawing pictures")
    # Agg draws without a display, on servers and in CI alike.
    matplotlib.use("Agg")
    return require_module("matplotlib.pyplot", "python3-matplotlib", "drawing pictures")


def parse_size(text):
    """``--size WIDTHxHEIGHT`` in pixels."""
    try:
        width, height = (int(part) for part in text.lower().split("x"))
    except ValueError:
        width = height = 0
    if not (100 <= width <= 20000 and 100 <= height <= 20000):
        raise CommandError(f"--size {text!r}: give width x height in pixels, "
                           "each 100 to 20000, e.g. 1000x500")
    return width, height


def new_figure(plt, size):
    width, height = size
    return plt.figure(figsize=(width / DPI, height / DPI), dpi=DPI)


def save(plt, figure, path):
    fmt = picture_format(path)
    with written_in_place_of(path) as temporary:
        figure.savefig(temporary, format=fmt, dpi=DPI)
    plt.close(figure)
