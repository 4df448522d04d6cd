"""One cache file: a tile of one variable's values, node-major, for a group of
nodes over a block of saved steps.

Layout: a fixed head (what the tile holds and what the run was when it was
built), a CRC-32 per node's row, then the rows of float32 values as the run
stores them. A file whose size, head or row checksum does not fit is not
trusted: the reader deletes it and reads the run instead.
"""
from __future__ import annotations

import io
import os
import struct
import tempfile
import zlib
from collections import OrderedDict
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

import numpy as np

from qorvel_results.series_cache.store import remove

MAGIC = b"QVSERIE2"
_HEAD = struct.Struct("<8s32s32s3i2q2Q")   # magic, identity, fingerprint, variable, first node,
HEAD_BYTES = 128                           # node count, first step, step count, size, mtime
assert _HEAD.size <= HEAD_BYTES


@dataclass(frozen=True)
class TileHead:
    identity: bytes          # the run's file and header when built (see run_identity)
    fingerprint: bytes       # digests of the run's values at the tile's first and last steps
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


# Rows whose checksum this process has checked, by the tile file's identity: a
# tile is written once under a new name and never changed in place, so a row
# found whole stays whole while the file lives. Reading a hydrograph again and
# again then costs the read, not the checksum.
_CHECKED: "OrderedDict[tuple, None]" = OrderedDict()
_CHECKED_LIMIT = 100_000


class TileReader:
    """An open tile whose head and size were found whole; rows are checked as read."""

    def __init__(self, fd: int, status: os.stat_result, head: TileHead, checksums: np.ndarray) -> None:
        self._fd = fd
        self.status = status
        self.head = head
        self._checksums = checksums

    def close(self) -> None:
        if self._fd >= 0:
            os.close(self._fd)
            self._fd = -1

    def row(self, node: int) -> Optional[np.ndarray]:
        """The node's values over the tile's steps, or None when its checksum fails."""
        k = node - self.head.first_node
        count = self.head.step_count
        values = np.empty(count, dtype="<f4")
        if _read_at(self._fd, memoryview(values).cast("B"),
                    HEAD_BYTES + 4 * self.head.node_count + 4 * count * k) != 4 * count:
            return None
        key = (self.status.st_dev, self.status.st_ino, self.status.st_size, k)
        if key not in _CHECKED:
            if zlib.crc32(values) != int(self._checksums[k]):
                return None
            _CHECKED[key] = None
            if len(_CHECKED) > _CHECKED_LIMIT:
                _CHECKED.popitem(last=False)
        return values


def open_tile(path: Path, node_count: int) -> Optional[TileReader]:
    """The tile at path, or None when there is none; a file that is not a whole tile is deleted.

    node_count: the nodes the tile should hold, so that its head and checksums come in one read.
    """
    try:
        fd = os.open(path, os.O_RDONLY | getattr(os, "O_BINARY", 0))
    except OSError:
        return None
    try:
        status = os.fstat(fd)
        raw = bytearray(HEAD_BYTES + 4 * node_count)
        got = _read_at(fd, memoryview(raw), 0)
        head = _unpack(bytes(raw[:HEAD_BYTES]))
        if head is not None and head.node_count == node_count and got == len(raw) \
                and status.st_size == head.file_bytes():
            return TileReader(fd, status, head, np.frombuffer(raw, dtype="<u4", offset=HEAD_BYTES))
    except OSError:
        pass
    os.close(fd)
    remove(path)
    return None


def _read_at(fd: int, buffer: memoryview, offset: int) -> int:
    """Bytes read into buffer from offset on (fewer only at the end of the file)."""
    done = 0
    while done < len(buffer):
        if hasattr(os, "preadv"):
            got = os.preadv(fd, [buffer[done:]], offset + done)
        else:   # Windows: no positioned read in os; the descriptor is this reader's alone
            os.lseek(fd, offset + done, os.SEEK_SET)
            with io.FileIO(fd, "rb", closefd=False) as f:
                got = f.readinto(buffer[done:])
        if got <= 0:
            break
        done += got
    return done


def _unpack(raw: bytes) -> Optional[TileHead]:
    if len(raw) != HEAD_BYTES or not raw.startswith(MAGIC):
        return None
    fields = _HEAD.unpack_from(raw)
    head = TileHead(*fields[1:])
    if min(head.variable, head.first_node, head.first_step) < 0 or head.node_count <= 0 \
            or head.step_count <= 0:
        return None
    return head
