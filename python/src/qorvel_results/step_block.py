"""The chunks of an ensemble's Dask arrays: blocks of a run read only as asked.

A chunk of `open_runs` is one run's block of saved steps and nodes with
every variable. Reading it whole and splitting it into planes costs two
passes over its bytes before a reduction makes a third, and a selection
of a few nodes would still read every node. The chunk is therefore a
`StepBlock` that reads nothing until its values are asked for, and each
data variable's chunk a `LazyPlane` of it that answers in the cheapest way
it can:

- ``np.nanmax`` and ``np.nanmin`` over the time axis (what xarray's
  ``max``/``min`` over ``"time"`` or ``("run", "time")`` make of every
  chunk) are one pass of the run library's envelope over the block, giving
  the maximum and minimum of every node and variable at once; the planes of
  the other variables take theirs from the same pass. Maxima are exact, so
  the result is the one numpy gives for the same values, bit for bit;
- indexing with slices, single positions or lists of nodes (``.sel`` and
  ``.isel`` before a reduction) narrows the block before anything is read,
  so only the selected steps and nodes are read;
- anything else reads the block's planes once, whole step blocks at a
  time, and hands numpy the plane (``__array__``; numpy functions and
  ufuncs take it through their protocols, attributes through the plane).

Blocks hold paths and the run's promise, never open files; pickled they
carry no values, so a block moved to another worker reads there. A plane
pickles as its values, so what a worker sends on (to another worker, or
the client's result) is read by the worker.
"""
from __future__ import annotations

import threading
from types import SimpleNamespace
from typing import Any, Dict, Optional, Tuple

import numpy as np
from numpy.lib.mixins import NDArrayOperatorsMixin

from .block_pool import block_pool
from .run_cache import using_run
from .run_promise import RunPromise, keep_promise

__all__ = ["StepBlock", "LazyPlane"]

RUN, TIME, NODE = 0, 1, 2
_FOLDS = {np.nanmax: 0, np.nanmin: 1}


class StepBlock:
    """Saved steps (first, count, stride) and nodes (positions, None for all)
    of one run, every variable: (1, steps, nodes, variables) when read."""

    def __init__(self, path: str, start: Any, promise: RunPromise, steps: Tuple[int, int, int],
                 nodes: Optional[np.ndarray]) -> None:
        self.path, self.start, self.promise = path, start, promise
        self.steps = steps
        self.nodes = nodes
        width = promise.node_count if nodes is None else len(nodes)
        self.shape = (1, steps[1], width, promise.variable_count)
        self._begin()

    def _begin(self) -> None:
        self._lock = threading.Lock()
        self._planes: Optional[np.ndarray] = None
        self._extremes: Optional[Tuple[np.ndarray, np.ndarray]] = None
        self._narrowed: Dict[tuple, "StepBlock"] = {}

    def __getstate__(self) -> dict:
        # Values stay in the process that read them; a copy reads afresh.
        return {k: v for k, v in self.__dict__.items()
                if k not in ("_lock", "_planes", "_extremes", "_narrowed")}

    def __setstate__(self, state: dict) -> None:
        self.__dict__.update(state)
        self._begin()

    @property
    def is_empty(self) -> bool:
        return self.shape[1] == 0 or self.shape[2] == 0

    def planes(self) -> np.ndarray:
        """The values as one plane per variable, (variable, step, node), read once."""
        with self._lock:
            if self._planes is None:
                first, count, stride = self.steps
                planes = block_pool().array((self.shape[3], count, self.shape[2]))
                if planes.size:
                    with using_run(self.path, self.start) as run:
                        keep_promise(run, self.promise, self.path, _last_step(self.steps) + 1)
                        run.read_planes(self.nodes, None, first, count, stride, out=planes)
                self._planes = planes
            return self._planes

    def extremes(self) -> Tuple[np.ndarray, np.ndarray]:
        """Maxima and minima over the block's steps, [node, variable], NaNs
        skipped (NaN where a series has no value): one pass over its bytes."""
        with self._lock:
            if self._extremes is None:
                if self._planes is not None:  # read already: no second pass over the file
                    self._extremes = (_quiet(np.nanmax, self._planes, 1).T,
                                      _quiet(np.nanmin, self._planes, 1).T)
                else:
                    first, count, stride = self.steps
                    with using_run(self.path, self.start) as run:
                        keep_promise(run, self.promise, self.path, _last_step(self.steps) + 1)
                        maxima, _, minima, _ = run.envelope_arrays(self.nodes, None, first, count,
                                                                   stride)
                    self._extremes = (maxima, minima)
            return self._extremes

    def narrowed(self, steps: Any, nodes: Any) -> Optional["StepBlock"]:
        """The block of some of its steps and nodes (a slice, position or list
        each, counted within the block), one for every plane that asks; None
        when the key is not one the library reads as it is."""
        step_part = _progression(steps, self.shape[1])
        node_part = _positions(nodes, self.shape[2])
        if step_part is None or node_part is None:
            return None
        first, count, stride = self.steps
        a, n, s = step_part
        new_steps = (first + a * stride, n, stride * s)
        file_nodes = node_part if self.nodes is None else self.nodes[node_part]
        whole = self.nodes is None and np.array_equal(file_nodes, np.arange(self.shape[2]))
        key = (new_steps, None if whole else tuple(int(i) for i in file_nodes))
        with self._lock:
            block = self._narrowed.get(key)
            if block is None:
                block = self._narrowed[key] = StepBlock(
                    self.path, self.start, self.promise, new_steps,
                    None if whole else np.asarray(file_nodes, np.int32))
            return block

    def __array__(self, dtype: Any = None) -> np.ndarray:
        values = np.moveaxis(self.planes(), 0, -1)[np.newaxis]
        return values if dtype is None else values.astype(dtype, copy=False)


def _last_step(steps: Tuple[int, int, int]) -> int:
    first, count, stride = steps
    return max(first, first + (count - 1) * stride)


def _quiet(fold, values: np.ndarray, axis: int) -> np.ndarray:
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # all-NaN series: NaN, as the envelope
        return fold(values, axis=axis)


def _progression(key: Any, size: int) -> Optional[Tuple[int, int, int]]:
    """(first, count, stride) of increasing steps, or None."""
    if isinstance(key, slice):
        first, stop, stride = key.indices(size)
        count = len(range(first, stop, stride))
        return (first, count, stride) if stride > 0 and count else None
    positions = _positions(key, size)
    if positions is None or not len(positions):
        return None
    if len(positions) == 1:
        return int(positions[0]), 1, 1
    strides = np.diff(positions)
    if strides[0] > 0 and np.all(strides == strides[0]):
        return int(positions[0]), len(positions), int(strides[0])
    return None


def _positions(key: Any, size: int) -> Optional[np.ndarray]:
    if isinstance(key, slice):
        return np.arange(size)[key]
    positions = np.asarray(key)
    if positions.ndim > 1 or not (positions.dtype.kind in "iu" or positions.size == 0):
        return None
    positions = np.atleast_1d(positions).astype(np.int64)
    positions = np.where(positions < 0, positions + size, positions)
    if positions.size and (positions.min() < 0 or positions.max() >= size):
        return None  # numpy's own indexing says what is wrong
    return positions


class LazyPlane(NDArrayOperatorsMixin):
    """Variable `variable` of a `StepBlock`: an array of (run, time, node)
    less the axes a single position dropped (`axes`: the axes kept)."""

    def __init__(self, block: StepBlock, variable: int,
                 axes: Tuple[int, ...] = (RUN, TIME, NODE)) -> None:
        self.block, self.variable, self.axes = block, variable, axes
        self.shape = tuple(block.shape[a] for a in axes)
        self.dtype = np.dtype(np.float32)

    # Dask copies a chunk's selection that views much larger memory, by this
    # flag; a narrowed plane owns what it will read.
    flags = SimpleNamespace(owndata=True)

    ndim = property(lambda self: len(self.shape))
    size = property(lambda self: int(np.prod(self.shape, dtype=np.int64)))
    nbytes = property(lambda self: self.size * 4)

    def __len__(self) -> int:
        return self.shape[0]

    def __repr__(self) -> str:
        return f"LazyPlane(variable {self.variable} of {self.block.path}, shape {self.shape})"

    def __reduce__(self):
        # Travels as its values: a plane sent to another worker or to the
        # client is read where it was made, by the process that holds its block.
        return np.asarray, (np.array(self),)

    def __array__(self, dtype: Any = None) -> np.ndarray:
        plane = self.block.planes()[self.variable][np.newaxis]
        values = plane[tuple(slice(None) if a in self.axes else 0 for a in (RUN, TIME, NODE))]
        return values if dtype is None else values.astype(dtype, copy=False)

    def __getattr__(self, name: str) -> Any:
        # What an ndarray has and this has not (reshape, astype, T, ...): the plane's.
        if name.startswith("__") or name in ("block", "variable", "axes", "shape", "dtype"):
            raise AttributeError(name)
        return getattr(np.asarray(self), name)

    def __getitem__(self, key: Any) -> Any:
        narrowed = self._narrowed(key)
        return narrowed if narrowed is not None else np.asarray(self)[key]

    def _narrowed(self, key: Any) -> Optional["LazyPlane"]:
        key = key if isinstance(key, tuple) else (key,)
        if len(key) > self.ndim or any(k is None or k is Ellipsis for k in key):
            return None
        key = key + (slice(None),) * (self.ndim - len(key))
        full: Dict[int, Any] = {a: 0 for a in (RUN, TIME, NODE)}
        full.update(zip(self.axes, key))
        run = full[RUN]
        if not (run.indices(1) == (0, 1, 1) if isinstance(run, slice) else _is_first(run)):
            return None
        block = self.block.narrowed(full[TIME], full[NODE])
        if block is None or block.is_empty:
            return None
        kept = tuple(a for a in self.axes if np.ndim(full[a]) != 0 or isinstance(full[a], slice))
        return LazyPlane(block, self.variable, kept)

    def __array_ufunc__(self, ufunc, method, *inputs, **kwargs):
        inputs = tuple(_plain(x) for x in inputs)
        if "out" in kwargs:
            kwargs["out"] = tuple(_plain(x) for x in kwargs["out"])
        return getattr(ufunc, method)(*inputs, **kwargs)

    def __array_function__(self, func, types, args, kwargs):
        fold = _FOLDS.get(func)
        if fold is not None and len(args) == 1 and args[0] is self \
                and set(kwargs) <= {"axis", "keepdims"}:
            folded = self._folded(fold, func, kwargs.get("axis"), kwargs.get("keepdims", False))
            if folded is not None:
                return folded
        return func(*_plain(args), **_plain(kwargs))

    def _folded(self, fold: int, func, axis: Any, keepdims: bool) -> Optional[np.ndarray]:
        """nanmax or nanmin over axes that include time, from the block's extremes."""
        axis = tuple(range(self.ndim)) if axis is None else \
            tuple(a % self.ndim for a in np.atleast_1d(axis))
        if TIME not in (self.axes[a] for a in axis) or self.block.is_empty:
            return None
        extreme = self.block.extremes()[fold][:, self.variable]
        # The values with the time axis folded to one step; the fold over what
        # is left (the run's one position, nodes) is numpy's own, and exact.
        folded = extreme.reshape(1, 1, -1)[
            tuple(slice(None) if a in self.axes else 0 for a in (RUN, TIME, NODE))]
        return func(folded, axis=axis, keepdims=keepdims)


def _is_first(key: Any) -> bool:
    positions = _positions(key, 1)
    return positions is not None and len(positions) == 1 and positions[0] == 0


def _plain(value: Any) -> Any:
    """`value` with every lazy plane in it (in lists, tuples and dicts too) read."""
    if isinstance(value, (LazyPlane, StepBlock)):
        return np.asarray(value)
    if isinstance(value, (list, tuple)):
        return type(value)(_plain(v) for v in value)
    if isinstance(value, dict):
        return {k: _plain(v) for k, v in value.items()}
    return value


def _concatenate(arrays, axis=0):
    return np.concatenate([np.asarray(a) for a in arrays], axis=axis)


def _values_bytes(chunk: Any) -> int:
    return int(np.prod(chunk.shape, dtype=np.int64)) * 4


def _register_with_dask() -> None:
    """Dask joins chunks by their type's concatenation: the planes', read.
    A cluster's scheduler weighs a chunk by the values it stands for, so
    the planes of a block are computed where the block is, read once."""
    from dask.array.dispatch import concatenate_lookup
    from dask.sizeof import sizeof
    for kind in (LazyPlane, StepBlock):
        concatenate_lookup.register(kind, _concatenate)
        sizeof.register(kind, _values_bytes)


_register_with_dask()
