"""What makes a tile the run's own: the file it came from, the header, and the
run's values at the tile's ends.

One implementation serves the builder (which records them) and the reader
(which checks them on every use).
"""
from __future__ import annotations

import hashlib
import os
import struct

import numpy as np

from qorvel_results import _native


def header_signature(run) -> bytes:
    """The run's header as read (counts, timing, title, names, labels).

    The announced last step is left out: a run being written moves it as it
    grows, which is no rewrite.
    """
    digest = hashlib.sha256()
    info = run._info
    digest.update(struct.pack("<5if", info.layout, info.node_count, info.variable_count,
                              info.label_length, info.steps_per_save, info.time_step))
    digest.update(struct.pack("<i", info.first_step))
    for text in (run.title, *run.variables):
        digest.update(text.encode("utf-8", "surrogateescape") + b"\0")
    if info.layout != _native.LAYOUT_COMBINED:   # numbered nodes say nothing more
        digest.update("\0".join(run.nodes).encode("utf-8", "surrogateescape"))
    return digest.digest()


def file_identity(signature: bytes, real_path: str, status: os.stat_result) -> bytes:
    """The header signature bound to the file now under the results path (its real path)."""
    return hashlib.sha256(signature + os.fsencode(real_path)
                          + struct.pack("<2Q", status.st_dev & (2 ** 64 - 1),
                                        status.st_ino & (2 ** 64 - 1))).digest()


def fingerprint(native, first_node: int, node_count: int, first_step: int, last_step: int) -> bytes:
    """Digests (16 bytes each) of every variable of the nodes at two saved steps, read through the
    run's own handle in one call: a run rewritten in place shows here. A tile records its first
    and last steps'; a read compares its first tile's first step and its last tile's last step."""
    nodes = np.arange(first_node, first_node + node_count, dtype=np.int32)
    info = native.describe()
    steps = 1 if last_step == first_step else 2
    out = np.empty((steps, node_count, info.variable_count), dtype=np.float32)
    native.read(nodes, None, first_step, steps, max(last_step - first_step, 1), out)
    first, last = out[0].tobytes(), out[-1].tobytes()
    return hashlib.blake2b(first, digest_size=16).digest() + hashlib.blake2b(last, digest_size=16).digest()
