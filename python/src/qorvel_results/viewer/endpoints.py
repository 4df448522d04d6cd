"""The viewer's questions, one endpoint each.

JSON for descriptions, frames (see frames.py) for values. Runs are addressed
by their index on the command line; nodes and variables by position. Nothing
the page sends names a file.
"""
import re

from aiohttp import web

import qorvel_results
from qorvel_results.viewer import comparison, downloads, frames, guard, json_text
from qorvel_results.viewer.served_run import RunGone

# The most saved steps one long-section request returns (a play-ahead block).
SECTION_BLOCK_LIMIT = 64
# The most values one answer holds (16 MiB of float32): a longer series comes
# in several answers, each saying so; a section or envelope wider than this is refused.
VALUE_LIMIT = 1 << 22
# The widest chart, in pixel columns, a series is thinned for.
WIDTH_LIMIT = 1 << 16
# The most labels (or node positions) one answer lists: a run with more is
# searched on the server (the hydrograph's picker), never sent whole.
LABEL_LIMIT = 1 << 20


class Endpoints:
    def __init__(self, runs, call, files, live, plan=None):
        self.runs = runs
        self.plan = plan           # the Map view's nodes (plan.py), with --network
        self.call = call
        self.files = files
        self.live = live

    def routes(self, prefix):
        return [
            web.get(prefix, self.to_index),
            web.get(prefix + "/", self.index),
            web.get(prefix + "/static/{name:.+}", self.static),
            web.get(prefix + "/api/runs", self.run_list),
            web.get(prefix + "/api/runs/{run}/labels", self.labels),
            web.get(prefix + "/api/runs/{run}/search", self.search),
            web.get(prefix + "/api/runs/{run}/series", self.series),
            web.get(prefix + "/api/runs/{run}/section", self.section),
            web.get(prefix + "/api/runs/{run}/section_layout", self.section_layout),
            web.get(prefix + "/api/runs/{run}/envelope", self.envelope),
            web.get(prefix + "/api/compare", self.compare),
            web.get(prefix + "/api/map", self.map_layout),
            web.get(prefix + "/api/runs/{run}/map_values", self.map_values),
            # Downloads, as the command line writes them.
            web.get(prefix + "/api/runs/{run}/envelope.csv", self.envelope_csv),
            web.get(prefix + "/api/runs/{run}/extract.csv", self.extract_csv),
            web.get(prefix + "/api/compare.csv", self.compare_csv),
            web.get(prefix + "/api/live", self.live.handle),
        ]

    # -- the page ---------------------------------------------------------------
    async def to_index(self, request):
        raise web.HTTPFound(request.path + "/")

    async def index(self, request):
        return self._file("index.html")

    async def static(self, request):
        return self._file(request.match_info["name"])

    def _file(self, name):
        found = self.files.get(name)
        if found is None:
            raise _problem(404, f"no file {name!r} in the viewer's page")
        body, kind = found
        return web.Response(body=body, headers={"Content-Type": kind})

    # -- descriptions -------------------------------------------------------------
    async def run_list(self, request):
        overviews = await self.call(lambda: [served.overview() for served in self.runs])
        return _json({"runs": overviews, "map": self.plan is not None})

    async def labels(self, request):
        served = self._run(request, "run")
        _within_label_limit(len(served.run.nodes), "labels")
        return _json({"run": served.index, "labels": await self.call(served.labels)})

    async def search(self, request):
        served = self._run(request, "run")
        pattern = request.query.get("pattern", "")
        every_match = request.query.get("all") == "1"
        found = await self.call(served.search, pattern, every_match)
        if every_match:
            _within_label_limit(found["total"], "positions of matching nodes")
        return _json(found)

    # -- values -------------------------------------------------------------------
    async def series(self, request):
        served = self._run(request, "run")
        node = self._position(request, "node", served.run.nodes)
        variable = self._position(request, "variable", served.run.variables)
        first = _number(request, "first", 0, minimum=0)
        if "width" in request.query:
            # A chart this many pixels wide: at most about two points per column.
            width = _number(request, "width", None, minimum=1, maximum=WIDTH_LIMIT)
            count = _number(request, "count", served.run.step_count, minimum=0)
            return await self._frame(request, served.series_columns, node, variable, first, count, width)
        return await self._frame(request, served.series, node, variable, first, VALUE_LIMIT)

    async def section(self, request):
        served = self._run(request, "run")
        variable = self._position(request, "variable", served.run.variables)
        first = _number(request, "first", None, minimum=0)
        count = _number(request, "count", 1, minimum=1, maximum=SECTION_BLOCK_LIMIT)
        reach = None
        if "reach" in request.query:
            reach = _number(request, "reach", None, minimum=0, maximum=len(served.section["reaches"]) - 1)
        width = served.section_width(reach)
        if width > VALUE_LIMIT:
            raise _problem(400, f"a step of this section holds {width} values, more than the {VALUE_LIMIT} "
                                f"one answer may hold: choose a reach")
        count = min(count, max(VALUE_LIMIT // max(width, 1), 1))
        return await self._frame(request, served.section_values, variable, first, count, reach)

    async def section_layout(self, request):
        served = self._run(request, "run")
        return await self._frame(request, served.section_layout)

    async def envelope(self, request):
        served = self._run(request, "run")
        variable = self._position(request, "variable", served.run.variables)
        order = request.query.get("order", "file")
        if order not in ("file", "section"):
            raise _problem(400, "order is 'file' or 'section'")
        nodes = len(served.section["positions"]) if order == "section" else len(served.run.nodes)
        if 4 * nodes > VALUE_LIMIT:
            raise _problem(400, f"the peaks of {nodes} nodes are {4 * nodes} values, more than the "
                                f"{VALUE_LIMIT} one answer may hold")
        return await self._frame(request, served.envelope, variable, order == "section")

    async def map_layout(self, request):
        plan = self._plan()
        return await self._frame(request, plan.frame)

    async def map_values(self, request):
        plan = self._plan()
        served = self._run(request, "run")
        variable = self._position(request, "variable", served.run.variables)
        first = _number(request, "first", None, minimum=0)
        count = _number(request, "count", 1, minimum=1, maximum=SECTION_BLOCK_LIMIT)
        positions = plan.positions[served.index]
        count = min(count, max(VALUE_LIMIT // max(len(positions), 1), 1))
        return await self._frame(request, served.map_values, positions, variable, first, count)

    def _plan(self):
        if self.plan is None:
            raise _problem(404, "no map: start the viewer with --network FILE")
        return self.plan

    async def compare(self, request):
        a, b, name = self._pair(request)
        return await self._frame(request, comparison.compare, a, b, name)

    def _pair(self, request):
        a = self._run(request, "a", query=True)
        b = self._run(request, "b", query=True)
        variable = self._position(request, "variable", a.run.variables)
        name = a.run.variables[variable]
        if not _has_variable(b.run, name):
            raise _problem(400, f"run {b.index} ({b.name}) has no variable {name!r}")
        shared = min(len(a.run.nodes), len(b.run.nodes))
        if 9 * shared > VALUE_LIMIT:
            raise _problem(400, f"a comparison of {shared} nodes is {9 * shared} values, more than the "
                                f"{VALUE_LIMIT} one answer may hold")
        return a, b, name

    # -- downloads --------------------------------------------------------------------
    async def envelope_csv(self, request):
        served = self._run(request, "run")
        variable = self._position(request, "variable", served.run.variables)
        pattern = request.query.get("pattern", "")
        nodes = None
        if pattern:
            nodes = (await self.call(served.search, pattern, True))["positions"]
        if 4 * (len(served.run.nodes) if nodes is None else len(nodes)) > VALUE_LIMIT:
            raise _problem(400, f"the peaks of so many nodes are more than the {VALUE_LIMIT} values "
                                f"one answer may hold: filter the nodes")
        name = f"{_stem(served.name)}_{served.run.variables[variable]}_envelope.csv"
        return await self._csv(name, downloads.envelope_csv, served, variable, nodes)

    async def extract_csv(self, request):
        served = self._run(request, "run")
        nodes = self._positions(request, "nodes", served.run.nodes)
        variables = self._positions(request, "variables", served.run.variables)
        values = len(nodes) * len(variables) * served.run.step_count
        if values > VALUE_LIMIT:
            raise _problem(400, f"{values} values are more than the {VALUE_LIMIT} one download may hold: "
                                f"choose fewer nodes, or use qorvel-results extract")
        return await self._csv(f"{_stem(served.name)}_extract.csv", downloads.extract_csv,
                               served, nodes, variables)

    async def compare_csv(self, request):
        a, b, name = self._pair(request)
        return await self._csv(f"diff_{_stem(a.name)}_{_stem(b.name)}_{name}.csv",
                               comparison.compare_csv, a, b, name)

    async def _csv(self, name, function, *args):
        text = await self._answer(function, *args)
        safe = re.sub(r"[^A-Za-z0-9._-]+", "_", name)
        return web.Response(body=text.encode("utf-8"), headers={
            "Content-Type": "text/csv; charset=utf-8",
            "Content-Disposition": f'attachment; filename="{safe}"', **guard.SECURITY_HEADERS})

    # -- shared ---------------------------------------------------------------------
    async def _answer(self, function, *args):
        """``function(*args)`` off the loop, its failures as the page's statuses."""
        try:
            return await self.call(function, *args)
        except RunGone as gone:
            raise _problem(410, str(gone))
        except qorvel_results.SelectionError as error:
            raise _problem(400, str(error))
        except qorvel_results.QorvelError as error:
            # The file changed under the read (cut short, being rewritten): the
            # live channel tells the page once the next look settles it.
            raise _problem(409, str(error))

    async def _frame(self, request, function, *args):
        header, arrays = await self._answer(function, *args)
        # Piece by piece, each read or written once the client has taken
        # enough of the last: an unread answer holds a piece, not the answer.
        length, pieces = frames.pieces(header, arrays)
        response = web.StreamResponse(headers={"Content-Type": "application/octet-stream",
                                               **guard.SECURITY_HEADERS})
        response.content_length = length
        await response.prepare(request)
        for piece in pieces:
            if callable(piece):
                try:
                    piece = await self.call(piece)
                except (RunGone, qorvel_results.QorvelError):
                    # The run changed while it was being sent: the answer is
                    # cut off, and the live channel tells the page what happened.
                    request.transport.close()
                    return response
            await response.write(piece)
        await response.write_eof()
        return response

    def _run(self, request, key, query=False):
        text = request.query.get(key, "") if query else request.match_info[key]
        try:
            index = int(text)
        except ValueError:
            index = -1
        if not 0 <= index < len(self.runs):
            raise _problem(404, f"no run {text!r}: this viewer serves the runs named when it "
                                f"started, 0 to {len(self.runs) - 1}")
        return self.runs[index]

    def _position(self, request, key, names):
        text = request.query.get(key)
        if text is None:
            raise _problem(400, f"{key} is missing (a position from 0)")
        try:
            position = int(text)
        except ValueError:
            position = -1
        if not 0 <= position < len(names):
            raise _problem(400, f"no {key} {text!r}: positions go from 0 to {len(names) - 1}")
        return position

    def _positions(self, request, key, names):
        """Positions from 0, comma separated, each once, in the order given."""
        texts = [t for t in request.query.get(key, "").split(",") if t.strip()]
        if not texts:
            raise _problem(400, f"{key} is missing (positions from 0, comma separated)")
        chosen = {}
        for text in texts:
            try:
                position = int(text)
            except ValueError:
                position = -1
            if not 0 <= position < len(names):
                raise _problem(400, f"no position {text!r} in {key}: positions go from 0 to {len(names) - 1}")
            chosen[position] = None
        return list(chosen)


def _stem(name):
    return name.rsplit(".", 1)[0] if "." in name else name


def _within_label_limit(count, what):
    if count > LABEL_LIMIT:
        raise _problem(400, f"{count} {what} are more than the {LABEL_LIMIT} one answer may list: "
                            f"find nodes by search in the hydrograph view")


def _has_variable(run, name):
    try:
        run.variable_positions(name)
    except qorvel_results.SelectionError:
        return False
    return True


def _number(request, key, default, minimum=None, maximum=None):
    text = request.query.get(key)
    if text is None:
        if default is None:
            raise _problem(400, f"{key} is missing")
        return default
    try:
        value = int(text)
    except ValueError:
        raise _problem(400, f"{key} must be a whole number, not {text!r}")
    if (minimum is not None and value < minimum) or (maximum is not None and value > maximum):
        raise _problem(400, f"{key} {value} lies outside {minimum} to {maximum}")
    return value


def _json(data):
    return web.json_response(data, dumps=json_text.dumps)


def _problem(status, message):
    kinds = {400: web.HTTPBadRequest, 404: web.HTTPNotFound, 409: web.HTTPConflict,
             410: web.HTTPGone}
    return kinds[status](text=json_text.dumps({"error": message}), content_type="application/json")
