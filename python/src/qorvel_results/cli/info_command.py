"""``info RUN``: what is in a run, in a few lines."""
import os

from qorvel_results.cli import arguments, run_access
from qorvel_results.cli.time_axis import format_hours


def register(subparsers, common):
    parser = arguments.subcommand(
        subparsers, "info", "title, layout, counts, times and file sizes of a run",
        "Show a run's title, layout, node and variable counts, time step, save "
        "interval, time span, the saved steps in the file against those the "
        "header announces, and the sizes of its files.",
        ["qorvel-results info runs/storm.zzl"], parents=[common])
    arguments.add_run(parser)
    parser.set_defaults(handler=run_info)


def _seconds(value):
    return f"{value:g} s" + (f" ({value / 3600:g} h)" if value >= 3600 else "")


def describe(run, path):
    """The lines ``info`` prints."""
    layout = run_access.Layout(run)
    hours = run.times
    lines = [("run", path), ("title", run.title)]
    if layout.kind == "classic":
        lines.append(("layout", "classic: a header file and a results file"))
    else:
        lines.append(("layout", "combined: header and results in one file"))
    lines += [("nodes", f"{len(run.nodes)}"), ("variables", f"{len(run.variables)}"),
              ("time step", _seconds(run.time_step)),
              ("save interval", _seconds(run.save_interval)
               + f", every {layout.steps_per_save} time steps")]
    whole, announced = run.step_count, run.announced_step_count
    if whole:
        lines.append(("time span", f"{format_hours(hours[0])} h to {format_hours(hours[-1])} h"))
    else:
        lines.append(("time span", "none yet: no whole saved step in the file"))
    steps = f"{whole} of {announced} announced"
    if whole < announced:
        steps += ": the run is still being written, or was cut short"
    elif whole > announced:
        steps += ": the file holds more steps than the header announces"
    lines.append(("saved steps", steps))
    if layout.header_path == layout.results_path:
        lines.append(("file", f"{layout.header_path}: {layout.results_bytes:,} bytes"))
    else:
        lines.append(("header file", f"{layout.header_path}: {layout.header_bytes:,} bytes"))
        lines.append(("results file", f"{layout.results_path}: {layout.results_bytes:,} bytes"))
    return lines


def run_info(args):
    with run_access.open_run(args.run) as run:
        lines = describe(run, os.path.abspath(args.run))
    width = max(len(key) for key, _ in lines)
    for key, value in lines:
        print(f"{key:<{width}}  {value}")
    return 0
