"""Wildcard matching of labels and names."""
import pytest

import qorvel_results
from qorvel_results.selection import NameTable


@pytest.mark.parametrize("pattern, positions", [
    ("n00*", [0, 1]),
    ("N00?  ", [0, 1]),
    ("*[3-4]", [2, 3]),
    ("weir*", [2, 3]),
    ("WEIR 3", [2]),
    ("nothing*", []),
])
def test_matching(pattern, positions):
    names = ["N001", "n002", "Weir 3", "WEIR 4  "]
    assert qorvel_results.matching(names, pattern) == positions
    if positions:
        assert NameTable(names, "node").positions(positions).tolist() == positions
