"""Runs that look like a flood passing down a river, for the viewer's pages and pictures.

A wave of water enters at the top of a 30 km reach and travels down it,
lower and longer as it goes. Written byte by byte like every test run, so
that the tests can compare the page with the same numbers.
"""
from __future__ import annotations

from pathlib import Path

import numpy as np

from run_writer import RunPlan, append_steps, classic_zzl

REACH_METRES = 30000.0


def flood_plan(node_count=48, saved_steps=289, announced_steps=None, title="Design flood, 1% AEP"):
    """Five-minute saves (60 s steps, every 5th saved) of node_count nodes along the reach."""
    return RunPlan(title=title, time_step=60.0, first_step=1, steps_per_save=5, node_count=node_count,
                   labels=[f"RIV{k * 30 // max(node_count - 1, 1):02d}.{k:03d}" for k in range(node_count)],
                   saved_steps=saved_steps, announced_steps=announced_steps or saved_steps)


def chainage_of(plan):
    return np.arange(plan.node_count) * (REACH_METRES / plan.node_count)


def flood_values(plan, first=0, count=None, scheme=0.0):
    """[step, node, variable] float32 of saved steps first .. first+count-1.

    ``scheme`` raises the water upstream of 12 km and lowers it below 18 km
    (a new embankment, say), so that a comparison has both signs.
    """
    count = plan.saved_steps - first if count is None else count
    hours = (plan.first_step - 1 + (first + np.arange(count)) * plan.steps_per_save) * plan.time_step / 3600
    x = chainage_of(plan)
    t = hours[:, None]
    arrival = 6.0 + x / 3000.0
    spread = 3.0 + x / 10000.0
    wave = np.exp(-((t - arrival) / spread) ** 2)
    bed = 20.0 - x / 1000.0 * 0.5
    depth = 1.2 + 3.6 * (1 - 0.3 * x / REACH_METRES) * wave
    change = scheme * (0.25 * np.exp(-((x - 9000.0) / 3000.0) ** 2) - 0.18 * (x > 18000.0))
    stage = bed + depth + change * wave
    flow = 15.0 + 310.0 * wave * (1 - 0.15 * x / REACH_METRES)
    velocity = flow / (depth * 35.0)
    froude = velocity / np.sqrt(9.81 * depth)
    values = np.stack([flow, stage, velocity, froude, np.zeros_like(flow), np.ones_like(flow)], axis=-1)
    return values.astype("<f4")


def write_flood(directory, plan, stem="flood", scheme=0.0):
    """stem.zzl and stem.zzn with the plan's saved steps; returns the ZZL path."""
    zzl = Path(directory) / f"{stem}.zzl"
    zzl.write_bytes(classic_zzl(plan))
    zzl.with_suffix(".zzn").write_bytes(flood_values(plan, 0, plan.saved_steps, scheme).tobytes())
    return zzl


def append_flood(zzl, plan, first, count, scheme=0.0):
    """The simulation writes saved steps first .. first+count-1."""
    append_steps(Path(zzl).with_suffix(".zzn"), flood_values(plan, first, count, scheme))


def write_chainage(path, plan):
    lines = ["node,chainage"] + [f"{label},{float(x)!r}" for label, x in zip(plan.labels, chainage_of(plan))]
    Path(path).write_text("\n".join(lines) + "\n")
    return Path(path)


def network_places(plan):
    """x, y of each node in British National Grid metres: the reach winds
    east across the plain, so a map shows the wave go down it."""
    along = chainage_of(plan)
    x = 530000.0 + along * 0.85
    y = 180000.0 + 2500.0 * np.sin(along / 4000.0) + 600.0 * np.sin(along / 900.0)
    return x, y


def write_network(path, plan, with_line=True):
    """The nodes' places as a GeoJSON file (EPSG:27700), with the reach as a
    line; a .csv path gets node,x,y,reach,chainage and no line."""
    import json

    x, y = network_places(plan)
    path = Path(path)
    if path.suffix == ".csv":
        lines = ["node,x,y,reach,chainage"] + [
            f"{label},{float(a)!r},{float(b)!r},river,{float(c)!r}"
            for label, a, b, c in zip(plan.labels, x, y, chainage_of(plan))]
        path.write_text("\n".join(lines) + "\n")
        return path
    features = [{"type": "Feature", "properties": {"node": label},
                 "geometry": {"type": "Point", "coordinates": [float(a), float(b)]}}
                for label, a, b in zip(plan.labels, x, y)]
    if with_line:
        features.append({"type": "Feature", "properties": {"name": "river"},
                         "geometry": {"type": "LineString",
                                      "coordinates": [[float(a), float(b)] for a, b in zip(x, y)]}})
    path.write_text(json.dumps({"type": "FeatureCollection", "features": features,
                                "crs": {"type": "name",
                                        "properties": {"name": "urn:ogc:def:crs:EPSG::27700"}}}))
    return path
