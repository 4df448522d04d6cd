"""NetCDF outputs, written through netCDF4 directly so that an extraction
goes to disk batch by batch: time is the unlimited dimension.

A variable's name in the file is the run's name made legal for NetCDF; its
long_name attribute is always the name as the run has it.
"""
import contextlib
import re
import unicodedata

import numpy as np

from qorvel_results.cli.netcdf_cf import describe_time_series, labels
from qorvel_results.cli.output_file import reason_with_space
from qorvel_results.cli.problems import OutputFailure, require_module
from qorvel_results.shown_text import NOT_IN_NETCDF, escaped

# NetCDF names hold no control character and no '/', begin with a letter, a
# digit, '_' or a non-ASCII character, end in no blank and take at most 256
# bytes (room is left for a suffix that tells two names apart).
_NOT_IN_NAME = re.compile("[\x00-\x1f\x7f/]")
_NAME_BYTES = 240
_TAKEN = ("time", "node", "variable")


def _netcdf4():
    return require_module("netCDF4", "python3-netcdf4", "writing .nc")


def _legal_name(name):
    text = _NOT_IN_NAME.sub("_", unicodedata.normalize("NFC", name)).rstrip()
    text = text.encode("utf-8")[:_NAME_BYTES].decode("utf-8", "ignore").rstrip()
    if not text:
        return "variable"
    if text[0] < "\x80" and not (text[0].isalnum() or text[0] == "_"):
        text = "_" + text
    return text


def _variable_names(names, taken=()):
    """Legal and distinct NetCDF names for the run's variable names."""
    chosen = []
    for name in names:
        base = _legal_name(name)
        candidate, suffix = base, 2
        while candidate in chosen or candidate in _TAKEN or candidate in taken:
            candidate, suffix = f"{base}_{suffix}", suffix + 1
        chosen.append(candidate)
    return chosen


def netcdf_text(value):
    """A text as a NetCDF attribute or string holds it."""
    return escaped(value, NOT_IN_NETCDF) if isinstance(value, str) else value


def _describe_run(dataset, about):
    for key, value in about.items():
        setattr(dataset, key, netcdf_text(value))


def _labels(dataset, name, labels):
    variable = dataset.createVariable(name, str, (name,))
    variable[:] = np.array([netcdf_text(label) for label in labels], dtype=object)


def _reason(error, path):
    reason = error.strerror if isinstance(error, OSError) and error.strerror else str(error)
    return reason_with_space(reason, path)


@contextlib.contextmanager
def failures_of(path, dataset=None):
    """netCDF4 fails with RuntimeError or OSError; after a failure the HDF5
    library under it may crash at exit, so the command ends at once."""
    try:
        yield
    except (RuntimeError, OSError) as error:
        if dataset is not None:
            with contextlib.suppress(RuntimeError, OSError):
                if dataset.isopen():
                    dataset.close()
        raise OutputFailure(_reason(error, path), exit_at_once=True) from None


@contextlib.contextmanager
def netcdf_file(path):
    """A new NetCDF file to fill in the block, closed at its end; a failure
    comes out as OutputFailure."""
    dataset = open_for_writing(path)
    try:
        with failures_of(path, dataset):
            yield dataset
            dataset.close()
    finally:
        with contextlib.suppress(RuntimeError, OSError):
            if dataset.isopen():
                dataset.close()


def open_for_writing(path):
    netcdf4 = _netcdf4()
    with failures_of(path):
        return netcdf4.Dataset(path, "w", format="NETCDF4")


class NetcdfValues:
    """Values of an extraction: one (time, node) array per result variable."""

    def __init__(self, path, about, axis, nodes, variables, units=None, coordinates=None,
                 shown_path=None):
        self.path = path
        self.dataset = open_for_writing(path)
        with failures_of(path, self.dataset):
            self._create(about, axis, nodes, variables, units, coordinates)
            describe_time_series(self.dataset, axis, self.arrays, coordinates, shown_path)

    def _create(self, about, axis, nodes, variables, units, coordinates=None):
        self.dataset.createDimension("time", None)
        self.dataset.createDimension("node", len(nodes))
        _describe_run(self.dataset, about)
        self.time = self.dataset.createVariable("time", "f8", ("time",))
        self.axis = axis
        self.time.units = axis.netcdf_units()
        self.time.long_name = "time"
        labels(self.dataset, "node", [netcdf_text(label) for label in nodes])
        self.arrays = []
        # Chunks of about 64 Ki values: whole steps, so a batch fills whole chunks.
        chunk_steps = max(1, min(4096, 65536 // len(nodes)))
        taken = coordinates.names() if coordinates is not None else ()
        for k, (name, label) in enumerate(zip(_variable_names(variables, taken), variables)):
            array = self.dataset.createVariable(name, "f4", ("time", "node"),
                                                chunksizes=(chunk_steps, len(nodes)),
                                                fill_value=np.float32(np.nan))
            array.long_name = netcdf_text(label)
            if units and units[k]:
                array.units = netcdf_text(units[k])
            self.arrays.append(array)
        self.rows = 0

    def write(self, hours, values):
        end = self.rows + len(hours)
        with failures_of(self.path, self.dataset):
            self.time[self.rows:end] = self.axis.netcdf_values(hours)
            for index, array in enumerate(self.arrays):
                array[self.rows:end, :] = values[:, :, index]
        self.rows = end

    def finish(self):
        with failures_of(self.path, self.dataset):
            self.dataset.close()

    def abandon(self):
        with contextlib.suppress(RuntimeError, OSError):
            if self.dataset.isopen():
                self.dataset.close()


def write_envelope_netcdf(path, about, axis, nodes, variables, envelope, units=None):
    """An envelope as (node, variable) arrays of extremes and their times;
    with units, a text variable "unit" along "variable" ("" for none)."""
    with netcdf_file(path) as dataset:
        dataset.createDimension("node", len(nodes))
        dataset.createDimension("variable", len(variables))
        _describe_run(dataset, about)
        _labels(dataset, "node", nodes)
        _labels(dataset, "variable", variables)
        if units:
            unit = dataset.createVariable("unit", str, ("variable",))
            unit[:] = np.array([netcdf_text(text) for text in units], dtype=object)
        for name, values, kind in (("max", envelope.maxima, "f4"),
                                   ("time_of_max", axis.netcdf_values(envelope.max_hours), "f8"),
                                   ("min", envelope.minima, "f4"),
                                   ("time_of_min", axis.netcdf_values(envelope.min_hours), "f8")):
            array = dataset.createVariable(name, kind, ("node", "variable"))
            if name.startswith("time"):
                array.units = axis.netcdf_units()
            array[:, :] = values
