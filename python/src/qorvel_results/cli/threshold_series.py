"""What ``stats`` and ``events`` share: the run opened, its nodes and variables
chosen, the thresholds and the window read from the options, and the finished
columns written as the output's suffix asks."""
import contextlib
from dataclasses import dataclass
from typing import Any, List, Optional

from qorvel_results.cli import arguments, run_access, threshold_options
from qorvel_results.cli.column_table import check_table_fits, write_table
from qorvel_results.cli.problems import CommandError
from qorvel_results.cli.tables import destination
from qorvel_results.cli.time_axis import TimeAxis


@dataclass
class ChosenSeries:
    """The open run and what the options choose of it."""

    run: Any
    nodes: List[int]
    variables: List[int]
    thresholds: list                 # the entries of --above-file and --above, in order
    separation: Optional[str]
    axis: TimeAxis
    window: tuple                    # (from_, to, every, window) as Run.statistics takes them


@contextlib.contextmanager
def chosen_series(args, needs_threshold=None):
    """The run of ``args.run`` opened, with the series and thresholds its options choose.

    The thresholds and separation are read before the run is opened, so a bad
    file or option writes nothing; ``needs_threshold`` is the complaint when none
    is given. A window holding no saved step is said once.
    """
    axis, from_hours, to_hours = arguments.window(args)
    thresholds = threshold_options.threshold_entries(args)
    if needs_threshold and not thresholds:
        raise CommandError(needs_threshold)
    separation = threshold_options.separation(args)
    rule = arguments.window_rule(args)
    with run_access.open_run(args.run, arguments.units(args), axis.start) as run:
        nodes = run_access.select(args.run, run.nodes, args.node, "node")
        variables = run_access.select(args.run, run.variables, args.variable, "variable")
        run_access.window_steps(run, args.run, from_hours, to_hours, args.every, rule, empty=True,
                                axis=axis)
        yield ChosenSeries(run, nodes, variables, thresholds, separation, axis,
                           (from_hours, to_hours, args.every, rule))


def write_columns(args, fmt, sheet, chosen, columns, rows, advice):
    """The columns as a table of ``rows`` rows (CSV, xlsx or NetCDF by ``fmt``)."""
    check_table_fits(args.output, fmt, rows, len(columns), advice)
    with destination(args.output, fmt) as target:
        write_table(target, fmt, sheet, run_access.about(chosen.run), chosen.axis, columns)
