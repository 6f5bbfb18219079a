#!/usr/bin/env bash
# A mirror fed records it cannot apply by a hostile source refuses and
# counts them, keeps its state, goes on following the source and writes
# its dump; a stream that breaks ends it with status 1 and a dump marked
# not in step; a source that vanishes before the first sync is complete
# leaves a dump marked incomplete and status 1.
#   hostile.sh VANTRO_REPLICATE HOSTILE_SOURCE
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
bin=$1
hostile=$2

run() {  # run MODE: a mirror against the hostile source in MODE
  local mode=$1 sock=$work/$1.sock
  "$hostile" "$sock" "$work/$mode.expected" "$mode" >"$work/$mode-source.out" 2>&1 &
  local src=$!
  pids+=("$src")
  local end=$((SECONDS + 20))
  until [ -S "$sock" ]; do [ $SECONDS -lt $end ] || fail "the hostile source did not listen"; sleep 0.05; done
  local status=0
  "$bin" mirror --socket "$sock" --name "$mode" --dump "$work/$mode.dump" >"$work/$mode.out" 2>&1 || status=$?
  expect_status "$src" 0 "the hostile source ($mode)"
  echo "$status"
}

[ "$(run records)" = 0 ] || fail "the mirror fed bad records did not end with status 0"
first_line "$work/records.dump" "^# complete"
first_line "$work/records.dump" "refused 6,"  # each attack refused once
same_state "$work/records.dump" "$work/records.expected"
grep -q "record(s) from the source refused" "$work/records.out" || fail "the refusals were not reported at exit"
grep -q "derivedName = 'after the attacks'" "$work/records.out" || fail "the change after the attacks was not heard"

[ "$(run broken)" = 1 ] || fail "the mirror of a broken stream did not end with status 1"
first_line "$work/broken.dump" "^# NOT IN STEP"
same_state "$work/broken.dump" "$work/broken.expected"
grep -q "broke" "$work/broken.out" || fail "the broken stream was not reported"

[ "$(run vanish)" = 1 ] || fail "the mirror whose source vanished did not end with status 1"
first_line "$work/vanish.dump" "^# INCOMPLETE"
grep -q "vanished before the first sync completed" "$work/vanish.out" || fail "the vanished source was not reported"
echo "hostile: refusals counted with the state kept; broken and vanished streams marked"
