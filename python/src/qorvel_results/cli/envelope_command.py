"""``envelope RUN``: maximum and minimum of each selected series, with their times
(``envelope RUN... --across-runs``: over many runs, see envelope_across_runs)."""
from qorvel_results.cli import (arguments, envelope_across_runs, network_options, plot_section,
                                run_access)
from qorvel_results.cli.map_outputs import envelope_map
from qorvel_results.cli.extremes import envelope_of
from qorvel_results.cli.problems import CommandError
from qorvel_results.cli.progress import Progress
from qorvel_results.cli.table_rows import check_fits_excel
from qorvel_results.cli.tables import (destination, output_format, section_format,
                                       write_envelope_table)


def register(subparsers, common):
    parser = arguments.subcommand(
        subparsers, "envelope", "maximum and minimum of each series, with their times",
        "Write, for each selected node and variable, the maximum and the minimum "
        "over the time window and the times at which they first occur: a row per "
        "node and variable (columns max, time_of_max, min, time_of_min; times in hours, "
        "or dates with --start). With --chainage, a long section: the nodes in chainage "
        "order along their reaches, with columns reach and chainage. "
        "A series with no value in the window (all NaN, or "
        "no saved step in it) has empty cells. The format follows -o's suffix: .csv, "
        ".xlsx or .nc; or, with --network, a map layer: .gpkg or .geojson, a point per "
        "node with columns max_VAR, time_of_max_VAR, min_VAR, time_of_min_VAR. "
        "With --across-runs, over many runs of one network, with the run that holds "
        "each extreme.",
        ["qorvel-results envelope runs/storm.zzl -v stage -o stage_envelope.xlsx",
         "qorvel-results envelope runs/*.zzl --across-runs -o worst.csv",
         "qorvel-results envelope runs/storm.zzl --network nodes.csv --crs EPSG:27700 "
         "--start 2024-05-01T06:00 -o peaks.gpkg"],
        parents=[common])
    add_arguments(parser)
    parser.set_defaults(handler=run_envelope)
    return parser


def add_arguments(parser):
    parser.add_argument("run", metavar="RUN", nargs="+",
                        help="the run: its .zzl or .zzn file, or a combined file "
                             "(several with --across-runs)")
    envelope_across_runs.add_arguments(parser)
    arguments.add_nodes(parser)
    arguments.add_variables(parser)
    arguments.add_window(parser)
    arguments.add_output(parser, help_text="output file: .csv, .xlsx or .nc; .gpkg or .geojson with --network "
                                           "(default: CSV on standard output)")
    arguments.add_chainage(parser)
    arguments.add_units(parser)
    arguments.add_decimals(parser)
    network_options.add_network(parser, ".gpkg and .geojson")


def run_envelope(args):
    envelope_across_runs.check_arguments(args)
    if args.across_runs and (args.network or network_options.map_format(args.output)):
        raise CommandError("--across-runs makes tables (.csv, .xlsx, .nc), not map layers")
    network_options.check_map_output(args, lambda path: False)
    if args.across_runs:
        if args.chainage:
            raise CommandError("--chainage gives one run's long section; leave out --across-runs")
        return envelope_across_runs.run_envelope_across_runs(args)
    args.run = args.run[0]
    if network_options.map_format(args.output):
        return envelope_map(args, network_options.map_format(args.output))
    axis, from_hours, to_hours = arguments.window(args)
    fmt = section_format(args.output) if args.chainage else output_format(args.output)
    with run_access.open_run(args.run, arguments.units(args), axis.start) as run:
        section = plot_section.along(args, args.run, run) if args.chainage else None
        nodes = run_access.select(args.run, run.nodes, args.node, "node") if section is None \
            else section.positions.tolist()
        variables = run_access.select(args.run, run.variables, args.variable, "variable")
        steps = run_access.window_steps(run, args.run, from_hours, to_hours, args.every,
                                        arguments.window_rule(args), empty=True, axis=axis)
        if fmt == "xlsx":
            check_fits_excel(args.output, 1 + len(nodes) * len(variables), 6,
                             "select fewer nodes or variables (-n, -v)")
        with Progress(steps.count, "envelope", args.quiet) as progress:
            envelope = envelope_of(run, nodes, variables, steps, progress)
        with destination(args.output, fmt) as target:
            write_envelope_table(target, fmt, run_access.about(run), axis,
                                 run.table_labels(nodes),
                                 [run.variables[v] for v in variables], envelope,
                                 run_access.chosen_units(run, variables), args.decimals,
                                 section)
    return 0
