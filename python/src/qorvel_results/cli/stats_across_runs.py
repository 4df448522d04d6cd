"""``stats RUN... --across-runs``: per node and variable, percentiles of the
runs' peaks, the run holding the largest, and with thresholds the fraction
of runs whose peak is above. Each run's peak is computed in C, runs in
parallel on Dask's threads; the progress bar counts runs."""
from qorvel_results.cli import arguments, run_access, threshold_options
from qorvel_results.cli.column_table import Column, check_table_fits, write_table
from qorvel_results.cli.problems import CommandError, require_module
from qorvel_results.cli.progress import Progress
from qorvel_results.cli.tables import destination, output_format


def add_arguments(parser):
    group = parser.add_argument_group("across runs")
    group.add_argument(
        "--across-runs", action="store_true",
        help="RUN... are runs of one network (same nodes, variables and times): report, for "
             "each node and variable, percentiles of the runs' peaks, the run holding the "
             "largest and, with --above, the fraction of runs whose peak is above it")
    group.add_argument(
        "--percentiles", type=_percentiles, default=(10.0, 50.0, 90.0), metavar="P,P,...",
        help="with --across-runs: the percentiles of the peaks, numpy's linear rule "
             "(default 10,50,90: columns p10, p50, p90)")
    group.add_argument(
        "--fields", metavar="PATTERN",
        help="with --across-runs: read fields from each run's file name, e.g. "
             "'{event}_{duration}m_tp{pattern}'; the run of the largest peak gets a column each")


def _percentiles(text):
    import argparse

    try:
        values = tuple(float(piece) for piece in text.split(",") if piece.strip())
    except ValueError:
        values = ()
    if not values or any(not 0 <= value <= 100 for value in values):
        raise argparse.ArgumentTypeError(
            f"{text!r} is not a list of percentiles from 0 to 100, such as 10,50,90")
    return values


def check_arguments(args):
    """One run, unless --across-runs says there are many; the ensemble options only with it."""
    if not args.across_runs:
        if len(args.run) > 1:
            raise CommandError(f"stats got {len(args.run)} runs; give --across-runs for the "
                               "percentiles of their peaks, or one run")
        if args.fields:
            raise CommandError("--fields is for --across-runs")
    elif args.every != 1:
        raise CommandError("--every is for one run's statistics; across runs every saved step "
                           "of the window counts")
    elif args.separation is not None:
        raise CommandError("--separation is for one run's events; across runs each run's peak "
                           "is compared with the threshold")


def run_across_runs(args):
    require_module("dask", "python3-dask", "--across-runs")
    from qorvel_results.many_runs import run_paths
    from qorvel_results.peak_statistics import peak_statistics, run_fields

    axis, from_hours, to_hours = arguments.window(args)
    fmt = output_format(args.output)
    entries = threshold_options.threshold_entries(args)
    paths = run_paths(args.run)
    if args.fields:
        run_fields(paths, args.fields)  # a name that does not match stops here, before any work
    with run_access.open_run(paths[0], arguments.units(args), axis.start) as first:
        nodes = run_access.select(paths[0], first.nodes, args.node, "node")
        variables = run_access.select(paths[0], first.variables, args.variable, "variable")
        run_access.window_steps(first, paths[0], from_hours, to_hours,
                                window=arguments.window_rule(args), empty=True, axis=axis)
        first.thresholds(entries, None, None)   # a threshold for what the runs lack stops here
        about = run_access.about(first)
        units = run_access.chosen_units(first, variables)
    with Progress(len(paths), "peaks across runs", args.quiet) as progress:
        table = peak_statistics(paths, variables, args.percentiles, entries or None, args.fields,
                                nodes, from_hours, to_hours, window=arguments.window_rule(args),
                                progress=progress.advance)
    columns = peak_columns(table, units)
    check_table_fits(args.output, fmt, len(table), len(columns),
                     "select fewer nodes or variables (-n, -v)")
    about = {key: value for key, value in about.items() if key not in ("source", "title")}
    with destination(args.output, fmt) as target:
        write_table(target, fmt, "peaks across runs", about, axis, columns)
    return 0


def peak_columns(table, units=None):
    """The columns of peak_statistics() as the command writes them."""
    variables = table.index.get_level_values("variable")
    columns = [Column("node", "text", table.index.get_level_values("node")),
               Column("variable", "text", variables)]
    for name in table.columns:
        if name.startswith("p") and name[1:2].isdigit() or name in (
                "max", "threshold", "exceedance_probability"):
            columns.append(Column(name, "number", table[name].to_numpy()))
        elif name == "runs":
            columns.append(Column(name, "count", table[name].to_numpy()))
        else:
            columns.append(Column(name, "text", table[name].tolist()))
    if units:
        by_variable = dict(zip(variables.unique(), units))
        columns.append(Column("unit", "text", [by_variable.get(v, "") for v in variables]))
    return columns
