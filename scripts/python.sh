#!/bin/sh
# Installs the Python package qorvel_results, with the qorvel_run library
# inside, offline, for Debian's /usr/bin/python3: installs the Debian packages
# it needs (scripts/setup.sh python: compiler, CMake, Ninja, numpy, pip), builds
# the library when needed, then installs. Optional parts come from their Debian
# packages: apt install python3-pandas python3-xarray python3-matplotlib ...
#   scripts/python.sh                 for /usr/bin/python3 (as root: into /usr/local)
#   scripts/python.sh --venv DIR      into a virtual environment DIR, made when missing
#                                     with --system-site-packages (sees Debian's numpy, pandas ...)
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)

venv=""
case "${1:-}" in
  --venv) venv=${2:?"--venv needs a directory"} ;;
  "") ;;
  *) echo "usage: scripts/python.sh [--venv DIR]" >&2; exit 2 ;;
esac

scripts/setup.sh python

# The release build without the tests: it needs no test packages. Both
# libraries (the second costs seconds), so that `cmake --install
# build/python-linux --prefix DIR` installs the C libraries as a release does.
echo "=== building the libraries"
[ -f build/python-linux/build.ninja ] || cmake --preset release-linux -B build/python-linux >/dev/null
cmake --build build/python-linux

export QORVEL_WHEEL_LIBRARY="$root/build/python-linux/bin/libqorvel_run.so"
if [ -n "$venv" ]; then
  [ -x "$venv/bin/python" ] || /usr/bin/python3 -m venv --system-site-packages "$venv"
  python="$venv/bin/python"
  flags=""
else
  python=/usr/bin/python3
  # Debian marks its Python as externally managed; pip then installs into
  # /usr/local (root) or ~/.local, beside the Debian packages, not over them.
  flags="--break-system-packages --root-user-action=ignore"
  [ "$(id -u)" -eq 0 ] || flags="$flags --user"
fi
echo "=== installing the package for $python"
# shellcheck disable=SC2086
"$python" -m pip install --quiet --no-deps --no-build-isolation --no-index $flags ./python
cd /
"$python" -c "import qorvel_results, qorvel_results._native as n; print('qorvel_results', qorvel_results.__version__, 'with', n.library_path())"
