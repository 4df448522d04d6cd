"""``--above``, ``--above-file`` and ``--separation``: thresholds and the
merging of events, for every subcommand that reports time above a level."""
from qorvel_results.cli.problems import CommandError
from qorvel_results.thresholds import parse_threshold_option, read_thresholds
from qorvel_results.times import span_seconds


def add_thresholds(parser, separation=True):
    group = parser.add_argument_group("thresholds")
    group.add_argument(
        "--above", action="append", default=[], metavar="[VAR=]LEVEL",
        help="a threshold: LEVEL for every selected variable, or VAR=LEVEL for one (VAR as -v "
             "takes it); repeatable, the last naming a series counts")
    group.add_argument(
        "--above-file", action="append", default=[], metavar="FILE",
        help="thresholds per node and variable: a CSV file with the columns "
             "node,variable,threshold (an empty node holds for every node); read before --above")
    if separation:
        group.add_argument(
            "--separation", metavar="TIME",
            help="events whose gap is shorter than this are one event: hours (6) or a number "
                 "with a unit (6h, 90min); default: none merged")


def threshold_entries(args):
    """The thresholds given, files first and then each --above, in order (none: an empty list)."""
    entries = []
    for path in args.above_file:
        entries.extend(read_thresholds(path))
    entries.extend(parse_threshold_option(text) for text in args.above)
    return entries


def separation(args):
    """``--separation`` as the package takes it (checked here, so a bad one writes nothing)."""
    text = getattr(args, "separation", None)
    if text is None:
        return None
    try:
        span_seconds(text, "--separation")
    except ValueError as error:
        raise CommandError(str(error)) from None
    return text
