"""The ``qorvel`` engine of xarray: ``xarray.open_dataset(path, engine="qorvel")``.

The Dataset is the one `Run.to_xarray` gives, with every data variable a
lazy array of the run file: nothing but the header is read until values
are asked for, and then only the steps and nodes selected, every variable
of them in one read shared by the Dataset's variables (`SharedReads`), so
that ``load()`` reads each byte once. Registered as the entry point
``qorvel`` of the group ``xarray.backends``.
"""
from __future__ import annotations

import os
from typing import Any, Iterable, Optional, Union

import xarray as xr
from xarray.backends import BackendEntrypoint
from xarray.core import indexing

from .cf import describe_dataset
from .lazy_run_array import LazyRunArray, SharedReads
from .units import UnitsLike, units_by_position, with_unit
from .run import warn_if_cut_short
from .run_cache import ForgetOnClose, using_run
from .run_promise import promise_of

__all__ = ["QorvelBackendEntrypoint", "RunFrame", "run_frame"]


def _dropped(drop_variables: Union[str, Iterable[str], None]) -> set:
    if drop_variables is None:
        return set()
    if isinstance(drop_variables, str):
        return {drop_variables}
    return set(drop_variables)


class QorvelBackendEntrypoint(BackendEntrypoint):
    """Opens a run of either layout as a lazy Dataset of (time, node).

    Parameters of ``xarray.open_dataset(path, engine="qorvel", ...)``:
    ``drop_variables`` (names of result variables to leave out), ``start``
    (a datetime: the time coordinate becomes absolute, as in
    `qorvel_results.open`), ``units`` (variable name -> unit, as
    `qorvel_results.open` takes them: the CF ``units`` attributes) and
    xarray's usual ``chunks``. The file has no
    chunks of its own beyond one saved step, so ``chunks={}`` gives one
    chunk per variable; ``chunks={"time": 500}`` or ``"auto"`` bound them.

    Examples
    --------
    >>> ds = xarray.open_dataset("run.zzl", engine="qorvel")
    >>> ds["Stage"].sel(node="N17").isel(time=slice(0, 100)).values
    """

    open_dataset_parameters = ("filename_or_obj", "drop_variables", "start", "units")
    description = "Open the result files of a hydraulic network simulation (ZZL/ZZN or combined)"

    def open_dataset(self, filename_or_obj: Any, *,
                     drop_variables: Union[str, Iterable[str], None] = None,
                     start: Optional[Any] = None, units: UnitsLike = None) -> xr.Dataset:
        path = os.fspath(filename_or_obj)
        dropped = _dropped(drop_variables)
        with using_run(path, start) as run:
            run.refresh()  # held open here since earlier; the file may have grown
            warn_if_cut_short(run, path, stacklevel=4)
            frame = run_frame(run)
            promise = promise_of(run)
            units_at = units_by_position(units, run.variables, path)
        kept = [(name, index, attrs) for name, index, attrs in frame.variables
                if name not in dropped]
        reads = SharedReads(path, start, promise, [index for _, index, _ in kept])
        data_vars = {}
        for name, index, attrs in kept:
            lazy = LazyRunArray(reads, index)
            data_vars[name] = xr.Variable(("time", "node"), indexing.LazilyIndexedArray(lazy),
                                          with_unit(attrs, units_at[index]))
        dataset = xr.Dataset(data_vars, coords=frame.coords, attrs=frame.attrs)
        describe_dataset(dataset)
        dataset.set_close(ForgetOnClose([path], [reads]))
        return dataset

    def guess_can_open(self, filename_or_obj: Any) -> bool:
        try:
            suffix = os.path.splitext(os.fspath(filename_or_obj))[1]
        except TypeError:
            return False
        return suffix.lower() in (".zzl", ".zzn")


class RunFrame:
    """A run's Dataset without its values: coordinates, attributes, and the
    data variables' names with their positions and attributes."""

    def __init__(self, run: Any) -> None:
        import numpy as np
        # The Dataset of no node: everything exactly as to_xarray makes it,
        # and not a value read.
        empty = run.to_xarray(nodes=[])
        self.coords = {name: (coord.dims, coord.values) for name, coord in empty.coords.items()}
        self.coords["node"] = np.array(run.table_labels(), dtype=object)
        self.attrs = dict(empty.attrs)
        self.variables = [(name, index, dict(empty[name].attrs))
                          for index, name in enumerate(empty.data_vars)]
        self.times = empty["time"].values
        self.shape = (len(self.times), len(run.nodes))


def run_frame(run: Any) -> RunFrame:
    return RunFrame(run)
