"""A node-major copy of the series users ask for, in the user's cache folder.

Reading one node's series from a run costs a read per saved step; the same
values stored node-major cost one read per block of steps. The cache keeps
such copies for the variables and node groups that were asked for, built in
the background, capped in size (least recently used out first), and checked
against the run on every use so that a value is never stale.

QORVEL_CACHE=off, or ``open(..., cache=False)``, turns it off;
QORVEL_CACHE_SIZE sets the cap (default 2 GiB).
"""
from qorvel_results.series_cache.builder import wait_for_builds
from qorvel_results.series_cache.run_series import RunSeriesCache
from qorvel_results.series_cache.settings import cache_enabled, cache_folder, size_cap
from qorvel_results.series_cache.store import Usage, clear, usage

__all__ = ["RunSeriesCache", "wait_for_builds", "cache_enabled", "cache_folder", "size_cap",
           "usage", "Usage", "clear"]
