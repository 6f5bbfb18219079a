#!/usr/bin/env bash
# Builds an optimised Vantro (Release, no sanitizers, no tests or
# benchmarks) and installs it into PREFIX: the shared libraries, the
# programs and their man pages, the headers, the CMake package, the
# pkg-config file and the documentation (share/doc/vantro).  The installed
# tree can be used as it stands, and moved: see README.md, "Package".
#
#   tools/install.sh PREFIX
#
# The build directory is build/release (VANTRO_BUILD_DIR to change it);
# VANTRO_JOBS sets the build's parallelism (default: the build tool's).
set -euo pipefail
if [ $# -ne 1 ] || [ "${1:0:1}" = "-" ]; then
  echo "usage: tools/install.sh PREFIX" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
prefix=$(cd "$1" && pwd)
build=${VANTRO_BUILD_DIR:-$root/build/release}
jobs=()
[ -n "${VANTRO_JOBS:-}" ] && jobs=(-j "$VANTRO_JOBS")

"$root/tools/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTRO_SANITIZE=OFF -DVANTRO_BENCH=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$build" --target vantro_installables "${jobs[@]}"
cmake --install "$build" >/dev/null
echo "install: Vantro installed into $prefix"
