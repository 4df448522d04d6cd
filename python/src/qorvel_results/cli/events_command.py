"""``events RUN``: every span of time a series is above its threshold, one row each."""
from qorvel_results.cli import arguments, run_access, threshold_options
from qorvel_results.cli.column_table import Column, hours_of
from qorvel_results.cli.tables import output_format
from qorvel_results.cli.threshold_series import chosen_series, write_columns


def register(subparsers, common):
    parser = arguments.subcommand(
        subparsers, "events", "the spans of time each series is above a threshold",
        "Write a row per event: node, variable, start, end, duration (h), peak, time_of_peak, "
        "volume_above and threshold. An event is a span where the series, taken as linear "
        "between its saved steps, is strictly above the threshold: from the interpolated "
        "crossing up to the one down, or the window's ends, or the edge of a NaN gap. Events "
        "whose gap is shorter than --separation are one, its duration counting the time above "
        "only. The peak is the largest saved value inside; volume_above the integral of value "
        "minus threshold where above (value unit x seconds). Times are hours, or dates with "
        "--start. The format follows -o's suffix: .csv, .xlsx or .nc.",
        ["qorvel-results events runs/storm.zzl -v flow --above 10 --separation 6h",
         "qorvel-results events runs/storm.zzl -v stage --above-file levels.csv -o spills.xlsx"],
        parents=[common])
    arguments.add_run(parser)
    arguments.add_nodes(parser)
    arguments.add_variables(parser)
    threshold_options.add_thresholds(parser)
    arguments.add_window(parser)
    arguments.add_output(parser)
    arguments.add_units(parser)
    parser.set_defaults(handler=run_events)
    return parser


def run_events(args):
    fmt = output_format(args.output)
    with chosen_series(args, "events needs a threshold: --above LEVEL, --above VAR=LEVEL or "
                             "--above-file FILE") as chosen:
        run, variables = chosen.run, chosen.variables
        table = run.events(variables, chosen.thresholds, chosen.nodes, chosen.separation,
                           *chosen.window)
        units = run_access.chosen_units(run, variables)
        unit_of = dict(zip((run.variables[v] for v in variables), units or []))
        columns = event_columns(table, unit_of if units else None)
        write_columns(args, fmt, "events", chosen, columns, len(table),
                      "select fewer nodes or variables (-n, -v), or a shorter window")
    return 0


def event_columns(table, unit_of=None):
    """The columns of Run.events() as the command writes them: times and durations in hours."""
    columns = [Column("node", "text", table["node"].tolist()),
               Column("variable", "text", table["variable"].tolist()),
               Column("start", "time", hours_of(table["start"])),
               Column("end", "time", hours_of(table["end"])),
               Column("duration", "hours", hours_of(table["duration"])),
               Column("peak", "value", table["peak"].to_numpy()),
               Column("time_of_peak", "time", hours_of(table["time_of_peak"])),
               Column("volume_above", "number", table["volume_above"].to_numpy()),
               Column("threshold", "number", table["threshold"].to_numpy())]
    if unit_of:
        columns.append(Column("unit", "text", [unit_of.get(v, "") for v in table["variable"]]))
    return columns
