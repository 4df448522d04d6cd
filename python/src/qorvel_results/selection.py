"""Nodes and variables chosen by label, name, wildcard pattern or position.

One rule serves Python and the command line:

- Positions count from 0, in file order. In Python a position is an ``int``
  (negative ones count from the end); on the command line it is a plain
  whole number, and ``qorvel-results nodes`` prints the same numbers.
- A text is a label (or variable name) first: it selects every node whose
  label equals it, whatever the letter case and trailing blanks, even when
  it holds ``*``, ``?`` or ``[``. So a label, copied as printed, always
  selects its node.
- A text that equals no label and holds a wildcard is a shell-style
  pattern: ``*`` any run of characters, ``?`` one, ``[abc]`` one of a set.
- In Python a text is never a position. On the command line a whole number
  that equals no label is a position, but only in a run none of whose
  labels is a whole number: in a run whose labels are "1", "2", ... (a
  combined file) every number is a label, never a position.
"""
from __future__ import annotations

import fnmatch
import numbers
import re
from typing import Dict, Iterable, List, Optional, Sequence, Union

import numpy as np

from .errors import SelectionError
from .name_text import NameText
from .numbered_labels import NumberedLabels

__all__ = ["Selector", "name_key", "NameTable", "matching"]

#: One item (a label, a pattern or a position), a sequence of items, a slice of positions,
#: or None for all.
Selector = Union[None, str, int, slice, Iterable[Union[str, int]]]

_WILDCARDS = frozenset("*?[")
_WHOLE_NUMBER = re.compile(r"[0-9]+")


def name_key(name: str) -> str:
    """The form under which labels and names are compared.

    Examples
    --------
    >>> name_key("Flow  ") == name_key("FLOW")
    True
    """
    return name.rstrip().casefold()


def has_wildcard(text: str) -> bool:
    """Whether a text holds a wildcard character (``*``, ``?`` or ``[``)."""
    return not _WILDCARDS.isdisjoint(text)


def matching(names: Sequence[str], pattern: str) -> List[int]:
    """Positions of the names that a text selects: the names equal to it, else its wildcard matches.

    A name equal to the text (letter case and trailing blanks ignored) is
    taken as it is, even when it holds wildcard characters; only when no
    name equals it is the text a shell-style pattern: ``*`` stands for any
    run of characters, ``?`` for one, ``[abc]`` for one of a set.

    Parameters
    ----------
    names : sequence of str
        Labels or variable names, in file order.
    pattern : str
        A name, or a wildcard pattern.

    Returns
    -------
    list of int
        Positions from 0, in file order.

    Examples
    --------
    >>> matching(["N001", "N002", "M001"], "n*")
    [0, 1]
    >>> matching(["Pump[1]", "Pump1"], "pump[1]")
    [0]
    """
    return NameTable(names, "name").matches(pattern)


class NameTable:
    """Resolves selectors against one list of names (the node labels, or the variable names).

    Parameters
    ----------
    names : sequence of str
        The names in file order.
    kind : str
        "node" or "variable", for messages.
    source : str, optional
        The file the names come from; errors name it.
    """

    def __init__(self, names: Sequence[str], kind: str, source: Optional[str] = None) -> None:
        # Numbered labels stay lazy: a combined run may claim more nodes than fit in memory.
        self.names = names if isinstance(names, NumberedLabels) else tuple(names)
        self.kind = kind
        self.source = source
        self._positions: Optional[Dict[str, List[int]]] = None
        self._numbered: Optional[bool] = None
        self._text: Optional[NameText] = None

    def __len__(self) -> int:
        return len(self.names)

    def _index(self) -> Dict[str, List[int]]:
        if self._positions is None:
            positions: Dict[str, List[int]] = {}
            for i, name in enumerate(self.names):
                positions.setdefault(name_key(name), []).append(i)
            self._positions = positions
        return self._positions

    def _equal(self, key: str) -> Optional[List[int]]:
        if isinstance(self.names, NumberedLabels):
            position = self.names.position_of(key)
            return None if position is None else [position]
        return self._index().get(key)

    @property
    def numbers_are_names(self) -> bool:
        """Whether some name is a whole number, so that numbers on the command line are names."""
        if isinstance(self.names, NumberedLabels):
            return len(self.names) > 0
        if self._numbered is None:
            self._numbered = any(_WHOLE_NUMBER.fullmatch(key) for key in self._index())
        return self._numbered

    def _error(self, message: str) -> SelectionError:
        where = f"{self.source}: " if self.source else ""
        return SelectionError(where + message, path=self.source)

    def _count(self) -> str:
        return f"the run has {len(self.names)} {self.kind}s"

    def matches(self, text: str) -> List[int]:
        """Positions a text selects: the names equal to it, else its wildcard matches (maybe none)."""
        key = name_key(text)
        numbered = isinstance(self.names, NumberedLabels)
        if has_wildcard(key) or (not numbered and self._positions is None):
            if self._text is None:
                # Made once: a scan of it finds a name or a pattern among millions
                # in a fraction of the time that testing them one by one (or
                # indexing them all) takes.
                self._text = NameText(self.names)
            if self._text.serves(key):
                equal = self._equal(key) if numbered else self._text.equal(key)
                if equal or not has_wildcard(key):
                    return list(equal or [])
                return self._text.matching(key)
        equal = self._equal(key)
        if equal:
            return list(equal)
        if not has_wildcard(key):
            return []
        return [i for i, name in enumerate(self.names) if fnmatch.fnmatchcase(name_key(name), key)]

    def text_positions(self, text: str, numbers_are_positions: bool = False) -> List[int]:
        """Positions a text selects, never none.

        Parameters
        ----------
        text : str
            A name, a wildcard pattern, or (with numbers_are_positions) a position.
        numbers_are_positions : bool
            The command line's rule: a whole number that equals no name is a
            position from 0, unless some name is a whole number.

        Raises
        ------
        SelectionError
            When the text selects nothing, or is a position outside the run.
        """
        found = self.matches(text)
        if found:
            return found
        stripped = text.strip()
        if numbers_are_positions and _WHOLE_NUMBER.fullmatch(stripped):
            if not self.numbers_are_names:
                return [self._position_of_number(int(stripped))]
            raise self._error(f"no {self.kind} is called {text!r} ({self._count()}; its "
                              f"{self.kind}s are numbered by name, so a number is a "
                              f"{self.kind}'s name, never a position)")
        if has_wildcard(text):
            raise self._error(f"no {self.kind} matches {text!r} ({self._count()})")
        hint = ""
        if not numbers_are_positions and _WHOLE_NUMBER.fullmatch(stripped):
            hint = f"; a position is an int: {stripped}, not {text!r}"
        raise self._error(f"no {self.kind} is called {text!r} ({self._count()}{hint})")

    def _position_of_number(self, position: int) -> int:
        count = len(self.names)
        if not -count <= position < count:
            raise self._error(f"{self.kind} position {position} is outside the run, "
                              f"which has {count} {self.kind}s (positions 0 to {count - 1})")
        return position % count

    def position(self, item: Union[str, int]) -> int:
        """The position of the one node or variable an item selects.

        Raises
        ------
        SelectionError
            For a name or pattern that selects none or several, or a position outside the run.
        TypeError
            For anything else than a str or an integer.
        """
        if isinstance(item, str):
            found = self.text_positions(item)
            if len(found) > 1:
                shown = ", ".join(str(i) for i in found[:5])
                how = "are called" if self._equal(name_key(item)) else "match"
                raise self._error(f"{len(found)} {self.kind}s {how} {item!r} "
                                  f"(positions {shown}{', ...' if len(found) > 5 else ''}); "
                                  f"select one of them by position")
            return found[0]
        if isinstance(item, numbers.Integral) and not isinstance(item, (bool, np.bool_)):
            return self._position_of_number(int(item))
        raise TypeError(f"a {self.kind} is given by its name or a pattern (str) or its position "
                        f"(int), not by {type(item).__name__}")

    def positions(self, selector: Selector) -> Optional[np.ndarray]:
        """Positions (int32) for a selector; None when it selects all in file order.

        A name or pattern in the selector stands for every position it
        selects, in file order; the items keep their order, repeats included.

        Examples
        --------
        >>> NameTable(["A", "B", "C"], "node").positions(["c", 0]).tolist()
        [2, 0]
        >>> NameTable(["N1", "N2", "M1"], "node").positions("n*").tolist()
        [0, 1]
        """
        if selector is None:
            return None
        if isinstance(selector, str):
            return np.array(self.text_positions(selector), dtype=np.int32)
        if isinstance(selector, numbers.Integral):
            return np.array([self.position(selector)], dtype=np.int32)
        if isinstance(selector, slice):
            return np.arange(len(self.names), dtype=np.int32)[selector]
        if isinstance(selector, np.ndarray) and selector.dtype.kind in "iu":
            items: Iterable = selector.ravel().tolist()
        else:
            try:
                items = list(selector)
            except TypeError:
                raise TypeError(f"{self.kind}s are given by name, pattern, position, a slice or "
                                f"a list of those, not by {type(selector).__name__}") from None
        chosen: List[int] = []
        for item in items:
            if isinstance(item, str):
                chosen.extend(self.text_positions(item))
            else:
                chosen.append(self.position(item))
        return np.array(chosen, dtype=np.int32)

    def command_line(self, texts: Sequence[str]) -> List[int]:
        """Positions chosen by the command line's ``-n``/``-v`` texts; all when none given.

        Positions come in the order of the texts, each text's in file order,
        without repeats.
        """
        if not texts:
            return list(range(len(self.names)))
        chosen: Dict[int, None] = {}
        for text in texts:
            chosen.update(dict.fromkeys(self.text_positions(text, numbers_are_positions=True)))
        return list(chosen)

    def chosen_names(self, positions: Optional[np.ndarray]) -> List[str]:
        """The names at the given positions (all names for None)."""
        if positions is None:
            return list(self.names)
        return [self.names[i] for i in positions]
