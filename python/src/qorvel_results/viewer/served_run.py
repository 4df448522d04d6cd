"""One run that the viewer serves: what the endpoints ask of it, through the package.

Every method here is blocking and runs on the server's one worker thread,
so a run is never read and refreshed at the same time.
"""
import math
import os
import time

import numpy as np

import qorvel_results
from qorvel_results._native import STAT_FIELDS
from qorvel_results.viewer import columns, frames
from qorvel_results.viewer.extremes import ExtremesCache

# Shown as "still being written" while steps arrived this recently.
GROWING_SECONDS = 30.0
# The most labels one search answers with; the page says how many more matched.
SEARCH_LIMIT = 200
# How the run library refuses a file that is being written afresh and holds no run yet.
BEING_WRITTEN = "not a run that can be read yet"

class RunGone(Exception):
    """The file now holds another run: nothing of the old one may be served as current."""


class ServedRun:
    def __init__(self, index, path, start=None, units=None, chainage=None, thresholds=None):
        self.index = index
        self.given = os.fspath(path)            # shown as the user wrote it
        self.name = os.path.basename(self.given)
        # Not open(): the page shows a run cut short with a badge, not a warning.
        self.run = qorvel_results.Run(path, start=start, units=units)
        self._thresholds = thresholds or []
        try:
            self.run.thresholds(self._thresholds)   # one the run cannot take fails here, at start
        except BaseException:
            self.run.close()
            raise
        self._chainage = chainage
        self._extremes = ExtremesCache()
        self.comparisons = {}      # the latest comparison with another run (comparison.py)
        self._grew_at = None
        self._generation = self.run.generation
        self._rewrites = 0
        self.replaced = None       # the message while the file holds another run, or none yet
        self.rewriting = False     # ... none yet: the simulation is writing it afresh
        self.trouble = None        # the message while the file cannot be looked at
        self.deleted = None        # the message while the file's name names no file
        self.section = self._section_layout()

    def close(self):
        self.run.close()

    # -- what the page shows about the run ---------------------------------
    def overview(self):
        run = self.run
        seconds = run.step_seconds(0, 2)
        return {
            "index": self.index, "name": self.name, "path": self.given,
            "header_path": run.header_path, "results_path": run.path, "title": run.title, "layout": run.layout,
            "node_count": len(run.nodes), "variables": list(run.variables),
            "units": [self.unit(v) for v in range(len(run.variables))],
            "time_step": float(run.time_step), "save_interval": float(run.save_interval),
            "steps_per_save": int(run.steps_per_save),
            # Times on the page: seconds of saved step i = first + i * interval,
            # both taken from the package's own step times.
            "first_seconds": float(seconds[0]), "interval_seconds": float(seconds[1] - seconds[0]),
            "start": run.start.isoformat() if run.start is not None else None,
            "step_count": int(run.step_count), "announced_step_count": int(run.announced_step_count),
            "cut_short": run.cut_short,
            "growing": self._grew_at is not None and time.monotonic() - self._grew_at < GROWING_SECONDS,
            "generation": self._rewrites, "replaced": self.replaced, "rewriting": self.rewriting,
            "trouble": self.trouble, "deleted": self.deleted,
            "section": self.section_summary(),
        }

    def unit(self, variable):
        """The unit given for a variable (by position), or None: never guessed."""
        return self.run.unit(variable)

    def labels(self):
        return list(self.run.nodes)

    def search(self, pattern, every_match=False):
        """Nodes whose labels match a wildcard pattern, as the command line's -n matches.

        Labels of the first matches, or the positions of all of them (for a filter).
        """
        if not pattern:
            found = list(range(len(self.run.nodes)))
        else:
            # The run's own table: its text of the labels is made at the first search
            # and serves every later one.
            try:
                found = self.run.node_positions(pattern).tolist()
            except qorvel_results.SelectionError:
                found = []
        if every_match:
            return {"pattern": pattern, "total": len(found), "positions": found}
        return {"pattern": pattern, "total": len(found),
                "nodes": [{"position": p, "label": self.run.nodes[p]} for p in found[:SEARCH_LIMIT]]}

    # -- values ----------------------------------------------------------------
    def series(self, node, variable, first, limit):
        """One node's values from saved step ``first`` on, at most ``limit`` of them, and its peak
        over the whole run; "more" says whether steps past them are saved."""
        self.usable()
        run = self.run
        count = min(max(run.step_count - first, 0), limit)
        positions = np.array([node], np.int32)
        if count <= frames.PIECE_BYTES // 4:
            values = run.read_series(node, variable, first, count)
            extremes = self._extremes.get(run, positions, variable, read=(first, values))
        else:
            values = frames.Later(count, 1, self._reader(positions, variable, first))
            extremes = self._extremes.get(run, positions, variable)
        header = {"run": self.index, "node": node, "label": run.nodes[node], "variable": variable,
                  "first": first, "count": count, "step_count": run.step_count, "limit": limit,
                  "more": first + count < run.step_count, "generation": self._rewrites, **_peak(extremes, 0)}
        above = self._above(positions, variable)
        header["above"] = None if above is None else {key: _seconds_or_count(values[0])
                                                      for key, values in above.items()}
        return header, {"values": values}

    def series_columns(self, node, variable, first, count, width):
        """One node's values of saved steps first .. first+count-1 as a chart ``width``
        pixel columns wide draws them: every step when they fit, else each column's
        lowest and highest at their own steps ("steps" lists them). The peak and the
        threshold's statistics are the whole run's, as series() gives them."""
        self.usable()
        run = self.run
        count = max(min(count, run.step_count - first), 0)
        # Blocks of whole columns, so memory stays bounded however long the run.
        k = columns.column_length(count, width)
        block = k * max(frames.PIECE_BYTES // (4 * k), 1)
        steps, values = [], []
        for at in range(first, first + count, block):
            read = run.read_series(node, variable, at, min(block, first + count - at))
            few = columns.by_columns(read, k) if count > 2 * width else None
            if few is None:
                steps.append(np.arange(at, at + len(read), dtype=np.int32))
                values.append(read)
            else:
                steps.append(few[0] + np.int32(at))
                values.append(few[1])
        steps = np.concatenate(steps) if steps else np.zeros(0, np.int32)
        values = np.concatenate(values).astype(np.float32) if values else np.zeros(0, np.float32)
        positions = np.array([node], np.int32)
        extremes = self._extremes.get(run, positions, variable, read=(first, values, steps, count))
        thinned = len(values) < count
        header = {"run": self.index, "node": node, "label": run.nodes[node], "variable": variable,
                  "first": first, "count": count, "step_count": run.step_count, "width": width,
                  "thinned": thinned, "more": False, "generation": self._rewrites, **_peak(extremes, 0)}
        above = self._above(positions, variable)
        header["above"] = None if above is None else {key: _seconds_or_count(values_[0])
                                                      for key, values_ in above.items()}
        arrays = {"values": values}
        if thinned:
            arrays["steps"] = steps
        return header, arrays

    def section_values(self, variable, first, count, reach=None):
        """A variable at the section's nodes (all, or one reach's) for saved steps
        first .. first+count-1, in section order."""
        self.usable()
        run = self.run
        count = max(min(count, run.step_count - first), 0)
        positions = self.section["positions"]
        if reach is not None:
            _, begin, end = self.section["reaches"][reach]
            positions = positions[begin:end]
        values = frames.Later(count * len(positions), len(positions), self._reader(positions, variable, first))
        header = {"run": self.index, "variable": variable, "first": first, "count": count,
                  "reach": reach, "node_count": len(positions), "step_count": run.step_count,
                  "generation": self._rewrites}
        return header, {"values": values}

    def map_values(self, positions, variable, first, count):
        """A variable at the map's nodes (this run's ``positions`` of them) for
        saved steps first .. first+count-1, in the network file's order."""
        self.usable()
        count = max(min(count, self.run.step_count - first), 0)
        values = frames.Later(count * len(positions), len(positions),
                              self._reader(positions, variable, first))
        header = {"run": self.index, "variable": variable, "first": first, "count": count,
                  "node_count": len(positions), "step_count": self.run.step_count,
                  "generation": self._rewrites}
        return header, {"values": values}

    def _reader(self, positions, variable, first):
        """Reads steps first+k .. for a Later array, refusing once the run was rewritten meanwhile."""
        generation = self._rewrites
        variables = np.array([variable], np.int32)

        def read(k, count):
            self.usable()
            if self._rewrites != generation:
                raise RunGone(f"{self.name} was rewritten while values were being sent")
            if len(positions) == 1:   # a hydrograph: the package's series cache may hold it
                return self.run.read_series(positions[0], variable, first + k, count)
            return self.run.read(positions, variables, first + k, count).reshape(-1)
        return read

    def section_width(self, reach=None):
        """How many nodes one step of the section (or of one reach) holds."""
        if reach is None:
            return len(self.section["positions"])
        _, begin, end = self.section["reaches"][reach]
        return end - begin

    def envelope(self, variable, in_section_order=False):
        """Max, min and their saved steps per node over the whole saved run."""
        self.usable()
        run = self.run
        positions = self.section["positions"] if in_section_order else None
        extremes = self._extremes.get(run, positions, variable)
        header = {"run": self.index, "variable": variable, "step_count": extremes.count,
                  "generation": self._rewrites, "order": "section" if in_section_order else "file"}
        arrays = {"max": extremes.max, "max_step": extremes.max_step,
                  "min": extremes.min, "min_step": extremes.min_step}
        arrays.update(self._above(positions, variable) or {})
        return header, arrays

    def extremes(self, node_positions, variable):
        """Max, min and their saved steps of the nodes (all for None) over the whole saved run, kept."""
        positions = None if node_positions is None else np.asarray(node_positions, np.int32)
        return self._extremes.get(self.run, positions, variable)

    def _above(self, node_positions, variable):
        """Threshold, seconds above it, first time above (seconds) and events of the
        nodes' series of a variable over the whole saved run, by the statistics'
        rules; None when no threshold holds for the variable. A pass over the
        series each time: the page asks when it draws, not on every step."""
        if not self._thresholds:
            return None
        run = self.run
        variables = np.array([variable], np.int32)
        kind, levels = run.thresholds(self._thresholds, node_positions, variables)
        if np.isnan(levels).all():
            return None
        table = run.statistics_arrays(node_positions, variables, 0, run.step_count, 1, kind,
                                      levels)[:, 0, :]
        count = table.shape[0]
        return {"threshold": np.broadcast_to(levels, (count, 1)).reshape(-1) if levels.ndim == 1
                else levels[:, 0],
                **{name: table[:, STAT_FIELDS.index(name)]
                   for name in ("duration_above", "first_above", "events")}}

    # -- the file changing underneath ------------------------------------------
    def check(self):
        """Refresh; the events the page needs: new steps, a rewrite, a file gone or replaced, or trouble.

        A run refused as another run is looked at again each time: a
        simulation that cuts its file and writes it afresh is taken again
        once the file holds the same nodes and variables.
        """
        run = self.run
        before = run.step_count
        try:
            run.refresh()
        except qorvel_results.RunReplacedError as error:
            message = str(error)
            if message == self.replaced:
                return []
            self.replaced, self.rewriting = message, BEING_WRITTEN in message
            self._extremes.clear()
            return [{"run": self.index, "kind": "replaced", "message": message, "rewriting": self.rewriting}]
        except qorvel_results.QorvelError as error:
            # Often a moment in a rewrite (the file deleted, not yet made again).
            message = str(error)
            if message == self.trouble:
                return []
            self.trouble = message
            return [{"run": self.index, "kind": "trouble", "message": message}]
        events = []
        if self.trouble is not None:
            self.trouble = None
            events.append({"run": self.index, "kind": "trouble", "message": None})
        deleted = self._deleted()
        if deleted != self.deleted:
            self.deleted = deleted
            events.append({"run": self.index, "kind": "deleted", "message": deleted})
        came_back = self.replaced is not None
        self.replaced, self.rewriting = None, False
        generation = run.generation
        # A reopened file, or fewer steps than before however the library
        # took it: either way every view starts again.
        if came_back or generation != self._generation or run.step_count < before:
            self._generation = generation
            self._rewrites += 1
            self._extremes.clear()
            events.append({"run": self.index, "kind": "rewritten", "step_count": run.step_count,
                           "generation": self._rewrites})
        elif run.step_count > before:
            self._grew_at = time.monotonic()
            events.append({"run": self.index, "kind": "steps", "from": before,
                           "to": run.step_count, "generation": self._rewrites})
        return events

    def _deleted(self):
        # The library keeps reading the file it has open when its name is
        # gone: the page must say that it shows what was read before.
        missing = [path for path in dict.fromkeys([self.run.header_path, self.run.path])
                   if not os.path.exists(path)]
        if not missing:
            return None
        return f"{', '.join(os.path.basename(p) for p in missing)} deleted: what is shown was read before"

    def overview_generation(self):
        """How often the viewer has seen this file rewritten."""
        return self._rewrites

    def usable(self):
        """Raises RunGone when no step of the run is current (the file holds another run, or none yet)."""
        if self.replaced is not None:
            raise RunGone(f"{self.name} now holds another run: {self.replaced}")

    # -- the order of the long section -----------------------------------------
    def section_summary(self):
        section = self.section
        return {"chainage": section["chainage"] is not None, "unit": section["unit"],
                "placed": len(section["positions"]), "reaches": len(section["reaches"]),
                "unnamed": section["unnamed"][:50], "unnamed_count": len(section["unnamed"]),
                "problem": section["problem"]}

    def section_layout(self):
        """Frame of the section's order: run positions, chainage, and the reaches as slices."""
        section = self.section
        header = {"run": self.index, "unit": section["unit"], "reaches": section["reaches"]}
        arrays = {"positions": section["positions"]}
        if section["chainage"] is not None:
            arrays["chainage"] = section["chainage"]
        return header, arrays

    def _section_layout(self):
        """Nodes of the long section in order, with their chainage when a file gives it."""
        nodes = self.run.nodes
        plain = {"positions": np.arange(len(nodes), dtype=np.int32), "chainage": None,
                 "reaches": [["", 0, len(nodes)]], "unit": None, "unnamed": [], "problem": None}
        if self._chainage is None:
            return plain
        try:
            positions = self._chainage.positions_in(nodes, self.run.header_path)
        except qorvel_results.QorvelError as error:
            # Another run of the set may lack a node: this run goes in node order.
            return dict(plain, problem=str(error))
        order = self._chainage.order()
        reaches = self._chainage.reaches or ("",) * len(order)
        slices = []  # the order keeps each reach's nodes together
        for k, entry in enumerate(order):
            if slices and slices[-1][0] == reaches[entry]:
                slices[-1][2] = k + 1
            else:
                slices.append([reaches[entry], k, k + 1])
        return {"positions": positions[order].astype(np.int32),
                "chainage": self._chainage.distances[order].astype(np.float32),
                "reaches": slices, "unit": self._chainage.unit,
                "unnamed": self._chainage.unnamed(nodes), "problem": None}


def _peak(extremes, k):
    # No value (NaN, step -1) is null; an infinity is the extreme at its step.
    def number(value):
        value = float(value)
        return None if math.isnan(value) else value
    return {"max": number(extremes.max[k]), "max_step": int(extremes.max_step[k]),
            "min": number(extremes.min[k]), "min_step": int(extremes.min_step[k])}


def _seconds_or_count(value):
    # JSON has no NaN: a statistic that is none travels as null.
    value = float(value)
    return value if math.isfinite(value) else None
