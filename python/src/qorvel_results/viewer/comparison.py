"""Run B against run A: the signed difference of each node's peak, B - A, with
the times of both peaks and of the largest difference, over the nodes and
saved times both runs hold (qorvel_results.compare_runs, as ``diff`` compares)."""
import io

import numpy as np

from qorvel_results.cli.diff_command import comparison_rows, write_comparison_rows
from qorvel_results.cli.table_rows import CsvRows
from qorvel_results.cli.time_axis import TimeAxis
from qorvel_results.compare import compare_runs, shared
from qorvel_results.times import time_stamps

# Nodes listed by name in the header when only one run has them; the rest are counted.
LISTED = 50


class Compared:
    """One comparison of a variable: the pairing of nodes and the package's result."""

    def __init__(self, served_a, served_b, variable_name):
        run_a, run_b = served_a.run, served_b.run
        self.variable_a = _variable(run_a, variable_name)
        self.variable_b = _variable(run_b, variable_name)
        # A label used twice is two nodes, paired in order, as diff pairs them.
        self.nodes_a, self.nodes_b, self.only_a, self.only_b = shared(
            run_a.nodes, range(len(run_a.nodes)), run_b.nodes, range(len(run_b.nodes)))
        self.result = compare_runs(run_a, run_b, self.nodes_a, [self.variable_a],
                                   self.nodes_b, [self.variable_b])
        self.name = run_a.variables[self.variable_a]
        # Times no time axis holds are refused, as compare() and diff refuse them.
        time_stamps(self.result.seconds, run_a.start)


def compared(served_a, served_b, variable_name):
    """The comparison, kept with run A until either run gains steps or is rewritten:
    the page asks again on every new step, and a comparison reads both runs whole."""
    served_a.usable()
    served_b.usable()
    key = (served_b.index, variable_name, served_a.run.step_count, served_b.run.step_count,
           served_a.overview_generation(), served_b.overview_generation())
    kept = served_a.comparisons
    if key not in kept:
        kept.clear()
        kept[key] = Compared(served_a, served_b, variable_name)
    return kept[key]


def compare(served_a, served_b, variable_name):
    """(header, arrays) of the comparison, rows in run A's section order; times as
    run A's saved steps (-1: none), the shared times being instants of both runs."""
    found = compared(served_a, served_b, variable_name)
    result = found.result
    header = {"a": served_a.index, "b": served_b.index, "variable": found.name,
              "variable_b": found.variable_b, "only_a": found.only_a[:LISTED],
              "only_a_count": len(found.only_a), "only_b": found.only_b[:LISTED],
              "only_b_count": len(found.only_b), "common_times": len(result.seconds)}
    rows = {p: k for k, p in enumerate(found.nodes_a)}
    b_position = dict(zip(found.nodes_a, found.nodes_b))
    # Along run A's long section, the nodes B shares.
    chosen = [int(p) for p in served_a.section["positions"] if int(p) in rows]
    take = np.array([rows[p] for p in chosen], np.int64)
    arrays = {"position_a": np.array(chosen, np.int32),
              "position_b": np.array([b_position[p] for p in chosen], np.int32)}
    max_a, max_b = result.max_a[:, 0], result.max_b[:, 0]
    with np.errstate(invalid="ignore", over="ignore"):
        difference = max_b - max_a            # float32, as diff gives it
    for name, values in (("max_a", max_a), ("max_b", max_b), ("max_b_minus_a", difference),
                         ("largest_difference", result.difference[:, 0])):
        arrays[name] = values[take] if len(take) else np.empty(0, np.float32)
    for name, at in (("max_a_step", result.max_a_at), ("max_b_step", result.max_b_at),
                     ("largest_difference_step", result.difference_at)):
        at = at[:, 0][take] if len(take) else np.empty(0, np.int64)
        steps = result.steps_a[np.maximum(at, 0)] if len(result.steps_a) else np.zeros(len(at), np.int64)
        arrays[name] = np.where(at >= 0, steps, -1).astype(np.int32)
    return header, arrays


def compare_csv(served_a, served_b, variable_name):
    """The comparison as ``diff -v VARIABLE -o FILE.csv`` writes it, in its columns and order."""
    found = compared(served_a, served_b, variable_name)
    run_a = served_a.run
    axis = TimeAxis(run_a.start)
    rows = comparison_rows(found.result, run_a.table_labels(found.nodes_a), [found.name], axis)
    text = io.StringIO()
    write_comparison_rows(CsvRows(text), "csv", rows, axis, run_a.units)
    return text.getvalue()


def _variable(run, name):
    positions = run.variable_positions(name)
    return int(positions[0])
