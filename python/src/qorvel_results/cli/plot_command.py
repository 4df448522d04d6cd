"""``plot RUN hydrograph|envelope``: pictures as PNG, SVG or PDF."""
from qorvel_results.cli import arguments, plot_envelope, plot_hydrograph, run_access
from qorvel_results.cli.plot_figure import parse_size


def register(subparsers, common):
    parser = arguments.subcommand(
        subparsers, "plot", "hydrographs and long-section envelopes as pictures",
        "Draw a picture of a run: 'hydrograph' (a variable against time, a line per "
        "node) or 'envelope' (maximum and minimum over the window against node "
        "position in file order). The format follows -o's suffix: .png, .svg or .pdf.",
        ["qorvel-results plot runs/storm.zzl hydrograph -n 'BR*' -v stage -o stage.png",
         "qorvel-results plot runs/storm.zzl envelope -v stage -o long_section.png"])
    arguments.add_run(parser)
    kinds = parser.add_subparsers(dest="kind", metavar="KIND", required=True)

    hydrograph = arguments.subcommand(
        kinds, "hydrograph", "a variable against time, a line per node",
        "Draw one variable against time, a line per selected node, with a legend.",
        ["qorvel-results plot runs/storm.zzl hydrograph -n 'BR*' -n weir -v stage -o stage.png"],
        parents=[common])
    arguments.add_nodes(hydrograph, "nodes to draw (repeatable, wildcards)")
    hydrograph.add_argument("-v", "--variable", required=True, metavar="VAR",
                            help="the variable to draw (one)")
    arguments.add_window(hydrograph)
    _add_picture_options(hydrograph)
    hydrograph.set_defaults(handler=_drawing(plot_hydrograph.draw))

    envelope = arguments.subcommand(
        kinds, "envelope", "maximum and minimum against node position (long section)",
        "Draw the maximum and minimum of one variable over the time window against "
        "node position in file order, with node labels on the axis where they fit.",
        ["qorvel-results plot runs/storm.zzl envelope -v stage --from 2 -o long_section.png"],
        parents=[common])
    arguments.add_nodes(envelope, "nodes to include (repeatable, wildcards); all when not given")
    envelope.add_argument("-v", "--variable", required=True, metavar="VAR",
                          help="the variable to draw (one)")
    arguments.add_window(envelope, every=False)
    _add_picture_options(envelope)
    envelope.set_defaults(handler=_drawing(plot_envelope.draw))


def _add_picture_options(parser):
    parser.add_argument("-o", "--output", required=True, metavar="FILE",
                        help="the picture: .png, .svg or .pdf")
    parser.add_argument("--size", type=str, default="1000x560", metavar="WxH",
                        help="size in pixels (default 1000x560)")


def _drawing(draw):
    def handler(args):
        args.size = parse_size(args.size)
        axis, from_hours, to_hours = arguments.window(args)
        with run_access.open_run(args.run) as run:
            draw(args, run, axis, from_hours, to_hours)
        print(args.output)
        return 0
    return handler
