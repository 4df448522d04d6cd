"""The one family of exceptions this package raises.

Every failure of a run file comes out as a QorvelError subclass that says in
words what is wrong and carries where it happened: the path, the saved step
and the 4-byte word (record) at which the failing read starts. The standard
bases (FileNotFoundError, LookupError, ...) let callers catch them the way
they would catch the built-in errors they resemble.
"""
from __future__ import annotations

from typing import Optional

__all__ = [
    "QorvelError",
    "LibraryNotFoundError",
    "RunNotFoundError",
    "RunAccessError",
    "RunOpenError",
    "BadRunFileError",
    "TruncatedRunError",
    "RunReadError",
    "SelectionError",
    "TimesDoNotFitError",
    "RunReplacedError",
    "ClosedRunError",
    "OptionalDependencyError",
    "CutShortWarning",
]


class QorvelError(Exception):
    """Base of every error this package raises.

    Attributes
    ----------
    message : str
        What went wrong, in words.
    path : str or None
        The file concerned, when there is one.
    saved_step : int or None
        The saved step (from 0) being read, when a step was being read.
    record : int or None
        The 4-byte word (from 1) at which the failing read starts.
    status : int or None
        The library's status value, for logs; the message already says it.
    """

    def __init__(self, message: str, *, path: Optional[str] = None,
                 saved_step: Optional[int] = None, record: Optional[int] = None,
                 status: Optional[int] = None) -> None:
        super().__init__(message)
        self.message = message
        self.path = path
        self.saved_step = saved_step
        self.record = record
        self.status = status
        if path is not None and isinstance(self, OSError):
            self.filename = path

    def __str__(self) -> str:
        # KeyError and OSError would otherwise quote or reformat the message.
        return self.message


class LibraryNotFoundError(QorvelError, OSError):
    """The qorvel_run library is neither bundled nor named by QORVEL_RUN_LIBRARY."""


class RunNotFoundError(QorvelError, FileNotFoundError):
    """The run file, or the partner file of a classic pair, does not exist."""


class RunAccessError(QorvelError, PermissionError):
    """The run file exists but may not be read."""


class RunOpenError(QorvelError, OSError):
    """The operating system refused to open the run file (a directory, a device ...)."""


class BadRunFileError(QorvelError, ValueError):
    """The file is not a run: a header value is absurd or does not fit the file."""


class TruncatedRunError(BadRunFileError):
    """The file ends inside its header, names or labels, or inside a selected step."""


class RunReadError(QorvelError, OSError):
    """The operating system refused a read, or working memory ran out."""


class SelectionError(QorvelError, LookupError):
    """A node, variable or time that the run does not hold."""


class TimesDoNotFitError(SelectionError, OverflowError):
    """Saved times that datetime64[ns] cannot hold: beyond 292 years from the
    epoch or the start, or closer together than a nanosecond. Hours hold them."""


class RunReplacedError(QorvelError):
    """The run's name now points to another run, or its file shrank below the
    steps already handed out, and the new file holds other nodes or variables."""


class ClosedRunError(QorvelError, ValueError):
    """The run was closed before this call."""


class OptionalDependencyError(QorvelError, ImportError):
    """An optional package (pandas, xarray, matplotlib, openpyxl) is not installed."""


class CutShortWarning(UserWarning):
    """The run holds fewer whole saved steps than its header announces: the
    simulation stopped early, the file was copied half-way, or it is still
    being written. Every figure covers only the steps held. Filter it with
    ``warnings.filterwarnings("ignore", category=CutShortWarning)``."""
