"""The page's CSV downloads, written by the command line's own table writers:
a download holds what ``extract`` or ``envelope`` writes for the same
selection (``diff``'s is in comparison.py), headings, units and times alike."""
import io

import numpy as np

from qorvel_results.cli.extremes import Envelope, hours_at
from qorvel_results.cli.tables import ValuesTable, write_envelope_table
from qorvel_results.cli.time_axis import TimeAxis

# Steps read at once while an extraction is written.
BATCH_VALUES = 1 << 20


def _units(run, variables):
    # As the command line: a unit row or column only when some unit was given.
    if not run.units:
        return None
    return [run.unit(v) or "" for v in variables]


def _hours(run):
    # The run is opened with its start date, so its times may be dates: hours from its seconds.
    return run.step_seconds(0, run.step_count) / 3600.0


def envelope_csv(served, variable, nodes=None):
    """``envelope -n ... -v VARIABLE`` of the whole saved run, in file order (all nodes for None)."""
    run = served.run
    served.usable()
    extremes = served.extremes(nodes, variable)
    positions = np.arange(len(run.nodes)) if nodes is None else np.asarray(nodes, np.int32)
    hours = _hours(run)
    column = (lambda array: np.asarray(array).reshape(-1, 1))
    envelope = Envelope(column(extremes.max).astype(np.float32), column(extremes.max_step),
                        column(extremes.min).astype(np.float32), column(extremes.min_step),
                        hours_at(hours, column(extremes.max_step)), hours_at(hours, column(extremes.min_step)))
    text = io.StringIO()
    write_envelope_table(text, "csv", None, TimeAxis(run.start), run.table_labels(positions),
                         [run.variables[variable]], envelope, _units(run, [variable]))
    return text.getvalue()


def extract_csv(served, nodes, variables):
    """``extract -n ... -v ...`` of the whole saved run: a row per saved step, a column per
    node and variable (grouped by variable), a unit row when units were given."""
    run = served.run
    served.usable()
    nodes, variables = np.asarray(nodes, np.int32), np.asarray(variables, np.int32)
    text = io.StringIO()
    table = ValuesTable(text, "csv", None, TimeAxis(run.start), run.table_labels(nodes),
                        [run.variables[v] for v in variables], False, _units(run, variables))
    hours = _hours(run)
    per_batch = max(1, BATCH_VALUES // max(1, len(nodes) * len(variables)))
    for first in range(0, run.step_count, per_batch):
        count = min(per_batch, run.step_count - first)
        table.write(hours[first:first + count], run.read(nodes, variables, first, count))
    table.finish()
    return text.getvalue()
