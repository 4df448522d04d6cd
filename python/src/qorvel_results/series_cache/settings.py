"""Where the series cache lives, whether it is on, and how large it may grow.

The cache is the user's, never the run's: results often sit on read-only
shares, and a copy beside them would be another user's stale file later.
"""
from __future__ import annotations

import os
import re
import sys
import warnings
from pathlib import Path
from typing import Optional

# Most of one disk's worth of hydrographs for a user, yet small beside the runs.
DEFAULT_SIZE_CAP = 2 * 1024 ** 3
_UNITS = {"": 1, "k": 1024, "m": 1024 ** 2, "g": 1024 ** 3, "t": 1024 ** 4}


def cache_folder() -> Path:
    """The folder of the series cache: in the user's cache folder of the platform."""
    if sys.platform == "win32":
        base = os.environ.get("LOCALAPPDATA") or os.path.join(os.path.expanduser("~"), "AppData", "Local")
        return Path(base) / "qorvel_results" / "series"
    base = os.environ.get("XDG_CACHE_HOME")
    if not base or not os.path.isabs(base):   # a relative value is to be ignored
        base = os.path.join(os.path.expanduser("~"), ".cache")
    return Path(base) / "qorvel_results" / "series"


def cache_enabled(asked: Optional[bool] = None) -> bool:
    """Whether reads use the cache: ``cache=`` at open when given, else QORVEL_CACHE (off, 0, no, false)."""
    if asked is not None:
        return bool(asked)
    return os.environ.get("QORVEL_CACHE", "on").strip().lower() not in ("off", "0", "no", "false")


def parse_size(text: str) -> int:
    """Bytes from "2G", "500M", "750k" or a plain number of bytes (units of 1024)."""
    match = re.fullmatch(r"\s*(\d+(?:\.\d*)?)\s*([kmgt]?)i?b?\s*", text.lower())
    if match is None:
        raise ValueError(f"not a size: {text!r} (a number of bytes, or with k, M, G or T)")
    return int(float(match.group(1)) * _UNITS[match.group(2)])


def size_cap() -> int:
    """The cap: QORVEL_CACHE_SIZE when set (e.g. 500M), else 2 GiB."""
    text = os.environ.get("QORVEL_CACHE_SIZE")
    if not text:
        return DEFAULT_SIZE_CAP
    try:
        return parse_size(text)
    except ValueError as error:
        warnings.warn(f"QORVEL_CACHE_SIZE: {error}; the cache keeps its default cap of 2 GiB",
                      stacklevel=2)
        return DEFAULT_SIZE_CAP
