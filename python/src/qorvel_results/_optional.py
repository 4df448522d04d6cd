"""Optional packages: imported on first use, with a message saying how to install them:
the pip extra on Windows (the wheel's way in), the Debian package elsewhere."""
from __future__ import annotations

import importlib
import sys

from .errors import OptionalDependencyError

# Module -> (the extra of pyproject.toml that brings it, the Debian package).
_PROVIDERS = {
    "pandas": ("pandas", "python3-pandas"),
    "xarray": ("xarray", "python3-xarray"),
    "dask": ("dask", "python3-dask"),
    "distributed": ("dask", "python3-distributed"),
    "matplotlib": ("plot", "python3-matplotlib"),
    "openpyxl": ("excel", "python3-openpyxl"),
    "netCDF4": ("netcdf", "python3-netcdf4"),
    "aiohttp": ("viewer", "python3-aiohttp"),
    "geopandas": ("gis", "python3-geopandas"),
    "pyproj": ("gis", "python3-pyproj"),
    "osgeo": (None, "python3-gdal"),
}

# Modules whose pip distribution is named otherwise.
_PIP_NAMES = {"osgeo": "GDAL"}


def how_to_install(module: str, debian_package: str = "") -> str:
    """``pip install "qorvel_results[excel]"`` on Windows, ``apt install python3-openpyxl``
    elsewhere."""
    top = module.split(".")[0]
    extra, debian = _PROVIDERS.get(top, (None, debian_package or "python3-" + top.lower()))
    if sys.platform == "win32":
        return f'pip install "qorvel_results[{extra}]"' if extra else f"pip install {_PIP_NAMES.get(top, top)}"
    return f"apt install {debian}"


def require(module: str, purpose: str):
    """The module, or OptionalDependencyError saying what needs it and how to install it."""
    try:
        return importlib.import_module(module)
    except ImportError as missing:
        raise OptionalDependencyError(
            f"{purpose} needs {module}: {how_to_install(module)}") from missing
