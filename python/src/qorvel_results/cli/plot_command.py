"""``plot RUN... hydrograph|envelope|section``: pictures as PNG, SVG or PDF."""
import contextlib

from qorvel_results.cli import (arguments, plot_envelope, plot_figure, plot_hydrograph,
                                plot_section, run_access, threshold_options)
from qorvel_results.cli.problems import CommandError

KINDS = ("hydrograph", "envelope", "section")


def register(subparsers, common):
    parser = arguments.subcommand(
        subparsers, "plot", "hydrographs and long sections as pictures",
        "Draw a picture of a run: 'hydrograph' (variables against time, a line per node "
        "and run, a panel per variable), 'envelope' (maximum and minimum over the window "
        "along the nodes: a long section) or 'section' (the values at given times along "
        "the nodes). A chainage file (CSV: node,chainage and optionally reach) places "
        "the nodes of a long section at their distance along their reach, a panel per "
        "reach; without one they stand in the order given, equally spaced. The peak of "
        "each hydrograph line is marked. The format follows -o's suffix: .png, .svg or .pdf.",
        ["qorvel-results plot runs/storm.zzl hydrograph -n 'BR*' -v stage -v flow -o bridges.png",
         "qorvel-results plot runs/base.zzl runs/option.zzl hydrograph -n BR12 -v stage -o br12.png",
         "qorvel-results plot runs/storm.zzl envelope -v stage --chainage reach.csv -o long.png",
         "qorvel-results plot runs/storm.zzl section -v stage --at 6 --at 12 "
         "--chainage reach.csv -o profile.png"])
    parser.add_argument("run", metavar="RUN", nargs="+",
                        help="the run: its .zzl or .zzn file, or a combined file (several "
                             "runs for a hydrograph)")
    kinds = parser.add_subparsers(dest="kind", metavar="KIND", required=True)

    hydrograph = arguments.subcommand(
        kinds, "hydrograph", "variables against time, a line per node and run",
        "Draw variables against time: a panel per variable (-v, repeatable) on one time "
        "axis, a line per node and run, the legend beside the panels. With several runs, "
        "each line is labelled by its run's file name. Colour and line style together keep "
        "40 lines apart. With --above or --above-file, each threshold is a dashed line, the "
        "time above it is shaded (the series taken as linear between saved steps) and the "
        "duration above is given in the panel.",
        ["qorvel-results plot runs/storm.zzl hydrograph -n 'BR*' -n weir -v stage -o stage.png",
         "qorvel-results plot runs/base.zzl runs/option.zzl hydrograph -n BR12 -v stage "
         "-v flow --units Stage=m --units Flow=m3/s -o br12.png",
         "qorvel-results plot runs/storm.zzl hydrograph -n BR12 -v stage --above 31.5 -o br12.png"],
        parents=[common])
    arguments.add_nodes(hydrograph, "nodes to draw (repeatable, wildcards)")
    hydrograph.add_argument("-v", "--variable", action="append", required=True, metavar="VAR",
                            help="a variable to draw, a panel each (repeatable)")
    arguments.add_window(hydrograph)
    threshold_options.add_thresholds(hydrograph, separation=False)
    _add_common(hydrograph, plot_hydrograph.draw)

    envelope = arguments.subcommand(
        kinds, "envelope", "maximum and minimum along the nodes (long section)",
        "Draw the maximum and minimum of one variable over the time window along the "
        "nodes: against chainage with --chainage, a panel per reach; else in the order "
        "given with -n (or file order), equally spaced. Nodes of the run that the "
        "chainage file does not name are left out and listed in one warning.",
        ["qorvel-results plot runs/storm.zzl envelope -v stage --chainage reach.csv "
         "--chainage-unit km -o long_section.png"],
        parents=[common])
    arguments.add_nodes(envelope, "nodes to include (repeatable, wildcards); all when not given")
    envelope.add_argument("-v", "--variable", required=True, metavar="VAR",
                          help="the variable to draw (one)")
    arguments.add_window(envelope)
    _add_chainage(envelope)
    _add_common(envelope, plot_envelope.draw)

    section = arguments.subcommand(
        kinds, "section", "values at given times along the nodes",
        "Draw one variable along the nodes at the saved step nearest each --at time, a "
        "line per time: against chainage with --chainage, a panel per reach; else in the "
        "order given, equally spaced.",
        ["qorvel-results plot runs/storm.zzl section -v stage --at 6 --at 12 "
         "--chainage reach.csv -o profile.png"],
        parents=[common])
    arguments.add_nodes(section, "nodes to include (repeatable, wildcards); all when not given")
    section.add_argument("-v", "--variable", required=True, metavar="VAR",
                         help="the variable to draw (one)")
    section.add_argument("--at", action="append", required=True, metavar="TIME",
                         help="a time to draw (repeatable): hours (1.5), h:mm (1:30), or a "
                              "date and time with --start")
    section.add_argument("--start", metavar="DATETIME",
                         help="date and time of the run's start (2024-05-01T06:00)")
    _add_chainage(section)
    _add_common(section, plot_section.draw)


def _add_chainage(parser):
    arguments.add_chainage(parser)


def _add_common(parser, draw):
    plot_figure.add_picture_options(parser)
    arguments.add_units(parser)
    parser.set_defaults(handler=_drawing(draw))


def _drawing(draw):
    def handler(args):
        plot_figure.picture_format(args.output)
        plot_figure.parse_dpi(args.dpi)
        if args.size:
            plot_figure.parse_size(args.size)
        if args.kind != "hydrograph" and len(args.run) > 1:
            raise CommandError(f"plot {args.kind} draws one run, not {len(args.run)}; "
                               "several runs go on one hydrograph")
        plt = plot_figure.pyplot()
        with contextlib.ExitStack() as stack:
            runs = [(path, stack.enter_context(run_access.open_run(path, arguments.units(args),
                                                                      arguments.start(args))))
                    for path in args.run]
            with plot_figure.styled(plt):
                draw(args, runs, plt)
        print(args.output)
        return 0
    return handler
