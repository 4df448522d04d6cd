#!/bin/sh
# Makes the release archives into dist/:
#   qorvel_results-<version>-linux-x86_64.tar.gz   (and .sha256)
#   qorvel_results-<version>-windows-x64.zip       (and .sha256)
# with the browser viewer in one file (qorvel-viewer.html, beside HOSTS.md),
# each from a fresh Release build of its own (build/release-linux,
# build/release-windows), then lists and checks them.
#   scripts/release.sh [linux|windows]...   default: both
set -eu
cd "$(dirname "$0")/.."

scripts/setup.sh

# The browser viewer in one file, shipped in both archives (packaging/).
wasm/build.sh build/wasm
PYTHONPATH=python/src QORVEL_WASM="$(pwd)/build/wasm" /usr/bin/python3 -c \
  'import sys; from qorvel_results.viewer import static_page; open(sys.argv[1], "w", encoding="utf-8").write(static_page.single_file())' \
  build/wasm/qorvel-viewer.html
QORVEL_VIEWER_PAGE="$(pwd)/build/wasm/qorvel-viewer.html"
export QORVEL_VIEWER_PAGE

platforms=${*:-linux windows}
# dist/python holds the Python wheels (scripts/python_wheels.sh); leave it.
rm -f dist/qorvel_results-*
for platform in $platforms; do
  echo
  echo "=== release-$platform: configure, build, package"
  cmake --workflow --preset "release-$platform" --fresh
  case $platform in
    windows) archive=dist/qorvel_results-*-windows-x64.zip ;;
    *) archive=dist/qorvel_results-*-linux-x86_64.tar.gz ;;
  esac
  # shellcheck disable=SC2086
  /usr/bin/python3 tests/packaging/archive_check.py \
    --config "build/release-$platform/CPackConfig.cmake" $archive
done
echo
ls -l dist/qorvel_results-*
