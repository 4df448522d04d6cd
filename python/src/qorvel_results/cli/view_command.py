"""``view RUN...``: the runs in the browser, live while they are written."""
import argparse

from qorvel_results.cli import arguments, network_options, threshold_options
from qorvel_results.cli.problems import CommandError
from qorvel_results.cli.time_axis import parse_start

SINGLE_FILE = "qorvel-viewer.html"


def register(subparsers, common):
    parser = arguments.subcommand(
        subparsers, "view", "the runs in the browser: hydrographs, long section, peaks, compare",
        "Start a viewer for the runs named, on this machine only, and open the "
        "browser on it: an overview of each run, hydrographs of any nodes, the "
        "long section at a time slider with its envelope, the peak table, and "
        "the difference of peaks between two runs. New steps of a run still "
        "being written appear on the open page as they come. With --above or --above-file "
        "the hydrographs draw each threshold and shade the time above it, and the peak "
        "tables add the duration above, the first time above and the events. With --network, "
        "a Map view draws the nodes in plan, coloured by a variable at the slider's step, by "
        "its peak, by the time above a threshold or by the difference of two runs' peaks; "
        "it needs no background map (--tiles names one). Ctrl-C stops it.",
        ["qorvel-results view runs/storm.zzl",
         "qorvel-results view runs/storm.zzl --above stage=31.5 --above-file levels.csv",
         "qorvel-results view base.zzl option.zzl --chainage reach.csv --units Stage=m --no-browser",
         "qorvel-results view runs/storm.zzl --network nodes.gpkg --above stage=31.5",
         "qorvel-results view --static viewer-page"],
        parents=[common])
    parser.add_argument("runs", metavar="RUN", nargs="*",
                        help="runs to show: .zzl or .zzn files, or combined files")
    parser.add_argument("--static", metavar="OUT_DIR",
                        help="write the viewer as a page that reads runs itself, in the browser, into "
                             "OUT_DIR: index.html with static/ (to serve from anywhere) and "
                             f"{SINGLE_FILE} (one file that works opened from disk); the user opens "
                             "the run files in the page, nothing is uploaded. No RUN is given then")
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
    network_options.add_network(parser, "the Map view")
    parser.add_argument("--tiles", metavar="URL",
                        help="a tile URL template for the map's background, such as "
                             "https://tiles.example/{z}/{x}/{y}.png (default: none; the map "
                             "works offline); needs a network file with a CRS")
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
    if args.static:
        return write_page(args)
    if not args.runs:
        raise CommandError("name the runs to show, or give --static OUT_DIR for a page that opens them itself")
    if args.static:
        return write_page(args)
    if not args.runs:
        raise CommandError("name the runs to show, or give --static OUT_DIR for a page that opens them itself")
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
    if args.tiles and not args.network:
        raise CommandError("--tiles is the Map view's background: give --network FILE too")
    network = network_options.load_network(args)
    if args.tiles and network.crs is None:
        raise CommandError(f"--tiles needs the network's CRS: {args.network} has none; "
                           "name it with --crs")
    try:
        server.serve(args.runs, start=start, units=arguments.units(args), chainage=chainage,
                     port=args.port, open_browser=not args.no_browser, thresholds=thresholds,
                     network=network, tiles=args.tiles)
    except OSError as error:
        if args.port and error.errno in (98, 10048):  # address in use (Linux, Windows)
            raise CommandError(f"port {args.port} on 127.0.0.1 is taken: choose another "
                               "with --port, or leave it out for a free one") from None
        raise
    return 0


def write_page(args):
    from qorvel_results.viewer import static_page

    if args.runs:
        raise CommandError("--static writes a page that opens runs itself: name no RUN with it")
    try:
        out = static_page.write_static(args.static)
    except static_page.PageError as error:
        raise CommandError(str(error)) from None
    except OSError as error:
        raise CommandError(f"cannot write the page into {args.static}: {error.strerror or error}") from None
    single = out / static_page.SINGLE_FILE
    print(f"{out / 'index.html'}: the page with static/, to serve from anywhere")
    print(f"{single}: one file, {single.stat().st_size:,} bytes, to open from disk or send")
    return 0
