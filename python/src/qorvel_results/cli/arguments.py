"""Options shared by several subcommands, declared once."""
import argparse

from qorvel_results.cli.time_axis import TimeAxis, parse_start, parse_time
from qorvel_results.units import parse_unit_option


def subcommand(subparsers, name, summary, description, examples, parents=()):
    """A subcommand's parser whose --help ends with examples."""
    return subparsers.add_parser(
        name, help=summary, description=description, parents=list(parents),
        epilog=("example:\n" if len(examples) == 1 else "examples:\n")
               + "\n".join("  " + line for line in examples),
        formatter_class=argparse.RawDescriptionHelpFormatter)


def quiet_option():
    """A parent parser for -q (every subcommand takes it)."""
    parent = argparse.ArgumentParser(add_help=False)
    parent.add_argument("-q", "--quiet", action="store_true",
                        help="no progress bar")
    return parent


def add_run(parser, name="run", help_text="the run: its .zzl or .zzn file, or a combined file"):
    parser.add_argument(name, metavar=name.upper(), help=help_text)


def add_nodes(parser, help_text="nodes to select: a label as 'nodes' prints it, a wildcard "
                                "pattern (* ? [..]; case does not count) or a position from 0 "
                                "(repeatable); all nodes when not given"):
    parser.add_argument("-n", "--node", action="append", metavar="NODE", default=[],
                        help=help_text)


def add_variables(parser, help_text="variables to select: a name, a wildcard pattern or a "
                                    "position from 0 (repeatable); all variables when not given"):
    parser.add_argument("-v", "--variable", action="append", metavar="VAR", default=[],
                        help=help_text)


def add_window(parser, every=True):
    group = parser.add_argument_group("time window")
    group.add_argument("--from", dest="from_time", metavar="TIME",
                       help="first time: hours (1.5), h:mm (1:30), or a date and time with --start")
    group.add_argument("--to", dest="to_time", metavar="TIME", help="last time, as --from")
    group.add_argument("--start", metavar="DATETIME",
                       help="date and time of the run's start (2024-05-01T06:00): "
                            "times are shown as dates and times")
    if every:
        group.add_argument("--every", type=_positive, default=1, metavar="N",
                           help="every Nth saved step of the window (default 1)")
    group.add_argument("--legacy-window", action="store_true",
                       help="the eleven routines' window rule: each end to the nearest time "
                            "step in single precision, then down to a saved step (default: "
                            "the saved steps whose exact times lie from --from to --to)")


def window_rule(args):
    """The window rule of Run.steps: "legacy" with ``--legacy-window``, else "exact"."""
    return "legacy" if getattr(args, "legacy_window", False) else "exact"


def add_chainage(parser):
    """``--chainage FILE`` and ``--chainage-unit``: where the nodes lie along their reaches."""
    parser.add_argument("--chainage", metavar="FILE",
                        help="CSV with the columns node,chainage (and optionally reach): "
                             "each node's distance along its reach")
    parser.add_argument("--chainage-unit", default="m", metavar="UNIT",
                        help="the unit of the chainage file's distances (default m)")


def add_output(parser, required=False, help_text="output file: .csv, .xlsx or .nc "
                                                 "(default: CSV on standard output)"):
    parser.add_argument("-o", "--output", metavar="FILE", required=required, help=help_text)


def _decimals(text):
    try:
        value = int(text)
    except ValueError:
        value = -1
    if not 0 <= value <= 15:
        raise argparse.ArgumentTypeError(f"{text!r} is not a count of decimals from 0 to 15")
    return value


def add_decimals(parser):
    """``--decimals N``: what a reader is shown; the data keep every digit."""
    parser.add_argument("--decimals", type=_decimals, default=3, metavar="N",
                        help="decimals an .xlsx shows (its cells keep every digit) and a "
                             "printed table shows (default 3)")


def add_units(parser):
    """``--units NAME=UNIT``, repeatable, for every subcommand that writes or draws."""
    parser.add_argument(
        "--units", action="append", default=[], metavar="NAME=UNIT", type=_unit_option,
        help="the unit of a variable, shown in headings, NetCDF attributes and axis labels "
             "(repeatable; NAME as -v takes it, e.g. Stage=m, 'unit*=-'; the last one "
             "naming a variable counts). The files store no units: without this none is shown")


def units(args):
    """The ``--units`` given, as qorvel_results.open takes them (None when none)."""
    given = getattr(args, "units", None)
    return dict(given) if given else None


def _unit_option(text):
    try:
        return parse_unit_option(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def start(args):
    """``--start`` as a datetime, or None without one (or for a command without it)."""
    text = getattr(args, "start", None)
    return parse_start(text) if text else None


def window(args):
    """(TimeAxis, from hours or None, to hours or None) from the window options."""
    start = parse_start(args.start) if args.start else None
    from_hours = parse_time(args.from_time, "--from", start) if args.from_time else None
    to_hours = parse_time(args.to_time, "--to", start) if args.to_time else None
    return TimeAxis(start), from_hours, to_hours


def _positive(text):
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number of at least 1")
    return value


def positive_number(text):
    """A float option that must be at least 0 (tolerances)."""
    try:
        value = float(text)
    except ValueError:
        value = -1.0
    if not value >= 0:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number of at least 0")
    return value
