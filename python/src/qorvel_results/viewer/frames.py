"""The one binary shape in which values travel to the page.

A frame is a little-endian uint32 giving the length of a JSON header, the
header (padded with blanks to a multiple of 4 bytes), then the arrays the
header lists under "arrays", back to back. Values stay float32 as stored and
steps int32, so a series of 100,000 steps is 400 kB, not megabytes of
decimal text, and the page reads them as typed arrays without parsing.
"""
import json
import struct

import numpy as np

from qorvel_results.viewer import json_text

_TYPES = {np.dtype("<f4"): "f32", np.dtype("<i4"): "i32"}


# Bytes of one piece of a frame handed to the connection: an answer goes out
# piece by piece as the client takes it, never whole a second time in memory.
PIECE_BYTES = 1 << 20


def encode(header, arrays):
    """Bytes of a frame: ``header`` (a JSON-able dict) and named 1-D arrays."""
    return b"".join(bytes(piece) for piece in pieces(header, arrays))


def pieces(header, arrays):
    """The bytes of a frame as a list of pieces of at most PIECE_BYTES (views of the arrays, not copies)."""
    described, blobs = [], []
    for name, array in arrays.items():
        array = np.ascontiguousarray(array)
        if array.dtype.kind == "f":
            array = array.astype("<f4", copy=False)
        else:
            array = array.astype("<i4", copy=False)
        described.append({"name": name, "type": _TYPES[array.dtype], "length": int(array.size)})
        blobs.append(memoryview(array).cast("B"))
    text = json_text.dumps(dict(header, arrays=described)).encode("utf-8")
    text += b" " * (-len(text) % 4)
    return [struct.pack("<I", len(text)) + text,
            *(blob[start:start + PIECE_BYTES] for blob in blobs for start in range(0, len(blob), PIECE_BYTES))]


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
