"""Labels that a run uses for more than one node.

Nothing stops a simulation from labelling two nodes alike. Such nodes are
told apart by their order: the first RIV1 of one run is paired with the
first RIV1 of another, and wherever a table shows one of them its position
(from 1, in file order) stands beside the label.
"""
from __future__ import annotations

from collections import Counter
from typing import Dict, Iterable, List, Optional, Sequence, Tuple

from .numbered_labels import NumberedLabels
from .selection import name_key

__all__ = ["occurrences", "repeated_keys", "shown_labels"]


def repeated_keys(names: Sequence[str]) -> Dict[str, int]:
    """Compared keys (see ``name_key``) used more than once, with how often."""
    if isinstance(names, NumberedLabels):
        return {}
    counts = Counter(name_key(name) for name in names)
    return {key: count for key, count in counts.items() if count > 1}


def occurrences(names: Sequence[str], positions: Iterable[int]) -> List[Tuple[str, int]]:
    """(key, k) of each position: its label's key and that it is the k-th node
    (from 0, in file order) of the run with that key."""
    positions = [int(p) for p in positions]
    if not repeated_keys(names):
        return [(name_key(names[p]), 0) for p in positions]
    seen: Counter = Counter()
    order: Dict[int, int] = {}
    for p, name in enumerate(names):
        key = name_key(name)
        order[p] = seen[key]
        seen[key] += 1
    return [(name_key(names[p]), order[p]) for p in positions]


def shown_labels(names: Sequence[str], positions: Optional[Iterable[int]] = None,
                 repeated: Optional[Dict[str, int]] = None) -> List[str]:
    """Labels as tables show them: ``RIV1 (node 4)`` where the run uses RIV1 again.

    ``positions`` None stands for every node; ``repeated`` is ``repeated_keys(names)``
    when the caller keeps it (a run does), else it is found here.
    """
    if repeated is None:
        repeated = repeated_keys(names)
    if positions is None:
        positions = range(len(names))
    if not repeated:
        return [names[int(p)] for p in positions]
    return [f"{names[p]} (node {int(p) + 1})" if name_key(names[p]) in repeated else names[p]
            for p in positions]
