#!/bin/sh
# Every test: the Linux build, the Windows DLL under Wine, the Linux build
# under ASan + UBSan, a timed libFuzzer run of every harness (clang, ASan +
# UBSan) and the thread test under ThreadSanitizer. Stops at the first
# failure with a non-zero exit.
#   scripts/test.sh [PRESET...]  default: linux windows linux-asan linux-fuzz linux-tsan
set -eu
cd "$(dirname "$0")/.."

scripts/setup.sh

presets=${*:-linux windows linux-asan linux-fuzz linux-tsan}
started=$(date +%s)
for preset in $presets; do
  echo
  echo "=== $preset: configure, build, test"
  step_started=$(date +%s)
  if ! cmake --workflow --preset "$preset"; then
    echo
    echo "=== $preset: FAILED (build/$preset; rerun its tests with: ctest --preset $preset)"
    exit 1
  fi
  echo "=== $preset: passed in $(( $(date +%s) - step_started )) s"
done
echo
echo "=== all passed ($presets) in $(( $(date +%s) - started )) s"
