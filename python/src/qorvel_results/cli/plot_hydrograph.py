"""``plot RUN hydrograph``: one variable against time, a line per node."""
import numpy as np

from qorvel_results.cli import plot_figure, run_access
from qorvel_results.cli.problems import CommandError, require_module
from qorvel_results.cli.progress import Progress

# Beyond this many lines a legend hides the picture; the title says how many.
LEGEND_LINES = 20


def draw(args, run, axis, from_hours, to_hours):
    plot_figure.picture_format(args.output)
    if not args.node:
        raise CommandError("plot hydrograph needs the nodes to draw: -n NODE (repeatable)")
    nodes = run_access.select(args.run, run.nodes, args.node, "node")
    variable = run_access.select_one(args.run, run.variables, args.variable, "variable",
                                     "a hydrograph")
    steps = run_access.window_steps(run, args.run, from_hours, to_hours, args.every)
    hours = run_access.step_hours(run, steps.first, steps.count, steps.stride)
    series = np.empty((steps.count, len(nodes)), dtype=np.float32)
    done = 0
    with Progress(steps.count, "hydrograph", args.quiet) as progress:
        for first, count in steps.batches(len(nodes)):
            series[done:done + count] = run_access.read(run, nodes, [variable], first, count,
                                                        steps.stride)[:, :, 0]
            done += count
            progress.advance(count)

    plt = plot_figure.pyplot()
    figure = plot_figure.new_figure(plt, args.size)
    ax = figure.add_subplot()
    times = axis.datetimes(hours) if axis.absolute else hours
    for column, node in enumerate(nodes):
        ax.plot(times, series[:, column], label=run.nodes[node], linewidth=1.5)
    name = run.variables[variable]
    heading = f"{name} at {len(nodes)} node{'s' if len(nodes) > 1 else ''}"
    ax.set_title(f"{run.title}\n{heading}" if run.title else heading)
    ax.set_xlabel("Time" if axis.absolute else "Time (h)")
    ax.set_ylabel(name)
    ax.grid(True, alpha=0.3)
    if axis.absolute:
        dates = require_module("matplotlib.dates", "python3-matplotlib", "drawing pictures")
        locator = dates.AutoDateLocator()
        ax.xaxis.set_major_locator(locator)
        ax.xaxis.set_major_formatter(dates.ConciseDateFormatter(locator))
    if len(nodes) <= LEGEND_LINES:
        ax.legend(title="Node", loc="best", fontsize="small")
    else:
        ax.text(0.99, 0.98, f"{len(nodes)} nodes", transform=ax.transAxes, ha="right", va="top")
    figure.tight_layout()
    plot_figure.save(plt, figure, args.output)
