#!/usr/bin/env python3
"""A Python host of qorvel_results through ctypes.

Writes a small classic run (a ZZL header with labels and a ZZN results
file) into a temporary directory, reads it back through the library and
checks every answer against a plain reader of the same bytes written here.

    python3 examples/python_host.py [path/to/libqorvel_results.so or qorvel_results.dll]
"""
import ctypes
import math
import os
import struct
import sys
import tempfile

I32, F32 = ctypes.c_int32, ctypes.c_float


def load(path=None):
    if path is None:
        path = "qorvel_results.dll" if sys.platform == "win32" else "libqorvel_results.so"
    # The routines use the platform's standard calling convention.
    return ctypes.WinDLL(path) if sys.platform == "win32" else ctypes.CDLL(path)


def name_argument(name):
    """A file name as the library takes it: 255 characters, blank-padded."""
    return ctypes.create_string_buffer(name.encode().ljust(255), 255)


def write_sample(nodes, steps):
    header = bytearray(640)
    header[0:120] = b"Python sample run".ljust(120)
    struct.pack_into("<fi", header, 256, 30.0, 1)                  # time step (s), first step
    struct.pack_into("<9i", header, 384, 1 + 4 * (steps - 1), 4, nodes, 8, 0, 0, 0, 0, 0)
    labels = b"".join(("N%03d" % j).encode().ljust(8) for j in range(1, nodes + 1))
    labels = labels.ljust(-(-len(labels) // 128) * 128, b" ")
    with open("run.zzl", "wb") as f:
        f.write(bytes(header) + labels)
    values = [math.sin(t + j) * j + v for t in range(steps) for j in range(1, nodes + 1) for v in range(1, 7)]
    with open("run.zzn", "wb") as f:
        f.write(struct.pack("<%df" % len(values), *values))
    return values


def main():
    lib = load(sys.argv[1] if len(sys.argv) > 1 else None)
    nodes, steps = 7, 12
    with tempfile.TemporaryDirectory() as scratch:
        os.chdir(scratch)  # the error log would land here
        stored = write_sample(nodes, steps)

        title = ctypes.create_string_buffer(128)
        node_count, label_length, first_step, last_step, variable_count, status = (I32() for _ in range(6))
        time_step, save_interval = F32(), F32()
        extra_words = (I32 * 5)()
        combined = I32(0)
        lib.PROCESS_ZZL(name_argument("run.zzl"), title, ctypes.byref(node_count), ctypes.byref(label_length),
                        ctypes.byref(time_step), ctypes.byref(first_step), ctypes.byref(last_step),
                        ctypes.byref(save_interval), ctypes.byref(combined), ctypes.byref(variable_count),
                        extra_words, ctypes.byref(status))
        assert status.value == 0, status.value
        assert title.raw == b"Python sample run".ljust(128)
        assert (node_count.value, label_length.value, variable_count.value) == (nodes, 8, 6)
        assert save_interval.value == 120.0
        print(title.raw.decode().rstrip(), "-", node_count.value, "nodes")

        labels = ctypes.create_string_buffer(b" " * 12 * nodes, 12 * nodes)
        lib.PROCESS_LABELS(name_argument("run.zzl"), ctypes.byref(node_count), labels, ctypes.byref(label_length),
                           ctypes.byref(status))
        assert status.value == 0, status.value
        names = [labels.raw[12 * i:12 * i + 12].decode().rstrip() for i in range(nodes)]
        assert names == ["N%03d" % j for j in range(1, nodes + 1)], names

        # Hours 0.05 to 0.2 are time steps 7 to 25: saved steps 1 to 6.
        window = (I32 * 2)(-1, -1)
        lib.PREPROCESS_ZZN((F32 * 2)(0.05, 0.2), (I32 * 2)(0, -1), ctypes.byref(time_step),
                           ctypes.byref(first_step), ctypes.byref(last_step), ctypes.byref(save_interval), window)
        assert list(window) == [1, 6], list(window)

        slots = window[1] - window[0] + 1
        values = (F32 * (nodes * 6 * slots))()
        maxima, minima = (F32 * (nodes * 6))(), (F32 * (nodes * 6))()
        max_slot, min_slot = (I32 * (nodes * 6))(), (I32 * (nodes * 6))()
        lib.PROCESS_ZZN(name_argument("run.zzn"), ctypes.byref(I32(0)), ctypes.byref(node_count),
                        ctypes.byref(combined), ctypes.byref(variable_count), ctypes.byref(I32(slots - 1)),
                        ctypes.byref(I32(1)), values, maxima, minima, max_slot, min_slot, ctypes.byref(status), window)
        assert status.value == 0, status.value

        # The plain reader: value (t, j, v) of the file, as float32.
        def stored_value(t, j, v):
            return struct.unpack("<f", struct.pack("<f", stored[(t * nodes + j - 1) * 6 + v - 1]))[0]

        for s in range(1, slots + 1):
            for v in range(1, 7):
                for j in range(1, nodes + 1):
                    assert values[((s - 1) * 6 + v - 1) * nodes + j - 1] == stored_value(window[0] + s - 1, j, v)
        for v in range(1, 7):
            for j in range(1, nodes + 1):
                series = [stored_value(window[0] + s, j, v) for s in range(slots)]
                e = (v - 1) * nodes + j - 1
                assert (minima[e], maxima[e]) == (min(series), max(series))
                assert (min_slot[e], max_slot[e]) == (series.index(min(series)) + 1, series.index(max(series)) + 1)
        print("node 1 flow over saved steps %d-%d:" % (window[0], window[1]),
              " ".join("%.3f" % values[(s * 6) * nodes] for s in range(slots)))
        os.chdir("/")
    print("python host: all answers match the plain reader")


if __name__ == "__main__":
    main()
