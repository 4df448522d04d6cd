"""Optional packages: imported on first use, with a message naming the Debian package."""
from __future__ import annotations

import importlib

from .errors import OptionalDependencyError

_DEBIAN_PACKAGES = {
    "pandas": "python3-pandas",
    "xarray": "python3-xarray",
    "matplotlib": "python3-matplotlib",
    "openpyxl": "python3-openpyxl",
    "osgeo": "python3-gdal",
    "geopandas": "python3-geopandas",
    "pyproj": "python3-pyproj",
}


def require(module: str, purpose: str):
    """The module, or OptionalDependencyError saying what needs it and how to install it."""
    try:
        return importlib.import_module(module)
    except ImportError as missing:
        package = _DEBIAN_PACKAGES.get(module.split(".")[0], "python3-" + module)
        raise OptionalDependencyError(
            f"{purpose} needs {module}: apt install {package}") from missing
