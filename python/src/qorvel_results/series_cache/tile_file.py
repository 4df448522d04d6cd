"""One cache file: a tile of one variable's values, node-major, for a group of
nodes over a block of saved steps.

Layout: a fixed head (what the tile holds and what the run was when it was
built), a CRC-32 per node's row, then the rows of float32 values as the run
stores them. A file whose size, head or row checksum does not fit is not
trusted: the reader deletes it and reads the run instead.
"""
from __future__ import annotations

import os
import struct
import tempfile
import zlib
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

import numpy as np

from qorvel_results.series_cache.store import remove

MAGIC = b"QVSERIE1"
_HEAD = struct.Struct("<8s32s32s3i2q2Q")   # magic, identity, fingerprint, variable, first node,
HEAD_BYTES = 128                           # node count, first step, step count, size, mtime
assert _HEAD.size <= HEAD_BYTES


@dataclass(frozen=True)
class TileHead:
    identity: bytes          # the run's file and header when built (see run_identity)
    fingerprint: bytes       # the run's values at the tile's first and last steps
    variable: int
    first_node: int
    node_count: int
    first_step: int
    step_count: int
    built_size: int          # the results file's size and modification time when built
    built_mtime: int

    def file_bytes(self) -> int:
        return HEAD_BYTES + 4 * self.node_count + 4 * self.node_count * self.step_count

    def pack(self) -> bytes:
        return _HEAD.pack(MAGIC, self.identity, self.fingerprint, self.variable, self.first_node,
                          self.node_count, self.first_step, self.step_count, self.built_size,
                          self.built_mtime).ljust(HEAD_BYTES, b"\0")


def write_tile(path: Path, head: TileHead, rows: np.ndarray) -> None:
    """Writes the tile aside and renames it into place: a reader sees the whole file or none."""
    rows = np.ascontiguousarray(rows, dtype="<f4")
    assert rows.shape == (head.node_count, head.step_count)
    checksums = np.array([zlib.crc32(row) for row in rows], dtype="<u4")
    handle, aside = tempfile.mkstemp(prefix=path.name + ".", suffix=".part", dir=path.parent)
    try:
        with os.fdopen(handle, "wb") as f:
            f.write(head.pack())
            f.write(checksums.tobytes())
            f.write(memoryview(rows).cast("B"))
        os.replace(aside, path)
    except BaseException:
        remove(aside)
        raise


class TileReader:
    """An open tile whose head and size were found whole; rows are checked as read."""

    def __init__(self, f, head: TileHead, checksums: np.ndarray) -> None:
        self._file = f
        self.head = head
        self._checksums = checksums

    def close(self) -> None:
        self._file.close()

    def row(self, node: int) -> Optional[np.ndarray]:
        """The node's values over the tile's steps, or None when its checksum fails."""
        k = node - self.head.first_node
        count = self.head.step_count
        values = np.empty(count, dtype="<f4")
        self._file.seek(HEAD_BYTES + 4 * self.head.node_count + 4 * count * k)
        if self._file.readinto(memoryview(values).cast("B")) != 4 * count:
            return None
        if zlib.crc32(values) != int(self._checksums[k]):
            return None
        return values


def open_tile(path: Path) -> Optional[TileReader]:
    """The tile at path, or None when there is none; a file that is not a whole tile is deleted."""
    try:
        f = open(path, "rb", buffering=0)
    except OSError:
        return None
    try:
        raw = f.read(HEAD_BYTES)
        head = _unpack(raw)
        if head is not None and os.fstat(f.fileno()).st_size == head.file_bytes():
            checksums = np.frombuffer(f.read(4 * head.node_count), dtype="<u4")
            if len(checksums) == head.node_count:
                return TileReader(f, head, checksums)
    except OSError:
        pass
    f.close()
    remove(path)
    return None


def _unpack(raw: bytes) -> Optional[TileHead]:
    if len(raw) != HEAD_BYTES or not raw.startswith(MAGIC):
        return None
    fields = _HEAD.unpack_from(raw)
    head = TileHead(*fields[1:])
    if min(head.variable, head.first_node, head.first_step) < 0 or head.node_count <= 0 \
            or head.step_count <= 0:
        return None
    return head
