"""What a lazy Dataset promised about its run file, checked whenever the file is opened again.

A lazy array keeps a run's path, not an open file, and reads by position:
variable 2 is whatever the file holds in third place. When the file has
been written anew under the same name, the positions mean something else,
so every read first checks that the file it opened still has the layout,
nodes and variables the Dataset was built from, and at least its steps.
"""
from __future__ import annotations

import hashlib
import weakref
from typing import Any, NamedTuple

import numpy as np

from .errors import QorvelError

__all__ = ["RunChangedError", "RunPromise", "promise_of", "keep_promise"]


class RunChangedError(QorvelError, ValueError):
    """The run file behind a lazy Dataset no longer matches it (rewritten or cut short)."""


class RunPromise(NamedTuple):
    """The shape of a run as a Dataset was built from it; small, so that it
    travels in every task of a graph."""
    layout: str
    node_count: int
    variable_count: int
    names_digest: str
    step_count: int


def _names_digest(nodes: tuple, variables: tuple) -> str:
    # Each group as its count, every name's length, then the names joined:
    # the same names always give the same bytes, and other names other
    # bytes, at one hash update per group however many nodes a run has.
    digest = hashlib.blake2b(digest_size=16)
    for group in (nodes, variables):
        raw = [name.encode("utf-8", "surrogatepass") for name in group]
        digest.update(len(raw).to_bytes(8, "little"))
        digest.update(np.fromiter(map(len, raw), dtype="<i8", count=len(raw)).tobytes())
        digest.update(b"".join(raw))
    return digest.hexdigest()


# A Run's labels and names never change while it is open: digest them once.
_digests: "weakref.WeakKeyDictionary[Any, str]" = weakref.WeakKeyDictionary()


def _digest_of(run: Any) -> str:
    digest = _digests.get(run)
    if digest is None:
        digest = _digests[run] = _names_digest(tuple(run.nodes), tuple(run.variables))
    return digest


def promise_of(run: Any) -> RunPromise:
    """What a Dataset built from `run` now promises."""
    return RunPromise(run.layout, len(run.nodes), len(run.variables), _digest_of(run),
                      int(run.step_count))


def keep_promise(run: Any, promise: RunPromise, path: str, steps_needed: int = 0) -> None:
    """Check that the open `run` is still the one `promise` describes.

    The file may hold more steps than promised (a simulation still
    writing) but not fewer; `steps_needed` (the end of the steps about to be
    read) may ask for a refresh when the run was opened before the file
    grew that far.

    Raises
    ------
    RunChangedError
        When the layout, the nodes or the variables differ, or the file holds
        fewer steps than promised or needed.
    """
    def changed(words: str) -> RunChangedError:
        return RunChangedError(
            f"run '{path}' has changed since the Dataset was opened: {words};"
            " open it again", path=path)

    if run.layout != promise.layout:
        raise changed(f"its layout is {run.layout}, not {promise.layout}")
    for what, now, then in (("nodes", len(run.nodes), promise.node_count),
                            ("variables", len(run.variables), promise.variable_count)):
        if now != then:
            raise changed(f"it has {now} {what}, not {then}")
    if _digest_of(run) != promise.names_digest:
        raise changed("its node labels or variable names differ")
    needed = max(promise.step_count, steps_needed)
    if run.step_count < needed:
        run.refresh()
    if run.step_count < promise.step_count:
        raise changed(f"it holds {run.step_count} saved steps, fewer than the "
                      f"{promise.step_count} the Dataset has")
