"""Many runs of one network as one lazy Dataset: (run, time, node).

An ensemble (design events, climate uplifts, Monte Carlo samples) is one
network run many times, so its runs share nodes, variables and saved
times. `open_runs` checks that they do, names the first run that does not,
and stacks them along a `run` dimension whose coordinate holds the run
names. Values stay on disk: each Dask chunk is one block of whole steps of
one run, every node and variable, read only as it is asked: a maximum or
minimum over time is one pass of the run library's envelope over the
block for every variable at once, a selection of steps and nodes reads
only those, and anything else reads the block once, split into one plane
per variable (`step_block`).
"""
from __future__ import annotations

import glob
import os
from typing import Any, Iterable, List, Mapping, Optional, Sequence, Union

import numpy as np

from ._optional import require
from .errors import QorvelError
from .run import warn_if_cut_short
from .run_cache import ForgetOnClose, using_run
from .run_promise import promise_of
from .times import time_stamps
from .units import units_by_position, with_unit

__all__ = ["RunsDoNotMatchError", "run_paths", "run_names", "check_runs_match", "chunk_budget",
           "open_runs"]

_CLASSIC_SUFFIXES = (".zzl", ".zzn")


class RunsDoNotMatchError(QorvelError, ValueError):
    """Runs that should form one ensemble differ in nodes, variables or times.

    Attributes
    ----------
    path : str
        The run that does not match.
    reference : str
        The run it was compared with (the first one).
    aspect : str
        ``"nodes"``, ``"variables"`` or ``"times"``.
    """

    def __init__(self, message: str, *, path: str, reference: str, aspect: str) -> None:
        super().__init__(message, path=path)
        self.reference = reference
        self.aspect = aspect


def run_paths(paths_or_glob: Union[str, os.PathLike, Iterable[Union[str, os.PathLike]]]) -> List[str]:
    """The run files named by a glob pattern, a path or a list of them.

    Patterns expand in sorted order. A classic run named by both of its
    files (``a.zzl`` and ``a.zzn``, as ``runs/*`` matches) counts once, by
    its header file.

    Raises
    ------
    QorvelError
        When nothing is named, or a pattern matches no file.
    """
    if isinstance(paths_or_glob, (str, os.PathLike)):
        given = [paths_or_glob]
    else:
        given = list(paths_or_glob)
    paths: List[str] = []
    for item in given:
        text = os.fspath(item)
        if glob.has_magic(text):
            matches = sorted(glob.glob(text))
            if not matches:
                raise QorvelError(f"no run file matches '{text}'", path=text)
            paths.extend(matches)
        else:
            paths.append(text)
    if not paths:
        raise QorvelError("no runs given")
    return _one_per_classic_pair(paths)


def _one_per_classic_pair(paths: Sequence[str]) -> List[str]:
    kept, seen = [], set()
    for path in paths:
        stem, suffix = os.path.splitext(path)
        key = os.path.normcase(stem) if suffix.lower() in _CLASSIC_SUFFIXES else os.path.normcase(path)
        if key not in seen:
            seen.add(key)
            kept.append(path)
    return kept


def run_names(paths: Sequence[str]) -> List[str]:
    """Short unique names: file names without suffix, with folders where needed."""
    parts = [os.path.normpath(os.path.splitext(p)[0]).split(os.sep) for p in paths]
    depth = 1
    while True:
        names = ["/".join(p[-depth:]) for p in parts]
        if len(set(names)) == len(names) or depth >= max(len(p) for p in parts):
            break
        depth += 1
    if len(set(names)) != len(names):  # the same run given twice
        names = [f"{p[-1]}#{i}" for i, p in enumerate(parts)]
    return names


class _Shape:
    """What runs of one ensemble share: nodes, variables and saved times."""

    def __init__(self, run: Any, with_frame: bool) -> None:
        from .xarray_backend import run_frame
        # Only the first run's frame becomes the Dataset's; the others are
        # compared by what they hold.
        self.frame = run_frame(run) if with_frame else None
        self.nodes = list(run.nodes)
        self.variables = list(run.variables)
        # The axis the Dataset's time coordinate is made by, for every run.
        self.times = time_stamps(run.step_seconds(0, run.step_count), run.start)
        self.save_interval = float(run.save_interval)
        self.title = run.title
        self.promise = promise_of(run)


def _first_difference(reference: list, other: list) -> int:
    return next(i for i, (a, b) in enumerate(zip(reference, other)) if a != b)


def _difference(reference: _Shape, other: _Shape) -> Optional[tuple]:
    """(aspect, words) of the first way `other` differs, or None."""
    for aspect, mine, theirs, what in (("nodes", other.nodes, reference.nodes, "node"),
                                       ("variables", other.variables, reference.variables, "variable")):
        if mine == theirs:
            continue
        if len(mine) != len(theirs):
            return aspect, f"{len(mine)} {aspect}, not {len(theirs)}"
        i = _first_difference(theirs, mine)
        return aspect, f"{what} {i + 1} '{mine[i]}' where the other has '{theirs[i]}'"
    if len(other.times) != len(reference.times):
        return "times", (f"{len(other.times)} saved steps, not {len(reference.times)}"
                         " (cut short or still being written?)")
    if not np.array_equal(other.times, reference.times):
        if other.save_interval != reference.save_interval:
            return "times", (f"a step saved every {other.save_interval:g} s, not every "
                             f"{reference.save_interval:g} s")
        i = _first_difference(list(reference.times), list(other.times))
        return "times", (f"saved step {i} at {_when(other.times[i])} where the other has "
                         f"{_when(reference.times[i])}")
    return None


def _when(value: Any) -> str:
    value = np.asarray(value)
    if np.issubdtype(value.dtype, np.timedelta64):
        return f"{value / np.timedelta64(1, 'h'):g} h"
    return str(value.astype("datetime64[s]"))


def check_runs_match(paths: Sequence[str], start: Any = None) -> tuple:
    """Check that every run has the nodes, variables and times of the first.

    Only headers are read. Raises RunsDoNotMatchError naming the first run
    that differs, how, and the run it was compared with. Returns the first
    run's frame (a `RunFrame`), every run's title and every run's promise
    (what lazy reads check the file against).
    """
    reference = None
    titles, promises = [], []
    for path in paths:
        with using_run(path, start) as run:
            run.refresh()  # held open here since earlier; the file may have grown
            warn_if_cut_short(run, path, stacklevel=4)
            shape = _Shape(run, with_frame=reference is None)
        titles.append(shape.title)
        promises.append(shape.promise)
        if reference is None:
            reference, reference_path = shape, path
            continue
        found = _difference(reference, shape)
        if found is not None:
            aspect, words = found
            raise RunsDoNotMatchError(
                f"run '{path}' does not match '{reference_path}': it has {words}",
                path=path, reference=reference_path, aspect=aspect)
    return reference.frame, titles, promises


def chunk_budget() -> int:
    """Bytes one chunk of `open_runs` takes at most: Dask's ``array.chunk-size``."""
    import dask
    from dask.utils import parse_bytes
    return int(parse_bytes(dask.config.get("array.chunk-size")))


def open_runs(paths_or_glob: Union[str, os.PathLike, Iterable[Union[str, os.PathLike]]], *,
              start: Any = None, chunks: Optional[Mapping[str, int]] = None,
              units: Optional[Mapping[str, str]] = None) -> "Any":
    """Open runs of one network as a lazy Dataset with dimensions (run, time, node).

    Parameters
    ----------
    paths_or_glob : str, path or list of them
        Run files (either layout) or glob patterns such as ``"runs/*.zzl"``.
    start : datetime, optional
        Makes the time coordinate absolute, as in `qorvel_results.open`.
    chunks : mapping, optional
        Saved steps (``"time"``) and nodes (``"node"``) per Dask chunk; by
        default all nodes, and steps in equal chunks whose every variable
        together takes at most Dask's ``array.chunk-size`` (128 MiB unless
        configured: 1,000 steps of 5,000 nodes x 6 variables). Few large
        chunks keep the tasks few, which a distributed cluster needs most
        (each task costs its scheduler a millisecond or more). ``max`` and
        ``min`` over ``"time"`` or ``("run", "time")`` fold each chunk in
        one pass of the run library over its bytes, every variable at once,
        and hold no values; ``.sel``/``.isel`` of nodes or steps before
        them reads only what is selected. Anything else reads a chunk once,
        whole step blocks at a time, split into one plane per variable,
        whichever variables are computed. Computing all variables together
        (``ds.max("time")``) reads every byte once, and one variable alone
        reads the same bytes. A worker holds a chunk it read until every
        variable computed has taken its plane: two to three chunks per
        thread.
    units : mapping, optional
        Variable name -> unit, as `qorvel_results.open` takes them: the
        data variables' CF ``units`` attributes.

    Returns
    -------
    xarray.Dataset
        One data variable per result variable, (run, time, node), backed by
        Dask; coordinates ``run`` (names from the file names), ``path`` and
        ``title`` per run, ``time`` and ``node``; the attributes of the first
        run.

    Raises
    ------
    RunsDoNotMatchError
        When a run's nodes, variables or times differ from the first run's.
    QorvelError
        When a run cannot be opened.
    RunChangedError
        On reading, when a run file was rewritten with other nodes,
        variables or layout, or holds fewer steps than when opened.

    Examples
    --------
    >>> ds = qorvel_results.open_runs("runs/*.zzl")
    >>> worst = ds["Stage"].max("time").max("run").compute()
    >>> one = ds["Stage"].sel(node="N17").max(("run", "time")).compute()  # reads N17 only
    """
    require("dask.array", "open_runs")
    xr = require("xarray", "open_runs")

    from .lazy_run_array import step_block_array, step_block_steps, variable_of

    paths = run_paths(paths_or_glob)
    frame, titles, promises = check_runs_match(paths, start)
    # The run's own names: a Dataset's keys tell repeated names apart.
    units_at = units_by_position(units, [attrs["long_name"] for _, _, attrs in frame.variables],
                                 paths[0])
    step_count, node_count = frame.shape
    chunks = dict(chunks or {})
    steps = int(chunks.get("time", step_block_steps(step_count, node_count, len(frame.variables),
                                                    chunk_budget())))
    blocks = step_block_array(paths, start, promises, steps, int(chunks.get("node", node_count)))
    data_vars = {name: (("run", "time", "node"), variable_of(blocks, index),
                        with_unit(attrs, units_at[index]))
                 for name, index, attrs in frame.variables}
    coords = dict(frame.coords)
    coords.update(run=run_names(paths), path=("run", paths), title=("run", titles))
    dataset = xr.Dataset(data_vars, coords=coords, attrs=frame.attrs)
    dataset.set_close(ForgetOnClose(paths))
    return dataset

