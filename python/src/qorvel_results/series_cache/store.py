"""The cache folder: a folder per run, a file per tile, least recently used out first.

A tile's modification time is the time it was last used (touched when read,
at most once a minute), so eviction needs no shared index that concurrent
processes would have to lock: each file is written aside and renamed, and a
file deleted under a reader stays readable to it where the system allows.
"""
from __future__ import annotations

import hashlib
import os
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Iterator, List, Tuple

from qorvel_results.series_cache.settings import cache_folder

TILE_SUFFIX = ".tile"
RUN_NAME_FILE = "run.txt"      # the run's results file, for `cache info`
TOUCH_SECONDS = 60.0
PART_SECONDS = 3600.0          # a file written aside this long ago was left by a process that died


def run_folder(results_path: str) -> Path:
    """The folder of a run's tiles: named after its results file, wherever the run is."""
    real = os.path.realpath(results_path)
    return cache_folder() / hashlib.sha256(os.fsencode(real)).hexdigest()[:32]


def tile_path(folder: Path, variable: int, group: int, block: int) -> Path:
    return folder / f"v{variable}-g{group}-b{block}{TILE_SUFFIX}"


def name_run(folder: Path, results_path: str) -> None:
    """Records which run a folder is for, once."""
    named = folder / RUN_NAME_FILE
    if named.exists():
        return
    aside = folder / f"{RUN_NAME_FILE}.{os.getpid()}.part"
    try:
        aside.write_text(os.path.realpath(results_path), encoding="utf-8")
        os.replace(aside, named)
    except OSError:
        remove(aside)


def touch(path: Path, mtime_ns: int) -> None:
    """Marks a tile used now, unless it was marked within the last minute."""
    now = time.time_ns()
    if now - mtime_ns > TOUCH_SECONDS * 1e9:
        try:
            os.utime(path, ns=(now, now))
        except OSError:
            pass


def drop_run(folder: Path) -> None:
    """Deletes every tile of a run: its file was rewritten or replaced."""
    for path in _files(folder):
        remove(path)
    try:
        folder.rmdir()
    except OSError:
        pass   # another process is writing into it: its tiles are checked like any


@dataclass
class Usage:
    folder: Path
    runs: List[Tuple[str, int, int]]      # (results file, tiles, bytes) per run
    tiles: int
    bytes: int


def usage() -> Usage:
    root = cache_folder()
    runs, tiles, total = [], 0, 0
    for folder in _run_folders(root):
        sizes = [size for _, size, _ in _tiles(folder)]
        try:
            name = (folder / RUN_NAME_FILE).read_text(encoding="utf-8")
        except OSError:
            name = "(unknown run)"
        runs.append((name, len(sizes), sum(sizes)))
        tiles += len(sizes)
        total += sum(sizes)
    return Usage(root, runs, tiles, total)


def evict(cap: int) -> int:
    """Deletes the least recently used tiles until the cache holds at most cap bytes; bytes freed."""
    root = cache_folder()
    found = [tile for folder in _run_folders(root) for tile in _tiles(folder)]
    total = sum(size for _, size, _ in found)
    freed = 0
    for path, size, _ in sorted(found, key=lambda tile: tile[2]):
        if total - freed <= cap:
            break
        if remove(path):
            freed += size
    return freed


def clear() -> int:
    """Deletes the whole cache; bytes freed."""
    freed = 0
    for folder in _run_folders(cache_folder()):
        freed += sum(size for _, size, _ in _tiles(folder))
        drop_run(folder)
    return freed


def _run_folders(root: Path) -> Iterator[Path]:
    try:
        entries = list(os.scandir(root))
    except OSError:
        return
    for entry in entries:
        if entry.is_dir(follow_symlinks=False):
            yield Path(entry.path)


def _tiles(folder: Path) -> List[Tuple[Path, int, int]]:
    """(path, bytes, last used) of the folder's tiles; files left aside by a dead writer go."""
    tiles = []
    now = time.time_ns()
    for path in _files(folder):
        try:
            status = path.stat()
        except OSError:
            continue
        if path.name.endswith(TILE_SUFFIX):
            tiles.append((path, status.st_size, status.st_mtime_ns))
        elif path.name.endswith(".part") and now - status.st_mtime_ns > PART_SECONDS * 1e9:
            remove(path)
    return tiles


def _files(folder: Path) -> List[Path]:
    try:
        return [Path(entry.path) for entry in os.scandir(folder) if entry.is_file(follow_symlinks=False)]
    except OSError:
        return []


def remove(path) -> bool:
    """Deletes a file if it can; whether it did."""
    try:
        os.remove(path)
        return True
    except OSError:
        return False
