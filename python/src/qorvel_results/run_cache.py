"""Open runs shared within one process, for lazy arrays and their workers.

A lazy array keeps only the path of its run, so that it pickles into a
task graph and every worker process opens the run for itself. This cache
hands each process one open run per path, keeps at most `limit` of them
open, and never closes a run while a read on it is in flight: the library
forbids closing a handle during another call on it. Nothing in here is
pickled; a process created by fork starts with an empty cache.
"""
from __future__ import annotations

import contextlib
import os
import threading
from collections import OrderedDict
from typing import Any, Iterator

__all__ = ["using_run", "forget_run", "close_cached_runs", "ForgetOnClose"]

# Two files per run: well under the usual limit of 1,024 descriptors.
_LIMIT = 128


class _Entry:
    __slots__ = ("run", "stamp", "users", "evicted")

    def __init__(self, run: Any, stamp: Any) -> None:
        self.run = run
        self.stamp = stamp
        self.users = 0
        self.evicted = False


def _stamp(path: str) -> Any:
    """Identity of the file now: a run written anew under the same name differs."""
    try:
        status = os.stat(path)
    except OSError:
        return None  # opening reports it in words
    return (status.st_dev, status.st_ino, status.st_mtime_ns)


class _RunCache:
    def __init__(self, limit: int) -> None:
        self.limit = limit
        self.lock = threading.Lock()
        self.entries: "OrderedDict[tuple, _Entry]" = OrderedDict()
        self.pid = os.getpid()

    def _forget_parent(self) -> None:
        # A forked child shares the parent's descriptors and C handles; it
        # must neither use nor close them.
        if self.pid != os.getpid():
            self.entries = OrderedDict()
            self.lock = threading.Lock()
            self.pid = os.getpid()

    @contextlib.contextmanager
    def use(self, path: str, start: Any = None) -> Iterator[Any]:
        from . import open as open_run

        self._forget_parent()
        key = (os.path.abspath(path), start)
        stamp = _stamp(path)
        with self.lock:
            entry = self._current(key, stamp)
            if entry is not None:
                entry.users += 1
        if entry is None:
            fresh = _Entry(open_run(path, start=start), stamp)
            with self.lock:
                entry = self._current(key, stamp)
                if entry is None:
                    entry = self.entries[key] = fresh
                    fresh = None
                entry.users += 1
                idle = self._evict()
            if fresh is not None:  # another thread opened it meanwhile
                idle.append(fresh.run)
            for run in idle:
                run.close()
        try:
            yield entry.run
        finally:
            with self.lock:
                entry.users -= 1
                closing = entry.evicted and entry.users == 0
            if closing:
                entry.run.close()

    def _current(self, key: tuple, stamp: Any) -> Any:
        """The entry of `key` if its file is unchanged; a stale one is let go (lock held)."""
        entry = self.entries.get(key)
        if entry is None:
            return None
        if entry.stamp != stamp:
            del self.entries[key]
            entry.evicted = True
            if entry.users == 0:
                entry.run.close()
            return None
        self.entries.move_to_end(key)
        return entry

    def _evict(self) -> list:
        """Drop the least recently used runs over the limit; returns those idle now."""
        idle = []
        while len(self.entries) > self.limit:
            _, old = self.entries.popitem(last=False)
            old.evicted = True
            if old.users == 0:
                idle.append(old.run)
        return idle

    def forget(self, path: str) -> None:
        """Stop reusing the open run of `path` (all starts), e.g. after it has grown."""
        self._forget_parent()
        target = os.path.abspath(path)
        with self.lock:
            keys = [key for key in self.entries if key[0] == target]
            idle = []
            for key in keys:
                entry = self.entries.pop(key)
                entry.evicted = True
                if entry.users == 0:
                    idle.append(entry.run)
        for run in idle:
            run.close()

    def close_all(self) -> None:
        self._forget_parent()
        with self.lock:
            entries, self.entries = list(self.entries.values()), OrderedDict()
            for entry in entries:
                entry.evicted = True
            idle = [entry.run for entry in entries if entry.users == 0]
        for run in idle:
            run.close()


_cache = _RunCache(_LIMIT)


def using_run(path: str, start: Any = None) -> "contextlib.AbstractContextManager[Any]":
    """The open run of `path` in this process, reserved for the ``with`` block.

    Parameters
    ----------
    path : str
        The run's file (either layout).
    start : datetime, optional
        As for `qorvel_results.open`; runs opened with another start are
        kept apart.

    Raises
    ------
    QorvelError
        When the run cannot be opened.
    """
    return _cache.use(os.fspath(path), start)


def forget_run(path: str) -> None:
    """Close this process's open run of `path` once no read uses it."""
    _cache.forget(os.fspath(path))


def close_cached_runs() -> None:
    """Close every run this process keeps open for lazy arrays.

    Runs still being read close as soon as their reads end. Useful before
    deleting or replacing run files on Windows, where an open file cannot
    be removed.
    """
    _cache.close_all()


class ForgetOnClose:
    """A Dataset's close: its shared reads forgotten and its runs' handles let go.

    A class at module level, not a closure, because xarray pickles the close
    with the Dataset, and pickling is how Datasets reach multiprocessing,
    joblib and Dask's ``client.submit``.
    """

    def __init__(self, paths: Any, reads: Any = ()) -> None:
        self.paths = list(paths)
        self.reads = list(reads)

    def __call__(self) -> None:
        for reads in self.reads:
            reads.forget()
        for path in self.paths:
            forget_run(path)
