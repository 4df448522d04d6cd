"""``plot RUN envelope``: the long section, maximum and minimum of one
variable over the window against node position in file order."""
import numpy as np

from qorvel_results.cli import plot_figure, run_access
from qorvel_results.cli.extremes import envelope_of
from qorvel_results.cli.progress import Progress

# A label needs about this many pixels across the axis to stay readable.
PIXELS_PER_LABEL = 14


def label_positions(count, axis_pixels):
    """Which node positions get a label: all when they fit, else every k-th."""
    room = max(1, int(axis_pixels // PIXELS_PER_LABEL))
    step = max(1, -(-count // room))
    return list(range(0, count, step))


def draw(args, run, axis, from_hours, to_hours):
    plot_figure.picture_format(args.output)
    nodes = sorted(run_access.select(args.run, run.nodes, args.node, "node"))
    variable = run_access.select_one(args.run, run.variables, args.variable, "variable",
                                     "an envelope plot")
    steps = run_access.window_steps(run, args.run, from_hours, to_hours)
    with Progress(steps.count, "envelope", args.quiet) as progress:
        envelope = envelope_of(run, nodes, [variable], steps, progress)
    maxima, minima = envelope.maxima[:, 0], envelope.minima[:, 0]
    # Series of NaNs only have no extremes: leave gaps rather than infinities.
    maxima = np.where(np.isfinite(maxima), maxima, np.nan)
    minima = np.where(np.isfinite(minima), minima, np.nan)

    plt = plot_figure.pyplot()
    figure = plot_figure.new_figure(plt, args.size)
    ax = figure.add_subplot()
    positions = np.arange(1, len(nodes) + 1)
    ax.fill_between(positions, minima, maxima, color="0.85", label="range")
    ax.plot(positions, maxima, color="tab:red", marker="." if len(nodes) <= 200 else None,
            label="maximum")
    ax.plot(positions, minima, color="tab:blue", marker="." if len(nodes) <= 200 else None,
            label="minimum")
    name = run.variables[variable]
    hours = run.times
    first, last = hours[steps.first], hours[steps.index(steps.count - 1)]
    span = f"{axis.describe(first)} to {axis.describe(last)}"
    ax.set_title(f"{run.title}\n{name} envelope, {span}" if run.title else f"{name} envelope, {span}")
    ax.set_xlabel("Node (file order)")
    ax.set_ylabel(name)
    ax.grid(True, alpha=0.3)
    ax.set_xlim(0.5, len(nodes) + 0.5)
    figure.tight_layout()
    axis_pixels = ax.get_window_extent().width
    shown = label_positions(len(nodes), axis_pixels)
    ax.set_xticks(positions[shown])
    ax.set_xticklabels([run.nodes[nodes[i]] for i in shown], rotation=90, fontsize="small")
    ax.legend(loc="best", fontsize="small")
    figure.tight_layout()
    plot_figure.save(plt, figure, args.output)
