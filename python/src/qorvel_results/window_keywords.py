"""The names of a time window's ends: ``from_`` and ``to``, as the command line's
--from and --to.

``start`` is the run's start date wherever a run is opened; the window's ends
were once called ``start`` and ``end`` too, so ``compare(a, b, "Stage",
start="2024-05-01T06:00")`` read as a window and failed. Those names still work
for a while, with a DeprecationWarning.
"""
from __future__ import annotations

import functools
import inspect
import warnings
from typing import Callable, TypeVar

__all__ = ["window_keywords"]

F = TypeVar("F", bound=Callable)

# The new name of each old one; the function itself keeps the old names inside.
_RENAMED = {"start": "from_", "end": "to"}


def window_keywords(function: F) -> F:
    """Let callers name the window's ends ``from_`` and ``to`` (``start`` and
    ``end`` are taken with a DeprecationWarning); the signature shows the new names."""
    inside = {new: old for old, new in _RENAMED.items()}

    @functools.wraps(function)
    def wrapper(*args, **kwargs):
        for old, new in _RENAMED.items():
            if old in kwargs:
                if new in kwargs:
                    raise TypeError(f"{function.__name__}() takes {new}= or its old name "
                                    f"{old}=, not both")
                warnings.warn(f"{function.__name__}({old}=...) is now {function.__name__}"
                              f"({new}=...), as the command line's --{new.rstrip('_')}; "
                              "start is the run's start date in open()",
                              DeprecationWarning, stacklevel=2)
                kwargs[new] = kwargs.pop(old)
        for new, old in inside.items():
            if new in kwargs:
                kwargs[old] = kwargs.pop(new)
        return function(*args, **kwargs)

    signature = inspect.signature(function)
    wrapper.__signature__ = signature.replace(parameters=[
        parameter.replace(name=_RENAMED[parameter.name]) if parameter.name in _RENAMED
        else parameter for parameter in signature.parameters.values()])
    return wrapper  # type: ignore[return-value]
