"""``extract RUN``: values as a table, written in batches of steps."""
from qorvel_results.cli import arguments, network_options, run_access
from qorvel_results.cli.map_outputs import extract_map
from qorvel_results.cli.problems import CommandError
from qorvel_results.cli.progress import Progress
from qorvel_results.cli.table_rows import check_fits_excel
from qorvel_results.cli.tables import ValuesTable, destination, output_format
from qorvel_results.repeated_labels import shown_labels


def register(subparsers, common):
    parser = arguments.subcommand(
        subparsers, "extract", "values as a table (CSV, Excel or NetCDF)",
        "Write the values of the selected nodes and variables over a time window. "
        "The table is wide (a row per time, a column per node and variable) unless "
        "--long asks for a row per time, node and variable. The format follows "
        "-o's suffix: .csv, .xlsx or .nc (arrays of time x node per variable, CF time "
        "series; with --network, with the nodes' coordinates), or .gpkg with --network "
        "(a point per node and saved step, with a time field for a GIS's temporal controller). "
        "The window holds the saved steps whose times lie from --from to --to, both "
        "included; a window with none gives a table with no rows.",
        ["qorvel-results extract runs/storm.zzl -n 'BR*' -v stage --from 1:30 --to 6 -o stage.xlsx",
         "qorvel-results extract runs/storm.zzl -v flow --every 4 --long > flow.csv",
         "qorvel-results extract runs/storm.zzl -v stage --network nodes.gpkg "
         "--start 2024-05-01T06:00 -o stage.gpkg"],
        parents=[common])
    arguments.add_run(parser)
    arguments.add_nodes(parser)
    arguments.add_variables(parser)
    arguments.add_window(parser)
    parser.add_argument("--long", action="store_true",
                        help="tidy rows of time, node, variable and value")
    arguments.add_output(parser, help_text="output file: .csv, .xlsx or .nc; .gpkg with --network "
                                           "(default: CSV on standard output)")
    arguments.add_units(parser)
    network_options.add_network(parser, ".gpkg (and coordinates in .nc)")
    arguments.add_decimals(parser)
    parser.set_defaults(handler=run_extract)


def run_extract(args):
    network_options.check_map_output(args, lambda path: path.lower().endswith(".nc"))
    if network_options.map_format(args.output):
        return extract_map(args, network_options.map_format(args.output))
    axis, from_hours, to_hours = arguments.window(args)
    fmt = output_format(args.output)
    if args.long and fmt == "netcdf":
        raise CommandError(f"{args.output}: --long makes a CSV or Excel table; "
                           "a .nc file always holds time x node arrays")
    with run_access.open_run(args.run, arguments.units(args)) as run:
        nodes = run_access.select(args.run, run.nodes, args.node, "node")
        variables = run_access.select(args.run, run.variables, args.variable, "variable")
        steps = run_access.window_steps(run, args.run, from_hours, to_hours, args.every,
                                        arguments.window_rule(args), empty=True)
        units = run_access.chosen_units(run, variables)
        coordinates = network_options.node_coordinates(args, run, nodes) \
            if fmt == "netcdf" else None
        if fmt == "xlsx":
            check_fits_excel(
                args.output,
                ValuesTable.rows_needed(steps.count, len(nodes), len(variables), args.long,
                                        bool(units)),
                ValuesTable.columns_needed(len(nodes), len(variables), args.long, bool(units)),
                "select fewer steps (--from, --to, --every)"
                + (" or fewer nodes and variables" if args.long else ""))
        with destination(args.output, fmt) as target:
            table = ValuesTable(target, fmt, run_access.about(run), axis,
                                shown_labels(run.nodes, nodes),
                                [run.variables[v] for v in variables], args.long, units,
                                coordinates, args.output, args.decimals)
            try:
                with Progress(steps.count, "extract", args.quiet) as progress:
                    for first, count in steps.batches(len(nodes) * len(variables)):
                        values = run_access.read(run, nodes, variables, first, count, steps.stride)
                        table.write(run_access.step_hours(run, first, count, steps.stride), values)
                        progress.advance(count)
                table.finish()
            except BaseException:
                table.abandon()
                raise
    return 0
