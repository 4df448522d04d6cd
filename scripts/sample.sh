#!/bin/sh
# Builds the library for Linux (and the Windows DLL), runs the sample host on
# a built-in sample run, then shows the run through the command line: its
# summary, and a hydrograph picture whose path it prints.
set -eu
cd "$(dirname "$0")/.."

scripts/setup.sh

echo "=== building for Linux"
cmake --preset linux >/dev/null
cmake --build --preset linux --target qorvel_results qorvel_run sample_host
echo "=== building the Windows DLL"
cmake --preset windows >/dev/null
cmake --build --preset windows --target qorvel_results
echo "    $(pwd)/build/windows/bin/qorvel_results.dll"
echo "=== running the sample host (it keeps the sample run in build/linux/sample)"
sample="$(pwd)/build/linux/sample"
mkdir -p "$sample"
build/linux/bin/sample_host "$sample"
echo "=== the command line on the sample run"
export PYTHONPATH="$(pwd)/python/src" QORVEL_RUN_LIBRARY="$(pwd)/build/linux/bin/libqorvel_run.so"
echo "\$ qorvel-results info $sample/sample.zzl"
/usr/bin/python3 -m qorvel_results info "$sample/sample.zzl"
echo "\$ qorvel-results plot $sample/sample.zzl hydrograph -n '*' -v stage -o $sample/sample_stage.png"
/usr/bin/python3 -m qorvel_results plot "$sample/sample.zzl" hydrograph -n '*' -v stage \
  -o "$sample/sample_stage.png"
