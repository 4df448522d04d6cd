"""The series cache: one node's series from node-major tiles in the user's cache
folder, never a stale value, whatever happens to the run's file."""
import os

import numpy as np
import pytest

import qorvel_results
from cli_runs import run_cli
from conftest import SOURCE
from conftest import classic_spec, combined_spec
from plain_reader import read_plain
from run_writer import append_steps, cut, replace_run, write_classic, write_combined
from qorvel_results import series_cache
from qorvel_results.series_cache import run_series, store


@pytest.fixture
def cache_home(tmp_path, monkeypatch):
    """The cache on, in a folder of the test's, with tiles of 4 steps x 2 nodes: a run of 13
    steps has four blocks (the last of one step) and its nodes two groups."""
    home = tmp_path / "user cache"
    monkeypatch.setenv("QORVEL_CACHE", "on")
    monkeypatch.setenv("XDG_CACHE_HOME", str(home))
    monkeypatch.setattr(run_series, "BLOCK_STEPS", 4)
    monkeypatch.setattr(run_series, "TILE_BYTES", 4 * 4 * 2)
    monkeypatch.setattr(run_series, "SMALL_READ", 0)
    monkeypatch.setattr(run_series, "BUILD_AT_LEAST", 1)
    return home / "qorvel_results" / "series"


@pytest.fixture
def run_reads(monkeypatch):
    """The (first, count) of every part of a series that was read from the run, not the tiles."""
    asked = []
    from_run = run_series.RunSeriesCache._from_run

    def recording(self, node, variable, first, count):
        asked.append((first, count))
        return from_run(self, node, variable, first, count)
    monkeypatch.setattr(run_series.RunSeriesCache, "_from_run", recording)
    return asked


def write_run(directory, layout, **changes):
    if layout == "classic":
        return write_classic(directory, classic_spec(saved_steps=13, **changes))
    return write_combined(directory, combined_spec(**changes))


def results_file(path):
    return path.with_suffix(".zzn") if path.suffix == ".zzl" else path


def series_of(run, node=3, variable=1):
    """The series through the cache, with the run's own read of it and the plain reading."""
    values = run.series(node, variable).to_numpy()
    own = run.read(np.array([node], np.int32), np.array([variable], np.int32)).reshape(-1)
    plain = read_plain(run.header_path).values[:run.step_count, node, variable]
    return values, own, plain


def assert_bits_equal(*arrays):
    for other in arrays[1:]:
        assert np.array_equal(arrays[0].view(np.uint32), other.view(np.uint32))


def built(run, node=3, variable=1):
    """Reads the series once (building its tiles) and waits for the tiles."""
    run.series(node, variable)
    series_cache.wait_for_builds()


def tiles(folder):
    return sorted(folder.rglob("*.tile"))


def test_a_series_read_again_comes_from_tiles_in_the_users_cache(tmp_path, layout, cache_home, run_reads):
    runs = tmp_path / "runs"
    runs.mkdir()
    path = write_run(runs, layout)
    beside = sorted(runs.iterdir())
    with qorvel_results.open(path) as run:
        first = run.series(3, 1).to_numpy()
        assert run_reads == [(0, 13)]
        series_cache.wait_for_builds()
        # The node's group (nodes 2 and 3) over the four blocks of steps; nothing beside the run.
        assert [p.name for p in tiles(cache_home)] == [f"v1-g1-b{b}.tile" for b in range(4)]
        assert sorted(runs.iterdir()) == beside
        run_reads.clear()
        values, own, plain = series_of(run)
        assert run_reads == []
        assert_bits_equal(values, own, plain, first)
        # Any part of it, and another node of the group, from the same tiles.
        assert_bits_equal(run.series(2, 1, from_=run.times[5], to=run.times[10]).to_numpy(),
                          read_plain(path).values[5:11, 2, 1])
        assert run_reads == []


def test_a_growing_run_keeps_its_tiles_and_reads_the_new_steps_from_the_file(tmp_path, layout, cache_home,
                                                                             run_reads):
    path = write_run(tmp_path, layout, announced_steps=40)
    with qorvel_results.Run(path) as run:   # not open(): no warning that steps are still to come
        built(run)
        kept = {p: p.stat().st_ino for p in tiles(cache_home)[:3]}
        grow(path, layout, 6, 3.5)
        assert run.refresh() == 19
        run_reads.clear()
        values, own, plain = series_of(run)
        assert_bits_equal(values, own, plain)
        assert run_reads == [(13, 6)]          # the whole blocks from tiles, the rest from the file
        series_cache.wait_for_builds()
        assert {p: p.stat().st_ino for p in kept} == kept
        run_reads.clear()
        assert_bits_equal(run.series(3, 1).to_numpy(), plain)
        assert run_reads == []


def step_floats(layout):
    """Values in one saved step of write_run's run."""
    return 5 * 6 if layout == "classic" else 4 * 3


def values_start(path, layout):
    return results_file(path).stat().st_size - 4 * step_floats(layout) * len(read_plain(path).values)


def rewrite_values(path, layout, steps):
    """Other values over the given saved steps, in place: the same file, the same size."""
    start, width = values_start(path, layout), 4 * step_floats(layout)
    with open(results_file(path), "r+b") as f:
        for step in steps:
            f.seek(start + step * width)
            f.write(np.full(step_floats(layout), 1000.0 + step, "<f4").tobytes())


def grow(path, layout, steps, value=0.0):
    append_steps(results_file(path), np.full(steps * step_floats(layout), value, "<f4"))


def shrink(path, layout, steps):
    cut(results_file(path), results_file(path).stat().st_size - 4 * step_floats(layout) * steps)


def later_mtime(path):
    """The modification time a write a second after the build leaves."""
    status = results_file(path).stat()
    os.utime(results_file(path), ns=(status.st_atime_ns, status.st_mtime_ns + 10 ** 9))


def other_run(layout, **changes):
    plan = classic_spec if layout == "classic" else combined_spec
    return plan(**{"saved_steps": 13, "seed": 99, "title": "Run started again", **changes})


def another_network(layout):
    return other_run(layout, node_count=6, labels=None) if layout == "classic" else other_run(layout, node_count=5)


def rewrite_in_place(path, layout):
    """The same file (same inode) truncated and written afresh: the header as it was, other values."""
    head = results_file(path).read_bytes()[:values_start(path, layout)]
    with open(results_file(path), "wb") as f:
        f.write(head + np.full(13 * step_floats(layout), -7.0, "<f4").tobytes())


def replace_keeping_mtime(path, layout):
    """Another copy of the run put under its name, its middle step other, with the replaced
    file's modification time (as cp -p or rsync -t leave it): only the file's identity differs."""
    status = results_file(path).stat()
    aside = tmp_folder(path)
    copy = write_run(aside, layout)
    rewrite_values(copy, layout, [6])
    os.utime(results_file(copy), ns=(status.st_atime_ns, status.st_mtime_ns))
    os.replace(results_file(copy), results_file(path))


def tmp_folder(path):
    folder = path.parent / "aside"
    folder.mkdir()
    return folder


REWRITES = {
    # name: (what is done to the run's file, then: "refresh" the open run, "reopen" it, or nothing)
    "same size, every value rewritten": (lambda path, layout: rewrite_values(path, layout, range(13)), None),
    "same size, a middle step rewritten later": (
        lambda path, layout: (rewrite_values(path, layout, [6]), later_mtime(path)), None),
    "first step rewritten, then grown": (
        lambda path, layout: (rewrite_values(path, layout, [0]), grow(path, layout, 1)), "refresh"),
    "truncated": (lambda path, layout: shrink(path, layout, 5), "refresh"),
    "truncated, grown back to its size with other values": (
        lambda path, layout: (shrink(path, layout, 7), grow(path, layout, 7, 500.0)), None),
    "replaced by a run of the same network": (lambda path, layout: replace_run(path, other_run(layout)),
                                              "refresh"),
    "replaced by another network": (lambda path, layout: replace_run(path, another_network(layout)),
                                    "reopen"),
    "rewritten in place with the same header": (rewrite_in_place, None),
    "replaced by a copy with its size and modification time": (replace_keeping_mtime, "refresh"),
}


@pytest.mark.parametrize("rewrite", REWRITES, ids=list(REWRITES))
def test_a_rewritten_or_replaced_run_drops_its_tiles(tmp_path, layout, cache_home, run_reads, rewrite):
    change, then = REWRITES[rewrite]
    path = write_run(tmp_path, layout)
    run = qorvel_results.open(path)
    try:
        built(run)
        before = tiles(cache_home)
        assert len(before) == 4
        change(path, layout)
        if then == "reopen":
            with pytest.raises(qorvel_results.RunReplacedError):
                run.refresh()
            run.close()
            run = qorvel_results.open(path)
        elif then == "refresh":
            run.refresh()
        run_reads.clear()
        values, own, plain = series_of(run)
        assert_bits_equal(values, own, plain)
        assert run_reads == [(0, run.step_count)]      # no step from a tile of the old file
        series_cache.wait_for_builds()
        assert_bits_equal(run.series(3, 1).to_numpy(), plain)
    finally:
        run.close()


@pytest.mark.parametrize("damage", ["cut short", "a value changed", "not a tile", "empty"])
def test_a_damaged_tile_is_deleted_not_trusted(tmp_path, cache_home, run_reads, monkeypatch, damage):
    path = write_run(tmp_path, "combined")
    with qorvel_results.open(path) as run:
        built(run)
        monkeypatch.setattr(run_series, "BUILD_AT_LEAST", 10 ** 6)   # no tile built again meanwhile
        tile = tiles(cache_home)[1]
        data = bytearray(tile.read_bytes())
        if damage == "cut short":
            data = data[:-4]
        elif damage == "a value changed":
            data[-5] ^= 0x40       # in node 3's row
        elif damage == "not a tile":
            data[:8] = b"NOTATILE"
        else:
            data = bytearray()
        tile.write_bytes(bytes(data))
        run_reads.clear()
        values, own, plain = series_of(run)
        assert_bits_equal(values, own, plain)
        assert run_reads == [(4, 4)] and not tile.exists()


@pytest.mark.parametrize("how", ["QORVEL_CACHE=off", "open(cache=False)"])
def test_the_cache_turned_off_writes_nothing(tmp_path, cache_home, monkeypatch, how):
    path = write_run(tmp_path, "combined")
    if how == "QORVEL_CACHE=off":
        monkeypatch.setenv("QORVEL_CACHE", "off")
    with qorvel_results.open(path, cache=False if how.startswith("open") else None) as run:
        built(run)
        assert_bits_equal(*series_of(run))
    assert not cache_home.exists()


def test_the_least_recently_used_tiles_go_first_over_the_cap(tmp_path, cache_home, monkeypatch):
    path = write_run(tmp_path, "combined")
    with qorvel_results.open(path) as run:
        built(run, node=0)
        built(run, node=3)
        old, recent = tiles(cache_home)[:4], tiles(cache_home)[4:]
        for age, tile in enumerate(old + recent):
            os.utime(tile, ns=(10 ** 18 + age, 10 ** 18 + age))
        cap = sum(t.stat().st_size for t in recent)
        store.evict(cap)
        assert tiles(cache_home) == recent
        # A use marks a tile as recent again.
        monkeypatch.setenv("QORVEL_CACHE_SIZE", str(cap))
        run.series(3, 1)
        assert all(t.stat().st_mtime_ns > 10 ** 18 + 10 for t in recent)


def test_cache_info_and_clear(tmp_path, cache_home):
    path = write_run(tmp_path, "combined")
    with qorvel_results.open(path) as run:
        built(run)
    info = run_cli("cache", "info")
    assert info.returncode == 0, info.stderr
    assert str(cache_home) in info.stdout and "in 4 tiles" in info.stdout
    assert os.path.realpath(path) in info.stdout
    cleared = run_cli("cache", "clear")
    assert cleared.returncode == 0, cleared.stderr
    assert tiles(cache_home) == [] and "in 0 tiles" in run_cli("cache", "info").stdout


def test_the_viewers_hydrograph_reads_through_the_cache(tmp_path, cache_home, run_reads, monkeypatch):
    from qorvel_results.series_cache import tile_file
    from qorvel_results.viewer.served_run import ServedRun
    rows = []
    row = tile_file.TileReader.row
    monkeypatch.setattr(tile_file.TileReader, "row", lambda self, node: rows.append(node) or row(self, node))
    path = write_run(tmp_path, "combined")
    served = ServedRun(0, path)
    try:
        served.series(3, 1, 0, 100)
        series_cache.wait_for_builds()
        run_reads.clear()
        header, arrays = served.series(3, 1, 2, 100)
        assert run_reads == [] and rows == [3] * 4 and header["count"] == 11
        assert_bits_equal(np.asarray(arrays["values"]), read_plain(path).values[2:, 3, 1])
    finally:
        served.close()


def test_processes_building_the_same_tiles_at_once_leave_whole_tiles(tmp_path, cache_home, run_reads,
                                                                     monkeypatch):
    import subprocess
    import sys
    path = write_run(tmp_path, "combined", saved_steps=4000, node_count=8)
    script = (f"import sys; sys.path.insert(0, {str(SOURCE)!r})\n"
              "import qorvel_results\nfrom qorvel_results import series_cache\n"
              "from qorvel_results.series_cache import run_series\n"
              "run_series.BLOCK_STEPS, run_series.TILE_BYTES = 512, 4 * 512 * 4\n"
              "run_series.SMALL_READ, run_series.BUILD_AT_LEAST = 0, 1\n"
              f"with qorvel_results.open({str(path)!r}) as run:\n"
              "    for node in range(8):\n"
              "        run.series(node, 2)\n"
              "    series_cache.wait_for_builds()\n")
    processes = [subprocess.Popen([sys.executable, "-c", script]) for _ in range(3)]
    assert [p.wait(timeout=120) for p in processes] == [0, 0, 0]
    # 8 blocks of 512 steps, 2 groups of 4 nodes.
    assert len(tiles(cache_home)) == 8 * 2 and not list(cache_home.rglob("*.part"))
    monkeypatch.setattr(run_series, "BLOCK_STEPS", 512)
    monkeypatch.setattr(run_series, "TILE_BYTES", 4 * 512 * 4)
    with qorvel_results.open(path) as run:
        plain = read_plain(path).values
        for node in range(8):
            assert_bits_equal(run.series(node, 2).to_numpy(), plain[:, node, 2])
    assert run_reads == []


@pytest.mark.parametrize("node, variable", [(4, 0), (-1, 0), (0, 3)])
def test_a_position_outside_the_run_is_refused_as_without_the_cache(tmp_path, cache_home, node, variable):
    path = write_run(tmp_path, "combined")
    with qorvel_results.open(path) as run:
        with pytest.raises(qorvel_results.SelectionError):
            run.read_series(node, variable, 0, 13)


def test_tiles_read_without_positioned_reads_as_on_windows(tmp_path, cache_home, run_reads, monkeypatch):
    path = write_run(tmp_path, "combined")
    with qorvel_results.open(path) as run:
        built(run)
        monkeypatch.delattr(os, "preadv")
        run_reads.clear()
        assert_bits_equal(*series_of(run))
        assert run_reads == []
