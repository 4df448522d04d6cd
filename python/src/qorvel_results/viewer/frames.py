"""The one binary shape in which values travel to the page.

A frame is a little-endian uint32 giving the length of a JSON header, the
header (padded with blanks to a multiple of 4 bytes), then the arrays the
header lists under "arrays", back to back. Values stay float32 as stored and
steps int32, so a series of 100,000 steps is 400 kB, not megabytes of
decimal text, and the page reads them as typed arrays without parsing.
"""
import functools
import json
import struct

import numpy as np

from qorvel_results.viewer import json_text

_TYPES = {np.dtype("<f4"): "f32", np.dtype("<i4"): "i32"}


# Bytes of one piece of a frame handed to the connection: an answer goes out
# piece by piece as the client takes it, never whole in memory.
PIECE_BYTES = 1 << 20


class Later:
    """A float32 array of ``length`` values, read a piece at a time as the answer goes out.

    ``read(first, count)`` gives units first .. first+count-1 of ``unit``
    values each (a step of a section, say); it runs on the server's worker
    thread and may raise the package's errors.
    """

    def __init__(self, length, unit, read):
        self.length, self.unit, self.read = length, max(unit, 1), read

    def pieces(self):
        per_piece = max(PIECE_BYTES // (4 * self.unit), 1)
        units = self.length // self.unit
        return [functools.partial(_float_bytes, self.read, first, min(per_piece, units - first))
                for first in range(0, units, per_piece)]


def _float_bytes(read, first, count):
    return memoryview(np.ascontiguousarray(read(first, count), "<f4")).cast("B")


def encode(header, arrays):
    """Bytes of a frame: ``header`` (a JSON-able dict) and named 1-D arrays (or Later ones)."""
    _, parts = pieces(header, arrays)
    return b"".join(bytes(part() if callable(part) else part) for part in parts)


def pieces(header, arrays):
    """(length in bytes, pieces) of a frame: bytes of at most about PIECE_BYTES (views of
    the arrays, not copies), or for a Later array functions that read and give them."""
    described, parts, length = [], [], 0
    for name, array in arrays.items():
        if isinstance(array, Later):
            described.append({"name": name, "type": "f32", "length": array.length})
            parts.extend(array.pieces())
            length += 4 * array.length
            continue
        array = np.ascontiguousarray(array)
        if array.dtype.kind == "f":
            array = array.astype("<f4", copy=False)
        else:
            array = array.astype("<i4", copy=False)
        described.append({"name": name, "type": _TYPES[array.dtype], "length": int(array.size)})
        blob = memoryview(array).cast("B")
        parts.extend(blob[start:start + PIECE_BYTES] for start in range(0, len(blob), PIECE_BYTES))
        length += len(blob)
    text = json_text.dumps(dict(header, arrays=described)).encode("utf-8")
    text += b" " * (-len(text) % 4)
    return 4 + len(text) + length, [struct.pack("<I", len(text)) + text, *parts]


def decode(data):
    """(header, {name: array}) of a frame; the tests read responses with it."""
    (length,) = struct.unpack_from("<I", data, 0)
    header = json.loads(data[4:4 + length].decode("utf-8"))
    arrays, offset = {}, 4 + length
    for item in header["arrays"]:
        dtype = "<f4" if item["type"] == "f32" else "<i4"
        arrays[item["name"]] = np.frombuffer(data, dtype, item["length"], offset)
        offset += 4 * item["length"]
    return header, arrays
