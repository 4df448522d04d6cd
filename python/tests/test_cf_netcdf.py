"""CF time series in NetCDF, read by the field's own tools: CDO places the
times, xarray decodes them to the run's dates without help, the values are
the library's, and a network file adds the nodes' coordinates and a grid
mapping. The Dataset of to_xarray (and the engine) writes the same."""
import datetime
import shutil
import subprocess

import numpy as np
import pytest

import qorvel_results
from cli_runs import CLASSIC_VARIABLES, Sample, run_cli, same

netCDF4 = pytest.importorskip("netCDF4", reason="python3-netcdf4")
xarray = pytest.importorskip("xarray", reason="python3-xarray")

START = datetime.datetime(2024, 5, 1, 6, 0)


@pytest.fixture
def sample(tmp_path):
    return Sample(tmp_path)


def cdo_times(path):
    """The time stamps CDO reads (``cdo -s showtimestamp``)."""
    if shutil.which("cdo") is None:
        pytest.skip("CDO (Debian's cdo)")
    process = subprocess.run(["cdo", "-s", "showtimestamp", str(path)], capture_output=True,
                             text=True, timeout=120)
    assert process.returncode == 0, process.stderr
    return process.stdout.split()


def run_dates(sample, steps):
    return [START + datetime.timedelta(hours=float(sample.hours[s])) for s in steps]


def test_extract_is_a_cf_time_series_with_node_coordinates(sample, tmp_path):
    pytest.importorskip("pyproj", reason="python3-pyproj")
    nodes = tmp_path / "nodes.csv"
    nodes.write_text("node,x,y\nBridge,530400.5,180300\nWeir inlet,530000,180000.25\n")
    out = tmp_path / "values.nc"
    process = run_cli("extract", sample.path, "--network", nodes, "--crs", "EPSG:27700",
                      "--start", START.isoformat(), "--units", "stage=m", "--every", "2", "-o", out)
    assert process.returncode == 0, process.stderr
    assert process.stderr == (f"qorvel-results: warning: 1 node of {sample.path} has no position "
                              f"in {nodes} and has no coordinates in the output: Sluice out\n")
    steps = np.arange(0, 21, 2)
    with netCDF4.Dataset(out) as data:
        assert (data.Conventions, data.featureType) == ("CF-1.8", "timeSeries")
        assert data["node"].cf_role == "timeseries_id" and data["node"].dtype == np.dtype("S1")
        assert data["time"].units == "seconds since 2024-05-01 06:00:00"
        assert data["time"].calendar == "standard" and data["time"].standard_name == "time"
        stage = data["Stage"]
        assert stage.dtype == np.float32 and stage.units == "m" and np.isnan(stage._FillValue)
        assert stage.coordinates == "node x y" and stage.grid_mapping == "crs"
        assert (data["x"].standard_name, data["x"].units) == ("projection_x_coordinate", "m")
        assert data["y"].standard_name == "projection_y_coordinate"
        assert data["crs"].grid_mapping_name == "transverse_mercator"
        assert "British National Grid" in data["crs"].crs_wkt
    with xarray.open_dataset(out) as data:
        assert list(data.node.values) == sample.labels
        assert list(data.time.values) == [np.datetime64(d, "ns") for d in run_dates(sample, steps)]
        assert same(data.x.values, [530000, 530400.5, np.nan])
        assert same(data.y.values, [180000.25, 180300, np.nan])
        for v, name in enumerate(CLASSIC_VARIABLES):
            assert same(data[name].values, sample.values[steps][:, :, v]), name
    assert cdo_times(out) == [d.isoformat() for d in run_dates(sample, steps)]


def test_extract_without_start_keeps_durations_and_says_so(sample, tmp_path):
    out = tmp_path / "values.nc"
    process = run_cli("extract", sample.path, "-n", "bridge", "-v", "stage", "-o", out)
    assert process.returncode == 0, process.stderr
    assert process.stderr == (f"qorvel-results: note: {out}: times are seconds from the run's "
                              "start; CF tools (CDO and others) need --start to place them\n")
    with netCDF4.Dataset(out) as data:
        assert data["time"].units == "seconds" and "standard_name" not in data["time"].ncattrs()
        assert data.featureType == "timeSeries" and data["Stage"].coordinates == "node"
        assert "x" not in data.variables and "crs" not in data.variables
    with xarray.open_dataset(out) as data:
        assert list(data.time.values) == [np.timedelta64(int(round(h * 3600)), "s")
                                          for h in sample.hours]
        assert list(data.node.values) == ["Bridge"]


def test_geographic_network_gives_longitude_and_latitude(sample, tmp_path):
    pytest.importorskip("pyproj", reason="python3-pyproj")
    nodes = tmp_path / "nodes.csv"
    nodes.write_text("node,x,y\nBridge,-0.09,51.5\nWeir inlet,-0.1,51.49\nSluice out,-0.08,51.51\n")
    out = tmp_path / "values.nc"
    process = run_cli("extract", sample.path, "--network", nodes, "--crs", "EPSG:4326",
                      "--start", START.isoformat(), "-v", "flow", "-o", out)
    assert process.returncode == 0 and process.stderr == "", process.stderr
    with netCDF4.Dataset(out) as data:
        assert data["Flow"].coordinates == "node lon lat"
        assert (data["lon"].standard_name, data["lon"].units) == ("longitude", "degrees_east")
        assert data["lat"][:].tolist() == [51.49, 51.5, 51.51]
        assert data["crs"].grid_mapping_name == "latitude_longitude"


@pytest.mark.parametrize("how", ["to_xarray", "engine"])
def test_xarray_dataset_writes_the_same_conventions(sample, tmp_path, how):
    out = tmp_path / f"{how}.nc"
    if how == "to_xarray":
        with qorvel_results.open(sample.path, start=START) as run:
            dataset = run.to_xarray(variables=["stage", "flow"])
            expected = run.read(None, run.variable_positions(["stage", "flow"]), 0, run.step_count)
    else:
        from qorvel_results.xarray_backend import QorvelBackendEntrypoint

        dataset = xarray.open_dataset(sample.path, engine=QorvelBackendEntrypoint, start=START,
                                      drop_variables=CLASSIC_VARIABLES[2:])
        expected = sample.values[:, :, [1, 0]]
    assert (dataset.attrs["Conventions"], dataset.attrs["featureType"]) == ("CF-1.8", "timeSeries")
    assert dataset.node.attrs["cf_role"] == "timeseries_id"
    assert dataset.time.attrs["standard_name"] == "time"
    dataset.to_netcdf(out)
    dataset.close()
    with netCDF4.Dataset(out) as data:
        assert data.featureType == "timeSeries" and data["node"].cf_role == "timeseries_id"
        assert np.isnan(data["Stage"]._FillValue)
    with xarray.open_dataset(out) as data:
        assert list(data.node.values) == sample.labels
        assert list(data.time.values) == [np.datetime64(d, "ns") for d in run_dates(sample, range(21))]
        assert same(data["Stage"].values, expected[:, :, 0])
        assert same(data["Flow"].values, expected[:, :, 1])
    assert cdo_times(out) == [d.isoformat() for d in run_dates(sample, range(21))]
