"""The labels of a combined run: the file stores none, so node j is called by its number.

The run library names node j (from 0) "j+1" in decimal. A header may claim
millions of nodes, or 2^31 before a single step is written, so the labels
are made when asked for instead of being fetched and kept one by one.
"""
from __future__ import annotations

import operator
import re
from typing import Iterator, Optional, Sequence, Tuple, Union, overload

__all__ = ["NumberedLabels"]

_CANONICAL_NUMBER = re.compile(r"[1-9][0-9]*")


class NumberedLabels(Sequence[str]):
    """A read-only sequence "1", "2", ..., str(count), without holding them.

    Examples
    --------
    >>> labels = NumberedLabels(3)
    >>> list(labels), labels[-1], labels.position_of("2")
    (['1', '2', '3'], '3', 1)
    """

    __slots__ = ("_count",)

    def __init__(self, count: int) -> None:
        self._count = int(count)

    def __len__(self) -> int:
        return self._count

    @overload
    def __getitem__(self, index: int) -> str: ...

    @overload
    def __getitem__(self, index: slice) -> Tuple[str, ...]: ...

    def __getitem__(self, index: Union[int, slice]) -> Union[str, Tuple[str, ...]]:
        if isinstance(index, slice):   # a tuple, as the labels of a classic run slice
            return tuple(str(k + 1) for k in range(*index.indices(self._count)))
        k = operator.index(index)
        if k < 0:
            k += self._count
        if not 0 <= k < self._count:
            raise IndexError(f"node position {index} is outside the run's {self._count} nodes")
        return str(k + 1)

    def __iter__(self) -> Iterator[str]:
        return (str(k) for k in range(1, self._count + 1))

    def __contains__(self, label: object) -> bool:
        return isinstance(label, str) and self.position_of(label) is not None

    def position_of(self, key: str) -> Optional[int]:
        """The position of the label equal to a compared key (see ``name_key``), or None."""
        if not _CANONICAL_NUMBER.fullmatch(key):
            return None
        number = int(key)
        return number - 1 if number <= self._count else None

    def __eq__(self, other: object) -> bool:
        if isinstance(other, NumberedLabels):
            return self._count == other._count
        if isinstance(other, (tuple, list)):
            return len(other) == self._count and all(a == b for a, b in zip(self, other))
        return NotImplemented

    __hash__ = None  # type: ignore[assignment]  # equal to tuples, which hash otherwise

    def __repr__(self) -> str:
        return f"NumberedLabels({self._count})"
