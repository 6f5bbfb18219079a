#!/usr/bin/env bash
# Peers that misbehave at a running source's door (silent, a late hello, an
# instant close, a reset, garbage (also after a good frame), a foreign hello,
# a hello of another frame version, writes from a peer
# that may only read), while a real mirror is
# served under continuous change, and then three mirrors started together.
# The source loses only the connections that failed, names each in one
# line, and every real mirror ends in step with it.
#   door.sh VANTRO_REPLICATE
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
bin=$1
sock=$work/source.sock

"$bin" source --socket "$sock" --slots 64 --changes 500 --dump "$work/source.dump" >"$work/source.out" 2>&1 &
src=$!
pids+=("$src")
wait_for "$work/source.out" "serving"
in_sync_mirror steady
steady=$mirror

python3 "$here/attackers.py" "$sock" door >"$work/attackers.out" 2>&1 || fail "an attack had the wrong outcome: $(cat "$work/attackers.out")"
cat "$work/attackers.out"
alive "$src" "the source"
alive "$steady" "the steady mirror"

trio=()
for n in 1 2 3; do
  "$bin" mirror --socket "$sock" --name "trio$n" --quiet --dump "$work/trio$n.dump" >"$work/trio$n.out" 2>&1 &
  trio+=($!)
  pids+=($!)
done
for n in 1 2 3; do wait_for "$work/trio$n.out" "in sync"; done

kill -TERM "$src"
expect_status "$src" 0 "the source"
expect_status "$steady" 0 "the steady mirror"
for n in 1 2 3; do expect_status "${trio[$((n - 1))]}" 0 "mirror trio$n"; done
for m in steady trio1 trio2 trio3; do
  first_line "$work/$m.dump" "^# complete"
  same_state "$work/$m.dump" "$work/source.dump"
  # The verdict comes from the source's mark, once, under continuous change.
  [ "$(count "$work/$m.out" "| in sync")" = 1 ] || fail "$m did not say 'in sync' exactly once"
done
# Each failed connection was named in one line; the mirrors' were not failures.
grep -q "refused .*hello" "$work/source.out" || fail "the silent peer's refusal was not reported"
grep -q "dropped: " "$work/source.out" || fail "the garbage peer's drop was not reported"
grep -Eq "refused .*: the peer speaks attribute-log frame version [0-9]+; this side speaks version [0-9]+" "$work/source.out" ||
  fail "the refusal of the peer of another frame version did not name both versions"
if grep "dropped: " "$work/source.out" | grep "pid $steady," >/dev/null; then fail "the steady mirror was dropped"; fi
grep -q "mirror.*(pid $steady, .*) connected" "$work/source.out" || fail "the source did not name the steady mirror"
# The read-only peer's two markers and its orphan record: each refused by
# the runtime's peer-write check, counted once, and nothing else refused.
[ "$(count "$work/source.out" "write refused: write-update from readonly proxy: ")" = 3 ] ||
  fail "the read-only peer's three writes were not each refused once"
grep -q "write refused: .*orphan record for Inventory::Xcvr::SlotDir " "$work/source.out" || fail "the read-only peer's orphan record was not refused"
grep -q ", 3 peer write(s) refused," "$work/source.out" || fail "the source did not count exactly 3 refused peer writes"
echo "door: the source survived every attack; 4 mirrors in step"
