"""``view RUN...``: the runs in the browser, live while they are written."""
import argparse

from qorvel_results.cli import arguments, threshold_options
from qorvel_results.cli.problems import CommandError
from qorvel_results.cli.time_axis import parse_start


def register(subparsers, common):
    parser = arguments.subcommand(
        subparsers, "view", "the runs in the browser: hydrographs, long section, peaks, compare",
        "Start a viewer for the runs named, on this machine only, and open the "
        "browser on it: an overview of each run, hydrographs of any nodes, the "
        "long section at a time slider with its envelope, the peak table, and "
        "the difference of peaks between two runs. New steps of a run still "
        "being written appear on the open page as they come. With --above or --above-file "
        "the hydrographs draw each threshold and shade the time above it, and the peak "
        "tables add the duration above, the first time above and the events. Ctrl-C stops it.",
        ["qorvel-results view runs/storm.zzl",
         "qorvel-results view runs/storm.zzl --above stage=31.5 --above-file levels.csv",
         "qorvel-results view base.zzl option.zzl --chainage reach.csv --units Stage=m --no-browser"],
        parents=[common])
    parser.add_argument("runs", metavar="RUN", nargs="+",
                        help="runs to show: .zzl or .zzn files, or combined files")
    parser.add_argument("--chainage", metavar="FILE",
                        help="CSV with the columns node,chainage (and optionally reach): the long "
                             "section goes along chainage instead of node order")
    parser.add_argument("--chainage-unit", default="m", metavar="UNIT",
                        help="the unit of the chainage file's distances (default m)")
    parser.add_argument("--start", metavar="DATETIME",
                        help="date and time of the runs' start (2024-05-01T06:00): times are shown "
                             "as dates and times")
    arguments.add_units(parser)
    threshold_options.add_thresholds(parser, separation=False)
    parser.add_argument("--port", type=_port, default=0,
                        help="port on 127.0.0.1 (default: a free one)")
    parser.add_argument("--no-browser", action="store_true",
                        help="print the address instead of opening a browser")
    parser.set_defaults(handler=run_view)


def _port(text):
    try:
        value = int(text)
    except ValueError:
        value = -1
    if not 0 <= value <= 65535:
        raise argparse.ArgumentTypeError(f"{text!r} is not a port number (0 to 65535)")
    return value


def run_view(args):
    try:
        from qorvel_results.viewer import server
    except ImportError as missing:
        raise CommandError(f"the viewer needs aiohttp ({missing}); on Debian: apt install "
                           "python3-aiohttp") from None
    chainage = None
    if args.chainage:
        from qorvel_results.chainage import read_chainage
        chainage = read_chainage(args.chainage, unit=args.chainage_unit)
    start = parse_start(args.start) if args.start else None
    thresholds = threshold_options.threshold_entries(args)
    try:
        server.serve(args.runs, start=start, units=arguments.units(args), chainage=chainage,
                     port=args.port, open_browser=not args.no_browser, thresholds=thresholds)
    except OSError as error:
        if args.port and error.errno in (98, 10048):  # address in use (Linux, Windows)
            raise CommandError(f"port {args.port} on 127.0.0.1 is taken: choose another "
                               "with --port, or leave it out for a free one") from None
        raise
    return 0
