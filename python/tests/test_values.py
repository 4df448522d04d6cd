"""run.values and run.read: every value against a plain reading of the bytes."""
import datetime as dt

import numpy as np
import pytest

import qorvel_results
from plain_reader import read_plain


def test_everything(run_path):
    plain = read_plain(run_path)
    with qorvel_results.open(run_path) as run:
        values = run.values()
        assert values.dtype == np.float32 and values.flags.c_contiguous
        np.testing.assert_array_equal(values, plain.values)


# Selectors, and the node and variable positions they stand for (None: all).
SELECTIONS = [
    ("by label", "n001", "flow", [0], [0]),
    ("case and trailing blanks ignored", ["WEIR 3  ", "N002"], ["STAGE "], [2, 1], [1]),
    ("by position, negative from the end", [4, -5, 0], [-1, 0], [4, 0, 0], [5, 0]),
    ("mixed, with repeats", ["END", 1, "end"], [1, "Flow", 1], [4, 1, 4], [1, 0, 1]),
    ("slices", slice(1, None, 2), slice(None, 2), [1, 3], [0, 1]),
    ("numpy positions", np.array([3, 2]), np.array([5]), [3, 2], [5]),
    ("all", None, None, None, None),
    ("none", [], None, [], None),
]


@pytest.mark.parametrize("nodes, variables, node_positions, variable_positions",
                         [case[1:] for case in SELECTIONS], ids=[case[0] for case in SELECTIONS])
def test_selections(tmp_path, layout, nodes, variables, node_positions, variable_positions):
    from conftest import classic_spec, combined_spec
    from run_writer import CLASSIC_VARIABLES, write_classic, write_combined

    if layout == "classic":
        path = write_classic(tmp_path, classic_spec())
    else:
        path = write_combined(tmp_path, combined_spec(node_count=5, variable_names=CLASSIC_VARIABLES))
        labels = ["N001", "N002", "WEIR 3", "END"]
        translate = {label.casefold(): str(position + 1) for position, label in
                     zip([0, 1, 2, 4], labels)}
        # A combined file stores no labels: its nodes are called "1", "2", ...
        if isinstance(nodes, str):
            nodes = translate[nodes.rstrip().casefold()]
        elif isinstance(nodes, list):
            nodes = [translate[n.rstrip().casefold()] if isinstance(n, str) else n for n in nodes]
    plain = read_plain(path)
    expected = plain.values
    if node_positions is not None:
        expected = expected[:, node_positions, :]
    if variable_positions is not None:
        expected = expected[:, :, variable_positions]
    with qorvel_results.open(path) as run:
        np.testing.assert_array_equal(run.values(nodes, variables), expected)


def test_combined_labels_are_node_numbers(tmp_path):
    from conftest import combined_spec
    from run_writer import write_combined

    path = write_combined(tmp_path, combined_spec())
    with qorvel_results.open(path) as run:
        # The text "2" is the label of the second node; the integer 2 is the third node's position.
        np.testing.assert_array_equal(run.values("2"), read_plain(path).values[:, [1], :])
        np.testing.assert_array_equal(run.values(2), read_plain(path).values[:, [2], :])


# Windows in hours; the same windows are also given as timedeltas and as datetimes.
WINDOWS = [
    (None, None, 1),
    (0.0, None, 1),
    (0.05, 0.2, 1),       # ends between saved steps snap down
    (-3.0, 0.1, 1),       # before the start: the first saved step
    (0.1, 99.0, 1),       # past the end: the last whole step
    (0.2, 0.05, 1),       # reversed: nothing
    (None, None, 3),
    (0.05, None, 4),
    (None, None, -1),     # backwards
    (0.05, 0.3, -2),
]


@pytest.mark.parametrize("start, end, every", WINDOWS)
@pytest.mark.parametrize("given_as", ["hours", "timedelta", "datetime"])
def test_time_windows(run_path, start, end, every, given_as):
    plain = read_plain(run_path)
    origin = dt.datetime(2023, 12, 31, 22, 0)
    convert = {
        "hours": lambda h: h,
        "timedelta": lambda h: None if h is None else dt.timedelta(hours=h),
        "datetime": lambda h: None if h is None else origin + dt.timedelta(hours=h),
    }[given_as]
    first, count = plain.window(np.nan if start is None else start, np.nan if end is None else end)
    steps = np.arange(first, first + count)[::every]
    with qorvel_results.open(run_path, start=origin if given_as == "datetime" else None) as run:
        values = run.values(from_=convert(start), to=convert(end), every=every)
        np.testing.assert_array_equal(values, plain.values[steps])
        assert run.steps(convert(start), convert(end), every)[1] == len(steps)


def test_numpy_time_types(run_path):
    plain = read_plain(run_path)
    with qorvel_results.open(run_path, start=np.datetime64("2024-01-01T00:00")) as run:
        by_numpy = run.values(from_=np.timedelta64(3, "m"), to=np.datetime64("2024-01-01T00:12"))
        by_hours = run.values(from_=0.05, to=0.2)
    first, count = plain.window(0.05, 0.2)
    np.testing.assert_array_equal(by_numpy, plain.values[first:first + count])
    np.testing.assert_array_equal(by_hours, by_numpy)


def test_read_by_positions_into_a_given_array(run_path):
    plain = read_plain(run_path)
    with qorvel_results.open(run_path) as run:
        out = np.full((3, 2, 1), np.nan, dtype=np.float32)
        result = run.read(np.array([3, 0]), np.array([1]), first_step=8, step_count=3, stride=-3, out=out)
        assert result is out
        np.testing.assert_array_equal(out, plain.values[[8, 5, 2]][:, [3, 0]][:, :, [1]])
        with pytest.raises(ValueError, match="shape"):
            run.read(None, None, 0, 2, 1, out=out)
        np.testing.assert_array_equal(run.read(first_step=4), plain.values[4:])
        reused = np.empty((len(plain.values), 1, len(plain.variables)), np.float32)
        assert run.values(nodes=2, out=reused) is reused
        np.testing.assert_array_equal(reused, plain.values[:, [2]])


def test_nan_and_odd_values_pass_as_stored(tmp_path):
    from conftest import combined_spec
    from run_writer import combined_head

    plan = combined_spec(node_count=2, variable_names=["A"], saved_steps=3)
    odd = np.array([np.nan, -0.0, np.inf, -np.inf, 1e-45, 3.4028235e38], dtype="<f4")
    # A signalling NaN's bit pattern must come back untouched too.
    odd_bits = odd.view("<u4").copy()
    odd_bits[0] = 0x7FA00001
    (tmp_path / "odd.dat").write_bytes(combined_head(plan) + odd_bits.tobytes())
    with qorvel_results.open(tmp_path / "odd.dat") as run:
        assert run.values().view("<u4").ravel().tolist() == odd_bits.tolist()
