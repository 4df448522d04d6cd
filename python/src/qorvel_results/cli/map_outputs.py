"""``envelope`` and ``extract`` to map layers: the nodes a network file
places, as points of a GeoPackage or GeoJSON file."""
from qorvel_results.cli import arguments, network_options, run_access
from qorvel_results.cli.extremes import envelope_of
from qorvel_results.cli.problems import CommandError
from qorvel_results.cli.progress import Progress
from qorvel_results.cli.table_gis import MapValues, require_writer, write_envelope_layer
from qorvel_results.cli.tables import destination


def _opened(args, run):
    network = network_options.load_network(args)
    nodes = run_access.select(args.run, run.nodes, args.node, "node")
    variables = run_access.select(args.run, run.variables, args.variable, "variable")
    placed = network_options.placement(network, run, args.run, nodes)
    network_options.crs_note(network)
    return network, placed, variables


def envelope_map(args, fmt):
    """The envelope of the placed nodes as a point layer."""
    require_writer()
    axis, from_hours, to_hours = arguments.window(args)
    with run_access.open_run(args.run, arguments.units(args)) as run:
        network, placed, variables = _opened(args, run)
        steps = run_access.window_steps(run, args.run, from_hours, to_hours, args.every,
                                        arguments.window_rule(args), empty=True)
        with Progress(steps.count, "envelope", args.quiet) as progress:
            envelope = envelope_of(run, placed.positions, variables, steps, progress)
        with destination(args.output, fmt) as target:
            write_envelope_layer(target, fmt, run_access.about(run), axis, network, placed,
                                 [run.variables[v] for v in variables], envelope,
                                 run_access.chosen_units(run, variables))
    return 0


def extract_map(args, fmt):
    """Values of the placed nodes as a point per node and saved step."""
    if fmt != "gpkg":
        raise CommandError(f"{args.output}: an extraction on the map is a GeoPackage: "
                           "name the file .gpkg (GeoJSON takes envelopes)")
    if args.long:
        raise CommandError(f"{args.output}: --long makes a CSV or Excel table; a .gpkg file "
                           "always holds a point per node and saved step")
    require_writer()
    axis, from_hours, to_hours = arguments.window(args)
    with run_access.open_run(args.run, arguments.units(args)) as run:
        network, placed, variables = _opened(args, run)
        steps = run_access.window_steps(run, args.run, from_hours, to_hours, args.every,
                                        arguments.window_rule(args), empty=True)
        with destination(args.output, fmt) as target:
            table = MapValues(target, run_access.about(run), axis, network, placed,
                              [run.variables[v] for v in variables],
                              run_access.chosen_units(run, variables))
            try:
                with Progress(steps.count, "extract", args.quiet) as progress:
                    for first, count in steps.batches(len(placed.positions) * len(variables)):
                        values = run_access.read(run, placed.positions, variables, first, count,
                                                 steps.stride)
                        table.write(run_access.step_hours(run, first, count, steps.stride),
                                    values)
                        progress.advance(count)
                table.finish()
            except BaseException:
                table.abandon()
                raise
    return 0
