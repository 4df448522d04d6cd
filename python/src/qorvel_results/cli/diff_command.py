"""``diff RUN_A RUN_B``: which run is higher, where, when, and by how much.

The comparison itself is the package's (qorvel_results.compare): the nodes and
variables both runs hold, over the saved times both hold. This module chooses,
reports and writes.
"""
import math
import os
import sys

import numpy as np

from qorvel_results.cli import arguments, run_access
from qorvel_results.cli.problems import CommandError
from qorvel_results.cli.progress import Progress
from qorvel_results.cli.table_rows import CsvRows, ExcelRows
from qorvel_results.cli.tables import destination, value_texts
from qorvel_results.compare import COLUMNS, compare_runs, shared
from qorvel_results.repeated_labels import repeated_keys
from qorvel_results.selection import name_key

DIFF_SUFFIXES = {".csv": "csv", ".xlsx": "xlsx"}


def register(subparsers, common):
    parser = arguments.subcommand(
        subparsers, "diff", "compare two runs: which is higher, where and when",
        "Compare two runs over the nodes, variables and saved times they share. For each "
        "node and variable: max_a and max_b with their times, max_b_minus_a, and "
        "largest_difference, the signed B - A where |B - A| is largest, with its time. "
        "A value differs when |B - A| > atol + rtol x |B|, or when one of the two is NaN. "
        "Nodes and variables of one run only are listed on standard error (and in the "
        ".xlsx); when the saved times differ, the shared ones are compared and standard "
        "error says how many. Prints the series that differ most; -o writes every series "
        "(.csv or .xlsx; times in hours, or dates with --start). Exits 0 when the runs hold "
        "the same nodes, variables and times and no value differs, 1 otherwise, 2 when "
        "they share no node, variable or time.",
        ["qorvel-results diff runs/base.zzl runs/option.zzl -v stage --atol 0.001",
         "qorvel-results diff runs/base.zzl runs/option.zzl -o compare.xlsx"],
        parents=[common])
    arguments.add_run(parser, "run_a", "the first run (A)")
    arguments.add_run(parser, "run_b", "the second run (B), compared against the first")
    arguments.add_nodes(parser)
    arguments.add_variables(parser)
    arguments.add_window(parser, every=False)
    parser.add_argument("-o", "--output", metavar="FILE",
                        help="write the whole table: .csv or .xlsx")
    parser.add_argument("--rtol", type=arguments.positive_number, default=1e-5,
                        help="relative tolerance (default 1e-05)")
    parser.add_argument("--atol", type=arguments.positive_number, default=1e-8,
                        help="absolute tolerance (default 1e-08)")
    parser.add_argument("--top", type=int, default=10, metavar="N",
                        help="series to print, most different first (default 10)")
    arguments.add_units(parser)
    arguments.add_decimals(parser)
    parser.set_defaults(handler=run_diff)


def _chosen(args, run_a, run_b, patterns, kind):
    """Positions in each run chosen by the patterns; a pattern may match in one run only."""
    names_a = run_a.nodes if kind == "node" else run_a.variables
    names_b = run_b.nodes if kind == "node" else run_b.variables
    if not patterns:
        return list(range(len(names_a))), list(range(len(names_b)))
    chosen_a, chosen_b = [], []
    for pattern in patterns:
        found = []
        for path, names, chosen in ((args.run_a, names_a, chosen_a), (args.run_b, names_b, chosen_b)):
            try:
                positions = run_access.select(path, names, [pattern], kind)
            except CommandError as error:
                found.append(error)
                continue
            chosen.extend(p for p in positions if p not in chosen)
        if len(found) == 2:
            raise found[0]
    return chosen_a, chosen_b


def _note(message):
    sys.stderr.write(f"qorvel-results: {message}\n")


def _names(names):
    return ", ".join(names)


def run_diff(args):
    axis, from_hours, to_hours = arguments.window(args)
    fmt = _output_format(args.output)
    name_a, name_b = os.path.basename(args.run_a), os.path.basename(args.run_b)
    # Units name run A's variables; the written table gets a column "unit".
    with run_access.open_run(args.run_a, arguments.units(args), axis.start) as run_a, \
            run_access.open_run(args.run_b, start=axis.start) as run_b:
        pairs = {}
        only = []
        for kind in ("node", "variable"):
            chosen_a, chosen_b = _chosen(args, run_a, run_b,
                                         args.node if kind == "node" else args.variable, kind)
            names_a = run_a.nodes if kind == "node" else run_a.variables
            names_b = run_b.nodes if kind == "node" else run_b.variables
            in_a, in_b, only_a, only_b = shared(names_a, chosen_a, names_b, chosen_b)
            if not in_a:
                raise CommandError(f"{args.run_a} and {args.run_b} share no {kind}: "
                                   f"{_names(names_a[p] for p in chosen_a[:4])} against "
                                   f"{_names(names_b[p] for p in chosen_b[:4])}")
            pairs[kind] = (in_a, in_b)
            only += [(kind, name, name_a) for name in only_a] + [(kind, name, name_b) for name in only_b]
            for names, path in ((only_a, args.run_a), (only_b, args.run_b)):
                if names:
                    _note(f"{len(names)} {kind}{'s' if len(names) != 1 else ''} only in {path}: "
                          f"{_names(names)}")
        _note_repeated(args, run_a, run_b, *pairs["node"])
        run_access.check_window_order(from_hours, to_hours, axis)
        (nodes_a, nodes_b), (variables_a, variables_b) = pairs["node"], pairs["variable"]
        window = arguments.window_rule(args)
        steps = min(run_a.steps(from_hours, to_hours, 1, window)[1],
                    run_b.steps(from_hours, to_hours, 1, window)[1])
        with Progress(steps, "diff", args.quiet) as progress:
            result = compare_runs(run_a, run_b, nodes_a, variables_a, nodes_b, variables_b,
                                  from_hours, to_hours, args.rtol, args.atol, progress, window)
        if len(result.seconds) == 0:
            raise CommandError(f"{args.run_a} and {args.run_b} share no saved time in the window: "
                               f"{_span(args.run_a, result.times_a)}; "
                               f"{_span(args.run_b, result.times_b)}")
        if not result.same_times:
            _note(f"the runs share {len(result.seconds)} saved times ({args.run_a} has "
                  f"{result.times_a}, {args.run_b} {result.times_b} in the window): "
                  f"those {len(result.seconds)} are compared")
        rows = comparison_rows(result, run_a.table_labels(nodes_a),
                     [run_a.variables[p] for p in variables_a], axis)
        _print_summary(args, result, rows)
        if args.output:
            _write(args.output, fmt, rows, result, only, args, axis, run_a, run_b)
    same = result.same_times and not only and not result.differing.any()
    return 0 if same else 1


def _note_repeated(args, run_a, run_b, nodes_a, nodes_b):
    """Say how nodes of a repeated label were paired, since the pairing is a choice."""
    repeated_a, repeated_b = repeated_keys(run_a.nodes), repeated_keys(run_b.nodes)
    labels = {}
    for p in nodes_a:
        key = name_key(run_a.nodes[p])
        if key in repeated_a or key in repeated_b:
            labels.setdefault(key, run_a.nodes[p].rstrip())
    for key, label in labels.items():
        _note(f"label {label} names {repeated_a.get(key, 1)} nodes in {args.run_a} and "
              f"{repeated_b.get(key, 1)} in {args.run_b}: paired in file order, first with "
              f"first; tables give the position in {args.run_a}")


def _output_format(path):
    if path is None:
        return None
    suffix = os.path.splitext(path)[1].lower()
    if suffix not in DIFF_SUFFIXES:
        raise CommandError(f"{path}: cannot tell the output format from {suffix or 'no suffix'!r}; "
                           "name the file .csv or .xlsx")
    return DIFF_SUFFIXES[suffix]


def _span(path, count):
    return f"{path} has {count} saved step{'s' if count != 1 else ''} in the window" \
        if count else f"{path} has no saved step in the window"


class Row:
    """One node and variable: the numbers, and their times in hours (NaN: none)."""

    def __init__(self, node, variable, max_a, max_b, difference, largest, hours, differing):
        self.node, self.variable = node, variable
        self.max_a, self.max_b, self.difference, self.largest = max_a, max_b, difference, largest
        self.hours, self.differing = hours, differing

    def sort_key(self):
        # Series that differ first; among them the largest |B - A|, a NaN against
        # a number (no size) before any size.
        size = abs(self.largest) if not math.isnan(self.largest) else math.inf
        return (self.differing == 0, -size)


def comparison_rows(result, nodes, variables, axis):
    """A Row per node and variable of a Comparison, nodes and variables as tables name them."""
    hours = result.seconds / 3600.0

    def at(steps):
        flat = steps.reshape(-1)
        return np.where(flat >= 0, hours[np.maximum(flat, 0)], np.nan)

    max_a, max_b = result.max_a.reshape(-1), result.max_b.reshape(-1)
    with np.errstate(invalid="ignore", over="ignore"):
        difference = max_b - max_a            # float32, as the values are
    times = np.stack([at(result.max_a_at), at(result.max_b_at), at(result.difference_at)], axis=1)
    largest, differing = result.difference.reshape(-1), result.differing.reshape(-1)
    rows = []
    for j, node in enumerate(nodes):
        for v, variable in enumerate(variables):
            k = j * len(variables) + v
            rows.append(Row(node, variable, max_a[k], max_b[k], difference[k],
                            largest[k], times[k], int(differing[k])))
    return rows


def _number(value):
    """Shortest text that reads back as the value; empty for no value."""
    if isinstance(value, np.float32):
        return "" if np.isnan(value) else str(value_texts([value])[0])
    return "" if math.isnan(value) else repr(float(value))


def _shown(value, decimals, signed=False):
    """A number for the printed table, to the decimals an engineer writes: 12.346, +0.250."""
    if math.isnan(value):
        return ""
    return f"{float(value):{'+' if signed else ''}.{decimals}f}"


def _time_texts(axis, hours):
    return ["" if math.isnan(h) else axis.texts([h])[0] for h in hours]


def _headings(axis):
    """The columns of compare(), times with their unit: ``time_of_max_a (h)``."""
    return [axis.named(name) if name.startswith("time_of_") else name for name in COLUMNS]


def _print_summary(args, result, rows):
    series = len(rows)
    differing = sum(1 for row in rows if row.differing)
    tolerance = f"rtol {args.rtol:g}, atol {args.atol:g}"
    values = int(result.differing.sum())
    if not differing:
        print(f"{args.run_a} and {args.run_b} agree within {tolerance} over "
              f"{len(result.seconds)} saved times: {series} series")
    else:
        print(f"{args.run_a} and {args.run_b} differ beyond {tolerance}: {values} "
              f"value{'s' if values != 1 else ''} in {differing} of {series} series")
    shown = sorted((row for row in rows if row.differing), key=Row.sort_key)[:max(0, args.top)]
    if not shown:
        return
    axis = arguments.window(args)[0]
    table = [_headings(axis)]
    for row in shown:
        number = (lambda value, signed=False: _shown(value, args.decimals, signed))
        table.append((row.node, row.variable, number(row.max_a), number(row.max_b),
                      number(row.difference, True), *_time_texts(axis, row.hours[:2]),
                      number(row.largest, True), *_time_texts(axis, row.hours[2:]),
                      str(row.differing)))
    table = [[cell if cell else "-" for cell in line] for line in table]
    widths = [max(len(line[k]) for line in table) for k in range(len(table[0]))]
    for line in table:
        print("  ".join(cell.ljust(width) if k < 2 else cell.rjust(width)
                        for k, (cell, width) in enumerate(zip(line, widths))).rstrip())
    if differing > len(shown):
        print(f"... and {differing - len(shown)} more series (--top N shows more, -o writes all)")


def _write(path, fmt, rows, result, only, args, axis, run_a, run_b):
    with destination(path, fmt) as target:
        sink = CsvRows(target) if fmt == "csv" else ExcelRows(target, "compare", decimals=args.decimals)
        write_comparison_rows(sink, fmt, rows, axis, run_a.units)
        if fmt == "xlsx":
            sink.add_sheet("only in one run")
            sink.write([["kind", "name", "only in"]] + [list(item) for item in only])
            sink.add_sheet("runs")
            sink.write([["", "a", "b"],
                        ["run", os.path.basename(args.run_a), os.path.basename(args.run_b)],
                        ["saved times in the window", result.times_a, result.times_b],
                        ["saved times compared", len(result.seconds), len(result.seconds)],
                        ["rtol", args.rtol, args.rtol], ["atol", args.atol, args.atol]]
                       + ([["cut short", run_a.cut_short or "", run_b.cut_short or ""]]
                          if run_a.cut_short or run_b.cut_short else []))
        sink.finish()


def write_comparison_rows(sink, fmt, rows, axis, units):
    """The comparison's heading and rows into a CSV or sheet sink; ``units`` (run A's,
    by variable) add a column "unit". The viewer's download is written by this too."""
    if fmt == "csv":
        numbers, times = _number, (lambda hours: _time_texts(axis, hours))
    else:
        numbers = (lambda value: None if np.isnan(value) else float(_number(value)))
        times = (lambda hours: [None if math.isnan(h) else axis.cells([h])[0] for h in hours])
    sink.write([_headings(axis) + (["unit"] if units else [])])
    sink.write([[row.node, row.variable, numbers(row.max_a), numbers(row.max_b),
                 numbers(row.difference), *times(row.hours[:2]), numbers(row.largest),
                 *times(row.hours[2:]), row.differing]
                + ([units.get(row.variable, "")] if units else []) for row in rows])
