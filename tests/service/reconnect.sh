#!/usr/bin/env bash
# A mirror started before its source waits for it; when the source dies
# (kill -9) it keeps its state and reconnects with backoff; the source that
# comes back holds less and other values (slots removed and replaced,
# transceivers removed and replaced, entries gone), and the resynchronisation
# sweeps what the source no longer holds: the mirror that kept its state
# ends equal to the source.
#   reconnect.sh VANTRO_REPLICATE
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
bin=$1
sock=$work/source.sock

"$bin" mirror --socket "$sock" --name keeper --wait 30 --dump "$work/keeper.dump" >"$work/keeper.out" 2>&1 &
keeper=$!
pids+=("$keeper")
wait_for "$work/keeper.out" "waiting for the source"
"$bin" source --socket "$sock" --inventory "$here/before.vantro" >"$work/before.out" 2>&1 &
before=$!
pids+=("$before")
wait_for "$work/keeper.out" "| in sync after"
kill -9 "$before"
wait "$before" 2>/dev/null || true
wait_for "$work/keeper.out" "connection lost"
sleep 0.5
alive "$keeper" "the mirror"
"$bin" source --socket "$sock" --inventory "$here/after.vantro" --dump "$work/after.dump" >"$work/after.out" 2>&1 &
after=$!
pids+=("$after")
wait_for "$work/keeper.out" "in sync again"
kill -TERM "$keeper"
expect_status "$keeper" 0 "the mirror"
kill -TERM "$after"
expect_status "$after" 0 "the second source"
first_line "$work/keeper.dump" "^# complete"
first_line "$work/keeper.dump" "connections 2"
# The source files the directory its inventory file makes in the root, a
# mirror files nothing: the directory's parent is the one line that differs.
sed '1,4s/^  parent: .*$/  parent: (filed by the source)/' "$work/after.dump" >"$work/after.unfiled"
sed '1,5s/^  parent: .*$/  parent: (filed by the source)/' "$work/keeper.dump" >"$work/keeper.unfiled"
same_state "$work/keeper.unfiled" "$work/after.unfiled"
# The sweep went through the mirror's own observers: what the source no
# longer holds was removed, not rebuilt.
grep -q "xcvrSlot\[3\] removed" "$work/keeper.out" || fail "slot 3's removal was not heard"
grep -q "port\[2\] removed" "$work/keeper.out" || fail "the removal of port entry 2 was not heard"
# And the observers follow the children as they change: a kept
# transceiver's new value, a new slot's transceiver, the replaced slot 4.
grep -q "xcvrSlot\[1\]/xcvr serialNum = 'SN-NEW-1'" "$work/keeper.out" || fail "the kept transceiver's change was not heard"
grep -q "xcvrSlot\[5\] xcvr = '/xcvrSlots/xcvrSlot\[5\]/xcvr'" "$work/keeper.out" || fail "slot 5's transceiver was not heard"
grep -q "xcvrSlot\[4\] derivedName = 'Ethernet4'" "$work/keeper.out" || fail "the replaced slot 4 was not followed"
echo "reconnect: the mirror kept its state, reconnected and swept to the source's"
