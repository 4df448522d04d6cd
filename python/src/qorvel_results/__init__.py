"""qorvel_results: hydraulic network simulation runs as numpy, pandas and xarray.

>>> import qorvel_results
>>> with qorvel_results.open("RUN.ZZL") as run:            # doctest: +SKIP
...     print(run.envelope("Stage"))
"""
from .errors import (BadRunFileError, ClosedRunError, CutShortWarning, LibraryNotFoundError,
                     OptionalDependencyError, QorvelError, RunAccessError, RunNotFoundError,
                     RunOpenError, RunReadError, RunReplacedError, SelectionError,
                     TimesDoNotFitError, TruncatedRunError)
from .chainage import Chainage, ChainageError, read_chainage
from .compare import compare
from .envelope_across_runs import RunsEnvelope, envelope_across_runs
from .long_section import UnnamedNodesWarning
from .network import Network, NetworkError, UnplacedNodesWarning, read_network
from .many_runs import RunsDoNotMatchError, open_runs
from .peak_statistics import FieldsError, critical_duration, peak_statistics, run_peaks
from .run import Run, open
from .selection import matching
from .thresholds import ThresholdError, read_thresholds


def _version() -> str:
    try:
        from ._version import version
        return version
    except ImportError:
        # A source checkout: the one version of the project lives in CMakeLists.txt.
        from pathlib import Path
        import re

        cmake = Path(__file__).resolve().parents[3] / "CMakeLists.txt"
        try:
            found = re.search(r"project\(\s*qorvel_results\s+VERSION\s+([0-9.]+)",
                              cmake.read_text(encoding="utf-8"))
        except OSError:
            found = None
        return found.group(1) if found else "0+unknown"


__version__ = _version()

__all__ = [
    "open", "Run", "matching", "__version__",
    "open_runs", "envelope_across_runs", "RunsEnvelope", "RunsDoNotMatchError",
    "peak_statistics", "run_peaks", "critical_duration", "FieldsError",
    "read_thresholds", "ThresholdError",
    "QorvelError", "LibraryNotFoundError", "RunNotFoundError", "RunAccessError", "RunOpenError",
    "BadRunFileError", "TruncatedRunError", "RunReadError", "RunReplacedError", "SelectionError",
    "ClosedRunError", "TimesDoNotFitError", "CutShortWarning",
    "OptionalDependencyError",
    "read_chainage", "Chainage", "ChainageError", "UnnamedNodesWarning", "compare",
    "read_network", "Network", "NetworkError", "UnplacedNodesWarning",
]
