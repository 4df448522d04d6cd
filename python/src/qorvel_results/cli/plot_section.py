"""``plot RUN section``: one variable along the nodes at given times; and the
drawing of anything along the nodes, shared with ``plot RUN envelope``:
chainage (or equal spacing) across, a panel per reach, node labels on top."""
import os
import sys

import numpy as np

from qorvel_results.chainage import read_chainage
from qorvel_results.cli import plot_figure, run_access
from qorvel_results.cli.problems import CommandError
from qorvel_results.cli.time_axis import TimeAxis, parse_start, parse_time
from qorvel_results.long_section import section_order

# A node label needs about this many points across the axis to stay readable.
POINTS_PER_LABEL = 15


def along(args, path, run):
    """The long section of the chosen nodes: chainage order with a chainage file,
    else the order of -n. Nodes the file does not name are listed in one warning."""
    chosen = run_access.select(path, run.nodes, args.node, "node") if args.node else None
    chainage = read_chainage(args.chainage, args.chainage_unit) if args.chainage else None
    section = section_order(run.nodes, path, chosen, chainage)
    if section.unnamed:
        sys.stderr.write(f"qorvel-results: warning: "
                         f"{section.unnamed_message(path, args.chainage)}\n")
    if len(section.positions) == 0:
        raise CommandError(f"{args.chainage}: names none of the nodes chosen in {path}")
    return section


def _label_ticks(ax, x, labels, figure, top=True):
    """Node labels where they fit, rotated, on the top edge (below, chainage) or the
    bottom one: each that is at least a label's width from the last one shown."""
    axis = ax.secondary_xaxis("top") if top else ax
    width_points = ax.get_position().width * figure.get_figwidth() * 72
    span = (np.nanmax(x) - np.nanmin(x)) or 1.0
    room = span * POINTS_PER_LABEL / max(width_points, 1.0)
    shown, last = [], None
    for k in range(len(x)):
        if last is None or x[k] - last >= room:
            shown.append(k)
            last = x[k]
    axis.set_xticks([x[k] for k in shown])
    axis.set_xticklabels([labels[k] for k in shown], rotation=90, fontsize=6)
    axis.tick_params(axis="x", length=2)


def draw_along(args, run, plt, section, lines, band=None, title=""):
    """Draw lines along the section: ``lines`` is [(label, values, style)], values in
    section order; ``band`` an optional (low, high) filled between. A panel per reach."""
    pieces = section.reach_slices()
    legend = len(lines) > 1 or band is not None
    figure, axes, legend_axes = plot_figure.new_figure(plt, args, panels=len(pieces),
                                                       legend=legend)
    name = args.variable_name
    unit = plot_figure.unit_of(run, name)
    labels = run.table_labels(section.positions)
    for panel, (ax, (reach, piece)) in enumerate(zip(axes, pieces)):
        x = section.distances[piece]
        if band is not None:
            ax.fill_between(x, band[0][piece], band[1][piece], color="0.85", label="range",
                            linewidth=0)
        for label, values, style in lines:
            # Dots show where the nodes are, while they can be told apart.
            marker = "." if len(x) <= 60 else None
            ax.plot(x, values[piece], label=label, marker=marker, markersize=3.5, **style)
        ax.set_ylabel(plot_figure.panel_label(args, 0 if len(args.ylabel) == 1 else panel,
                                              name, unit))
        if reach:
            ax.set_title(f"Reach {reach}", loc="left", fontsize=8)
        if section.unit is None:
            ax.set_xlabel("Node (order given, equal spacing)" if args.node
                          else "Node (file order, equal spacing)")
        else:
            ax.set_xlabel(f"Chainage ({section.unit})")
        if len(x) == 1:
            half = max(1.0, abs(x[0]) * 0.05)
            ax.set_xlim(x[0] - half, x[0] + half)
        # Chainages read as they are, never as an offset plus small numbers.
        ax.ticklabel_format(axis="x", useOffset=False)
        figure.canvas.draw()  # the layout sets the axes' width, which the labels need
        _label_ticks(ax, x, labels[piece], figure, top=section.unit is not None)
    figure.suptitle(plot_figure.with_cut_short(args.title if args.title is not None else title,
                                               [(os.path.basename(run.header_path), run)]))
    if legend:
        handles, texts = axes[0].get_legend_handles_labels()
        plot_figure.legend_beside(legend_axes, handles, texts, None, figure)
    plot_figure.save(plt, figure, args.output)


def draw(args, runs, plt):
    path, run = runs[0]
    variable = run_access.select_one(path, run.variables, args.variable, "variable",
                                     "a section")
    args.variable_name = run.variables[variable]
    start = parse_start(args.start) if args.start else None
    axis = TimeAxis(start)
    section = along(args, path, run)
    lines = []
    for index, text in enumerate(args.at):
        hours = parse_time(text, "--at", start)
        snapshot = run.snapshot(hours, nodes=section.positions, variables=[variable])
        # The run is open without a start: the step's time is a time from its start.
        shown = snapshot.attrs["time"] / np.timedelta64(1, "h")
        lines.append((axis.describe(shown), snapshot.to_numpy()[:, 0],
                      plot_figure.series_style(index)))
    heading = f"{args.variable_name} along the nodes"
    if len(lines) == 1:
        heading += f" at {lines[0][0]}"
    title = run.title.strip()
    draw_along(args, run, plt, section, lines,
               title=f"{title}\n{heading}" if title else heading)
