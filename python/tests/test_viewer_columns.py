"""A long series thinned to a chart's pixel columns: each column's lowest and highest
at their own steps, so every peak is drawn exact; every step once the chart is zoomed in."""
import numpy as np
import pytest

pytest.importorskip("aiohttp", reason="the viewer needs python3-aiohttp")

from conftest import classic_spec  # noqa: E402
from run_writer import classic_zzl  # noqa: E402
from viewer_support import Client  # noqa: E402
from qorvel_results.viewer.columns import thinned  # noqa: E402
from qorvel_results.viewer.server import running  # noqa: E402

NAN, INF = np.nan, np.inf


def plain_columns(values, width):
    """The rule read plainly: columns of ceil(n / width) steps; per column its first
    lowest and first highest value and its first NaN, by step."""
    k = -(-len(values) // width)
    steps = set()
    for begin in range(0, len(values), k):
        part = values[begin:begin + k]
        real = [j for j, v in enumerate(part) if not np.isnan(v)]
        if real:
            steps.add(begin + min(real, key=lambda j: (part[j], j)))
            steps.add(begin + min(real, key=lambda j: (-part[j], j)))
        if np.isnan(part).any():
            steps.add(begin + int(np.argmax(np.isnan(part))))
    return sorted(steps)


@pytest.mark.parametrize("values, width", [
    (np.sin(np.arange(1000) / 7.0), 100),                   # whole columns of 10
    (np.cos(np.arange(1003) / 3.0), 100),                   # a short last column
    ([1, 5, 5, 1, 0, 0, 2, 2] * 20, 30),                    # ties: the earliest step
    ([NAN] * 40 + list(range(40)) + [NAN, 3, 9, NAN] * 10, 20),   # gaps kept as gaps
    ([1, INF, 2, -INF, NAN, 4] * 30, 25),                   # a run gone unstable
    ([7.0] * 500, 10),                                      # flat: one point per column
])
def test_each_column_keeps_its_lowest_highest_and_first_gap(values, width):
    values = np.asarray(values, np.float32)
    steps, kept = thinned(values, width)
    assert steps.tolist() == plain_columns(values, width)
    np.testing.assert_array_equal(kept, values[steps])
    assert len(steps) <= 3 * width
    real = values[~np.isnan(values)]
    assert np.nanmax(kept) == real.max() and np.nanmin(kept) == real.min()


def test_a_series_that_fits_is_not_thinned():
    assert thinned(np.arange(200, dtype=np.float32), 100) is None


@pytest.fixture
def long_run(tmp_path):
    plan = classic_spec(saved_steps=5000, node_count=2, labels=["UP", "DOWN"])
    values = plan.values()
    values[:, 1, 1] = np.sin(np.arange(5000) / 50.0)
    values[3217, 1, 1] = 9.5                      # one spike, between columns' neighbours
    values[4000:4010, 1, 1] = np.nan
    zzl = tmp_path / "long.zzl"
    zzl.write_bytes(classic_zzl(plan))
    zzl.with_suffix(".zzn").write_bytes(values.tobytes())
    return zzl, values[:, 1, 1]


@pytest.mark.parametrize("piece_bytes", [None, 400])   # read whole, or in blocks of whole columns
def test_the_server_thins_a_series_to_the_width_asked_and_sends_exact_steps_on_zoom(
        long_run, piece_bytes, monkeypatch):
    from qorvel_results.viewer import frames
    if piece_bytes:
        monkeypatch.setattr(frames, "PIECE_BYTES", piece_bytes)
    path, series = long_run
    with running([path]) as viewer:
        client = Client(viewer)
        header, arrays = client.frame("api/runs/0/series?node=1&variable=1&width=400")
        assert header["thinned"] and header["count"] == 5000 and header["step_count"] == 5000
        assert len(arrays["values"]) <= 2 * 400 + 1
        assert arrays["steps"].tolist() == plain_columns(series, 400)
        np.testing.assert_array_equal(arrays["values"], series[arrays["steps"]])
        assert (header["max"], header["max_step"]) == (pytest.approx(9.5), 3217)
        assert arrays["steps"][np.nanargmax(arrays["values"])] == 3217
        # Zoomed in to 300 steps on the same chart: every step, exact.
        header, arrays = client.frame("api/runs/0/series?node=1&variable=1&width=400&first=3100&count=300")
        assert not header["thinned"] and "steps" not in arrays
        assert (header["first"], header["count"]) == (3100, 300)
        np.testing.assert_array_equal(arrays["values"], series[3100:3400])
        assert header["max_step"] == 3217           # the peak is still the whole run's
        # Partly zoomed: thinned within the range only.
        header, arrays = client.frame("api/runs/0/series?node=1&variable=1&width=100&first=3900&count=1000")
        assert arrays["steps"].tolist() == [3900 + s for s in plain_columns(series[3900:4900], 100)]
        status, body, _ = client.get("api/runs/0/series?node=1&variable=1&width=0")
        assert status == 400 and b"width" in body
