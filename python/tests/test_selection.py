"""One rule for choosing nodes and variables, in Python and on the command line."""
import numpy as np
import pytest

import qorvel_results
from qorvel_results.selection import NameTable
from run_writer import write_classic, write_combined

from conftest import classic_spec, combined_spec

NAMES = ["N001", "n002", "Weir 3", "WEIR 4  ", "Pump[1]", "Pump1", "N*"]


@pytest.mark.parametrize("text, positions", [
    ("n00*", [0, 1]),
    ("N00?  ", [0, 1]),
    ("*[3-4]", [2, 3]),
    ("weir*", [2, 3]),
    ("WEIR 3", [2]),
    ("weir 4", [3]),
    # A label holding wildcard characters is taken as it is, as listed ...
    ("pump[1]", [4]),
    ("N*", [6]),
    # ... and only a text that is no label is a pattern.
    ("pump[12]", [5]),
    ("pump?1?", [4]),
    ("nothing*", []),
    ("nothing", []),
])
def test_a_text_is_a_label_first_then_a_pattern(text, positions):
    assert qorvel_results.matching(NAMES, text) == positions
    assert NameTable(NAMES, "node").matches(text) == positions


NUMBERED = [str(k) for k in range(1, 13)]          # a combined file's labels


@pytest.mark.parametrize("names, texts, positions", [
    # A number that is no label is a position from 0 ...
    (NAMES, ["0"], [0]),
    (NAMES, ["6", "2"], [6, 2]),
    (NAMES, ["weir*", "0", "n00*"], [2, 3, 0, 1]),      # in order, without repeats
    (["Twin", "twin ", "X"], ["TWIN"], [0, 1]),         # a label shared selects all its nodes
    # ... but where labels are numbers, a number is always a label.
    (NUMBERED, ["1"], [0]),
    (NUMBERED, ["12", "1?"], [11, 9, 10]),
    (["A", "7", "B"], ["7"], [1]),
    (NUMBERED, [], list(range(12))),
])
def test_command_line_texts(names, texts, positions):
    assert NameTable(names, "node", "run.zzl").command_line(texts) == positions


@pytest.mark.parametrize("names, text, message", [
    (NAMES, "culvert*", "run.zzl: no node matches 'culvert*' (the run has 7 nodes)"),
    (NAMES, "culvert", "run.zzl: no node is called 'culvert'"),
    (NAMES, "7", "run.zzl: node position 7 is outside the run, which has 7 nodes (positions 0 to 6)"),
    # A combined file's position 0 is label "1": "0" must not quietly pick it.
    (NUMBERED, "0", "run.zzl: no node is called '0'"),
    (NUMBERED, "13", "run.zzl: no node is called '13'"),
    (["A", "7", "B"], "2", "a number is a node's name, never a position"),
])
def test_command_line_texts_that_select_nothing(names, text, message):
    with pytest.raises(qorvel_results.SelectionError) as caught:
        NameTable(names, "node", "run.zzl").command_line([text])
    assert message in str(caught.value)
    assert caught.value.path == "run.zzl"


@pytest.mark.parametrize("selector, positions", [
    ("n*", [6]),                       # the label "N*", not a pattern
    ("n00?", [0, 1]),
    (["weir*", 0], [2, 3, 0]),
    (["N001", "N001"], [0, 0]),        # repeats are kept in Python
    (-1, [6]),
    (slice(1, 3), [1, 2]),
    (np.array([4, 5]), [4, 5]),
    ("Weir 3", [2]),
])
def test_python_selectors(selector, positions):
    assert NameTable(NAMES, "node").positions(selector).tolist() == positions


@pytest.mark.parametrize("item, error, message", [
    ("0", qorvel_results.SelectionError, "a position is an int: 0, not '0'"),
    ("weir*", qorvel_results.SelectionError, "2 nodes match 'weir*' (positions 2, 3)"),
    (7, qorvel_results.SelectionError, "node position 7 is outside the run"),
    (True, TypeError, "not by bool"),
    (1.0, TypeError, "not by float"),
])
def test_python_single_items_that_do_not_name_one(item, error, message):
    with pytest.raises(error) as caught:
        NameTable(NAMES, "node", "run.zzl").position(item)
    assert message in str(caught.value)


def test_a_run_takes_patterns_and_never_reads_a_label_as_a_position(tmp_path):
    """In a combined file labels are "1", "2" ...: text is a label, an int a position."""
    path = write_combined(tmp_path, combined_spec(node_count=12))
    with qorvel_results.open(path) as run:
        assert run.nodes[:3] == ("1", "2", "3")
        assert run.node_positions("3").tolist() == [2]
        assert run.node_positions(3).tolist() == [3]
        assert run.node_positions("1?").tolist() == [9, 10, 11]
        assert np.array_equal(run.values("1?", "st*"), run.values([9, 10, 11], [1]))
        assert run.series("12", "Flow").name == "12"
        with pytest.raises(qorvel_results.SelectionError) as caught:
            run.values("0")
    assert str(caught.value).startswith(f"{path}: no node is called '0'")


@pytest.mark.parametrize("call", [
    lambda run: run.values("culvert*"),
    lambda run: run.series("N001", "depth"),
    lambda run: run.envelope("Stage", nodes=["N001", "Bridge"]),
])
def test_selection_errors_name_the_file(tmp_path, call):
    path = write_classic(tmp_path, classic_spec())
    with qorvel_results.open(path) as run:
        with pytest.raises(qorvel_results.SelectionError) as caught:
            call(run)
    assert str(caught.value).startswith(f"{path}: no ")
    assert caught.value.path == str(path)
