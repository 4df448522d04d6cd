"""Run B against run A: the signed difference of each node's peak, B - A,
from ``qorvel_results.compare``, over the nodes both runs have."""
import numpy as np

import qorvel_results

# Nodes listed by name in the header when only one run has them; the rest are counted.
LISTED = 50


def compare(served_a, served_b, variable_name):
    """(header, arrays) of the comparison, rows in run A's section order.

    Kept with run A until either run gains steps or is rewritten: the page
    asks again on every new step, and a comparison reads both runs whole.
    """
    served_a.usable()
    served_b.usable()
    key = (served_b.index, variable_name, served_a.run.step_count, served_b.run.step_count,
           served_a.overview_generation(), served_b.overview_generation())
    kept = served_a.comparisons
    if key not in kept:
        kept.clear()
        kept[key] = _compare(served_a, served_b, variable_name)
    return kept[key]


def _compare(served_a, served_b, variable_name):
    run_a, run_b = served_a.run, served_b.run
    va, vb = _variable(run_a, variable_name), _variable(run_b, variable_name)
    table = qorvel_results.compare(run_a, run_b, variables=[run_a.variables[va]])
    only_a = list(table.attrs["nodes_only_in_a"])
    only_b = list(table.attrs["nodes_only_in_b"])
    header = {"a": served_a.index, "b": served_b.index, "variable": run_a.variables[va],
              "variable_b": vb, "only_a": only_a[:LISTED], "only_a_count": len(only_a),
              "only_b": only_b[:LISTED], "only_b_count": len(only_b),
              "common_times": int(table.attrs["common_times"])}
    # Rows by node position: a label used twice is two nodes, paired in order.
    rows = {p: k for k, p in enumerate(table.attrs["node_positions_a"])}
    b_position = dict(zip(table.attrs["node_positions_a"], table.attrs["node_positions_b"]))
    # Along run A's long section, the nodes B shares.
    chosen = [p for p in served_a.section["positions"] if p in rows]
    take = np.array([rows[p] for p in chosen], np.int64)
    arrays = {"position_a": np.array(chosen, np.int32),
              "position_b": np.array([b_position[p] for p in chosen], np.int32)}
    for name in ("max_a", "max_b", "max_b_minus_a", "largest_difference"):
        arrays[name] = table[name].to_numpy(np.float64)[take] if len(take) else np.empty(0)
    return header, arrays


def _variable(run, name):
    positions = run.variable_positions(name)
    return int(positions[0])
