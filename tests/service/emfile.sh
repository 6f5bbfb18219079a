#!/usr/bin/env bash
# A source out of descriptors (ulimit -n 24 in its process) backs off at
# accept and keeps serving: the mirror it serves stays in step, the peers
# over the limit wait in the kernel's backlog, and once descriptors are
# free again a new mirror is served.
#   emfile.sh VANTRO_REPLICATE
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
bin=$1
sock=$work/source.sock

# With no descriptor free, the undefined-behaviour sanitizer's own probe of
# an object's dynamic type (it needs a pipe) fails and reports a type error
# that is not there: a sanitized program cannot show this.  The runtime's
# test of the same (platform/kiv/tests) is built without that check.
# VANTRO_REPLICATE_PLAIN names a build without sanitizers to run instead.
# readelf reads the program's own dependencies without running anything
# (ldd runs the loader, which can fail on a loaded machine).
if readelf -d "$bin" 2>/dev/null | grep -E "NEEDED.*(libubsan|libasan)" >/dev/null ||
  ldd "$bin" 2>/dev/null | grep -E "libubsan|libasan" >/dev/null; then
  bin=${VANTRO_REPLICATE_PLAIN:-}
  if [ -z "$bin" ]; then
    echo "emfile: skipped: $1 is a sanitizer build (VANTRO_REPLICATE_PLAIN names a plain one)"
    exit 77
  fi
fi

(ulimit -n 24 && exec "$bin" source --socket "$sock" --slots 16 --changes 200 --dump "$work/source.dump") >"$work/source.out" 2>&1 &
src=$!
pids+=("$src")
wait_for "$work/source.out" "serving"
in_sync_mirror steady
steady=$mirror
python3 "$here/attackers.py" "$sock" hold 40 3 >"$work/hold.out" 2>&1 || fail "the holder failed: $(cat "$work/hold.out")"
cat "$work/hold.out"
alive "$src" "the source"
grep -q "accept: .*backing off" "$work/source.out" || fail "the source did not report running out of descriptors"
# Descriptors free again: a new mirror is served.
in_sync_mirror late
late=$mirror
kill -TERM "$src"
expect_status "$src" 0 "the source"
expect_status "$steady" 0 "the steady mirror"
expect_status "$late" 0 "the late mirror"
same_state "$work/steady.dump" "$work/source.dump"
same_state "$work/late.dump" "$work/source.dump"
echo "emfile: the source backed off at accept and kept serving"
