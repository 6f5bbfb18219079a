# Sessions of a running source and its mirrors (sourced by sessions.sh,
# whose helpers they use).  Processes read their commands from FIFOs held
# open by this shell, so every answer is seen while the program is still
# reading: what is asserted is also that each answer is flushed at once.

sock="$work/source.sock"
ctl="$work/source.control"

# start NAME CMD...: runs CMD in the background with stdin from the FIFO
# NAME.in (held open on a descriptor) and its streams in NAME.out/NAME.err.
start() {
  name=$1
  shift
  mkfifo "$work/$name.in"
  "$@" <"$work/$name.in" >"$work/$name.out" 2>"$work/$name.err" &
  eval "pid_$name=$!"
  pids="$pids $!"
}
# send FD LINE: a command line to a started process.
send() { printf '%s\n' "$2" >&"$1"; }
# finish NAME: waits for a started process; its status is in $status.
finish() {
  eval "p=\$pid_$1"
  wait "$p"
  status=$?
  last="$1"
  cp "$work/$1.out" "$work/out"
  cp "$work/$1.err" "$work/err"
}
control() { "$python" "$here/control.py" "$ctl" "$@" >"$work/out" 2>"$work/err"; status=$?; last="control $*"; }

# The source serves the user's inventory; mirror m1 prints every change.
serve() {
  inventory "$work/inv.vantro"
  start src "$replicate" source --socket "$sock" --inventory "$work/inv.vantro" "$@"
  exec 3>"$work/src.in"
  wait_for "$work/src.out" "source: serving 'xcvrSlots' (3 slots) on $sock" || exit 1
}
follow() {
  start "$1" "$replicate" mirror --socket "$sock" --name "$1" "$@"
  eval "exec $2>\"$work/$1.in\""
  wait_for "$work/$1.out" "$1| in sync" || exit 1
}

session_driven_source() {
  serve --shell --control "$ctl"
  start m1 "$replicate" mirror --socket "$sock" --name m1 --dump "$work/m1.dump"
  exec 4>"$work/m1.in"
  wait_for "$work/m1.out" "m1| in sync" || exit 1
  # The source's line names the connection.
  wait_for "$work/src.out" "source: mirror1 (pid $pid_m1, uid " || exit 1

  # Typed on the source's shell: the mirror sees it.
  send 3 "set /xcvrSlots/xcvrSlot[1] derivedName 'typed'"
  wait_for "$work/m1.out" "m1| /xcvrSlots/xcvrSlot[1] derivedName = 'typed'"
  # A port's description changes live too (the mirror's dump below shows it;
  # the records after it on the same stream are awaited next).
  send 3 "set /Ethernet2 description 'typed port'"
  # Sent through the control socket: answered ok, and the mirror sees it.
  control "insert /xcvrSlots/xcvrSlot[2] smbusDeviceId 7 9" "get /xcvrSlots/xcvrSlot[2] smbusDeviceId 7"
  [ "$status" -eq 0 ] || fail "control: status $status"
  [ "$(cat "$work/out")" = "$(printf 'ok\n9\nok')" ] || fail "control replies: $(cat "$work/out")"
  wait_for "$work/m1.out" "m1| /xcvrSlots/xcvrSlot[2] smbusDeviceId[7] = 9"

  # Refused on the shell (placed on its line of standard input) and on the
  # socket (answered with the error): nothing changes on either side.
  send 3 "set /xcvrSlots/xcvrSlot[1] mboDevice 'nope'"
  wait_for "$work/src.err" "<stdin>:3:38: error: MboDevice"
  control "set /xcvrSlots/xcvrSlot[1] derivedName again" "new SlotDir ('spare')"
  [ "$status" -eq 1 ] || fail "control refusal: status $status"
  grep -qxF "error: cannot convert 'again' at column 0 to Kiv::String8; expected: a text in quotes, such as 'again'" \
    "$work/out" || fail "control refusal: $(cat "$work/out")"
  grep -q "^error: a running source serves the entities it started with" "$work/out" || fail "new: $(cat "$work/out")"
  control "get /xcvrSlots/xcvrSlot[1] derivedName" "get /xcvrSlots/xcvrSlot[1] mboDevice" "dump"
  [ "$(sed -n 1,4p "$work/out")" = "$(printf "'typed'\nok\n'avagoAFBR81RxyZ_AFBR82RxyZ'\nok")" ] ||
    fail "source changed: $(sed -n 1,4p "$work/out")"
  sed -n '5,$p' "$work/out" | sed '$d' >"$work/source.dump"

  # The mirror ends with what the source holds.
  kill -TERM "$pid_m1"
  finish m1
  status_is 0
  sed 1d "$work/m1.dump" >"$work/m1.body"
  cmp -s "$work/m1.body" "$work/source.dump" || fail "the mirror's dump differs from the source's"
  ! grep -q "again\|nope" "$work/m1.body" || fail "a refused value reached the mirror"
  grep -qF "  description: 'typed port'" "$work/m1.body" || fail "the port's new description is not on the mirror"

  # quit ends the source; the refused command on its shell fails the run.
  send 3 "quit"
  finish src
  status_is 1
  out_has "source: 1 command(s) of the shell refused"
  out_has "source: stopping"
}

session_mirror_shell() {
  serve
  start m1 "$replicate" mirror --socket "$sock" --name m1 --shell
  exec 4>"$work/m1.in"
  wait_for "$work/m1.out" "m1| in sync" || exit 1

  send 4 "ls"
  wait_for "$work/m1.out" "'/Ethernet1%2F1'"
  wait_for "$work/m1.out" "'/Ethernet2'"
  send 4 "show /Ethernet1%2F1"
  wait_for "$work/m1.out" "  description: 'front-panel port 1'"
  wait_for "$work/m1.out" "    '/xcvrSlots/xcvrSlot[1]' port[1]"
  send 4 "ports"
  wait_for "$work/m1.out" "'/Ethernet2' description 'front-panel port 2' referred to by '/xcvrSlots/xcvrSlot[2]' port[1]"
  send 4 "set /xcvrSlots/xcvrSlot[1] derivedName 'hack'"
  wait_for "$work/m1.err" "<stdin>:4:1: error: this shell only reads: set would change a mirror, which only its source changes"
  send 4 "get /xcvrSlots/xcvrSlot[1] laneToChannelMapping 5"
  wait_for "$work/m1.err" "<stdin>:5:49: error: no entry 5 in laneToChannelMapping of '/xcvrSlots/xcvrSlot[1]'"
  send 4 "get /xcvrSlots/xcvrSlot[1] derivedName"
  wait_for "$work/m1.out" "'Ethernet1/1'"
  send 4 "quit"
  finish m1
  status_is 1

  # A fresh mirror has the source's value.
  start m2 "$replicate" mirror --socket "$sock" --name m2 --dump "$work/m2.dump" --quiet
  exec 5>"$work/m2.in"
  wait_for "$work/m2.out" "m2| in sync" || exit 1
  kill -TERM "$pid_m2"
  finish m2
  grep -qF "  derivedName: 'Ethernet1/1'" "$work/m2.dump" || fail "the source's value is not on a new mirror"
  kill -TERM "$pid_src"
  finish src
  status_is 0
}

session_stats() {
  serve --control "$ctl" --capture "$work/capture"
  start m1 "$replicate" mirror --socket "$sock" --name m1 --shell
  exec 4>"$work/m1.in"
  wait_for "$work/m1.out" "m1| in sync" || exit 1
  control "set /xcvrSlots xum 9" "stats" "stats --format json"
  [ "$status" -eq 0 ] || fail "stats: status $status"
  out_has "connection 'mirror1 (pid $pid_m1, uid "
  out_has "  records_sent_total"
  out_has "  connections_accepted_total  1"
  grep '^{' "$work/out" >"$work/stats.json"
  "$python" -c "import json,sys; s=json.load(open(sys.argv[1])); c=s['connections'][0]; \
assert c['peer'].startswith('mirror1 (pid') and c['records_sent_total']>0, c; \
assert s['service']['connections_accepted_total']==1, s" \
    "$work/stats.json" || fail "stats JSON: $(cat "$work/stats.json")"
  send 4 "stats"
  wait_for "$work/m1.out" "  records_received_total"
  send 4 "quit"
  finish m1

  # The capture decodes as JSON Lines; a port's description is in it.
  kill -TERM "$pid_src"
  finish src
  status_is 0
  out_has "source: stopping"
  run "$replicate" decode --format json "$work/capture"
  status_is 0
  cp "$work/out" "$work/decode.jsonl"
  run "$python" "$here/json_dump.py" --lines "$work/decode.jsonl"
  status_is 0
  run "$replicate" decode "$work/capture"
  status_is 0
  out_has "description 'front-panel port 1'"
}

# The same drive over TCP with TLS: the source's shell and control socket
# do not depend on how the mirrors reach it.
session_driven_tls() {
  command -v openssl >/dev/null || { echo "SKIP [$session] no openssl"; exit 77; }
  certs="$work/certs"
  "$here/../../tools/make_certs.sh" "$certs" >/dev/null || exit 1
  inventory "$work/inv.vantro"
  start src "$replicate" source --listen tls://127.0.0.1:0 --cert "$certs/server.pem" --key "$certs/server.key" \
    --ca "$certs/ca.pem" --allow-file "$certs/allow.txt" --inventory "$work/inv.vantro" --shell --control "$ctl"
  exec 3>"$work/src.in"
  wait_for "$work/src.out" "source: serving 'xcvrSlots' (3 slots) on tls://127.0.0.1:" || exit 1
  where=$(sed -n "s/^source: serving 'xcvrSlots' (3 slots) on //p" "$work/src.out")
  start m1 "$replicate" mirror --connect "$where" --cert "$certs/allowed.pem" --key "$certs/allowed.key" \
    --ca "$certs/ca.pem" --name m1
  exec 4>"$work/m1.in"
  wait_for "$work/m1.out" "m1| in sync" || exit 1
  send 3 "set /xcvrSlots/xcvrSlot[1] derivedName 'typed'"
  wait_for "$work/m1.out" "m1| /xcvrSlots/xcvrSlot[1] derivedName = 'typed'"
  control "insert /xcvrSlots/xcvrSlot[2] smbusDeviceId 7 9"
  [ "$status" -eq 0 ] || fail "control: status $status"
  wait_for "$work/m1.out" "m1| /xcvrSlots/xcvrSlot[2] smbusDeviceId[7] = 9"
  send 3 "quit"
  finish src
  status_is 0
  finish m1
  status_is 0
  out_has "m1| connection lost"
}
