"""Nodes and variables chosen by label, name or position.

A label or name matches whatever its letter case and trailing blanks; an
integer is a position from 0 (negative positions count from the end, as in
Python). Both resolve to the positions the C library reads.
"""
from __future__ import annotations

import fnmatch
import numbers
from typing import Dict, Iterable, List, Optional, Sequence, Union

import numpy as np

from .errors import SelectionError

__all__ = ["Selector", "name_key", "NameTable", "matching"]

#: One item (a label or a position), a sequence of items, a slice of positions, or None for all.
Selector = Union[None, str, int, slice, Iterable[Union[str, int]]]


def name_key(name: str) -> str:
    """The form under which labels and names are compared.

    Examples
    --------
    >>> name_key("Flow  ") == name_key("FLOW")
    True
    """
    return name.rstrip().casefold()


def matching(names: Sequence[str], pattern: str) -> List[int]:
    """Positions of the names that match a shell-style wildcard pattern.

    ``*`` stands for any run of characters, ``?`` for one, ``[abc]`` for one
    of a set; letter case and trailing blanks are ignored.

    Parameters
    ----------
    names : sequence of str
        Labels or variable names, in file order.
    pattern : str
        The wildcard pattern.

    Returns
    -------
    list of int
        Positions from 0, in file order.

    Examples
    --------
    >>> matching(["N001", "N002", "M001"], "n*")
    [0, 1]
    """
    key = name_key(pattern)
    return [i for i, name in enumerate(names) if fnmatch.fnmatchcase(name_key(name), key)]


class NameTable:
    """Resolves selectors against one list of names (the node labels, or the variable names).

    Parameters
    ----------
    names : sequence of str
        The names in file order.
    kind : str
        "node" or "variable", for messages.
    """

    def __init__(self, names: Sequence[str], kind: str) -> None:
        self.names = tuple(names)
        self.kind = kind
        self._positions: Optional[Dict[str, List[int]]] = None

    def __len__(self) -> int:
        return len(self.names)

    def _index(self) -> Dict[str, List[int]]:
        if self._positions is None:
            positions: Dict[str, List[int]] = {}
            for i, name in enumerate(self.names):
                positions.setdefault(name_key(name), []).append(i)
            self._positions = positions
        return self._positions

    def position(self, item: Union[str, int]) -> int:
        """The position of one label, name or position.

        Raises
        ------
        SelectionError
            For an unknown or ambiguous name, or a position outside the run.
        TypeError
            For anything else than a str or an integer.
        """
        if isinstance(item, str):
            found = self._index().get(name_key(item))
            if not found:
                raise SelectionError(f"no {self.kind} is called {item!r} "
                                     f"(the run has {len(self.names)} {self.kind}s)")
            if len(found) > 1:
                shown = ", ".join(str(i) for i in found[:5])
                raise SelectionError(f"{len(found)} {self.kind}s are called {item!r} "
                                     f"(positions {shown}{', ...' if len(found) > 5 else ''}); "
                                     f"select them by position")
            return found[0]
        if isinstance(item, numbers.Integral) and not isinstance(item, (bool, np.bool_)):
            count = len(self.names)
            position = int(item)
            if not -count <= position < count:
                raise SelectionError(f"{self.kind} position {position} is outside the run, "
                                     f"which has {count} {self.kind}s (positions 0 to {count - 1})")
            return position % count
        raise TypeError(f"a {self.kind} is given by its name (str) or position (int), "
                        f"not by {type(item).__name__}")

    def positions(self, selector: Selector) -> Optional[np.ndarray]:
        """Positions (int32) for a selector; None when it selects all in file order.

        Examples
        --------
        >>> NameTable(["A", "B", "C"], "node").positions(["c", 0]).tolist()
        [2, 0]
        """
        if selector is None:
            return None
        if isinstance(selector, (str, numbers.Integral)):
            return np.array([self.position(selector)], dtype=np.int32)
        if isinstance(selector, slice):
            return np.arange(len(self.names), dtype=np.int32)[selector]
        if isinstance(selector, np.ndarray) and selector.dtype.kind in "iu":
            items: Iterable = selector.ravel().tolist()
        else:
            try:
                items = list(selector)
            except TypeError:
                raise TypeError(f"{self.kind}s are given by name, position, a slice or a list "
                                f"of those, not by {type(selector).__name__}") from None
        return np.fromiter((self.position(item) for item in items), dtype=np.int32)

    def chosen_names(self, positions: Optional[np.ndarray]) -> List[str]:
        """The names at the given positions (all names for None)."""
        if positions is None:
            return list(self.names)
        return [self.names[i] for i in positions]
