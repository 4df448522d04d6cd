"""``envelope``, ``stats`` and ``extract`` to map layers: the nodes a network
file places, as points of a GeoPackage or GeoJSON file."""
import contextlib
from types import SimpleNamespace

from qorvel_results.cli import arguments, network_options, run_access
from qorvel_results.cli.extremes import envelope_of
from qorvel_results.cli.problems import CommandError
from qorvel_results.cli.progress import Progress
from qorvel_results.cli.table_gis import (MapValues, require_writer, write_envelope_layer,
                                          write_statistics_layer)
from qorvel_results.cli.tables import destination


@contextlib.contextmanager
def _placed_run(args):
    """The run opened with what every map output needs: the network, the
    chosen nodes it places, the chosen variables, the time axis and window,
    and the saved steps in it. GDAL is asked for before any reading."""
    require_writer()
    axis, from_hours, to_hours = arguments.window(args)
    with run_access.open_run(args.run, arguments.units(args)) as run:
        network = network_options.load_network(args)
        nodes = run_access.select(args.run, run.nodes, args.node, "node")
        variables = run_access.select(args.run, run.variables, args.variable, "variable")
        placed = network_options.placement(network, run, args.run, nodes)
        network_options.crs_note(network)
        steps = run_access.window_steps(run, args.run, from_hours, to_hours, args.every,
                                        arguments.window_rule(args), empty=True)
        yield SimpleNamespace(run=run, network=network, placed=placed, variables=variables,
                              axis=axis, from_hours=from_hours, to_hours=to_hours, steps=steps,
                              about=run_access.about(run),
                              names=[run.variables[v] for v in variables],
                              units=run_access.chosen_units(run, variables))


def envelope_map(args, fmt):
    """The envelope of the placed nodes as a point layer."""
    with _placed_run(args) as opened:
        with Progress(opened.steps.count, "envelope", args.quiet) as progress:
            envelope = envelope_of(opened.run, opened.placed.positions, opened.variables,
                                   opened.steps, progress)
        with destination(args.output, fmt) as target:
            write_envelope_layer(target, fmt, opened.about, opened.axis, opened.network,
                                 opened.placed, opened.names, envelope, opened.units)
    return 0


def stats_map(args, fmt, thresholds, separation):
    """The statistics of the placed nodes as a point layer."""
    from qorvel_results.cli.stats_command import statistics_columns

    with _placed_run(args) as opened:
        table = opened.run.statistics(opened.variables, opened.placed.positions, thresholds or None,
                                      separation, opened.from_hours, opened.to_hours, args.every,
                                      arguments.window_rule(args))
        with destination(args.output, fmt) as target:
            write_statistics_layer(target, fmt, opened.about, opened.axis, opened.network,
                                   opened.placed, opened.names, statistics_columns(table),
                                   opened.units)
    return 0


def extract_map(args, fmt):
    """Values of the placed nodes as a point per node and saved step."""
    if fmt != "gpkg":
        raise CommandError(f"{args.output}: an extraction on the map is a GeoPackage: "
                           "name the file .gpkg (GeoJSON takes envelopes)")
    if args.long:
        raise CommandError(f"{args.output}: --long makes a CSV or Excel table; a .gpkg file "
                           "always holds a point per node and saved step")
    with _placed_run(args) as opened:
        run, placed, variables, steps = opened.run, opened.placed, opened.variables, opened.steps
        with destination(args.output, fmt) as target:
            table = MapValues(target, opened.about, opened.axis, opened.network, placed,
                              opened.names, opened.units)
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
