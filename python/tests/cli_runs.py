"""Runs of given values for the command-line tests (headers by the tests'
run writer), and the command run as a user runs it: a separate process,
its output and exit status."""
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
from run_writer import CLASSIC_VARIABLES, RunPlan, classic_zzl, combined_head

SOURCE = Path(__file__).resolve().parents[1] / "src"


def classic_run(directory, name, labels, values, title="Test run", time_step=60.0,
                first_step=1, steps_per_save=5, label_length=12, announced_steps=None):
    """A ZZL header with labels and a ZZN of values[step, node, 6]; returns the .zzl path."""
    values = np.asarray(values, dtype="<f4")
    plan = RunPlan(title=title, time_step=time_step, first_step=first_step,
                   steps_per_save=steps_per_save, node_count=len(labels), labels=list(labels),
                   label_length=label_length, saved_steps=len(values),
                   announced_steps=announced_steps)
    zzl = Path(directory) / f"{name}.zzl"
    zzl.write_bytes(classic_zzl(plan))
    (Path(directory) / f"{name}.zzn").write_bytes(values.tobytes())
    return zzl


def combined_run(directory, name, variables, values, title="Combined", time_step=30.0,
                 first_step=1, steps_per_save=2):
    """One file: header words, variable names, then values[step, node, variable]."""
    values = np.asarray(values, dtype="<f4")
    plan = RunPlan(title=title, time_step=time_step, first_step=first_step,
                   steps_per_save=steps_per_save, node_count=values.shape[1],
                   variable_names=list(variables), saved_steps=len(values))
    path = Path(directory) / f"{name}.dat"
    path.write_bytes(combined_head(plan) + values.tobytes())
    return path


def sample_values(steps, nodes, variables=6, seed=1):
    """Values with many significant digits, so any rounding on the way shows."""
    rng = np.random.default_rng(seed)
    return (rng.standard_normal((steps, nodes, variables)) * 10).astype(np.float32)


def hours_of(steps, time_step=60.0, first_step=1, steps_per_save=5):
    """Hours of saved steps as the run states them: (n - 1) x time_step."""
    numbers = first_step + np.arange(steps) * steps_per_save
    return (numbers - 1) * time_step / 3600.0


def run_cli(*args, cwd=None):
    """``python3 -m qorvel_results ARGS`` with the Python running the tests (the
    package from this source tree, unless the tests check an installed one);
    returns the finished process, its output as text."""
    env = dict(os.environ)
    if env.get("QORVEL_TEST_INSTALLED") != "1":
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(SOURCE), env.get("PYTHONPATH")]))
    return subprocess.run([sys.executable, "-m", "qorvel_results", *map(str, args)],
                          capture_output=True, text=True, cwd=cwd, env=env, timeout=300)


SAMPLE_LABELS = ["Weir inlet", "Bridge", "Sluice out"]


class Sample:
    """A classic run of 3 nodes and 21 saved steps, 5 minutes apart, with
    one NaN (Bridge, Stage, saved step 3)."""

    def __init__(self, directory, name="sample", values=None, labels=SAMPLE_LABELS, **header):
        self.labels = list(labels)
        self.values = sample_values(21, len(labels)) if values is None else values
        if values is None:
            self.values[3, 1, 1] = np.nan
        self.path = classic_run(directory, name, self.labels, self.values, **header)
        self.hours = hours_of(len(self.values), header.get("time_step", 60.0),
                              header.get("first_step", 1), header.get("steps_per_save", 5))


def floats(texts):
    """CSV cells back to float32."""
    return np.array([float(text) for text in texts], dtype=np.float32)


def same(actual, expected):
    """Bit-for-bit equal float32 arrays, NaN equal to NaN."""
    return np.array_equal(np.asarray(actual, dtype=np.float32),
                          np.asarray(expected, dtype=np.float32), equal_nan=True)


def one_line_error(process):
    """The command failed with status 2 and one line on stderr, no traceback."""
    assert process.returncode == 2, (process.returncode, process.stderr)
    assert "Traceback" not in process.stderr
    lines = process.stderr.strip().splitlines()
    assert len(lines) == 1, process.stderr
    return lines[0]
