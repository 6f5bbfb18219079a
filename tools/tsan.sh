#!/usr/bin/env bash
# Builds the library and the thread tests with ThreadSanitizer in a build of
# their own (build/tsan) and runs them: with the runtime's thread-safe
# pointer mode on, threads sharing counted objects and strings must lose no
# count, and ThreadSanitizer must report no race.  Not part of
# tools/test.sh: a ThreadSanitizer build cannot also carry AddressSanitizer.
#
#   tools/tsan.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -gt 0 ]; then
  sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
"$root/tools/setup.sh"
build="$root/build/tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTRO_WERROR=ON -DVANTRO_SANITIZE=OFF \
  -DVANTRO_BENCH=OFF -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build "$build" --target thread_safe_pointers_test
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" "$build/tests/tsan/thread_safe_pointers_test"
