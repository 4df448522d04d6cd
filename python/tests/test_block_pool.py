"""Ensemble blocks on kept memory: reused only once nothing views it, and not kept when idle."""
import gc
import os
import signal
import threading
import time
import warnings

import numpy as np
import pytest

from qorvel_results.block_pool import BlockPool


def test_memory_is_reused_only_after_every_view_of_the_block_is_gone():
    pool = BlockPool(kept_blocks=2, idle_seconds=60)
    block = pool.array((6, 10, 7))
    block[...] = 1.0
    address = block.ctypes.data
    plane = np.moveaxis(block, 0, -1)[np.newaxis][..., 4]  # as a variable's task takes it
    del block
    gc.collect()
    other = pool.array((6, 10, 7))
    assert not np.shares_memory(other, plane)
    other[...] = 2.0
    assert (plane == 1.0).all()
    addresses = {address, other.ctypes.data}
    del plane, other
    gc.collect()
    again = pool.array((6, 10, 7))
    assert again.ctypes.data in addresses
    assert again.flags.c_contiguous and again.flags.writeable and again.dtype == np.float32


def test_only_blocks_of_the_size_asked_for_are_handed_out_and_few_are_kept():
    pool = BlockPool(kept_blocks=2, idle_seconds=60)
    narrow, wide = pool.array((3, 4)), pool.array((3, 5))
    del narrow, wide
    gc.collect()
    assert pool.kept_bytes() == 3 * 4 * 4 + 3 * 5 * 4
    # The kept blocks ahead of the one that fits are passed over, not compared.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert pool.array((3, 5)).shape == (3, 5)
        assert pool.array((3, 4)).shape == (3, 4)
    pool.release()
    blocks = [pool.array((3, 4)) for _ in range(4)]
    del blocks
    gc.collect()
    assert pool.kept_bytes() == 2 * 3 * 4 * 4
    assert pool.array((0, 5)).shape == (0, 5)


def test_kept_memory_goes_back_to_the_system_when_nothing_asks_for_it():
    pool = BlockPool(kept_blocks=2, idle_seconds=0.2)
    pool.array((100,))
    gc.collect()
    pool.array((50,))  # taken meanwhile: the kept block waits for a longer idle time
    deadline = time.monotonic() + 10
    while pool.kept_bytes() and time.monotonic() < deadline:
        time.sleep(0.01)
    assert pool.kept_bytes() == 0


def test_a_block_freed_is_kept_while_blocks_are_being_asked_for():
    pool = BlockPool(kept_blocks=2, idle_seconds=60)
    pool.array((100,))
    gc.collect()
    assert pool.kept_bytes() == 400
    pool.release()
    assert pool.kept_bytes() == 0


@pytest.mark.skipif(not hasattr(os, "fork"), reason="fork is POSIX")
def test_a_child_made_by_fork_starts_with_a_pool_of_its_own():
    pool = BlockPool(kept_blocks=2, idle_seconds=60)
    pool.array((100,))
    gc.collect()
    held, done = threading.Event(), threading.Event()

    def hold():  # another thread holds the pool's lock when the process forks
        with pool._lock:
            held.set()
            done.wait()

    holder = threading.Thread(target=hold)
    holder.start()
    held.wait()
    child = os.fork()
    if child == 0:
        block = pool.array((100,))
        os._exit(0 if block.shape == (100,) else 1)
    done.set()
    holder.join()
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        done, status = os.waitpid(child, os.WNOHANG)
        if done:
            break
        time.sleep(0.01)
    else:
        os.kill(child, signal.SIGKILL)
        os.waitpid(child, 0)
        pytest.fail("the child waited for a lock its parent's thread held")
    assert os.waitstatus_to_exitcode(status) == 0
    assert pool.kept_bytes() == 400
