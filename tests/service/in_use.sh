#!/usr/bin/env bash
# A socket path where a source is running is refused to a second source,
# which leaves it alone; a stale path (its source killed) is taken over.
#   in_use.sh VANTRO_REPLICATE
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
bin=$1
sock=$work/source.sock

"$bin" source --socket "$sock" --slots 4 --dump "$work/first.dump" >"$work/first.out" 2>&1 &
first=$!
pids+=("$first")
wait_for "$work/first.out" "serving"
status=0
"$bin" source --socket "$sock" --slots 8 >"$work/second.out" 2>&1 || status=$?
[ "$status" = 1 ] || fail "the second source on a path in use exited with status $status"
grep -q "in use by a running source" "$work/second.out" || fail "the second source did not say the path is in use"
# The first is still reachable there.
in_sync_mirror m
m=$mirror
kill -TERM "$first"
expect_status "$first" 0 "the first source"
expect_status "$m" 0 "the mirror"
same_state "$work/m.dump" "$work/first.dump"

# A stale socket (its source killed) is taken over.
"$bin" source --socket "$sock" --slots 4 >"$work/killed.out" 2>&1 &
killed=$!
pids+=("$killed")
wait_for "$work/killed.out" "serving"
kill -9 "$killed"
wait "$killed" 2>/dev/null || true
[ -S "$sock" ] || fail "the killed source left no socket behind (nothing stale to take over)"
"$bin" source --socket "$sock" --slots 4 >"$work/third.out" 2>&1 &
third=$!
pids+=("$third")
wait_for "$work/third.out" "serving"
"$bin" mirror --socket "$sock" --name n --quiet >"$work/n.out" 2>&1 &
pids+=($!)
wait_for "$work/n.out" "in sync"
echo "in_use: a running source's path refused; a stale one taken over"
