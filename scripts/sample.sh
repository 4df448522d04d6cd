#!/bin/sh
# Builds the libraries for Linux (and the Windows DLL), runs the sample host on
# a built-in sample run, then shows the run through the command line: its
# summary, and a hydrograph picture whose path it prints.
# It installs only what that takes (scripts/setup.sh sample) and builds without
# the tests, in build/sample-linux and build/sample-windows, so the test
# builds in build/linux and build/windows keep their own settings.
set -eu
cd "$(dirname "$0")/.."

scripts/setup.sh sample

echo "=== building for Linux"
cmake --preset release-linux -B build/sample-linux >/dev/null
cmake --build build/sample-linux --target qorvel_results qorvel_run sample_host
echo "=== building the Windows DLL"
cmake --preset release-windows -B build/sample-windows >/dev/null
cmake --build build/sample-windows --target qorvel_results
echo "    $(pwd)/build/sample-windows/bin/qorvel_results.dll"
echo "=== running the sample host (it keeps the sample run in build/sample-linux/sample)"
sample="$(pwd)/build/sample-linux/sample"
mkdir -p "$sample"
build/sample-linux/bin/sample_host "$sample"
echo "=== the command line on the sample run"
export PYTHONPATH="$(pwd)/python/src" QORVEL_RUN_LIBRARY="$(pwd)/build/sample-linux/bin/libqorvel_run.so"
echo "\$ qorvel-results info $sample/sample.zzl"
/usr/bin/python3 -m qorvel_results info "$sample/sample.zzl"
echo "\$ qorvel-results plot $sample/sample.zzl hydrograph -n '*' -v stage -o $sample/sample_stage.png"
/usr/bin/python3 -m qorvel_results plot "$sample/sample.zzl" hydrograph -n '*' -v stage \
  -o "$sample/sample_stage.png"
echo "=== the run in the browser, live while a simulation writes it (Ctrl-C stops the viewer):"
echo "PYTHONPATH=$PYTHONPATH QORVEL_RUN_LIBRARY=$QORVEL_RUN_LIBRARY \\"
echo "  /usr/bin/python3 -m qorvel_results view $sample/sample.zzl"
