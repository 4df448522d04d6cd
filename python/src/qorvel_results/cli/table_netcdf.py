"""NetCDF outputs, written through netCDF4 directly so that an extraction
goes to disk batch by batch: time is the unlimited dimension."""
import numpy as np

from qorvel_results.cli.problems import require_module


def _netcdf4():
    return require_module("netCDF4", "python3-netcdf4", "writing .nc")


def _variable_names(names):
    # A netCDF name may not contain '/', and two variables may not share one.
    chosen = []
    for name in names:
        base = name.replace("/", "_") or "variable"
        candidate, suffix = base, 2
        while candidate in chosen or candidate in ("time", "node", "variable"):
            candidate, suffix = f"{base}_{suffix}", suffix + 1
        chosen.append(candidate)
    return chosen


def _describe_run(dataset, about):
    for key, value in about.items():
        setattr(dataset, key, value)


def _labels(dataset, name, labels):
    variable = dataset.createVariable(name, str, (name,))
    variable[:] = np.array(labels, dtype=object)


class NetcdfValues:
    """Values of an extraction: one (time, node) array per result variable."""

    def __init__(self, path, about, axis, nodes, variables, units=None):
        netcdf4 = _netcdf4()
        self.dataset = netcdf4.Dataset(path, "w", format="NETCDF4")
        self.dataset.createDimension("time", None)
        self.dataset.createDimension("node", len(nodes))
        _describe_run(self.dataset, about)
        self.time = self.dataset.createVariable("time", "f8", ("time",))
        self.axis = axis
        self.time.units = axis.netcdf_units()
        self.time.long_name = "time"
        _labels(self.dataset, "node", nodes)
        self.arrays = []
        # Chunks of about 64 Ki values: whole steps, so a batch fills whole chunks.
        chunk_steps = max(1, min(4096, 65536 // len(nodes)))
        for k, (name, label) in enumerate(zip(_variable_names(variables), variables)):
            array = self.dataset.createVariable(name, "f4", ("time", "node"),
                                                chunksizes=(chunk_steps, len(nodes)))
            array.long_name = label
            if units and units[k]:
                array.units = units[k]
            self.arrays.append(array)
        self.rows = 0

    def write(self, hours, values):
        end = self.rows + len(hours)
        self.time[self.rows:end] = self.axis.netcdf_values(hours)
        for index, array in enumerate(self.arrays):
            array[self.rows:end, :] = values[:, :, index]
        self.rows = end

    def finish(self):
        self.dataset.close()

    def abandon(self):
        if self.dataset.isopen():
            self.dataset.close()


def write_envelope_netcdf(path, about, axis, nodes, variables, envelope, units=None):
    """An envelope as (node, variable) arrays of extremes and their times;
    with units, a text variable "unit" along "variable" ("" for none)."""
    netcdf4 = _netcdf4()
    dataset = netcdf4.Dataset(path, "w", format="NETCDF4")
    try:
        dataset.createDimension("node", len(nodes))
        dataset.createDimension("variable", len(variables))
        _describe_run(dataset, about)
        _labels(dataset, "node", nodes)
        _labels(dataset, "variable", variables)
        if units:
            unit = dataset.createVariable("unit", str, ("variable",))
            unit[:] = np.array(units, dtype=object)
        for name, values, kind in (("max", envelope.maxima, "f4"),
                                   ("time_of_max", axis.netcdf_values(envelope.max_hours), "f8"),
                                   ("min", envelope.minima, "f4"),
                                   ("time_of_min", axis.netcdf_values(envelope.min_hours), "f8")):
            array = dataset.createVariable(name, kind, ("node", "variable"))
            if name.startswith("time"):
                array.units = axis.netcdf_units()
            array[:, :] = values
    finally:
        dataset.close()
