"""``extract RUN``: values as a table, written in batches of steps."""
from qorvel_results.cli import arguments, network_options, plot_section, run_access
from qorvel_results.cli.map_outputs import extract_map
from qorvel_results.cli.problems import CommandError
from qorvel_results.cli.progress import Progress
from qorvel_results.cli.table_rows import check_fits_excel
from qorvel_results.cli.tables import (ValuesTable, destination, output_format, section_format,
                                       write_section_table)
from qorvel_results.cli.time_axis import TimeAxis, parse_start, parse_time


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
        "included; a window with none gives a table with no rows. "
        "With --at and --chainage, a long section instead: the values at the saved step "
        "nearest --at, a row per node in chainage order along its reach (columns node, "
        "reach, chainage and one per variable), as 'envelope --chainage' lays out its rows.",
        ["qorvel-results extract runs/storm.zzl -n 'BR*' -v stage --from 1:30 --to 6 -o stage.xlsx",
         "qorvel-results extract runs/storm.zzl -v flow --every 4 --long > flow.csv",
         "qorvel-results extract runs/storm.zzl -v stage --network nodes.gpkg "
         "--start 2024-05-01T06:00 -o stage.gpkg",
         "qorvel-results extract runs/storm.zzl -v stage --at 18 --chainage reaches.csv "
         "-o stage_at_18h.xlsx"],
        parents=[common])
    arguments.add_run(parser)
    arguments.add_nodes(parser)
    arguments.add_variables(parser)
    arguments.add_window(parser)
    parser.add_argument("--at", metavar="TIME",
                        help="with --chainage: the long section at the saved step nearest TIME "
                             "(hours, h:mm, or a date and time with --start)")
    arguments.add_chainage(parser)
    parser.add_argument("--long", action="store_true",
                        help="tidy rows of time, node, variable and value")
    arguments.add_output(parser, help_text="output file: .csv, .xlsx or .nc; .gpkg with --network "
                                           "(default: CSV on standard output)")
    arguments.add_units(parser)
    network_options.add_network(parser, ".gpkg (and coordinates in .nc)")
    arguments.add_decimals(parser)
    parser.set_defaults(handler=run_extract)


def run_extract(args):
    if args.at is not None or args.chainage is not None:
        return extract_section(args)
    network_options.check_map_output(args, lambda path: path.lower().endswith(".nc"))
    if network_options.map_format(args.output):
        return extract_map(args, network_options.map_format(args.output))
    axis, from_hours, to_hours = arguments.window(args)
    fmt = output_format(args.output)
    if args.long and fmt == "netcdf":
        raise CommandError(f"{args.output}: --long makes a CSV or Excel table; "
                           "a .nc file always holds time x node arrays")
    with run_access.open_run(args.run, arguments.units(args), axis.start) as run:
        nodes = run_access.select(args.run, run.nodes, args.node, "node")
        variables = run_access.select(args.run, run.variables, args.variable, "variable")
        steps = run_access.window_steps(run, args.run, from_hours, to_hours, args.every,
                                        arguments.window_rule(args), empty=True, axis=axis)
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
                                run.table_labels(nodes),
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


def extract_section(args):
    """``--at T --chainage FILE``: one saved step along the reaches, in chainage order."""
    if args.at is None or args.chainage is None:
        given, missing = ("--at", "--chainage") if args.at is not None else ("--chainage", "--at")
        raise CommandError(f"{given} makes a long section at one time and needs {missing} "
                           "(--at TIME --chainage FILE)")
    others = [option for option, given in (
        ("--from", args.from_time), ("--to", args.to_time), ("--every", args.every != 1),
        ("--long", args.long), ("--legacy-window", args.legacy_window),
        ("--network", args.network)) if given]
    if others:
        raise CommandError(f"--at reads one saved step along the reaches; leave out "
                           f"{', '.join(others)}")
    fmt = section_format(args.output)
    start = parse_start(args.start) if args.start else None
    axis, hours = TimeAxis(start), parse_time(args.at, "--at", start)
    with run_access.open_run(args.run, arguments.units(args), start) as run:
        section = plot_section.along(args, args.run, run)
        nodes = section.positions.tolist()
        variables = run_access.select(args.run, run.variables, args.variable, "variable")
        step = run.nearest_step(hours)
        values = run_access.read(run, nodes, variables, step, 1)[0]
        with destination(args.output, fmt) as target:
            write_section_table(target, fmt, run_access.about(run), axis,
                                run_access.step_hours(run, step, 1)[0],
                                run.table_labels(nodes),
                                [run.variables[v] for v in variables], values,
                                run_access.chosen_units(run, variables), args.decimals, section)
    return 0
