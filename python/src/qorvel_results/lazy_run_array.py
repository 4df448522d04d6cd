"""A run's values as lazily indexed arrays: one variable, or all of them.

Indexing turns into selection reads of the run-handle library: a time
range (or one step) and any nodes become one read, so selecting a node and
a time range reads only those words. The arrays hold the run's path and
never an open handle: pickled into a task graph, they open the run again
in whichever process reads them (through the per-process run cache).

`LazyRunArray` is one variable, (saved step, node), for xarray's lazy
indexing; `RunBlocks` is the same for Dask's chunks, one read each.
"""
from __future__ import annotations

from typing import Any, List, Optional, Sequence, Tuple

import numpy as np
from xarray.backends import BackendArray
from xarray.core import indexing

from .run_cache import using_run

__all__ = ["LazyRunArray", "RunBlocks", "step_progressions"]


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


def read_values(path: str, start: Any, shape: Tuple[int, int, int], time_key: Any,
                node_key: Any, variable_key: Any) -> np.ndarray:
    """Values of a run for an outer key: (step, node, variable), scalars squeezed."""
    step_total, node_total, variable_total = shape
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
            if last >= run.step_count:
                # Opened in this process before the file grew to this size.
                run.refresh()
            row = 0
            for first, n, stride in progressions:
                run.read(nodes, variables, first, n, stride, out=block[row:row + n])
                row += n
    if where is not None:
        block = block[where]
    squeeze = tuple(0 if _is_scalar(key) else slice(None)
                    for key in (time_key, node_key, variable_key))
    return block[squeeze]


class LazyRunArray(BackendArray):
    """Variable `variable` of the run at `path`: float32, (saved step, node)."""

    def __init__(self, path: str, start: Any, variable: int, shape: Tuple[int, int],
                 variable_count: int) -> None:
        self.path = path
        self.start = start
        self.variable = variable
        self.variable_count = variable_count
        self.shape = shape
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
        return read_values(self.path, self.start, self.shape + (self.variable_count,),
                           key[0], key[1], self.variable)


class RunBlocks:
    """One variable of the run at `path` for Dask: float32, (saved step, node).

    Each chunk is one read of its steps and nodes; a task graph holds this
    object, with the run's path and never an open handle.
    """

    def __init__(self, path: str, start: Any, variable: int, shape: Tuple[int, int, int]) -> None:
        self.path = path
        self.start = start
        self.variable = variable
        self.run_shape = shape
        self.shape = shape[:2]
        self.dtype = np.dtype(np.float32)
        self.ndim = 2

    def __getitem__(self, key: Sequence[slice]) -> np.ndarray:
        return read_values(self.path, self.start, self.run_shape, key[0], key[1], self.variable)
