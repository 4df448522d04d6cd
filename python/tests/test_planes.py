"""One plane per variable: the values of Run.read, laid out [variable, step, node]."""
import numpy as np
import pytest

import qorvel_results


@pytest.mark.parametrize("nodes, variables, first, count, stride", [
    (None, None, 0, None, 1),
    (None, [2, 0], 0, None, 1),         # all nodes: whole step blocks, two variables picked
    (None, [2, 2], 3, 4, -1),           # a variable twice, steps backwards
    ([3, 0, 3], None, 1, 3, 2),         # nodes out of order and repeated
    ([2], [1], 0, None, 1),
])
def test_planes_hold_the_values_of_read(run_path, nodes, variables, first, count, stride):
    with qorvel_results.open(run_path) as run:
        node_positions = None if nodes is None else np.array(nodes, np.int32)
        variable_positions = None if variables is None else np.array(variables, np.int32)
        rows = run.read(node_positions, variable_positions, first, count, stride)
        planes = run.read_planes(node_positions, variable_positions, first, count, stride)
    assert planes.flags.c_contiguous
    np.testing.assert_array_equal(planes.view(np.uint32), rows.transpose(2, 0, 1).view(np.uint32))


def test_frame_is_the_variable_plane(run_path):
    with qorvel_results.open(run_path) as run:
        frame = run.frame("Stage" if "Stage" in run.variables else 0)
        expected = run.read(None, np.array([run.variables.index(frame.attrs["variable"])], np.int32))[:, :, 0]
    np.testing.assert_array_equal(frame.to_numpy().view(np.uint32), expected.view(np.uint32))
