#!/bin/sh
# Builds the results benchmark for Linux and for Windows and runs both: the
# .so natively, then the DLL under Wine, each printing its own table.
#   scripts/bench.sh [DIRECTORY] [ROUNDS]
# DIRECTORY holds the two sample files (about 480 MB, kept for the next run;
# default /tmp/qorvel_bench); ROUNDS defaults to 15. Run it on an otherwise
# idle machine: the tables report the fastest and the median round.
set -eu
cd "$(dirname "$0")/.."

dir=${1:-/tmp/qorvel_bench}
rounds=${2:-15}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

scripts/setup.sh >/dev/null
for preset in linux windows; do
  cmake --preset "$preset" -DQORVEL_BUILD_BENCH=ON >/dev/null
  cmake --build "build/$preset" --target results_bench
done

build/linux/bin/results_bench "$dir" "$rounds"
# Wine sees the Linux root as drive Z:.
sh cmake/wine_run.sh "$PWD/build/windows/wineprefix" build/windows/bin/results_bench.exe "Z:$dir" "$rounds"
sh cmake/wine_run.sh "$PWD/build/windows/wineprefix" --stop
