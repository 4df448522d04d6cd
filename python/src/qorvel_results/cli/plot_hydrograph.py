"""``plot RUN... hydrograph``: variables against time, a panel per variable,
a line per node and run, the peak of each line marked; with thresholds,
each drawn as a dashed line and the time above it shaded."""
import os
import sys

import numpy as np

from qorvel_results.cli import arguments, plot_figure, run_access, threshold_options
from qorvel_results.cli.problems import CommandError, require_module
from qorvel_results.cli.progress import Progress


class Series:
    """One line: its label, its run's times, its values [step, variable] and,
    with thresholds, its level and seconds above it per variable (NaN: none)."""

    def __init__(self, label, times, values, levels=None, seconds_above=None):
        self.label, self.times, self.values = label, times, values
        count = values.shape[1]
        self.levels = np.full(count, np.nan) if levels is None else levels
        self.seconds_above = np.full(count, np.nan) if seconds_above is None else seconds_above


def _label(path, run_count, node, node_count):
    if run_count == 1:
        return node
    name = os.path.basename(path)
    return name if node_count == 1 else f"{name}: {node}"


def _read_run(args, path, run, axis, from_hours, to_hours):
    """The selected nodes' values [step, node, variable] of one run, and its times."""
    nodes = run_access.select(path, run.nodes, args.node, "node")
    variables = [run_access.select_one(path, run.variables, text, "variable", "a panel")
                 for text in args.variable]
    steps = run_access.window_steps(run, path, from_hours, to_hours, args.every,
                                    arguments.window_rule(args), axis=axis)
    hours = run_access.step_hours(run, steps.first, steps.count, steps.stride)
    values = np.empty((steps.count, len(nodes), len(variables)), dtype=np.float32)
    done = 0
    with Progress(steps.count, "hydrograph", args.quiet) as progress:
        for first, count in steps.batches(len(nodes) * len(variables)):
            values[done:done + count] = run_access.read(run, nodes, variables, first, count,
                                                        steps.stride)
            done += count
            progress.advance(count)
    times = axis.datetimes(hours) if axis.absolute else hours
    entries = threshold_options.threshold_entries(args)
    above = None
    if entries:
        # The duration the label gives is the statistics' own, computed in C.
        table = run.statistics(variables, nodes, entries, None, from_hours, to_hours, args.every,
                               arguments.window_rule(args))
        shape = (len(nodes), len(variables))
        above = (table["threshold"].to_numpy(np.float64).reshape(shape),
                 (table["duration_above"] / np.timedelta64(1, "s")).to_numpy(np.float64).reshape(shape))
    return run.table_labels(nodes), [run.variables[v] for v in variables], times, values, above


def _styles(series, run_count):
    """A colour and line style per line. Several nodes of several runs: a colour per
    node and a line style per run, while that keeps them apart; else one after another."""
    per_run = len(series) // run_count
    colours, styles = len(plot_figure.COLOURS), len(plot_figure.LINE_STYLES)
    if run_count > 1 and per_run > 1 and len(series) == per_run * run_count \
            and per_run <= colours and run_count <= styles:
        return [{"color": plot_figure.COLOURS[k % per_run],
                 "linestyle": plot_figure.LINE_STYLES[k // per_run]} for k in range(len(series))]
    return [plot_figure.series_style(k) for k in range(len(series))]


def _heading(variables, series, runs, nodes):
    what = " and ".join(dict.fromkeys(variables))
    where = f"{len(nodes)} nodes" if len(nodes) > 1 else nodes[0]
    heading = f"{what} at {where}" + (f", {len(runs)} runs" if len(runs) > 1 else "")
    title = runs[0][1].title.strip() if len(runs) == 1 else ""
    return f"{title}\n{heading}" if title else heading


# Beyond this many lines with a threshold in a panel, the durations are left to ``stats``.
LISTED_DURATIONS = 6


def _draw_thresholds(ax, series, styles, panel, unit):
    """Each distinct level as a dashed line, each line's time above shaded in its
    colour, and the durations above in the panel's corner."""
    from qorvel_results.threshold_plot import hours_text, shade_above, threshold_line

    drawn = [(line, style) for line, style in zip(series, styles)
             if np.isfinite(line.levels[panel])]
    if not drawn:
        return
    for line, style in drawn:
        shade_above(ax, line.times, line.values[:, panel], line.levels[panel], style["color"])
    suffix = f" {unit}" if unit else ""
    for level in dict.fromkeys(float(line.levels[panel]) for line, _ in drawn):
        threshold_line(ax, level, f"threshold {level:g}{suffix}")
    if len(drawn) == 1:
        text = (f"{hours_text(drawn[0][0].seconds_above[panel])} above "
                f"{drawn[0][0].levels[panel]:g}{suffix}")
    elif len(drawn) <= LISTED_DURATIONS:
        text = "time above\n" + "\n".join(f"{line.label}: {hours_text(line.seconds_above[panel])}"
                                           for line, _ in drawn)
    else:
        return
    ax.text(0.015, 0.95, text, transform=ax.transAxes, ha="left", va="top", fontsize=7.5,
            bbox={"boxstyle": "round,pad=0.3", "facecolor": "white", "edgecolor": "0.8",
                  "alpha": 0.9}, zorder=6)


def draw(args, runs, plt):
    if not args.node:
        raise CommandError("plot hydrograph needs the nodes to draw: -n NODE (repeatable)")
    axis, from_hours, to_hours = arguments.window(args)
    series, variables, all_nodes = [], None, []
    for path, run in runs:
        nodes, names, times, values, above = _read_run(args, path, run, axis, from_hours, to_hours)
        variables = variables or names
        for j, node in enumerate(nodes):
            series.append(Series(_label(path, len(runs), node, len(nodes)), times, values[:, j],
                                 *((above[0][j], above[1][j]) if above else ())))
            all_nodes.append(node)
    nodes = list(dict.fromkeys(all_nodes))
    legend = len(series) <= plot_figure.DISTINCT_SERIES
    if not legend:
        sys.stderr.write(f"qorvel-results: {len(series)} lines: beyond "
                         f"{plot_figure.DISTINCT_SERIES} colours and line styles repeat, so no "
                         "legend is drawn; select fewer nodes (-n) to tell them apart\n")
    figure, axes, legend_axes = plot_figure.new_figure(plt, args, panels=len(variables),
                                                       legend=legend)
    unit_run = runs[0][1]
    styles = _styles(series, len(runs))
    for panel, (ax, name) in enumerate(zip(axes, variables)):
        for line, style in zip(series, styles):
            ax.plot(line.times, line.values[:, panel], label=line.label, **style)
            plot_figure.mark_peak(ax, line.times, line.values[:, panel], style["color"])
        _draw_thresholds(ax, series, styles, panel, plot_figure.unit_of(unit_run, name))
        ax.set_ylabel(plot_figure.panel_label(args, panel, name,
                                              plot_figure.unit_of(unit_run, name)))
        if panel > 0:
            ax.sharex(axes[0])
        if panel < len(axes) - 1:
            ax.tick_params(labelbottom=False)
    axes[-1].set_xlabel("Time" if axis.absolute else "Time (h)")
    if axis.absolute:
        dates = require_module("matplotlib.dates", "python3-matplotlib", "drawing pictures")
        locator = dates.AutoDateLocator()
        axes[-1].xaxis.set_major_locator(locator)
        axes[-1].xaxis.set_major_formatter(dates.ConciseDateFormatter(locator))
    figure.suptitle(plot_figure.with_cut_short(
        args.title if args.title is not None else _heading(variables, series, runs, nodes),
        [(os.path.basename(path), run) for path, run in runs]))
    if legend:
        title = "Node" if len(runs) == 1 else ("Run" if len(nodes) == 1 else "Run: node")
        handles, labels = axes[0].get_legend_handles_labels()
        plot_figure.legend_beside(legend_axes, handles, labels, title, figure)
    plot_figure.save(plt, figure, args.output)
