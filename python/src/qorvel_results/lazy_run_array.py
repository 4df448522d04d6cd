"""A run's values as lazily indexed arrays, read in whole step blocks.

Indexing turns into selection reads of the run-handle library: a time
range (or one step) and any nodes become one read. The file stores a step
as every variable of every node, so the cheapest read of any variable is
all of them: one variable alone is a strided gather that moves the whole
block through the library anyway. The arrays here therefore read every
variable at once and split the block in memory, never once per variable.
They hold the run's path, never an open handle: pickled into a task graph,
they open the run again in whichever process reads them (through the
per-process run cache), and check that the file still is the run they
were built from (`run_promise`).

`LazyRunArray` is one variable, (saved step, node), for xarray's lazy
indexing; the variables of one Dataset share a `SharedReads`, so loading
the Dataset reads each block once. `step_block_array` is a whole ensemble
as a Dask array (run, time, node, variable) whose every chunk is a block
of steps of one run, all variables, read only as it is asked
(`step_block`).
"""
from __future__ import annotations

import threading
from collections import OrderedDict
from typing import Any, List, Optional, Sequence, Tuple

import numpy as np
from xarray.backends import BackendArray
from xarray.core import indexing

from .run_cache import using_run
from .run_promise import RunPromise, keep_promise
from .step_block import LazyPlane, StepBlock

__all__ = ["LazyRunArray", "SharedReads", "step_block_array", "step_block_steps", "variable_of",
           "step_progressions"]

# The most that reads shared by one Dataset's variables keep waiting for the
# variables still to come. A larger selection is read a variable at a time.
SHARED_READ_BYTES = 512 * 1024 * 1024


def step_progressions(steps: np.ndarray) -> List[Tuple[int, int, int]]:
    """Split increasing distinct steps into arithmetic runs (first, count, stride).

    Each run is one selection read; the usual keys (a range, a strided
    range, a single step) give exactly one.
    """
    runs: List[Tuple[int, int, int]] = []
    i, n = 0, len(steps)
    while i < n:
        if i + 1 == n:
            runs.append((int(steps[i]), 1, 1))
            break
        stride = int(steps[i + 1] - steps[i])
        j = i + 1
        while j + 1 < n and int(steps[j + 1] - steps[j]) == stride:
            j += 1
        runs.append((int(steps[i]), j - i + 1, stride))
        i = j + 1
    return runs


def _index_list(key: Any, size: int) -> Optional[np.ndarray]:
    """Indices for the library, or None for all of them in file order."""
    if isinstance(key, slice):
        bounds = key.indices(size)
        if bounds == (0, size, 1):
            return None
        return np.arange(*bounds, dtype=np.int32)
    return np.atleast_1d(np.asarray(key, dtype=np.int32))


def _from_start(key: Any, size: int) -> Any:
    """Negative positions counted from the start, as the library takes them;
    IndexError, as numpy gives, for a position outside the array."""
    if isinstance(key, slice):
        return key
    positions = np.asarray(key, dtype=np.int64)
    positions = np.where(positions < 0, positions + size, positions)
    if positions.size and (positions.min() < 0 or positions.max() >= size):
        raise IndexError(f"index {key} is out of bounds for an axis of size {size}")
    return int(positions) if positions.ndim == 0 else positions


def _is_scalar(key: Any) -> bool:
    return not isinstance(key, slice) and np.ndim(key) == 0


def _length(key: Any, size: int) -> int:
    if isinstance(key, slice):
        return len(range(*key.indices(size)))
    return int(np.size(key))


def read_values(path: str, start: Any, promise: RunPromise, time_key: Any, node_key: Any,
                variable_key: Any) -> np.ndarray:
    """Values of a run for an outer key: (step, node, variable), scalars squeezed.

    The run is checked against `promise` first: a file rewritten with other
    nodes, variables or layout, or cut below the promised steps, raises
    `RunChangedError` instead of handing out values by stale positions.
    """
    step_total, node_total, variable_total = (promise.step_count, promise.node_count,
                                              promise.variable_count)
    nodes = _index_list(node_key, node_total)
    variables = _index_list(variable_key, variable_total)
    width = node_total if nodes is None else len(nodes)
    depth = variable_total if variables is None else len(variables)
    if isinstance(time_key, slice):
        first, stop, stride = time_key.indices(step_total)
        count = len(range(first, stop, stride))
        progressions = [(first, count, stride)] if count else []
        where = None
    else:
        steps = np.atleast_1d(np.asarray(time_key, dtype=np.int64))
        distinct, where = np.unique(steps, return_inverse=True)
        progressions = step_progressions(distinct)
        count = len(distinct)
    block = np.empty((count, width, depth), dtype=np.float32)
    if count and width and depth:
        last = max(max(first, first + (n - 1) * stride) for first, n, stride in progressions)
        with using_run(path, start) as run:
            keep_promise(run, promise, path, last + 1)
            row = 0
            for first, n, stride in progressions:
                run.read(nodes, variables, first, n, stride, out=block[row:row + n])
                row += n
    if where is not None:
        block = block[where]
    squeeze = tuple(0 if _is_scalar(key) else slice(None)
                    for key in (time_key, node_key, variable_key))
    return block[squeeze]


def _shareable(key: Tuple[Any, Any]) -> Optional[tuple]:
    """A hashable form of a basic key (slices and single positions), else None."""
    parts = []
    for k in key:
        if isinstance(k, slice):
            parts.append(("slice", k.start, k.stop, k.step))
        elif _is_scalar(k):
            parts.append(("at", int(k)))
        else:
            return None
    return tuple(parts)


class SharedReads:
    """The reads of one Dataset's variables, shared: all of them in one read.

    The first variable asked for a selection (a range of steps and nodes)
    reads every variable of the Dataset for it and gets its own column; the
    block then waits for the other variables, which take theirs without a
    read. `Dataset.load()` therefore reads each byte once, as
    `Run.to_xarray()` does, and the columns are views of one block as there.
    At most four selections and `SHARED_READ_BYTES` wait; a larger selection,
    or one with lists of positions, is read for its variable alone.
    """

    def __init__(self, path: str, start: Any, promise: RunPromise, variables: Sequence[int]) -> None:
        self.path = path
        self.start = start
        self.promise = promise
        self.variables = list(variables)
        self._lock = threading.Lock()
        self._waiting: "OrderedDict[tuple, Tuple[np.ndarray, set]]" = OrderedDict()

    def __getstate__(self) -> dict:
        # Blocks stay in the process that read them; a copy starts empty.
        state = dict(self.__dict__)
        del state["_lock"], state["_waiting"]
        return state

    def __setstate__(self, state: dict) -> None:
        self.__dict__.update(state)
        self._lock = threading.Lock()
        self._waiting = OrderedDict()

    def read(self, key: Tuple[Any, Any], variable: int) -> np.ndarray:
        shared = _shareable(key) if len(self.variables) > 1 else None
        size = (_length(key[0], self.promise.step_count) * _length(key[1], self.promise.node_count)
                * len(self.variables) * 4)
        if shared is None or size > SHARED_READ_BYTES:
            return read_values(self.path, self.start, self.promise, key[0], key[1], variable)
        column = self.variables.index(variable)
        with self._lock:
            waiting = self._waiting.get(shared)
            if waiting is not None and column in waiting[1]:
                block, left = waiting
                left.discard(column)
                if not left:
                    del self._waiting[shared]
                return block[..., column]
        whole = self.variables == list(range(self.promise.variable_count))
        block = read_values(self.path, self.start, self.promise, key[0], key[1],
                            slice(None) if whole else np.asarray(self.variables))
        with self._lock:
            self._waiting[shared] = (block, set(range(len(self.variables))) - {column})
            while (len(self._waiting) > 4
                   or sum(b.nbytes for b, _ in self._waiting.values()) > SHARED_READ_BYTES):
                self._waiting.popitem(last=False)
        return block[..., column]

    def forget(self) -> None:
        """Let go of the blocks still waiting for variables."""
        with self._lock:
            self._waiting.clear()


class LazyRunArray(BackendArray):
    """Variable `variable` of the run at `path`: float32, (saved step, node)."""

    def __init__(self, reads: SharedReads, variable: int) -> None:
        self.reads = reads
        self.variable = variable
        self.shape = (reads.promise.step_count, reads.promise.node_count)
        self.dtype = np.dtype(np.float32)

    def __getitem__(self, key: indexing.ExplicitIndexer) -> np.ndarray:
        if isinstance(key, indexing.VectorizedIndexer):
            return indexing.explicit_indexing_adapter(
                key, self.shape, indexing.IndexingSupport.OUTER, self._read)
        # Basic and outer keys go to the library as they are: it reads any
        # node order and walks steps backwards, and xarray 2023.01 turns a
        # reversed strided slice such as [::-10] into the wrong steps when it
        # decomposes one for a backend.
        return self._read(tuple(_from_start(k, n) for k, n in zip(key.tuple, self.shape)))

    def _read(self, key: Tuple[Any, Any]) -> np.ndarray:
        return self.reads.read(key, self.variable)


def step_block_steps(step_count: int, node_count: int, variable_count: int, budget: int) -> int:
    """Saved steps per chunk of whole steps (every node and variable): equal
    chunks of at most `budget` bytes, and at least one step."""
    step_bytes = max(1, node_count * variable_count * 4)
    chunks = max(1, -(-step_count * step_bytes // budget))
    return max(1, -(-step_count // chunks))


def _bounds(total: int, size: int) -> List[Tuple[int, int]]:
    return [(first, min(total, first + size)) for first in range(0, total, size)] or [(0, 0)]


def read_step_block(path: str, start: Any, promise: RunPromise, steps: slice,
                    nodes: slice) -> StepBlock:
    """One chunk of an ensemble: (1, steps, nodes, every variable), not read
    until a plane of it is asked for (`StepBlock`)."""
    first, stop, stride = steps.indices(promise.step_count)
    count = len(range(first, stop, stride))
    return StepBlock(path, start, promise, (first, count, stride),
                     _index_list(nodes, promise.node_count))


def step_block_array(paths: Sequence[str], start: Any, promises: Sequence[RunPromise],
                     steps_per_chunk: int, nodes_per_chunk: int) -> Any:
    """Runs of one shape as a Dask array (run, time, node, variable), float32.

    Each chunk is one run's block of `steps_per_chunk` saved steps and
    `nodes_per_chunk` nodes with every variable, a `StepBlock` that reads
    nothing until asked. Take a variable with `variable_of`: its chunks are
    lazy planes of the blocks, which fold a maximum or minimum over time in
    one pass of the library's envelope, narrow to a selection before
    reading, and otherwise read the block once, split by the library into
    one plane per variable, for all of them. Computing several variables
    together therefore reads each block once. The graph holds paths and
    promises, never open files.
    """
    import dask.array as da
    from dask.base import tokenize
    from dask.highlevelgraph import HighLevelGraph

    reference = promises[0]
    step_total, node_total, variable_total = (reference.step_count, reference.node_count,
                                              reference.variable_count)
    step_bounds = _bounds(step_total, max(1, steps_per_chunk))
    node_bounds = _bounds(node_total, max(1, nodes_per_chunk))
    name = "qorvel-step-blocks-" + tokenize(list(paths), start, list(promises),
                                           steps_per_chunk, nodes_per_chunk)
    graph = {}
    for r, (path, promise) in enumerate(zip(paths, promises)):
        for i, (t0, t1) in enumerate(step_bounds):
            for j, (n0, n1) in enumerate(node_bounds):
                graph[(name, r, i, j, 0)] = (read_step_block, path, start, promise,
                                             slice(t0, t1), slice(n0, n1))
    chunks = ((1,) * len(paths), tuple(b - a for a, b in step_bounds),
              tuple(b - a for a, b in node_bounds), (variable_total,))
    layer = HighLevelGraph.from_collections(name, graph, dependencies=())
    return da.Array(layer, name, chunks=chunks, dtype=np.float32,
                    meta=np.empty((0, 0, 0, 0), np.float32))


def _plane(block: StepBlock, variable: int) -> LazyPlane:
    return LazyPlane(block, variable)


def variable_of(blocks: Any, variable: int) -> Any:
    """Variable `variable` of a `step_block_array`: (run, time, node), one
    task per block that takes the variable's lazy plane of it."""
    import dask.array as da
    from dask.base import tokenize
    from dask.highlevelgraph import HighLevelGraph

    name = f"qorvel-variable-{variable}-" + tokenize(blocks.name, variable)
    graph = {(name,) + key[1:4]: (_plane, key, variable)
             for key in (k for k in blocks.__dask_keys__() for k in _flat(k))}
    layer = HighLevelGraph.from_collections(name, graph, dependencies=[blocks])
    return da.Array(layer, name, chunks=blocks.chunks[:3], dtype=np.float32,
                    meta=np.empty((0, 0, 0), np.float32))


def _flat(nested: Any):
    if isinstance(nested, list):
        for item in nested:
            yield from _flat(item)
    else:
        yield nested
