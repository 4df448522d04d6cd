#!/bin/sh
# Makes the release archives into dist/:
#   qorvel_results-<version>-linux-x86_64.tar.gz   (and .sha256)
#   qorvel_results-<version>-windows-x64.zip       (and .sha256)
# each from a fresh Release build of its own (build/release-linux,
# build/release-windows), then lists and checks them.
#   scripts/release.sh [linux|windows]...   default: both
set -eu
cd "$(dirname "$0")/.."

scripts/setup.sh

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
