#!/bin/sh
# Installs what building and testing need on Debian 12: native and mingw-w64
# compilers (C, C++ and Fortran for the Fortran host kit; clang with
# libFuzzer and gcc's ThreadSanitizer runtime for the fuzz and thread
# runs), CMake and Ninja, GoogleTest and Google Benchmark sources, Wine to
# run the Windows tests, Python with pefile for the export checks,
# pkg-config and zip for the install and release tests, and the Debian
# packages the Python package builds, tests and optionally uses.
# Runs as root (or through sudo when present); never asks questions.
set -eu

packages="cmake ninja-build g++ gcc make googletest libbenchmark-dev
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  gfortran gfortran-mingw-w64-x86-64 pkgconf zip unzip
  clang libclang-rt-14-dev libtsan2
  wine wine64 python3 python3-pefile binutils util-linux
  python3-numpy python3-pandas python3-xarray python3-matplotlib python3-openpyxl
  python3-dask python3-distributed
  python3-netcdf4 python3-pytest python3-build python3-setuptools python3-wheel
  python3-venv python3-pip"

missing=""
for p in $packages; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing="$missing $p"
done

if [ -z "$missing" ]; then
  echo "setup: all packages present"
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=""
elif command -v sudo >/dev/null 2>&1; then
  as_root="sudo"
else
  echo "setup: missing:$missing; run this script as root" >&2
  exit 1
fi

echo "setup: installing$missing"
# Several set-ups may run at once on a shared machine; wait for the lock.
export DEBIAN_FRONTEND=noninteractive
$as_root apt-get -o DPkg::Lock::Timeout=600 update -q
# shellcheck disable=SC2086
$as_root apt-get -o DPkg::Lock::Timeout=600 install -y -q $missing </dev/null
echo "setup: done"
