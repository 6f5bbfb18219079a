#!/usr/bin/env bash
# The main job: builds what it needs and runs the scripted replication
# between processes (one source, two mirror processes over AF_UNIX
# sockets), ending with each mirror's verdict.  Arguments go to
# `vantro_replicate demo` (for example --slots 1024).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh"
build="$root/build/demo"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTRO_BENCH=OFF >/dev/null
cmake --build "$build" --target vantro_replicate >/dev/null
exec "$build/tools/vantro_replicate" demo "$@"
