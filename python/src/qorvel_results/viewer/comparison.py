"""Run B against run A: the signed difference of each node's peak, B - A.

When the package has ``qorvel_results.compare`` its table is the answer;
otherwise the peaks of the nodes both runs share, from the kept extremes.
"""
import numpy as np

import qorvel_results
from qorvel_results.selection import name_key

# Nodes listed by name in the header when only one run has them; the rest are counted.
LISTED = 50


_kept = {}


def compare(served_a, served_b, variable_name):
    """(header, arrays) of the comparison, rows in run A's section order.

    Kept until either run gains steps or is rewritten: the page asks again
    on every new step, and a comparison reads both runs whole.
    """
    key = (id(served_a), id(served_b), variable_name, served_a.run.step_count,
           served_b.run.step_count, served_a.overview_generation(), served_b.overview_generation())
    if key not in _kept:
        _kept.clear()
        _kept[key] = _compare(served_a, served_b, variable_name)
    return _kept[key]


def _compare(served_a, served_b, variable_name):
    run_a, run_b = served_a.run, served_b.run
    a_position = {name_key(label): p for p, label in enumerate(run_a.nodes)}
    b_position = {name_key(label): p for p, label in enumerate(run_b.nodes)}
    va, vb = _variable(run_a, variable_name), _variable(run_b, variable_name)
    only_a = [l for l in run_a.nodes if name_key(l) not in b_position]
    only_b = [l for l in run_b.nodes if name_key(l) not in a_position]
    header = {"a": served_a.index, "b": served_b.index, "variable": run_a.variables[va],
              "variable_b": vb,
              "only_a": only_a[:LISTED], "only_a_count": len(only_a),
              "only_b": only_b[:LISTED], "only_b_count": len(only_b)}
    if hasattr(qorvel_results, "compare"):
        table = qorvel_results.compare(run_a, run_b, variables=[run_a.variables[va]])
        only_a = list(table.attrs.get("nodes_only_in_a", only_a))
        only_b = list(table.attrs.get("nodes_only_in_b", only_b))
        header.update(only_a=only_a[:LISTED], only_a_count=len(only_a),
                      only_b=only_b[:LISTED], only_b_count=len(only_b))
        rows = {name_key(node): k for k, node in enumerate(table["node"])}
        header["common_times"] = _common_times(table)
        header["source"] = "qorvel_results.compare"
        columns = {c: table[c].to_numpy(np.float64) for c in
                   ("max_a", "max_b", "max_b_minus_a", "largest_difference")}
    else:
        ea, eb = served_a.extremes_of(va), served_b.extremes_of(vb)
        keys = [name_key(label) for label in run_a.nodes if name_key(label) in b_position]
        rows = {key: k for k, key in enumerate(keys)}
        max_a = np.array([ea.max[a_position[k]] for k in keys], np.float64)
        max_b = np.array([eb.max[b_position[k]] for k in keys], np.float64)
        header["common_times"] = None
        header["source"] = "peaks"
        columns = {"max_a": max_a, "max_b": max_b, "max_b_minus_a": max_b - max_a,
                   "largest_difference": np.full(len(keys), np.nan)}
    # Along run A's long section, the nodes B shares.
    section = served_a.section["positions"]
    chosen = [p for p in section if name_key(run_a.nodes[p]) in rows]
    take = np.array([rows[name_key(run_a.nodes[p])] for p in chosen], np.int64)
    arrays = {"position_a": np.array(chosen, np.int32),
              "position_b": np.array([b_position[name_key(run_a.nodes[p])] for p in chosen], np.int32)}
    for name, column in columns.items():
        arrays[name] = column[take] if len(take) else np.empty(0)
    return header, arrays


def _variable(run, name):
    positions = run.variable_positions(name)
    return int(positions[0])


def _common_times(table):
    value = table.attrs.get("common_times", table.attrs.get("common_times_count"))
    return int(value) if value is not None else None
