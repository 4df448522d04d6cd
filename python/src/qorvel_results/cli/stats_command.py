"""``stats RUN``: extremes, volumes, mean and time above thresholds of each
series, computed in C in one pass (``stats RUN... --across-runs``: the
percentiles of the runs' peaks, see stats_across_runs)."""
from qorvel_results.cli import (arguments, network_options, run_access, stats_across_runs,
                                threshold_options)
from qorvel_results.cli.column_table import Column, counts_of, hours_of
from qorvel_results.cli.map_outputs import stats_map
from qorvel_results.cli.problems import CommandError
from qorvel_results.cli.tables import output_format
from qorvel_results.cli.threshold_series import chosen_series, write_columns

CONVENTIONS = (
    "A series is taken as linear between its saved steps; an interval that touches a NaN "
    "counts nothing. Volume is the trapezoid integral (value unit x seconds), split into "
    "its positive and negative parts at the zero crossings; mean is volume over the time "
    "counted. Duration above is the time strictly above the threshold, crossings "
    "interpolated; first above is the first such time; events are the spans above, merged "
    "when closer than --separation. These are statistics of the saved steps: a peak between "
    "two saved steps is not seen. A series with no value has empty cells.")


def register(subparsers, common):
    parser = arguments.subcommand(
        subparsers, "stats", "extremes, volume, mean and time above thresholds of each series",
        "Write, for each selected node and variable: max, time_of_max, min, time_of_min, "
        "mean, volume, volume_positive, volume_negative and, with thresholds, threshold, "
        "duration_above (h), first_above and events. Times are hours, or dates with --start. "
        + CONVENTIONS + " The format follows -o's suffix: .csv, .xlsx or .nc; or, with --network, "
        "a map layer: .gpkg or .geojson, a point per node with a column per variable and "
        "statistic (max_VAR, time_of_max_VAR, ..., duration_above_VAR_h, events_VAR). With "
        "--across-runs, the percentiles of the runs' peaks instead.",
        ["qorvel-results stats runs/storm.zzl -v stage --above 31.5",
         "qorvel-results stats runs/storm.zzl --above stage=31.5 --above flow=10 -o stats.xlsx",
         "qorvel-results stats runs/storm.zzl -v stage --above-file levels.csv",
         "qorvel-results stats runs/*.zzl --across-runs -v stage --percentiles 10,50,90 "
         "--above 31.5 --fields '{event}_{duration}m_tp{pattern}'",
         "qorvel-results stats runs/storm.zzl -v stage --above 31.5 --network nodes.gpkg "
         "-o stage_stats.gpkg"],
        parents=[common])
    parser.add_argument("run", metavar="RUN", nargs="+",
                        help="the run: its .zzl or .zzn file, or a combined file "
                             "(several with --across-runs)")
    stats_across_runs.add_arguments(parser)
    arguments.add_nodes(parser)
    arguments.add_variables(parser)
    threshold_options.add_thresholds(parser)
    arguments.add_window(parser)
    arguments.add_output(parser, help_text="output file: .csv, .xlsx or .nc; .gpkg or .geojson with "
                                           "--network (default: CSV on standard output)")
    arguments.add_units(parser)
    network_options.add_network(parser, ".gpkg and .geojson")
    parser.set_defaults(handler=run_stats)
    return parser


def run_stats(args):
    stats_across_runs.check_arguments(args)
    if args.across_runs and (args.network or network_options.map_format(args.output)):
        raise CommandError("--across-runs makes tables (.csv, .xlsx, .nc), not map layers")
    if args.across_runs:
        return stats_across_runs.run_across_runs(args)
    network_options.check_map_output(args, lambda path: False)
    args.run = args.run[0]
    map_format = network_options.map_format(args.output)
    if map_format:
        return stats_map(args, map_format, threshold_options.threshold_entries(args),
                         threshold_options.separation(args))
    fmt = output_format(args.output)
    with chosen_series(args) as chosen:
        table = chosen.run.statistics(chosen.variables, chosen.nodes, chosen.thresholds or None,
                                      chosen.separation, *chosen.window)
        columns = statistics_columns(table, run_access.chosen_units(chosen.run, chosen.variables))
        write_columns(args, fmt, "statistics", chosen, columns, len(table),
                      "select fewer nodes or variables (-n, -v)")
    return 0


def statistics_columns(table, units=None):
    """The columns of Run.statistics() as the command writes them: times in hours
    from the start, durations in hours, and a last column "unit" with --units."""
    columns = [Column("node", "text", table.index.get_level_values("node")),
               Column("variable", "text", table.index.get_level_values("variable"))]
    for name in ("max", "time_of_max", "min", "time_of_min", "mean", "volume", "volume_positive",
                 "volume_negative", "threshold", "duration_above", "first_above", "events"):
        if name not in table:
            continue
        if name.startswith("time_of") or name == "first_above":
            columns.append(Column(name, "time", hours_of(table[name])))
        elif name == "duration_above":
            columns.append(Column(name, "hours", hours_of(table[name])))
        elif name == "events":
            columns.append(Column(name, "count", counts_of(table[name])))
        else:
            columns.append(Column(name, "value" if name in ("max", "min") else "number",
                                  table[name].to_numpy()))
    if units:
        by_variable = dict(zip(table.index.get_level_values("variable").unique(), units))
        columns.append(Column("unit", "text", [by_variable.get(v, "") for v in
                                               table.index.get_level_values("variable")]))
    return columns
