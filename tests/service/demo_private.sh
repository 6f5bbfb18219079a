#!/usr/bin/env bash
# The demo's socket lives in a directory of the run's own (mode 0700), and
# a peer that connects there anyway and never reads neither holds up the
# demo nor counts as one of its mirrors.
#   demo_private.sh VANTRO_REPLICATE
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
bin=$1

TMPDIR=$work "$bin" demo --slots 8 >"$work/demo.out" 2>&1 &
demo=$!
pids+=("$demo")
wait_for "$work/demo.out" "serving on "
sock=$(sed -n 's/.*serving on \(.*\)$/\1/p' "$work/demo.out" | head -n 1)
mode=$(stat -c %a "$(dirname "$sock")")
[ "$mode" = 700 ] || fail "the demo's directory has mode $mode, not 700"
case $(basename "$(dirname "$sock")") in vantro-demo-??????) ;; *) fail "the demo's directory $(dirname "$sock") is not made for the run" ;; esac
python3 "$here/attackers.py" "$sock" hold 1 20 >"$work/hold.out" 2>&1 &
pids+=($!)
expect_status "$demo" 0 "the demo beside a peer that never reads"
[ "$(count "$work/demo.out" "^verdict .*in step")" = 2 ] || fail "the demo did not report its own two mirrors in step"
[ ! -e "$(dirname "$sock")" ] || fail "the demo left its directory behind after a run in step"
echo "demo_private: a private directory; a foreign peer neither stalled nor counted"
