"""The compared keys of many names in one text, a line each, so that a label or a
wildcard pattern is found among millions of names by one scan of a regular
expression instead of one test per name.

The pattern's rule is fnmatch's: ``*`` any run of characters, ``?`` one,
``[abc]`` or ``[!abc]`` one of a set or not, ``[`` without its ``]`` itself.
Each part is made so that it never matches the line break, so a match is a
whole line; a name or a pattern holding a line break is left to fnmatch,
one name at a time.
"""
from __future__ import annotations

import fnmatch
import re
from typing import List, Sequence

import numpy as np

from .numbered_labels import NumberedLabels

__all__ = ["NameText"]


def _line_regex(key: str) -> str:
    """A regular expression matching, within one line, what fnmatchcase(line, key) matches."""
    parts = []
    i, n = 0, len(key)
    while i < n:
        c = key[i]
        i += 1
        if c == "*":
            if not parts or parts[-1] != "[^\n]*":
                parts.append("[^\n]*")
        elif c == "?":
            parts.append("[^\n]")
        elif c == "[":
            # Where fnmatch ends a set: past an optional "!" and a leading "]".
            j = i
            if j < n and key[j] == "!":
                j += 1
            if j < n and key[j] == "]":
                j += 1
            while j < n and key[j] != "]":
                j += 1
            if j >= n:
                parts.append(re.escape(c))
                continue
            # fnmatch's own translation of the set alone ("[...]", "[^...]", "." or
            # "(?!)"), kept off the line break.
            one = fnmatch.translate(key[i - 1:j + 1])
            parts.append("(?!\n)" + one[len("(?s:"):-len(r")\Z")])
            i = j + 1
        else:
            parts.append(re.escape(c))
    # From the line break before a key to the one after it: a pattern that starts
    # with a literal, as this one does, is searched for by its leading text.
    return "\n(?:" + "".join(parts) + ")(?=\n)"


def _numbers_text(count: int):
    """The text of the numbers 1 .. count, a line each, and where each line's break before
    it lies: made digit by digit in arrays, never as millions of strings."""
    pieces, starts, at = [b"\n"], [], 0
    for digits in range(1, 20):
        low, high = 10 ** (digits - 1), min(10 ** digits, count + 1)
        if low >= high:
            break
        numbers = np.arange(low, high, dtype=np.int64)
        lines = np.empty((len(numbers), digits + 1), np.uint8)
        for d in range(digits):
            lines[:, digits - 1 - d] = ord("0") + numbers // 10 ** d % 10
        lines[:, digits] = ord("\n")
        pieces.append(lines.tobytes())
        starts.append(at + (digits + 1) * np.arange(len(numbers), dtype=np.int64))
        at += (digits + 1) * len(numbers)
    text = b"".join(pieces).decode("ascii")
    return text, np.concatenate(starts) if starts else np.empty(0, np.int64)


class NameText:
    """The keys of names (as ``selection.name_key`` makes them) joined by line breaks, each
    after one, with where the break before each lies."""

    def __init__(self, names: Sequence[str]) -> None:
        if isinstance(names, NumberedLabels):
            self.text, self.starts = _numbers_text(len(names))
            self.usable = True
            return
        stripped = [name.rstrip() for name in names]
        joined = "\n" + "\n".join(stripped) + "\n"
        # A name holding a line break would be two lines.
        self.usable = joined.count("\n") == len(names) + 1
        if joined.isascii():
            # ASCII letters fold one by one: the whole text at once, and its
            # line breaks found in its bytes.
            self.text = joined.casefold()
            self.starts = np.flatnonzero(np.frombuffer(self.text.encode("ascii"), np.uint8) == 10)[:-1]
            return
        keys = [name.casefold() for name in stripped]   # as name_key makes them
        lengths = np.fromiter(map(len, keys), dtype=np.int64, count=len(keys))
        self.text = "\n" + "\n".join(keys) + "\n"
        self.starts = np.cumsum(lengths + 1) - (lengths + 1)

    def serves(self, key: str) -> bool:
        """Whether the text answers for this key (else test the names one at a time)."""
        return self.usable and "\n" not in key

    def _positions(self, regex: str) -> List[int]:
        if not len(self.starts):
            return []
        offsets = np.fromiter((m.start() for m in re.finditer(regex, self.text)), dtype=np.int64)
        return (np.searchsorted(self.starts, offsets, side="right") - 1).tolist()

    def equal(self, key: str) -> List[int]:
        """Positions of the keys equal to ``key``, in order."""
        return self._positions("\n" + re.escape(key) + "(?=\n)")

    def matching(self, key: str) -> List[int]:
        """Positions of the keys that the wildcard pattern ``key`` matches, in order."""
        return self._positions(_line_regex(key))
