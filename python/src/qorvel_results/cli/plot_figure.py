"""What every picture shares: matplotlib without a display, a report page's
sizes and fonts, series that stay distinct, the legend beside the plot, the
peak of each series, labels with units, and saving under the requested name
only when complete."""
import os

import numpy as np

from qorvel_results.cli.output_file import written_in_place_of
from qorvel_results.cli.problems import CommandError, require_module

PICTURE_SUFFIXES = (".png", ".svg", ".pdf")

# The picture is 6.67 x 3.73 inches (17 x 9.5 cm, a report page's text width)
# whatever the resolution: --dpi 300 gives the same layout and fonts, sharper.
DEFAULT_DPI = 150
DEFAULT_PIXELS = (1000, 560)

# Font sizes in points, read at the page's size.
STYLE = {
    "font.size": 9, "axes.titlesize": 9, "axes.labelsize": 9, "figure.titlesize": 10,
    "xtick.labelsize": 8, "ytick.labelsize": 8, "legend.fontsize": 7.5,
    "legend.title_fontsize": 8, "lines.linewidth": 1.3, "axes.grid": True, "grid.alpha": 0.3,
    # Text stays text in SVG, to be edited or restyled in a report.
    "svg.fonttype": "none",
}

# Ten colours, then the same ten dashed, dash-dotted and dotted: 40 series
# that no two look alike.
COLOURS = ("#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
           "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf")
LINE_STYLES = ("-", "--", "-.", ":")
DISTINCT_SERIES = len(COLOURS) * len(LINE_STYLES)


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


def parse_dpi(text):
    """``--dpi``: dots per inch, 50 to 1200."""
    try:
        dpi = int(text)
    except ValueError:
        dpi = 0
    if not 50 <= dpi <= 1200:
        raise CommandError(f"--dpi {text!r}: give dots per inch, 50 to 1200 (300 for print)")
    return dpi


def add_picture_options(parser):
    parser.add_argument("-o", "--output", required=True, metavar="FILE",
                        help="the picture: .png, .svg or .pdf")
    parser.add_argument("--dpi", default=str(DEFAULT_DPI), metavar="N",
                        help=f"dots per inch (default {DEFAULT_DPI}; 300 for print): the page "
                             "size and fonts stay, the pixels grow")
    parser.add_argument("--size", metavar="WxH",
                        help=f"size in pixels (default {DEFAULT_PIXELS[0]}x{DEFAULT_PIXELS[1]} "
                             f"at {DEFAULT_DPI} dpi, taller for stacked panels, scaled "
                             "with --dpi)")
    parser.add_argument("--title", metavar="TEXT", help="the picture's title, in place of the "
                                                        "run's title and what is drawn")
    parser.add_argument("--ylabel", metavar="TEXT", action="append", default=[],
                        help="the label of the value axis, in place of the variable and its "
                             "unit (repeatable: one per hydrograph panel, top first; one "
                             "serves every reach of a long section)")


def new_figure(plt, args, panels=1, legend=False):
    """A figure with stacked panels (a list of axes) and, with ``legend``, a slim
    column at the right whose legend the layout makes room for."""
    dpi = parse_dpi(args.dpi)
    if args.size:
        width, height = parse_size(args.size)
        inches = (width / dpi, height / dpi)
    else:
        # Stacked panels get a taller picture, up to most of a page.
        height = max(DEFAULT_PIXELS[1] / DEFAULT_DPI, min(9.0, 1.0 + 2.1 * panels))
        inches = (DEFAULT_PIXELS[0] / DEFAULT_DPI, height)
    figure = plt.figure(figsize=inches, dpi=dpi, layout="constrained")
    grid = figure.add_gridspec(panels, 2 if legend else 1,
                               width_ratios=[1, 1e-4] if legend else None)
    axes = [figure.add_subplot(grid[row, 0]) for row in range(panels)]
    legend_axes = None
    if legend:
        legend_axes = figure.add_subplot(grid[:, 1])
        legend_axes.axis("off")
    figure.qr_dpi = dpi
    return figure, axes, legend_axes


def with_cut_short(title, runs):
    """A picture's title with a line for each run cut short, which the curves
    would otherwise pass off as the whole event."""
    notes = [f"{name} {run.cut_short}" for name, run in runs if run.cut_short]
    return "\n".join([title] * bool(title) + notes)


def styled(plt):
    """The report style: draw every picture inside it."""
    return plt.rc_context(STYLE)


def unit_of(run, name):
    """The unit given for a variable (--units), or None: units are never guessed."""
    return run.unit(name)


def series_style(index):
    """Colour and line style of the index-th series."""
    return {"color": COLOURS[index % len(COLOURS)],
            "linestyle": LINE_STYLES[(index // len(COLOURS)) % len(LINE_STYLES)]}


def mark_peak(ax, x, y, colour):
    """A dot on the series' highest value; nothing for a series with no value."""
    values = np.asarray(y, dtype=np.float64)
    if values.size == 0 or np.isnan(values).all():
        return
    at = int(np.nanargmax(values))
    ax.plot([x[at]], [values[at]], linestyle="none", marker="o", markersize=4.5,
            color=colour, zorder=5)


def legend_beside(legend_axes, handles, labels, title, figure):
    """The legend in the column beside the panels, in as many columns as its entries need."""
    height_points = figure.get_figheight() * 72 * 0.9
    rows = max(4, int(height_points // (STYLE["legend.fontsize"] * 1.55)))
    columns = -(-len(labels) // rows)
    # Long handles, so that dashes and dots show which line is which.
    legend_axes.legend(handles, labels, title=title, loc="upper left", borderaxespad=0,
                       ncol=columns, frameon=False, handlelength=2.6, labelspacing=0.3,
                       columnspacing=1.2)


def with_unit(name, unit):
    return f"{name} ({unit})" if unit else name


def panel_label(args, index, name, unit):
    """--ylabel for this panel when given, else the variable with its unit."""
    if index < len(args.ylabel):
        return args.ylabel[index]
    return with_unit(name, unit)


def save(plt, figure, path):
    fmt = picture_format(path)
    with written_in_place_of(path) as temporary:
        figure.savefig(temporary, format=fmt, dpi=figure.qr_dpi)
    plt.close(figure)
