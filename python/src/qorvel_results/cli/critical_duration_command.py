"""``critical-duration RUN...``: the design-event choice over an ensemble named
event, duration and temporal pattern: per event, the duration whose median
peak over the patterns is highest, and the pattern nearest that median."""
from qorvel_results.cli import arguments, run_access
from qorvel_results.cli.column_table import Column, check_table_fits, write_table
from qorvel_results.cli.problems import require_module
from qorvel_results.cli.progress import Progress
from qorvel_results.cli.tables import destination, output_format


def register(subparsers, common):
    parser = arguments.subcommand(
        subparsers, "critical-duration",
        "design events: the critical duration of each event and its representative pattern",
        "RUN... are runs of one network, one per event, duration and temporal pattern, named "
        "by --fields (which must hold {event}, {duration} and {pattern}). For each event, node "
        "and variable: the median of the runs' peaks over the patterns for each duration, the "
        "duration whose median is highest (the critical duration), and the pattern whose peak "
        "is nearest that median (ties: the higher peak). A row each: event, node, variable, "
        "critical_duration, median_peak, pattern, run, peak. Peaks are of the saved steps.",
        ["qorvel-results critical-duration 'runs/*.zzl' -v stage "
         "--fields '{event}_{duration}m_tp{pattern}' -o critical.csv"],
        parents=[common])
    parser.add_argument("run", metavar="RUN", nargs="+",
                        help="the runs; patterns such as 'runs/*.zzl' are expanded here too")
    parser.add_argument("--fields", metavar="PATTERN", default="{event}_{duration}m_tp{pattern}",
                        help="how the file names hold event, duration and pattern "
                             "(default '{event}_{duration}m_tp{pattern}')")
    arguments.add_nodes(parser)
    arguments.add_variables(parser)
    arguments.add_window(parser, every=False)
    arguments.add_output(parser)
    parser.set_defaults(handler=run_critical_duration)
    return parser


def run_critical_duration(args):
    require_module("dask", "python3-dask", "critical-duration")
    from qorvel_results.many_runs import run_paths
    from qorvel_results.peak_statistics import check_design_fields, critical_duration, run_fields

    axis, from_hours, to_hours = arguments.window(args)
    fmt = output_format(args.output)
    check_design_fields(args.fields)
    paths = run_paths(args.run)
    run_fields(paths, args.fields)  # a name that does not match stops here, before any work
    with run_access.open_run(paths[0], start=axis.start) as first:
        nodes = run_access.select(paths[0], first.nodes, args.node, "node")
        variables = run_access.select(paths[0], first.variables, args.variable, "variable")
        run_access.window_steps(first, paths[0], from_hours, to_hours,
                                window=arguments.window_rule(args), empty=True, axis=axis)
    with Progress(len(paths), "peaks across runs", args.quiet) as progress:
        table = critical_duration(paths, variables, args.fields, nodes, start=from_hours,
                                  end=to_hours, window=arguments.window_rule(args),
                                  progress=progress.advance)
    columns = [Column(name, "text", table.index.get_level_values(name).tolist())
               for name in table.index.names]
    columns += [Column("critical_duration", "text", table["critical_duration"].tolist()),
                Column("median_peak", "number", table["median_peak"].to_numpy()),
                Column("pattern", "text", table["pattern"].tolist()),
                Column("run", "text", table["run"].tolist()),
                Column("peak", "value", table["peak"].to_numpy())]
    check_table_fits(args.output, fmt, len(table), len(columns),
                     "select fewer nodes or variables (-n, -v)")
    with destination(args.output, fmt) as target:
        write_table(target, fmt, "critical durations", None, axis, columns)
    return 0
