"""Tiles built in the background, one at a time, on one thread per process.

The read that asks for a series answers from the run itself; the tiles it
lacks are queued here and built through the same open handle, so a tile
holds exactly what that run's own read gives. A tile whose run was closed,
refreshed onto another file, or cut meanwhile is not written.
"""
from __future__ import annotations

import os
import queue
import threading
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from qorvel_results import errors
from qorvel_results.series_cache import store
from qorvel_results.series_cache.run_identity import file_identity, fingerprint
from qorvel_results.series_cache.settings import size_cap
from qorvel_results.series_cache.tile_file import TileHead, write_tile


@dataclass(frozen=True)
class TileJob:
    native: object           # the run's handle
    generation: int          # the handle's generation when asked: another one means another file
    signature: bytes
    results_path: str
    path: Path
    variable: int
    first_node: int
    node_count: int
    first_step: int
    step_count: int


class _Builder:
    def __init__(self) -> None:
        self._jobs: "queue.Queue[TileJob]" = queue.Queue()
        self._pending = set()
        self._lock = threading.Lock()
        self._thread = None
        self._pid = os.getpid()

    def submit(self, job: TileJob) -> None:
        with self._lock:
            if self._pid != os.getpid():   # a forked child has no builder thread of its own yet
                self.__init__()
            key = (job.path, job.step_count)
            if key in self._pending:
                return
            self._pending.add(key)
            if self._thread is None or not self._thread.is_alive():
                self._thread = threading.Thread(target=self._work, name="qorvel series cache",
                                                daemon=True)
                self._thread.start()
        self._jobs.put(job)

    def wait(self) -> None:
        """Returns when every tile asked for so far is built (or given up)."""
        self._jobs.join()

    def _work(self) -> None:
        while True:
            job = self._jobs.get()
            try:
                build_tile(job)
            except (errors.QorvelError, OSError, MemoryError):
                pass   # the run answers reads itself; a tile not built is only slower
            finally:
                with self._lock:
                    self._pending.discard((job.path, job.step_count))
                self._jobs.task_done()


def build_tile(job: TileJob) -> bool:
    """Reads the tile's values through the run's handle and writes the tile; whether written."""
    native = job.native
    info = native.describe()
    if info.generation != job.generation or job.first_step + job.step_count > info.step_count:
        return False
    status = os.stat(job.results_path)
    last_step = job.first_step + job.step_count - 1
    ends = fingerprint(native, job.first_node, job.node_count, job.first_step, last_step)
    nodes = np.arange(job.first_node, job.first_node + job.node_count, dtype=np.int32)
    values = np.empty((job.step_count, job.node_count, 1), dtype=np.float32)
    native.read(nodes, np.array([job.variable], np.int32), job.first_step, job.step_count, 1, values)
    # The ends read again: a file written over while the tile was read does not make a tile.
    if fingerprint(native, job.first_node, job.node_count, job.first_step, last_step) != ends \
            or native.describe().generation != job.generation:
        return False
    head = TileHead(identity=file_identity(job.signature, os.path.realpath(job.results_path), status),
                    fingerprint=ends, variable=job.variable, first_node=job.first_node,
                    node_count=job.node_count, first_step=job.first_step, step_count=job.step_count,
                    built_size=status.st_size, built_mtime=status.st_mtime_ns)
    job.path.parent.mkdir(parents=True, exist_ok=True)
    store.name_run(job.path.parent, job.results_path)
    write_tile(job.path, head, values[:, :, 0].T)
    store.evict(size_cap())
    return True


BUILDER = _Builder()


def wait_for_builds() -> None:
    """Waits for the tiles being built in this process (for tests and benchmarks)."""
    BUILDER.wait()
