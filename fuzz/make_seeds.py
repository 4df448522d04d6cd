#!/usr/bin/env python3
"""make_seeds.py - the seed corpora of the names, labels, results and run harnesses.

Each seed is a small run file followed by the harness's parameter tail (see
the heading of fuzz/<reader>_fuzzer.cpp). Run from anywhere; rewrites
fuzz/corpus/{variable_names,node_labels,results,run}/ with the seeds below and
leaves any other file there (minimised findings) alone.
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def i32(x):
    return struct.pack("<i", x)


def f32(x):
    return struct.pack("<f", x)


def s8(x):
    return struct.pack("<b", x)


def tagged(t, j, v):
    return t * 1000.0 + j * 10.0 + v


def combined_file(nn, nv, steps, value=tagged, names=None):
    head = b"Sample combined run".ljust(36) + i32(nn) + i32(nv) + i32(12) + i32(13) + i32(14)
    head += i32(1) + i32(16) + i32(5) + f32(60.0) + i32(101)
    assert len(head) == 76
    names = names or [("Variable %d" % (v + 1)).encode() for v in range(nv)]
    body = b"".join(n.ljust(32) for n in names)
    for t in range(steps):
        for j in range(1, nn + 1):
            for v in range(1, nv + 1):
                body += f32(value(t, j, v))
    return head + body


def classic_zzl(labels, d):
    head = b"Sample classic run".ljust(120) + i32(31) + i32(32)
    head = head.ljust(256, b"\0") + f32(60.0) + i32(1)
    head = head.ljust(384, b"\0") + i32(101) + i32(5) + i32(len(labels)) + i32(d)
    head += b"".join(i32(k) for k in range(1, 6))
    head = head.ljust(640, b"\0")
    p = 128 // d
    area = b""
    for k in range(0, len(labels), p):
        area += b"".join(l.ljust(d)[:d] for l in labels[k:k + p]).ljust(128, b"\0")
    return head + area


def classic_zzn(nn, nv, steps, value=tagged):
    return b"".join(f32(value(t, j, v)) for t in range(steps)
                    for j in range(1, nn + 1) for v in range(1, nv + 1))


def write(reader, name, content):
    folder = os.path.join(HERE, "corpus", reader)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(content)


def variable_names():
    # Tail: flag byte (bit 1: 'l' name), count x 2, injection byte.
    def tail(flag, count, inject=0):
        return bytes([flag]) + s8(2 * count) + bytes([inject])
    run = combined_file(3, 2, 1)
    # The same names as the first four bytes of 128-byte records 20 to 35.
    records = b"".join(run[76 + 4 * k:80 + 4 * k].ljust(128, b"\0") for k in range(16))
    records = bytes(128 * 19) + records
    write("variable_names", "combined_two_names", run + tail(1, 2))
    write("variable_names", "combined_names_as_records", records + tail(3, 2))
    write("variable_names", "combined_cut_in_second_name", run[:76 + 32 + 10] + tail(1, 2))
    write("variable_names", "combined_count_zero", run + tail(1, 0))
    write("variable_names", "combined_count_negative", run + tail(0x81, -5))
    write("variable_names", "flag_clear", run + tail(0xFE, 3))
    write("variable_names", "combined_nul_names", combined_file(1, 2, 0, names=[b"Q\0\0", b""]).replace(b" ", b"\0") + tail(1, 2))
    write("variable_names", "combined_first_read_fails", run + tail(1, 2, 1))
    write("variable_names", "combined_open_fails", run + tail(1, 2, 8))


def node_labels():
    # Tail: options (bit 0: 'l' name; bits 1-3: failing read; bit 4: failing
    # open), node_count + 4, label_length + 2.
    def tail(view, e, d, inject=0):
        return bytes([view | inject, e + 4, d + 2])
    eights = [b"N%07d" % k for k in range(1, 21)]
    twelves = [b"Node %07d" % k for k in range(1, 12)]
    zzl8, zzl12 = classic_zzl(eights, 8), classic_zzl(twelves, 12)
    write("node_labels", "length8_words", zzl8 + tail(0, 20, 8))
    write("node_labels", "length8_records", zzl8 + tail(1, 20, 8))
    write("node_labels", "length12_words", zzl12 + tail(0, 11, 12))
    write("node_labels", "length12_records", zzl12 + tail(1, 11, 12))
    write("node_labels", "length12_cut_in_second_record", zzl12[:640 + 128 + 10] + tail(0, 11, 12))
    write("node_labels", "length12_cut_records", zzl12[:640 + 128 + 10] + tail(1, 11, 12))
    write("node_labels", "length5_words", classic_zzl([b"L%04d" % k for k in range(1, 31)], 5) + tail(0, 30, 5))
    write("node_labels", "length13_refused", zzl12 + tail(0, 11, 13))
    write("node_labels", "length0_refused", zzl8 + tail(1, 5, 0))
    write("node_labels", "count_negative", zzl8 + tail(0, -3, 8))
    write("node_labels", "header_only", zzl8[:640] + tail(0, 1, 8))
    write("node_labels", "first_read_fails", zzl8 + tail(0, 20, 8, 1 << 1))
    write("node_labels", "open_fails", zzl8 + tail(1, 20, 8, 16))


def results():
    # Tail: flag byte, options, selected, NN x 8, NV x 16, w1 x 2, w2 x 2,
    # stride x 16, span x 4, canary seed, far high byte.
    def tail(flag=0, options=0, sel=0, nn=3, nv=2, w1=0, w2=0, d=1, span=0, seed=1, far=0):
        return (bytes([flag, options]) + s8(sel) + s8(8 * nn) + s8(16 * nv) + s8(2 * w1) + s8(2 * w2)
                + s8(16 * d) + s8(4 * span) + bytes([seed]) + s8(far))
    def odd(t, j, v):
        # Ties, signed zeros, infinities and NaNs for the extremes.
        return [0.0, -0.0, math.inf, -math.inf, math.nan, 2.0, 2.0, -1.0][(t * 3 + j * 5 + v) % 8]
    write("results", "classic_all_nodes", classic_zzn(3, 2, 4) + tail(w1=1, w2=2, span=1))
    write("results", "classic_node_read", classic_zzn(3, 6, 3) + tail(sel=2, nv=6, w1=0, w2=1, span=1))
    write("results", "classic_one_word_per_node", classic_zzn(3, 6, 2) + tail(sel=2, nv=1, span=0))
    write("results", "classic_one_series", classic_zzn(2, 6, 3) + tail(nn=1, nv=1, w1=0, w2=2, span=2))
    write("results", "classic_stride3_span_beyond", classic_zzn(3, 2, 12) + tail(w1=0, w2=10, d=3, span=6))
    write("results", "classic_backwards", classic_zzn(3, 2, 5) + tail(w1=4, w2=0, d=-2, span=2))
    write("results", "classic_past_end", classic_zzn(3, 2, 2) + tail(w1=0, w2=3, span=3))
    write("results", "classic_stride0", classic_zzn(3, 2, 2) + tail(w1=0, w2=1, d=0, span=1))
    write("results", "classic_empty_series", classic_zzn(3, 2, 2) + tail(w1=0, w2=1, span=-1))
    write("results", "classic_odd_values", classic_zzn(4, 3, 6, odd) + tail(nn=4, nv=3, w1=0, w2=5, span=5, seed=7))
    write("results", "classic_both_counts_negative", classic_zzn(3, 2, 3) + tail(nn=-2, nv=-3, w1=0, w2=2))
    write("results", "classic_node_above_count", classic_zzn(3, 2, 2) + tail(sel=4, w1=0, w2=1, span=1))
    write("results", "combined_all_nodes", combined_file(3, 2, 3) + tail(flag=1, w1=0, w2=2, span=2))
    write("results", "combined_one_node_misaligned", combined_file(3, 2, 3) + tail(flag=0x81, options=6, sel=3, w1=2, w2=0, d=-1, span=2))
    write("results", "combined_before_results", combined_file(3, 2, 1) + tail(flag=1, w1=-2, w2=0, span=2))
    write("results", "combined_cut_in_step", combined_file(3, 2, 2)[:-10] + tail(flag=1, w1=0, w2=1, span=1))
    write("results", "far_window", classic_zzn(3, 2, 2) + tail(options=0x80, sel=1, w1=0, w2=0, far=127))
    write("results", "first_read_fails", classic_zzn(3, 2, 4) + tail(options=1 << 3, w1=0, w2=3, span=3))
    write("results", "classic_record_below_one", classic_zzn(3, 2, 2) + tail(sel=1, w1=-1, w2=0, span=1))
    write("results", "open_fails", classic_zzn(3, 2, 1) + tail(options=0x40))


def run():
    # Tail: options (bit 0 classic pair, bits 1-3 failing read, bit 4 failing
    # open, bit 5 cut after open, bit 6 open by the ZZN), u16 split, node
    # list x 16, node seed, variable list x 16, variable seed, first step,
    # step count x 4, stride x 16, capacity slack x 32, text size, window,
    # share left by the cut.
    def tail(options=0, split=0, nodes=-1, node_seed=0, variables=-1, variable_seed=0, first=0, count=1, stride=1,
             slack=0, text=40, window=0, share=128):
        return (bytes([options]) + struct.pack("<H", split) + s8(16 * nodes) + bytes([node_seed])
                + s8(16 * variables) + bytes([variable_seed]) + s8(first) + s8(4 * count) + s8(16 * stride)
                + s8(32 * slack) + bytes([text, window & 0xFF, share]))
    one = combined_file(3, 2, 4)
    labels = [b"N%d" % k for k in range(1, 4)]
    zzl, zzn = classic_zzl(labels, 12), classic_zzn(3, 6, 4)
    pair = zzl + zzn
    write("run", "combined_everything", one + tail(count=4))
    write("run", "combined_lists_backwards", one + tail(nodes=2, node_seed=3, variables=1, variable_seed=2, first=3, count=4, stride=-1))
    write("run", "combined_every_other_step", one + tail(nodes=2, node_seed=3, variables=2, variable_seed=1, first=0, count=2, stride=2, slack=1))
    write("run", "combined_bad_node", one + tail(nodes=1, node_seed=0))
    write("run", "combined_past_the_file", one + tail(first=2, count=3))
    write("run", "combined_before_step_0", one + tail(first=1, count=3, stride=-1))
    write("run", "combined_stride_0", one + tail(count=2, stride=0))
    write("run", "combined_array_short", one + tail(count=2, slack=-1))
    write("run", "combined_no_steps", one + tail(first=100, count=0, slack=1))
    write("run", "combined_cut_in_step", one[:-10] + tail(count=3, text=3))
    write("run", "combined_cut_after_open", one + tail(options=0x20, count=4, share=170))
    write("run", "combined_cut_in_names", one[:76 + 40] + tail())
    write("run", "combined_huge_node_count", one[:36] + i32(1 << 30) + one[40:] + tail(count=0, text=7))
    write("run", "combined_first_read_fails", one + tail(options=1 << 1, count=4))
    write("run", "combined_third_read_fails", one + tail(options=3 << 1, nodes=2, node_seed=3, count=3))
    write("run", "classic_everything", pair + tail(options=1, split=len(zzl), count=4, window=0x13))
    write("run", "classic_by_results_file", pair + tail(options=0x41, split=len(zzl), variables=2, variable_seed=1, first=3, count=2, stride=-2))
    write("run", "classic_cut_in_labels", pair[:660] + tail(options=1, split=660))
    write("run", "classic_results_cut_in_step", pair[:-30] + tail(options=1, split=len(zzl), count=3, text=0))
    write("run", "classic_cut_after_open", pair + tail(options=0x21, split=len(zzl), nodes=1, node_seed=2, count=4, share=90))
    write("run", "classic_open_fails", pair + tail(options=0x11, split=len(zzl)))
    write("run", "classic_partner_open_fails", pair + tail(options=0x11 | (2 << 1), split=len(zzl)))
    write("run", "empty", tail())


variable_names()
node_labels()
results()
run()
