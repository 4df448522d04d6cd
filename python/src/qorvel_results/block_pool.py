"""Memory for the blocks of an ensemble, kept for the next block of the process.

An ensemble is read in blocks of tens of MiB, one per Dask task. Allocated
afresh for every task, each block is new memory that the system hands over
page by page at its first touch, and glibc gives any block above 32 MiB
straight back to the system when it is freed: the page faults then cost as
much as the reading. The pool keeps the memory of a freed block and hands
it to the next block of the same size.

A block is an array over pooled memory. Its memory comes back to the pool
only when the block and every array that views it are gone, since numpy
keeps the object that lent the memory alive as long as any of them is.
Memory that nothing has asked for during `IDLE_SECONDS` is given back to
the system, so a session that computed an ensemble once does not keep it.
"""
from __future__ import annotations

import ctypes
import os
import threading
import time
import weakref
from typing import Dict, List, Optional, Tuple

import numpy as np

__all__ = ["BlockPool", "block_pool"]

# Freed blocks kept at most: enough for the next block of each thread while
# the one before it is still being split into its variables.
KEPT_BLOCKS = 2
IDLE_SECONDS = 2.0


class BlockPool:
    """Arrays over memory kept between blocks of one size."""

    def __init__(self, kept_blocks: int = KEPT_BLOCKS, idle_seconds: float = IDLE_SECONDS) -> None:
        self._kept_blocks = kept_blocks
        self._idle_seconds = idle_seconds
        # Reentrant: a block freed by the garbage collector while this thread
        # holds the lock comes back through _give_back on the same thread.
        self._lock = threading.RLock()
        self._free: List[np.ndarray] = []
        self._lenders: Dict[int, type] = {}
        self._last_taken = 0.0
        self._timer: Optional[threading.Timer] = None
        self._pid = os.getpid()

    def _forget_parent(self) -> None:
        # A child made by fork has no timer thread, and the lock may have
        # been held by a thread the child does not have: start afresh.
        if self._pid != os.getpid():
            self._lock = threading.RLock()
            self._free = []
            self._timer = None
            self._pid = os.getpid()

    def array(self, shape: Tuple[int, ...], dtype: np.dtype = np.dtype(np.float32)) -> np.ndarray:
        """An uninitialised C-contiguous array, on kept memory when there is some."""
        dtype = np.dtype(dtype)
        size = int(np.prod(shape, dtype=np.int64)) * dtype.itemsize
        if size == 0:
            return np.empty(shape, dtype)
        self._forget_parent()
        with self._lock:
            self._last_taken = time.monotonic()
            # By position: list.remove would compare arrays with ==.
            at = next((i for i, s in enumerate(self._free) if s.nbytes == size), None)
            slab = self._free.pop(at) if at is not None else None
            lender_type = self._lenders.get(size)
            if lender_type is None:
                # A ctypes array over the slab lends the memory to numpy; a
                # subclass of its own so that it can be watched for its end.
                lender_type = self._lenders[size] = type("_BlockMemory", (ctypes.c_char * size,), {})
        if slab is None:
            slab = np.empty(size, np.uint8)
        lender = lender_type.from_address(slab.ctypes.data)
        # The finaliser holds the slab, so the memory lives as long as the lender.
        weakref.finalize(lender, self._give_back, slab)
        return np.frombuffer(lender, dtype).reshape(shape)

    def kept_bytes(self) -> int:
        """Bytes kept for blocks to come."""
        self._forget_parent()
        with self._lock:
            return sum(s.nbytes for s in self._free)

    def release(self) -> None:
        """Give every kept block back to the system."""
        self._forget_parent()
        with self._lock:
            self._free.clear()

    def _give_back(self, slab: np.ndarray) -> None:
        self._forget_parent()
        with self._lock:
            if len(self._free) >= self._kept_blocks:
                return
            self._free.append(slab)
            if self._timer is None:
                self._start_timer(self._idle_seconds)

    def _start_timer(self, seconds: float) -> None:
        self._timer = threading.Timer(seconds, self._release_if_idle)
        self._timer.daemon = True
        self._timer.start()

    def _release_if_idle(self) -> None:
        with self._lock:
            self._timer = None
            idle = time.monotonic() - self._last_taken
            if idle >= self._idle_seconds:
                self._free.clear()
            elif self._free:
                self._start_timer(self._idle_seconds - idle)


_pool = BlockPool()


def block_pool() -> BlockPool:
    """The pool of this process."""
    return _pool
