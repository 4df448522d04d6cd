"""Small run files written byte by byte for the tests, in both layouts.

Kept apart from the package on purpose: the tests compare the package with
readings of these bytes, so neither side may borrow from the other.
"""
from __future__ import annotations

import struct
from dataclasses import dataclass, field
from pathlib import Path
from typing import List, Optional, Sequence

import numpy as np

CLASSIC_VARIABLES = ["Flow", "Stage", "Velocity", "Froude number", "Unit Mode", "Unit State"]


@dataclass
class RunPlan:
    """What a generated run holds; values[step, node, variable] are written as float32."""

    title: str = "Generated run"
    time_step: float = 60.0
    first_step: int = 1
    steps_per_save: int = 5
    node_count: int = 4
    variable_names: List[str] = field(default_factory=lambda: list(CLASSIC_VARIABLES))
    labels: Optional[List[str]] = None
    label_length: int = 12
    saved_steps: int = 9
    announced_steps: Optional[int] = None
    seed: int = 7

    def __post_init__(self) -> None:
        if self.labels is None:
            self.labels = [f"N{j:03d}" for j in range(1, self.node_count + 1)]
        if self.announced_steps is None:
            self.announced_steps = self.saved_steps

    @property
    def last_step(self) -> int:
        return self.first_step + self.steps_per_save * (self.announced_steps - 1)

    def values(self) -> np.ndarray:
        rng = np.random.default_rng(self.seed)
        shape = (self.saved_steps, self.node_count, len(self.variable_names))
        return (rng.standard_normal(shape) * 10).astype("<f4")


def classic_zzl(plan: RunPlan) -> bytes:
    header = bytearray(640)
    header[0:120] = plan.title.encode("latin-1").ljust(120)
    struct.pack_into("<f", header, 64 * 4, plan.time_step)          # word 65
    struct.pack_into("<i", header, 65 * 4, plan.first_step)         # word 66
    struct.pack_into("<4i", header, 96 * 4, plan.last_step, plan.steps_per_save,
                     plan.node_count, plan.label_length)            # words 97-100
    width = 12 if plan.label_length == 12 else 8
    per_record = 128 // width
    body = bytearray()
    for start in range(0, len(plan.labels), per_record):
        record = b"".join(label.encode("latin-1").ljust(width)[:width]
                          for label in plan.labels[start:start + per_record])
        body += record.ljust(128)
    return bytes(header) + bytes(body)


def combined_head(plan: RunPlan) -> bytes:
    words = bytearray(19 * 4)
    words[0:36] = plan.title.encode("latin-1").ljust(36)[:36]
    struct.pack_into("<2i", words, 9 * 4, plan.node_count, len(plan.variable_names))  # words 10, 11
    struct.pack_into("<i", words, 14 * 4, plan.first_step)                          # word 15
    struct.pack_into("<i", words, 16 * 4, plan.steps_per_save)                      # word 17
    struct.pack_into("<f", words, 17 * 4, plan.time_step)                           # word 18
    struct.pack_into("<i", words, 18 * 4, plan.last_step)                           # word 19
    names = b"".join(name.encode("latin-1").ljust(32)[:32] for name in plan.variable_names)
    return bytes(words) + names


def write_classic(directory: Path, plan: RunPlan, stem: str = "run") -> Path:
    """Writes stem.zzl and stem.zzn; returns the ZZL path."""
    assert len(plan.variable_names) == 6
    zzl = Path(directory) / f"{stem}.zzl"
    zzl.write_bytes(classic_zzl(plan))
    (Path(directory) / f"{stem}.zzn").write_bytes(plan.values().tobytes())
    return zzl


def write_combined(directory: Path, plan: RunPlan, name: str = "run.dat") -> Path:
    path = Path(directory) / name
    path.write_bytes(combined_head(plan) + plan.values().tobytes())
    return path


def replace_run(path: Path, plan: RunPlan) -> None:
    """Puts another run under the name of the run at path, as a simulation started
    again does: written aside, then renamed over the old files (new files, new inodes)."""
    path = Path(path)
    aside = path.parent / "replacement"
    aside.mkdir(exist_ok=True)
    if path.suffix.lower() == ".zzl":
        written = write_classic(aside, plan, stem=path.stem)
        written.with_suffix(".zzn").replace(path.with_suffix(".zzn"))
        written.replace(path)
    else:
        write_combined(aside, plan, name=path.name).replace(path)


def append_steps(path: Path, values: np.ndarray) -> None:
    with open(path, "ab") as f:
        f.write(np.asarray(values, dtype="<f4").tobytes())


def cut(path: Path, size: int) -> None:
    with open(path, "r+b") as f:
        f.truncate(size)


def labels_of(plan: RunPlan) -> Sequence[str]:
    width = 12 if plan.label_length == 12 else 8
    return [label[:width].rstrip() for label in plan.labels]
