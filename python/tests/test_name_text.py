"""Finding names in the text of all their keys gives what testing them one by one with
fnmatch gives: the same positions, in the same order, for every pattern."""
import fnmatch
import random

import pytest

from qorvel_results.numbered_labels import NumberedLabels
from qorvel_results.selection import NameTable, matching, name_key


def one_by_one(names, pattern):
    """The rule as it reads: names equal to the text, else its wildcard matches."""
    key = name_key(pattern)
    equal = [i for i, name in enumerate(names) if name_key(name) == key]
    if equal or not any(c in key for c in "*?["):
        return equal
    return [i for i, name in enumerate(names) if fnmatch.fnmatchcase(name_key(name), key)]


NAMES = ["N001", "n002  ", "N010", "Pump[1]", "Pump1", "pump!", "Weir-2", "weir]3", "STRASSE",
         "straße", "", "   ", "a^b", "a\\b", "x&&y", "İx", "Ω1", "N0-1", "[!]", "?",
         "Tab\t", "unit\x1f", "vt\x0b ", "x\x85", "ASCII ONLY  "]
PATTERNS = ["n00*", "N0?1", "*", "**", "?", "", "   ", "pump[1]", "pump[!1]", "pump[]]", "pump[!]",
            "weir[]]3", "weir[!-]*", "weir[-]2", "n0[0-1]*", "n0[1-0]*", "n0[!0-1]*", "[", "[!", "pump[",
            "*[^]*", "a[\\]b", "a[^]b", "x[&]&y", "x[&&]*", "strasse", "STRASSE*", "straß?", "*ss*",
            "i̇*", "ω?", "[[]!]", "[!]]", "[?]", "*[!a-z0-9]*", "n[0-9][0-9][0-9]", "*1", "?*?*?*?*?"]


@pytest.mark.parametrize("pattern", PATTERNS + ["tab", "unit", "vt*", "x?", "ascii only", "*only"])
def test_every_pattern_finds_what_fnmatch_finds(pattern):
    ascii_names = [name for name in NAMES if name.isascii()]   # the text made at once
    assert matching(NAMES, pattern) == one_by_one(NAMES, pattern)
    assert matching(ascii_names, pattern) == one_by_one(ascii_names, pattern)


def test_random_patterns_over_a_small_alphabet():
    rng = random.Random(7)
    alphabet = "ab-]![*?^\\"
    names = ["".join(rng.choice("ab-]!^\\[") for _ in range(rng.randrange(5))) for _ in range(60)]
    table = NameTable(names, "node")
    for _ in range(3000):
        pattern = "".join(rng.choice(alphabet) for _ in range(rng.randrange(1, 7)))
        assert table.matches(pattern) == one_by_one(names, pattern), pattern


@pytest.mark.parametrize("names, pattern", [
    (["a\nb", "a", "b"], "a*"),            # a name of two lines: tested one by one
    (["a\nb", "a", "b"], "a?b"),
    (["a", "b", "a b"], "a[\t-z]b"),      # a set whose range holds the line break
    (["a", "", "a b"], "a[!b]"),
    (["a", "b"], "a\n*"),
])
def test_line_breaks_keep_the_rule(names, pattern):
    assert matching(names, pattern) == one_by_one(names, pattern)


@pytest.mark.parametrize("pattern", ["1*", "*0", "1?", "12", "012", "[2-3]", "*", "1[!0]*"])
def test_numbered_labels(pattern):
    labels = NumberedLabels(120)
    assert NameTable(labels, "node").matches(pattern) == one_by_one(list(labels), pattern)
    assert NameTable(NumberedLabels(0), "node").matches(pattern) == []


def test_a_pattern_among_many_names_is_not_tested_name_by_name(monkeypatch):
    # Millions of labels tested one at a time take seconds on the viewer's one worker.
    names = [f"N{k:05d}" for k in range(20000)]
    table = NameTable(names, "node")

    def one_at_a_time(name, pattern):
        raise AssertionError("a name tested on its own")

    monkeypatch.setattr(fnmatch, "fnmatchcase", one_at_a_time)
    assert table.matches("n1*") == list(range(10000, 20000))
    assert table.matches("*[!0-8]9") == [k for k in range(20000) if k % 100 == 99]
