#!/usr/bin/env bash
# Lays out every C++ source of the project with clang-format (.clang-format
# at the root).  With --check, changes nothing and fails when a file would
# change.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
fmt=$(command -v clang-format-14 || command -v clang-format)
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  exec "$fmt" --dry-run --Werror "${files[@]}"
fi
exec "$fmt" -i "${files[@]}"
