#!/bin/sh
# Installs the Debian 12 packages that a job needs, and only those missing.
#   scripts/setup.sh sample   building the libraries (native and the mingw-w64
#                             DLL) and the Python packages that scripts/sample.sh
#                             shows: a new user's first command stays small
#   scripts/setup.sh [test]   everything building and testing need: the sample's
#                             packages, plus GoogleTest and Google Benchmark
#                             sources, Fortran compilers for the Fortran host kit,
#                             clang with libFuzzer and gcc's ThreadSanitizer
#                             runtime, Wine to run the Windows tests, pefile for
#                             the export checks, pkg-config and zip for the
#                             install and release tests, every Debian package
#                             the Python package builds, tests and optionally uses,
#                             and the GIS clients that open its map outputs (GDAL,
#                             QGIS, CDO), installed without their recommends, which
#                             would bring a desktop
# Runs as root (or through sudo when present); never asks questions.
set -eu

sample_packages="cmake ninja-build g++ gcc binutils
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  python3 python3-numpy python3-matplotlib python3-aiohttp"

# What scripts/python.sh needs to build the library and install the package;
# the optional modules (python3-pandas, -xarray, -matplotlib, -openpyxl,
# -netcdf4, -dask, -distributed, -aiohttp) are installed by name as wanted.
python_packages="cmake ninja-build g++ python3 python3-numpy
  python3-pip python3-setuptools python3-wheel python3-venv"

test_packages="$sample_packages make googletest libbenchmark-dev
  g++-mingw-w64-x86-64 gfortran gfortran-mingw-w64-x86-64 pkgconf zip unzip
  clang libclang-rt-14-dev libtsan2
  wine wine64 python3-pefile util-linux
  python3-pandas python3-xarray python3-openpyxl
  python3-dask python3-distributed
  python3-netcdf4 python3-pytest python3-build python3-setuptools python3-wheel
  python3-venv python3-pip
  chromium chromium-driver python3-selenium
  libreoffice-calc-nogui"

# Recommends of these would pull in a desktop and a database server.
lean_test_packages="gdal-bin python3-gdal python3-fiona python3-geopandas
  python3-pyproj python3-shapely cdo python3-qgis"

case "${1:-test}" in
  sample) packages=$sample_packages; lean_packages="" ;;
  python) packages=$python_packages; lean_packages="" ;;
  test) packages=$test_packages; lean_packages=$lean_test_packages ;;
  *) echo "usage: scripts/setup.sh [sample|python|test]" >&2; exit 2 ;;
esac

missing_of() {
  for p in "$@"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || printf ' %s' "$p"
  done
}
# shellcheck disable=SC2086
missing=$(missing_of $packages)
# shellcheck disable=SC2086
missing_lean=$(missing_of $lean_packages)

if [ -z "$missing$missing_lean" ]; then
  echo "setup: all packages present"
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=""
elif command -v sudo >/dev/null 2>&1; then
  as_root="sudo"
else
  echo "setup: missing:$missing$missing_lean; run this script as root" >&2
  exit 1
fi

echo "setup: installing$missing$missing_lean"
# Several set-ups may run at once on a shared machine; wait for the lock.
export DEBIAN_FRONTEND=noninteractive
$as_root apt-get -o DPkg::Lock::Timeout=600 update -q
if [ -n "$missing" ]; then
  # shellcheck disable=SC2086
  $as_root apt-get -o DPkg::Lock::Timeout=600 install -y -q $missing </dev/null
fi
if [ -n "$missing_lean" ]; then
  # shellcheck disable=SC2086
  $as_root apt-get -o DPkg::Lock::Timeout=600 install -y -q \
    --no-install-recommends $missing_lean </dev/null
fi
echo "setup: done"
