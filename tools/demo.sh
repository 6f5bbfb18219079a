#!/usr/bin/env bash
# Builds the library and runs the demonstration program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh"
build="$root/build/demo"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTRO_BENCH=OFF >/dev/null
cmake --build "$build" --target vantro_example >/dev/null
"$build/tools/vantro_example" "$@"
