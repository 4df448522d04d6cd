#!/bin/sh
# Builds the run-handle library (include/qorvel_run.h) into a WebAssembly
# module with Debian's emscripten: the same sources as the native library,
# the POSIX file layer reading through Emscripten's file systems (NODEFS in
# Node, WORKERFS over the browser's File objects in a worker), plus the
# JavaScript API of wasm/run_api.js.
#   wasm/build.sh [OUT_DIR]   (default build/wasm)
# Writes OUT_DIR/qorvel_run.js: one script, the module inlined, that loads
# as a CommonJS module in Node and as a classic script in a worker.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/wasm}
mkdir -p "$out/obj"

# emscripten's optimiser is a Node program that needs Debian's acorn,
# which Node does not look for by itself.
NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
export NODE_PATH

flags="-std=c++20 -O2 -fno-exceptions -fno-rtti -Wall -Wextra -Wpedantic -Wconversion
  -Wsign-conversion -Wshadow -Wundef -Werror
  -DQORVEL_RESULTS_BUILDING -DQORVEL_RUN_BUILDING -I$root/src -I$root/include"

# Every source of the subsystems the run library links natively, but the
# Win32 file layer.
objects=""
for dir in frame header names results run run_exports; do
  for source in "$root"/src/$dir/*.cpp; do
    case $source in */file_system_win32.cpp) continue ;; esac
    object=$out/obj/$dir-$(basename "$source" .cpp).o
    if [ ! -f "$object" ] || [ "$source" -nt "$object" ] ||
       [ -n "$(find "$root/src" "$root/include" -name '*.h' -newer "$object" | head -1)" ]; then
      # shellcheck disable=SC2086
      em++ $flags -c "$source" -o "$object"
    fi
    objects="$objects $object"
  done
done

# run_api.js reads the structures of qorvel_run.h at fixed offsets.
# shellcheck disable=SC2086
em++ $flags -fsyntax-only "$root/wasm/layout_check.cpp"

exports=$(sed -n 's/^ *\(qorvel_run_[a-z_]*\) @[0-9]*$/_\1/p' "$root/src/run_exports/qorvel_run.def" |
  tr '\n' ',')_malloc,_free

# shellcheck disable=SC2086
em++ -O2 $objects -o "$out/qorvel_run.js" \
  -sMODULARIZE=1 -sEXPORT_NAME=createQorvelRun \
  -sSINGLE_FILE=1 -sALLOW_MEMORY_GROWTH=1 -sENVIRONMENT=web,worker,node \
  -sEXPORTED_FUNCTIONS="$exports" \
  -lnodefs.js -lworkerfs.js \
  -sEXPORTED_RUNTIME_METHODS=FS,UTF8ToString,stringToUTF8,lengthBytesUTF8,getTempRet0 \
  --js-library "$root/wasm/positioned_reads.js" --post-js "$root/wasm/run_api.js"
cp "$root/wasm/qorvel_run.mjs" "$out/qorvel_run.mjs"
echo "wasm: $out/qorvel_run.js ($(wc -c < "$out/qorvel_run.js") bytes)"
