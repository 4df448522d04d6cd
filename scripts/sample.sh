#!/bin/sh
# Builds the library for Linux (and the Windows DLL) and runs the sample host
# on a built-in sample run.
set -eu
cd "$(dirname "$0")/.."

scripts/setup.sh

echo "=== building for Linux"
cmake --preset linux >/dev/null
cmake --build --preset linux --target qorvel_results sample_host
echo "=== building the Windows DLL"
cmake --preset windows >/dev/null
cmake --build --preset windows --target qorvel_results
echo "    $(pwd)/build/windows/bin/qorvel_results.dll"
echo "=== running the sample host"
build/linux/bin/sample_host
