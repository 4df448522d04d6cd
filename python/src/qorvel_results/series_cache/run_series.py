"""One node's series of one variable, from the cache where it holds the steps.

The run's steps are cut into blocks of BLOCK_STEPS and its nodes into groups;
a tile holds one variable of one group over one block, node-major, so a
node's series is one short read per block. Steps no tile holds (the live
tail of a growing run, blocks not built yet) come from the run itself.

Nothing is served unless, at this use: the run's generation is the one the
checks were made for, the file under the run's name is the one the tiles
were built from (device, inode, header), it has not shrunk, it has not been
written at the same size, and the run's own values at the first and last
tiles' ends are those recorded. Any failure drops all of the run's tiles; a
tile that is not whole is deleted alone.
"""
from __future__ import annotations

import os
from typing import List, Tuple

import numpy as np

from qorvel_results.series_cache import store
from qorvel_results.series_cache.builder import BUILDER, TileJob
from qorvel_results.series_cache.run_identity import file_identity, fingerprint, header_signature
from qorvel_results.series_cache.tile_file import TileReader, open_tile

BLOCK_STEPS = 65536                  # a series of 100,000 steps: two short reads
TILE_BYTES = 16 * 1024 ** 2          # a tile's values: the memory its build takes, twice over
SMALL_READ = 1024                    # steps: fewer are read from the run, which is as quick
BUILD_AT_LEAST = 2048                # steps a read found in no tile before tiles are built


class Stale(Exception):
    """The run is not the one the tiles were built from."""


class RunSeriesCache:
    def __init__(self, run) -> None:
        self._run = run
        self._generation = None
        self._signature = b""
        self._folder = store.run_folder(run.path)
        self._real_path = os.path.realpath(run.path)

    def values(self, node: int, variable: int, first: int, count: int) -> np.ndarray:
        """float32 values of the node's variable at saved steps first .. first+count-1."""
        run = self._run
        if count < max(SMALL_READ, 1) or first < 0 or first + count > run.step_count \
                or not (0 <= node < len(run.nodes) and 0 <= variable < len(run.variables)):
            return self._from_run(node, variable, first, count)   # which says what is wrong
        if self._generation != run.generation:
            self._signature = header_signature(run)
            self._generation = run.generation
        out = np.empty(count, dtype=np.float32)
        group_nodes = self.group_nodes()
        group = node // group_nodes
        first_node = group * group_nodes
        node_count = min(group_nodes, len(run.nodes) - first_node)
        blocks = range(first // BLOCK_STEPS, (first + count - 1) // BLOCK_STEPS + 1)
        readers = {}
        try:
            try:
                readers = self._open(variable, group, first_node, node_count, blocks)
            except Stale:
                store.drop_run(self._folder)
                readers = {}
            missing = self._fill(out, readers, node, variable, first)
        finally:
            for reader in readers.values():
                reader.close()
        if sum(end - start for start, end in missing) >= BUILD_AT_LEAST:
            self._ask_for(variable, group, first_node, node_count, blocks, readers)
        return out

    def group_nodes(self) -> int:
        return max(1, min(len(self._run.nodes), TILE_BYTES // (4 * BLOCK_STEPS)))

    def _from_run(self, node: int, variable: int, first: int, count: int) -> np.ndarray:
        return self._run.read(np.array([node], np.int32), np.array([variable], np.int32),
                              first, count).reshape(-1)

    def _open(self, variable, group, first_node, node_count, blocks) -> dict:
        """The blocks' tiles that are whole and fit, checked against the run now."""
        run = self._run
        readers = {}
        try:
            status = os.stat(run.path)
        except OSError:
            return readers
        identity = file_identity(self._signature, self._real_path, status)
        try:
            for block in blocks:
                path = store.tile_path(self._folder, variable, group, block)
                reader = open_tile(path, node_count)
                if reader is None:
                    continue
                readers[block] = reader
                head = reader.head
                if (head.variable, head.first_node, head.node_count, head.first_step) != \
                        (variable, first_node, node_count, block * BLOCK_STEPS) \
                        or head.step_count > BLOCK_STEPS:
                    raise Stale   # not a tile this run's layout makes: another version wrote it
                if head.identity != identity or status.st_size < head.built_size \
                        or (status.st_size == head.built_size and status.st_mtime_ns != head.built_mtime):
                    raise Stale   # replaced, cut, or written again at the same size
                if head.first_step + head.step_count > run.step_count:
                    # Built by another process from steps this handle has not refreshed to yet.
                    readers.pop(block).close()
                    continue
                store.touch(path, reader.status.st_mtime_ns)
            if readers:
                first_head, last_head = readers[min(readers)].head, readers[max(readers)].head
                now = fingerprint(run._native, first_node, node_count, first_head.first_step,
                                  last_head.first_step + last_head.step_count - 1)
                if now[:16] != first_head.fingerprint[:16] or now[16:] != last_head.fingerprint[16:]:
                    raise Stale
        except BaseException:
            for reader in readers.values():
                reader.close()
            raise
        return readers

    def _fill(self, out, readers, node, variable, first) -> List[Tuple[int, int]]:
        """Fills out from the tiles, then the rest from the run; the steps read from the run."""
        count = len(out)
        missing: List[Tuple[int, int]] = []
        covered_to = first
        for block in sorted(readers):
            reader: TileReader = readers[block]
            start = max(reader.head.first_step, first)
            end = min(reader.head.first_step + reader.head.step_count, first + count)
            if end <= start:
                continue
            row = reader.row(node)
            if row is None:       # a tile damaged after its head was written: never trusted
                reader.close()
                store.remove(store.tile_path(self._folder, variable, node // self.group_nodes(), block))
                continue
            if start > covered_to:
                missing.append((covered_to, start))
            out[start - first:end - first] = row[start - reader.head.first_step:end - reader.head.first_step]
            covered_to = end
        if covered_to < first + count:
            missing.append((covered_to, first + count))
        for start, end in missing:
            out[start - first:end - first] = self._from_run(node, variable, start, end - start)
        return missing

    def _ask_for(self, variable, group, first_node, node_count, blocks, readers) -> None:
        run = self._run
        for block in blocks:
            block_first = block * BLOCK_STEPS
            steps = min(BLOCK_STEPS, run.step_count - block_first)
            held = readers[block].head.step_count if block in readers else 0
            if held >= steps or (held and steps - held < max(BUILD_AT_LEAST, held // 8)):
                continue   # the block's tile is whole, or lacks only a short live tail
            BUILDER.submit(TileJob(run._native, run.generation, self._signature, run.path,
                                   store.tile_path(self._folder, variable, group, block), variable,
                                   first_node, node_count, block_first, steps))
