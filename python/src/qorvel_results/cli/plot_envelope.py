"""``plot RUN envelope``: the long section, maximum and minimum of one variable
over the window along the nodes (against chainage with a chainage file)."""
import numpy as np

from qorvel_results.cli import arguments, plot_section, run_access
from qorvel_results.cli.extremes import envelope_of
from qorvel_results.cli.progress import Progress

MAXIMUM = {"color": "#d62728", "linestyle": "-"}
MINIMUM = {"color": "#1f77b4", "linestyle": "-"}


def draw(args, runs, plt):
    path, run = runs[0]
    axis, from_hours, to_hours = arguments.window(args)
    variable = run_access.select_one(path, run.variables, args.variable, "variable",
                                     "an envelope plot")
    args.variable_name = run.variables[variable]
    section = plot_section.along(args, path, run)
    steps = run_access.window_steps(run, path, from_hours, to_hours, args.every,
                                    arguments.window_rule(args), axis=axis)
    with Progress(steps.count, "envelope", args.quiet) as progress:
        envelope = envelope_of(run, [int(p) for p in section.positions], [variable], steps,
                               progress)
    # A series with no value has no extremes: a gap, never an infinity.
    maxima = np.where(np.isfinite(envelope.maxima[:, 0]), envelope.maxima[:, 0], np.nan)
    minima = np.where(np.isfinite(envelope.minima[:, 0]), envelope.minima[:, 0], np.nan)
    hours = run.times
    first, last = hours[steps.first], hours[steps.index(steps.count - 1)]
    heading = (f"{args.variable_name} envelope, {axis.describe(first)} to "
               f"{axis.describe(last)}")
    title = run.title.strip()
    plot_section.draw_along(args, run, plt, section,
                            [("maximum", maxima, MAXIMUM), ("minimum", minima, MINIMUM)],
                            band=(minima, maxima),
                            title=f"{title}\n{heading}" if title else heading)
