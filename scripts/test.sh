#!/bin/sh
# Every test: the Linux build, the Windows DLL under Wine, the Python package
# (pytest on the Linux library, and its two wheels), the Linux build under
# ASan + UBSan, a timed libFuzzer run of every harness (clang, ASan + UBSan)
# and the thread test under ThreadSanitizer. Stops at the first failure with
# a non-zero exit.
#   scripts/test.sh [STEP...]  default: linux windows python linux-asan linux-fuzz linux-tsan
set -eu
cd "$(dirname "$0")/.."

scripts/setup.sh test

# The Python package's tests, on the Linux library; then its wheels, unpacked
# and the Linux one installed into a fresh virtual environment. The wheels
# carry the run library's WebAssembly module (build/wasm), whose tests hold
# it against the Linux library.
python_tests() {
  scripts/python_wheels.sh build/python/wheels &&
  QORVEL_RUN_LIBRARY="$(pwd)/build/linux/bin/libqorvel_run.so" \
  QORVEL_WASM="$(pwd)/build/wasm" \
  QORVEL_WHEELS="$(pwd)/build/python/wheels" \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests
}

presets=${*:-linux windows python linux-asan linux-fuzz linux-tsan}
started=$(date +%s)
for preset in $presets; do
  echo
  echo "=== $preset: configure, build, test"
  step_started=$(date +%s)
  if [ "$preset" = python ]; then
    if ! python_tests; then
      echo
      echo "=== python: FAILED (rerun with: scripts/test.sh python)"
      exit 1
    fi
  elif ! cmake --workflow --preset "$preset"; then
    echo
    echo "=== $preset: FAILED (build/$preset; rerun its tests with: ctest --preset $preset)"
    exit 1
  fi
  echo "=== $preset: passed in $(( $(date +%s) - step_started )) s"
done
echo
echo "=== all passed ($presets) in $(( $(date +%s) - started )) s"
