#!/bin/sh
# Builds the benchmarks for Linux and for Windows and runs them: the
# results extraction (results_bench) and the run handles (run_bench), on
# the .so natively, then on the DLLs under Wine, each printing its own
# table. Both platforms are measured as they ship: Linux from a Release
# build (preset bench-linux, -O3 like the release archive), Windows from the
# windows preset, which is Release too.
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
cmake --preset bench-linux >/dev/null
cmake --build --preset bench-linux
cmake --preset windows -DQORVEL_BUILD_BENCH=ON >/dev/null
cmake --build build/windows --target results_bench run_bench

build/bench-linux/bin/results_bench "$dir" "$rounds"
build/bench-linux/bin/run_bench "$dir" "$rounds"
# Wine sees the Linux root as drive Z:.
wine_run() { sh cmake/wine_run.sh "$PWD/build/windows/wineprefix" "$@"; }
wine_run build/windows/bin/results_bench.exe "Z:$dir" "$rounds"
wine_run build/windows/bin/run_bench.exe "Z:$dir" "$rounds"
wine_run --stop
