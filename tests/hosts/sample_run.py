"""The sample run of examples/sample_host.c, written by Python for hosts that
cannot write binary files easily: sample.zzl (header and three 12-character
labels) and sample.zzn (21 saved steps of 3 nodes x 6 variables)."""

import os
import struct

LABELS = ("Weir inlet", "Bridge", "Sluice out")
SAVED_STEPS, NODES, VARIABLES = 21, 3, 6


def sample_value(step, node, variable):
    """Saved value of node and variable (both from 0) at saved step `step`,
    rounded to single precision as the file stores it."""
    x = (node + 1) * (variable + 1) + ((step * 7 + node * 3 + variable) % 11) * 0.5
    return struct.unpack("<f", struct.pack("<f", x))[0]


def header_bytes():
    header = bytearray(768)
    header[0:120] = b" " * 120
    header[640:768] = b" " * 128
    header[0:10] = b"Sample run"
    for i, label in enumerate(LABELS):
        header[640 + 12 * i:640 + 12 * i + len(label)] = label.encode("ascii")
    struct.pack_into("<f", header, 256, 60.0)  # time step, s
    struct.pack_into("<i", header, 260, 1)     # first step
    struct.pack_into("<i", header, 384, 101)   # last step
    struct.pack_into("<i", header, 388, 5)     # steps per save
    struct.pack_into("<i", header, 392, NODES)
    struct.pack_into("<i", header, 396, 12)    # label length
    return bytes(header)


def results_bytes():
    return b"".join(struct.pack("<f", sample_value(t, j, v))
                    for t in range(SAVED_STEPS) for j in range(NODES) for v in range(VARIABLES))


def write_sample_run(directory):
    """Writes sample.zzl and sample.zzn into directory; returns their paths."""
    zzl = os.path.join(directory, "sample.zzl")
    zzn = os.path.join(directory, "sample.zzn")
    with open(zzl, "wb") as f:
        f.write(header_bytes())
    with open(zzn, "wb") as f:
        f.write(results_bytes())
    return zzl, zzn
