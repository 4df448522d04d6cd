"""What the subcommands need from a run, in one place: opening, choosing
nodes and variables by pattern, turning a time window into saved steps,
and reading values in batches of steps so memory stays bounded."""
import os
import sys

import numpy as np

import qorvel_results
from qorvel_results.cli.problems import CommandError
from qorvel_results.cli.time_axis import TimeAxis
from qorvel_results.errors import SelectionError
from qorvel_results.run import warn_if_cut_short
from qorvel_results.selection import NameTable

# Values held per batch: 4 MiB of float32, whatever the run's size.
BATCH_VALUES = 1 << 20


def open_run(path, units=None, start=None):
    """Open a run, with the units of ``--units``; its errors (a unit for no
    variable among them) reach the command's error funnel as they are. A run
    cut short says so in one line, its times dates from ``start`` (``--start``)
    when given; the run itself is opened without, its times stay hours."""
    run = qorvel_results.Run(path, units=units)
    warn_if_cut_short(run, path, start=start)
    return run


def chosen_units(run, variables):
    """The unit of each chosen variable ("" for one without), or None when
    no unit was given at all: outputs then keep their plain shape."""
    if not run.units:
        return None
    return [run.unit(v) or "" for v in variables]


def select(run_path, names, texts, kind):
    """Positions chosen by ``-n``/``-v`` texts (all when none given).

    Each text is a label or name as ``nodes``/``variables`` print it, a
    wildcard pattern, or a position from 0 (see qorvel_results.selection for
    the one rule). Positions come in the order of the texts, each text's
    matches in file order, without repeats.
    """
    try:
        return NameTable(names, kind, run_path).command_line(texts)
    except SelectionError as error:
        raise CommandError(f"{error}; list them with: qorvel-results {kind}s {run_path}") from None


def select_one(run_path, names, text, kind, purpose):
    """The one position a text must choose, e.g. the variable of a plot."""
    chosen = select(run_path, names, [text], kind)
    if len(chosen) > 1:
        shown = ", ".join(names[i] for i in chosen[:5]) + (", ..." if len(chosen) > 5 else "")
        raise CommandError(f"{run_path}: {kind} {text!r} matches {len(chosen)} {kind}s "
                           f"({shown}); {purpose} shows one")
    return chosen[0]


class Steps:
    """Saved steps first, first + stride, ... (count of them)."""

    def __init__(self, first, count, stride=1):
        self.first, self.count, self.stride = first, count, stride

    def index(self, position):
        """Saved-step index of the step at this position in the selection."""
        return self.first + position * self.stride

    def batches(self, values_per_step):
        """(saved-step index, steps) pieces of at most BATCH_VALUES values."""
        size = max(1, BATCH_VALUES // max(1, values_per_step))
        for done in range(0, self.count, size):
            yield self.index(done), min(size, self.count - done)


def check_window_order(from_hours, to_hours, axis=None):
    """--from after --to is refused, the times said as ``axis`` shows them."""
    if from_hours is not None and to_hours is not None and from_hours > to_hours:
        when = (axis or TimeAxis()).describe
        raise CommandError(f"--from ({when(from_hours)}) is after --to ({when(to_hours)})")


def window_steps(run, run_path, from_hours=None, to_hours=None, every=1, window="exact",
                 empty=False, axis=None):
    """The saved steps of a time window, by the run's window rule ("exact", or
    "legacy" with ``--legacy-window``).

    A window holding no saved step gives no steps when ``empty`` (a table
    with no rows, or extremes with no value), with a note on standard error;
    otherwise it is a CommandError, as is a run with no whole step yet. The
    messages give times as ``axis`` shows them (dates with ``--start``).
    """
    check_window_order(from_hours, to_hours, axis)
    when = (axis or TimeAxis()).describe
    first, count, stride = run.steps(from_hours, to_hours, every, window)
    if count <= 0:
        if run.step_count == 0:
            raise CommandError(f"{run_path}: the run holds no whole saved step yet")
        hours = run.times
        held = (f"no saved step lies in the window; the run's saved steps "
                f"run from {when(hours[0])} to {when(hours[-1])}")
        if not empty:
            raise CommandError(f"{run_path}: {held}")
        sys.stderr.write(f"qorvel-results: {run_path}: {held}\n")
        return Steps(0, 0, stride)
    return Steps(first, count, stride)


def step_hours(run, first, count, stride=1):
    """Hours from the run's start of saved steps first, first + stride, ..."""
    hours = np.asarray(run.times, dtype=np.float64)
    return hours[first:first + (count - 1) * stride + 1:stride] if count else hours[:0]


def read(run, nodes, variables, first, count, stride=1):
    """float32 values [step, node, variable] of a selection of saved steps."""
    return run.read(nodes, variables, first, count, stride)


def envelope_arrays(run, nodes, variables, first, count, stride=1):
    """(maxima, max steps, minima, min steps), each [node, variable]."""
    return run.envelope_arrays(nodes, variables, first, count, stride)


class Layout:
    """How the run lies on disk: its layout, files and their sizes."""

    def __init__(self, run):
        self.kind = run.layout
        self.header_path, self.results_path = run.header_path, run.path
        # Sizes now; the run's step count is as of its opening, moments ago.
        self.header_bytes = os.path.getsize(self.header_path)
        self.results_bytes = os.path.getsize(self.results_path)
        self.first_step, self.steps_per_save = run.first_step, run.steps_per_save


def about(run):
    """Attributes that describe the run in an output file."""
    return dict(run.attributes)
