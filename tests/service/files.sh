#!/usr/bin/env bash
# Every file the tools write is checked: a dump or capture that cannot be
# written or closed gives a message naming the file and status 1.
#   files.sh VANTRO_REPLICATE
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
bin=$1
sock=$work/source.sock

"$bin" source --socket "$sock" --slots 4 --dump /dev/full >"$work/source.out" 2>&1 &
src=$!
pids+=("$src")
wait_for "$work/source.out" "serving"
mirrors=()
for target in /dev/full /nonexistent/x; do
  "$bin" mirror --socket "$sock" --name m --quiet --dump "$target" >"$work/mirror-${#mirrors[@]}.out" 2>&1 &
  mirrors+=($!)
  pids+=($!)
done
wait_for "$work/mirror-0.out" "in sync"
wait_for "$work/mirror-1.out" "in sync"
kill -TERM "$src"
expect_status "$src" 1 "a source whose --dump is /dev/full"
grep -q "/dev/full" "$work/source.out" || fail "the source did not name /dev/full"
expect_status "${mirrors[0]}" 1 "a mirror whose --dump is /dev/full"
grep -q "/dev/full" "$work/mirror-0.out" || fail "the mirror did not name /dev/full"
expect_status "${mirrors[1]}" 1 "a mirror whose --dump is /nonexistent/x"
grep -q "/nonexistent/x" "$work/mirror-1.out" || fail "the mirror did not name /nonexistent/x"

# A capture that fills the disk ends the source.
"$bin" source --socket "$sock" --slots 64 --capture /dev/full >"$work/capture.out" 2>&1 &
src=$!
pids+=("$src")
wait_for "$work/capture.out" "serving"
"$bin" mirror --socket "$sock" --name c --quiet >"$work/c.out" 2>&1 &
pids+=($!)
expect_status "$src" 1 "a source whose --capture is /dev/full"
grep -q "/dev/full" "$work/capture.out" || fail "the source did not name its capture /dev/full"
status=0
"$bin" source --socket "$sock" --slots 4 --capture /nonexistent/x >"$work/nocapture.out" 2>&1 || status=$?
[ "$status" = 1 ] && grep -q "/nonexistent/x" "$work/nocapture.out" || fail "a capture at /nonexistent/x was not refused"
status=0
"$bin" demo --slots 2 --capture /dev/full >"$work/demo.out" 2>&1 || status=$?
[ "$status" = 1 ] && grep -q "/dev/full" "$work/demo.out" || fail "the demo's capture to /dev/full was not reported"
echo "files: every failed write named its file and failed the run"
