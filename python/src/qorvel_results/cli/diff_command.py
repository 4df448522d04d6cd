"""``diff RUN_A RUN_B``: where two runs of the same network differ, and by how much."""
import numpy as np

from qorvel_results.cli import arguments, run_access
from qorvel_results.cli.problems import CommandError
from qorvel_results.cli.progress import Progress


def register(subparsers, common):
    parser = arguments.subcommand(
        subparsers, "diff", "compare two runs of the same nodes, variables and times",
        "Compare two runs value by value over the time window. A value differs when "
        "|a - b| > atol + rtol x |b| (NaN equals NaN). Prints the series that differ "
        "most, with the time and saved step of their largest difference; exits 1 "
        "when any value differs, 0 when none does, 2 when the runs cannot be "
        "compared (other nodes, variables or times).",
        ["qorvel-results diff runs/storm_v1.zzl runs/storm_v2.zzl -v stage --atol 0.001"],
        parents=[common])
    arguments.add_run(parser, "run_a", "the first run")
    arguments.add_run(parser, "run_b", "the second run, compared against the first")
    arguments.add_nodes(parser)
    arguments.add_variables(parser)
    arguments.add_window(parser, every=False)
    parser.add_argument("--rtol", type=arguments.positive_number, default=1e-5,
                        help="relative tolerance (default 1e-05)")
    parser.add_argument("--atol", type=arguments.positive_number, default=1e-8,
                        help="absolute tolerance (default 1e-08)")
    parser.add_argument("--top", type=int, default=10, metavar="N",
                        help="series to show, most different first (default 10)")
    parser.set_defaults(handler=run_diff)


def _counterparts(path_a, names_a, path_b, names_b, chosen, kind):
    """Positions in run B of run A's chosen names; the runs must share them."""
    if names_a == names_b:
        return list(chosen)
    index_b = {}
    for position, name in enumerate(names_b):
        index_b.setdefault(name.rstrip().lower(), position)
    missing = [names_a[i] for i in chosen if names_a[i].rstrip().lower() not in index_b]
    if missing or len(names_a) != len(names_b):
        only_b = set(index_b) - {name.rstrip().lower() for name in names_a}
        detail = []
        if missing:
            detail.append(f"{len(missing)} of {path_a} not in {path_b} ({_some(missing)})")
        if only_b:
            extra = [name for name in names_b if name.rstrip().lower() in only_b]
            detail.append(f"{len(extra)} of {path_b} not in {path_a} ({_some(extra)})")
        if not detail:
            detail.append(f"{path_a} has {len(names_a)}, {path_b} {len(names_b)}")
        raise CommandError(f"{path_a} and {path_b} do not share {kind}s: " + "; ".join(detail))
    return [index_b[names_a[i].rstrip().lower()] for i in chosen]


def _some(names, shown=4):
    return ", ".join(names[:shown]) + (f" and {len(names) - shown} more" if len(names) > shown else "")


def _span(path, hours):
    if len(hours) == 1:
        return f"{path} has 1 saved step at {hours[0]:g} h"
    return (f"{path} has {len(hours)} saved steps from {hours[0]:g} h to {hours[-1]:g} h, "
            f"every {hours[1] - hours[0]:g} h")


class Differences:
    """Per series: values beyond tolerance, and the largest difference with where it is."""

    def __init__(self, shape):
        self.count = np.zeros(shape, dtype=np.int64)
        self.largest = np.full(shape, -1.0)
        self.step = np.zeros(shape, dtype=np.int64)
        self.a = np.zeros(shape, dtype=np.float32)
        self.b = np.zeros(shape, dtype=np.float32)

    def add(self, first, stride, a, b, rtol, atol):
        a64, b64 = a.astype(np.float64), b.astype(np.float64)
        with np.errstate(invalid="ignore"):
            gap = np.abs(a64 - b64)
            same = (a64 == b64) | (np.isnan(a64) & np.isnan(b64)) | (gap <= atol + rtol * np.abs(b64))
        # A value against a NaN (or inf against a finite one) is as far apart as can be.
        gap = np.where(same, 0.0, np.where(np.isnan(gap) | np.isinf(gap), np.inf, gap))
        self.count += (~same).sum(axis=0)
        where = gap.argmax(axis=0)
        largest = np.take_along_axis(gap, where[None], axis=0)[0]
        better = largest > self.largest
        np.copyto(self.largest, largest, where=better)
        np.copyto(self.step, first + where * stride, where=better)
        np.copyto(self.a, np.take_along_axis(a, where[None], axis=0)[0], where=better)
        np.copyto(self.b, np.take_along_axis(b, where[None], axis=0)[0], where=better)


def run_diff(args):
    axis, from_hours, to_hours = arguments.window(args)
    with run_access.open_run(args.run_a) as run_a, run_access.open_run(args.run_b) as run_b:
        nodes_a = run_access.select(args.run_a, run_a.nodes, args.node, "node")
        variables_a = run_access.select(args.run_a, run_a.variables, args.variable, "variable")
        nodes_b = _counterparts(args.run_a, run_a.nodes, args.run_b, run_b.nodes, nodes_a, "node")
        variables_b = _counterparts(args.run_a, run_a.variables, args.run_b, run_b.variables,
                                    variables_a, "variable")
        steps_a = run_access.window_steps(run_a, args.run_a, from_hours, to_hours)
        steps_b = run_access.window_steps(run_b, args.run_b, from_hours, to_hours)
        hours_a = run_access.step_hours(run_a, steps_a.first, steps_a.count)
        hours_b = run_access.step_hours(run_b, steps_b.first, steps_b.count)
        if len(hours_a) != len(hours_b) or not np.allclose(hours_a, hours_b, rtol=0, atol=1e-6):
            raise CommandError(f"{args.run_a} and {args.run_b} do not share times: "
                               f"{_span(args.run_a, hours_a)}; {_span(args.run_b, hours_b)}")
        found = Differences((len(nodes_a), len(variables_a)))
        shift = steps_b.first - steps_a.first
        with Progress(steps_a.count, "diff", args.quiet) as progress:
            for first, count in steps_a.batches(2 * len(nodes_a) * len(variables_a)):
                a = run_access.read(run_a, nodes_a, variables_a, first, count)
                b = run_access.read(run_b, nodes_b, variables_b, first + shift, count)
                found.add(first, 1, a, b, args.rtol, args.atol)
                progress.advance(count)
        report(args, axis, run_a, nodes_a, variables_a, found, run_a.times)
    return 1 if found.count.any() else 0


def report(args, axis, run, nodes, variables, found, hours):
    series = found.count.size
    differing = int((found.count > 0).sum())
    tolerance = f"rtol {args.rtol:g}, atol {args.atol:g}"
    if not differing:
        print(f"{args.run_a} and {args.run_b} agree within {tolerance}: "
              f"{series} series of {len(nodes)} nodes and {len(variables)} variables")
        return
    total = int(found.count.sum())
    print(f"{args.run_a} and {args.run_b} differ beyond {tolerance}: "
          f"{total} value{'s' if total != 1 else ''} in {differing} of {series} series")
    order = np.argsort(-found.largest, axis=None, kind="stable")[:max(0, args.top)]
    rows = [("node", "variable", "values", "largest difference", axis.column, "saved step",
             "run a", "run b")]
    for flat in order:
        j, v = np.unravel_index(flat, found.count.shape)
        if found.count[j, v] == 0:
            break
        step = int(found.step[j, v])
        rows.append((run.nodes[nodes[j]], run.variables[variables[v]], str(found.count[j, v]),
                     f"{found.largest[j, v]:.7g}", axis.texts([hours[step]])[0], str(step),
                     str(found.a[j, v]), str(found.b[j, v])))
    widths = [max(len(row[k]) for row in rows) for k in range(len(rows[0]))]
    for row in rows:
        print("  ".join(cell.ljust(width) if k < 2 else cell.rjust(width)
                        for k, (cell, width) in enumerate(zip(row, widths))).rstrip())
    if differing > len(rows) - 1:
        print(f"... and {differing - (len(rows) - 1)} more series (--top N shows more)")
