#!/bin/sh
# Builds the two wheels of the Python package, each carrying its library:
# py3-none-linux_x86_64 with libqorvel_run.so and py3-none-win_amd64 with the
# cross-built qorvel_run.dll, and both the browser viewer's WebAssembly
# module and its single-file page. Offline; builds the libraries when needed.
#   scripts/python_wheels.sh [OUTPUT_DIRECTORY]     default: dist/python
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
output=${1:-dist/python}
mkdir -p "$output"
output=$(cd "$output" && pwd)

for preset in linux windows; do
  [ -f "build/$preset/build.ninja" ] || cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target qorvel_run
done

# The browser viewer the wheels carry: the module, and the single-file page.
wasm/build.sh build/wasm
PYTHONPATH=python/src QORVEL_WASM="$root/build/wasm" /usr/bin/python3 -c \
  'import sys; from qorvel_results.viewer import static_page; open(sys.argv[1], "w", encoding="utf-8").write(static_page.single_file())' \
  build/wasm/qorvel-viewer.html

rm -f "$output"/qorvel_results-*.whl
for library in build/linux/bin/libqorvel_run.so build/windows/bin/qorvel_run.dll; do
  echo "=== wheel with $library"
  if ! QORVEL_WHEEL_LIBRARY="$root/$library" QORVEL_WASM="$root/build/wasm" /usr/bin/python3 -m build --wheel --no-isolation \
      --outdir "$output" python >"$output/build.log" 2>&1; then
    cat "$output/build.log" >&2
    exit 1
  fi
done
rm -f "$output/build.log"
ls "$output"/qorvel_results-*.whl
