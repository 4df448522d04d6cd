"""The run library built to WebAssembly (wasm/build.sh) answers as the native one does.

Node runs the module through its ES module wrapper (wasm_answers.mjs) on a
table of runs; every answer - header, texts, times, windows, values bit for
bit, envelopes, and the refusals with their messages - is held against the
native library's through the package's ctypes layer. QORVEL_WASM names the
module's folder (scripts/test.sh builds it into build/wasm).
"""
from __future__ import annotations

import base64
import json
import math
import os
import shutil
import struct
import subprocess
from pathlib import Path

import numpy as np
import pytest

from qorvel_results import errors
from qorvel_results._native import NativeRun
from run_writer import RunPlan, append_steps, combined_head, cut, write_classic, write_combined

HERE = Path(__file__).resolve().parent
MODULE = os.environ.get("QORVEL_WASM")

pytestmark = pytest.mark.skipif(not MODULE or shutil.which("node") is None,
                                reason="QORVEL_WASM (the built module's folder) and node are needed")

# The largest step block the module takes (qorvel_run.h, qorvel_run_open).
WASM_LARGEST_BLOCK = 2**30
BAD_HEADER = 6  # QORVEL_RUN_BAD_HEADER

# Windows in hours: both rules, NaN ends, backwards, past the end.
WINDOWS = [[0.0, 0.25, 0], [0.1, 0.2, 1], [float("nan"), 0.3, 0], [0.3, float("nan"), 1],
           [0.5, 0.1, 0], [1e6, 2e6, 0], [0.0, 0.0, 3]]
NEAREST = [0.0, 0.04, 0.1, 1e5, -1.0]


def wasm_answers(questions):
    done = subprocess.run(["node", str(HERE / "wasm_answers.mjs"), MODULE], input=_json_with_nan(questions),
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def _json_with_nan(questions):
    # JSON has no NaN: a time of NaN travels as the string "NaN".
    def convert(value):
        if isinstance(value, float) and math.isnan(value):
            return "NaN"
        if isinstance(value, list):
            return [convert(v) for v in value]
        if isinstance(value, dict):
            return {k: convert(v) for k, v in value.items()}
        return value
    return json.dumps(convert(questions))


def floats(text):
    return np.frombuffer(base64.b64decode(text), "<f4")


def native_attempt(call):
    try:
        return {"ok": call()}
    except errors.QorvelError as error:
        return {"status": error.status, "message": str(error)}


def assert_same_refusal(wasm, native):
    assert ("ok" in wasm) == ("ok" in native), (wasm, native)
    if "ok" not in native:
        assert wasm["status"] == native["status"]
        assert wasm["message"] == native["message"]


def selections(info):
    steps, nodes, variables = info.step_count, info.node_count, info.variable_count
    chosen = [0, nodes - 1, 0] if nodes > 1 else [0]
    return [
        {"nodes": None, "variables": None, "first": 0, "count": steps, "stride": 1},
        {"nodes": chosen, "variables": [variables - 1, 0], "first": max(steps - 1, 0), "count": min(steps, 3),
         "stride": -1},
        {"nodes": [0], "variables": [0], "first": 0, "count": steps + 1, "stride": 1},   # one step past
        {"nodes": [nodes], "variables": [0], "first": 0, "count": 1, "stride": 1},       # no such node
    ]


def question(path, info):
    last = max(info.step_count - 1, 0) if info else 0
    return {"path": str(path), "times": [0, 1, last, 2**24 + 1, 2**31 + 7],
            "windows": WINDOWS, "nearest": NEAREST, "reads": selections(info) if info else []}


def compare(path):
    """Opens `path` natively and in the module; every answer equal."""
    try:
        native = NativeRun(path)
    except errors.QorvelError as error:
        [wasm] = wasm_answers([question(path, None)])
        assert wasm["open"]["status"] == error.status
        assert wasm["open"]["message"] == str(error)
        return None
    try:
        info = native.describe()
        q = question(path, info)
        [wasm] = wasm_answers([q])
        if 4 * info.node_count * info.variable_count > WASM_LARGEST_BLOCK:
            # The one refusal of the module alone: its memory is addressed in 32 bits.
            assert wasm["open"]["status"] == BAD_HEADER
            assert wasm["open"]["message"].endswith(", more than 2^30")
            return None
        assert "open" not in wasm, wasm
        w = wasm["info"]
        assert (w["nodeCount"], w["variableCount"], w["labelLength"], w["stepsPerSave"], w["firstStep"],
                w["lastStep"], w["announcedStepCount"], w["stepCount"], w["headerFileBytes"],
                w["resultsFileBytes"]) == (
            info.node_count, info.variable_count, info.label_length, info.steps_per_save, info.first_step,
            info.last_step, info.announced_step_count, info.step_count, info.header_file_bytes,
            info.results_file_bytes)
        assert struct.pack("<2f", w["timeStep"], w["saveInterval"]) == struct.pack(
            "<2f", info.time_step, info.save_interval)
        assert wasm["title"] == native.title()
        assert wasm["labels"] == native.node_labels(info.node_count)
        assert wasm["names"] == native.variable_names(info.variable_count)
        assert wasm["paths"] == [native.path(1), native.path(2)]
        assert wasm["times"] == [float(native.step_seconds(i, 1)[0]) for i in q["times"]]
        for window, got in zip(WINDOWS, wasm["windows"]):
            expected = native_attempt(lambda: list(native.window(*window)))
            assert_same_refusal(got, expected)
            if "ok" in expected:
                assert [got["ok"]["first"], got["ok"]["count"]] == expected["ok"]
        for hours, got in zip(NEAREST, wasm["nearest"]):
            expected = native_attempt(lambda: native.nearest_step(hours))
            assert_same_refusal(got, expected)
            if "ok" in expected:
                assert got["ok"] == expected["ok"]
        for s, got, got_planes, got_envelope in zip(q["reads"], wasm["reads"], wasm["planes"],
                                                    wasm["envelopes"]):
            nodes = None if s["nodes"] is None else np.array(s["nodes"], np.int32)
            variables = None if s["variables"] is None else np.array(s["variables"], np.int32)
            n = info.node_count if nodes is None else len(nodes)
            v = info.variable_count if variables is None else len(variables)
            args = (nodes, variables, s["first"], s["count"], s["stride"])
            shape = (s["count"] * n * v,)
            expected = native_attempt(lambda: native.read(*args, np.empty(shape, np.float32)).tobytes())
            assert_same_refusal(got, expected)
            if "ok" in expected:
                assert floats(got["ok"]).tobytes() == expected["ok"]
            expected = native_attempt(lambda: native.read_planes(*args, np.empty(shape, np.float32)).tobytes())
            assert_same_refusal(got_planes, expected)
            if "ok" in expected:
                assert floats(got_planes["ok"]).tobytes() == expected["ok"]
            expected = native_attempt(lambda: native.envelope(*args, (n, v)))
            assert_same_refusal(got_envelope, expected)
            if "ok" in expected:
                maxima, max_steps, minima, min_steps = expected["ok"]
                e = got_envelope["ok"]
                assert floats(e["max"]).tobytes() == maxima.tobytes()
                assert floats(e["min"]).tobytes() == minima.tobytes()
                assert e["maxStep"] == max_steps.reshape(-1).tolist()
                assert e["minStep"] == min_steps.reshape(-1).tolist()
            # Statistics and events as wasm_answers.mjs asks them: threshold 0, 600 s separation.
            thresholds = np.zeros(v)
            expected = native_attempt(lambda: native.statistics(*args, (n, v), 1, thresholds, 600.0))
            got_statistics = wasm["statistics"][q["reads"].index(s)]
            assert_same_refusal(got_statistics, expected)
            if "ok" in expected:
                got_fields = np.frombuffer(base64.b64decode(got_statistics["ok"]), "<f8")
                assert got_fields.tobytes() == expected["ok"].tobytes()
            expected = native_attempt(lambda: native.events(*args, 1, thresholds, 600.0))
            got_events = wasm["events"][q["reads"].index(s)]
            assert_same_refusal(got_events, expected)
            if "ok" in expected:
                got_fields = np.frombuffer(base64.b64decode(got_events["ok"]), "<f8")
                assert got_fields.tobytes() == expected["ok"].tobytes()
        expected = native_attempt(native.refresh)
        assert_same_refusal(wasm["refresh"], expected)
        return wasm
    finally:
        native.close()


def with_nans(plan, path):
    values = plan.values()
    values[::2, 1, :] = np.nan
    values[:, 0, 0] = np.nan
    values[3, 2, 1] = -0.0
    data = path.read_bytes()
    body = values.tobytes()
    path.write_bytes(data[:len(data) - len(body)] + body)


def utf8_as_written(text):
    """A label whose bytes in the file are `text` in UTF-8 (the writer writes Latin-1)."""
    return text.encode("utf-8").decode("latin-1")


# (name, writer of the run into a folder: returns the path to open)
RUNS = {
    "classic": lambda d: write_classic(d, RunPlan(node_count=5, saved_steps=7)),
    "classic opened by its results file": lambda d: write_classic(d, RunPlan()).with_suffix(".zzn"),
    "combined": lambda d: write_combined(d, RunPlan(node_count=4, variable_names=["Flow", "Stage", "Level"])),
    "tenth of a second": lambda d: write_combined(d, RunPlan(time_step=0.1, steps_per_save=3000)),
    "NaN and -0": lambda d: (lambda p: (with_nans(RunPlan(node_count=4, variable_names=["Flow", "Stage"]), p),
                                        p)[1])(write_combined(d, RunPlan(node_count=4,
                                                                         variable_names=["Flow", "Stage"]))),
    "cut inside a step": lambda d: (lambda p: (cut(p.with_suffix(".zzn"), 4 * 6 * 4 * 5 + 10), p)[1])(
        write_classic(d, RunPlan(node_count=4, saved_steps=9))),
    "cut inside the labels": lambda d: (lambda p: (cut(p, 640 + 20), p)[1])(
        write_classic(d, RunPlan(node_count=30))),
    "cut inside the header": lambda d: (lambda p: (cut(p, 50), p)[1])(write_combined(d, RunPlan())),
    "labels of the full width": lambda d: write_classic(d, RunPlan(
        node_count=3, labels=["ABCDEFGHIJKL", "123456789012", "x" * 12])),
    "8-character labels": lambda d: write_classic(d, RunPlan(
        node_count=3, label_length=8, labels=["ABCDEFGH", "Weir 2", "12345678"])),
    "non-ASCII labels": lambda d: write_classic(d, RunPlan(
        node_count=3, labels=[utf8_as_written("Brücke 1"), "Wehr\xe9 2", utf8_as_written("水位3")])),
    "steps past 2^24": lambda d: write_combined(d, RunPlan(
        first_step=2**24 + 3, steps_per_save=1000, time_step=0.1, saved_steps=5, announced_steps=2_000_000,
        variable_names=["Flow"])),
    "no step yet": lambda d: (lambda p: (cut(p.with_suffix(".zzn"), 0), p)[1])(write_classic(d, RunPlan())),
    "header without results": lambda d: (lambda p: (p.with_suffix(".zzn").unlink(), p)[1])(
        write_classic(d, RunPlan())),
    "results without header": lambda d: (lambda p: (p.unlink(), p.with_suffix(".zzn"))[1])(
        write_classic(d, RunPlan())),
    "text file": lambda d: (lambda p: (p.write_text("node,stage\nA,1.5\n"), p)[1])(d / "stage.csv"),
    "empty file": lambda d: (lambda p: (p.write_bytes(b""), p)[1])(d / "empty.dat"),
    "no such file": lambda d: d / "nothing.zzl",
}


@pytest.mark.parametrize("name", list(RUNS))
def test_module_answers_as_the_native_library(tmp_path, name):
    compare(RUNS[name](tmp_path))


def test_steps_appended_after_open_are_found_by_refresh(tmp_path):
    """A refresh in the module sees steps a writer appended (Node reads the disk through NODEFS)."""
    plan = RunPlan(node_count=2, variable_names=["Flow"], saved_steps=3)
    path = write_combined(tmp_path, plan)
    script = (f"import * as q from {json.dumps(Path(MODULE, 'qorvel_run.mjs').as_uri())};"
              f"const r = q.open({json.dumps(str(path))});"
              "const before = r.describe().stepCount;"
              "process.stdout.write(String(before)); await new Promise(k => process.stdin.once('data', k));"
              "process.stdout.write(' ' + r.refresh() + ' ' + Array.from(r.read({first: 3, count: 2})).join(','));")
    node = subprocess.Popen(["node", "--input-type=module", "-e", script], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    assert node.stdout.read(1) == "3"
    append_steps(path, np.array([[1.5, 2.5], [3.5, 4.5]], np.float32))
    out, _ = node.communicate("go\n", timeout=60)
    assert out == " 5 1.5,2.5,3.5,4.5"


def test_a_file_over_4_gib_is_read_in_place(tmp_path):
    """Steps beyond byte 2^32 of a sparse file: the same values as the native library."""
    plan = RunPlan(node_count=1000, variable_names=["Flow", "Stage"], saved_steps=2, seed=3)
    path = write_combined(tmp_path, plan)
    head = len(combined_head(plan))
    block = 4 * 1000 * 2
    steps = (2**32 + 5 * block) // block
    with open(path, "r+b") as f:
        f.truncate(head + steps * block)
        # Real values in the step that straddles 2^32 and in the last step.
        for step in ((2**32 - head) // block, steps - 1):
            f.seek(head + step * block)
            f.write(plan.values()[step % 2].tobytes())
    if os.stat(path).st_blocks * 512 > 2**30:
        pytest.skip("this file system does not keep sparse files")
    native = NativeRun(path)
    try:
        info = native.describe()
        assert info.results_file_bytes > 2**32
        q = {"path": str(path), "times": [info.step_count - 1], "windows": [], "nearest": [],
             "reads": [{"nodes": None, "variables": None, "first": (2**32 - head) // block, "count": 1, "stride": 1},
                       {"nodes": [999, 0], "variables": [1], "first": info.step_count - 1, "count": 1,
                        "stride": -1}]}
        [wasm] = wasm_answers([q])
        assert wasm["info"]["resultsFileBytes"] == info.results_file_bytes
        for s, got in zip(q["reads"], wasm["reads"]):
            nodes = None if s["nodes"] is None else np.array(s["nodes"], np.int32)
            n = 1000 if nodes is None else len(nodes)
            v = 2 if s["variables"] is None else len(s["variables"])
            variables = None if s["variables"] is None else np.array(s["variables"], np.int32)
            expected = native.read(nodes, variables, s["first"], s["count"], s["stride"],
                                   np.empty(n * v, np.float32))
            assert "ok" in got, got
            assert floats(got["ok"]).tobytes() == expected.tobytes()
            assert np.any(expected != 0)
    finally:
        native.close()


# The run harness (fuzz/run_fuzzer.cpp) takes its options from an input's
# last bytes and splits the rest into a classic pair at a point they give.
FUZZ_TAIL_BYTES = 14


def fuzz_files(data, folder):
    """The files the run harness makes of a corpus input, in `folder`: the path it opens."""
    tail = data[-FUZZ_TAIL_BYTES:].rjust(FUZZ_TAIL_BYTES, b"\0") if len(data) >= FUZZ_TAIL_BYTES else \
        data + b"\0" * (FUZZ_TAIL_BYTES - len(data))
    body = data[:-FUZZ_TAIL_BYTES] if len(data) > FUZZ_TAIL_BYTES else b""
    options = tail[0]
    if options & 1:
        split = min(len(body), tail[1] | (tail[2] << 8))
        (folder / "run.zzl").write_bytes(body[:split])
        (folder / "run.zzn").write_bytes(body[split:])
        return folder / ("run.zzn" if options & 0x40 else "run.zzl")
    (folder / "run.bin").write_bytes(body)
    return folder / "run.bin"


CORPUS = sorted(p for p in (HERE.parents[1] / "fuzz" / "corpus" / "run").rglob("*") if p.is_file())


@pytest.mark.parametrize("seed", CORPUS, ids=[p.name for p in CORPUS])
def test_fuzz_corpus_replays_as_the_native_library(tmp_path, seed):
    """Every input of the run library's fuzz corpus, as the harness makes files of it, opened
    and read in the module within the time limit, with the native library's answers."""
    compare(fuzz_files(seed.read_bytes(), tmp_path))
