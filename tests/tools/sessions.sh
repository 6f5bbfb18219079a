#!/bin/sh
# Scripted sessions through the real programs, as a user runs them: each
# asserts the exit status, what standard error says and where (FILE:LINE:
# COLUMN and the caret), and what standard output holds.
#
#   sessions.sh SESSION TOOLS_DIR PYTHON TESTS_DIR
#
# One session per ctest test (tests/tools/CMakeLists.txt).  A failed check
# prints what was expected and the captured streams, and the session exits 1.
#
# What each session covers:
#   errors         inventory errors with FILE:LINE:COLUMN, the line and a caret;
#                  the first stops the load, --keep-going reports the
#                  independent ones without a cascade; two directories refused
#   messages       the system's messages with what was expected; "no entry";
#                  parse answers on standard output, refuses on standard error
#   usage          --help everywhere; the reason before the usage; contradictions
#                  refused; a failed connect names its path
#   json           the dump sorted by key with its ports; JSON read by a real
#                  parser and rebuilt into the text dump; show --format json
#   schema         flags by name, the legend, each attribute once
#   driven_source  (replicate_sessions.sh) a mirror sees each change typed on
#                  the source or sent to its control socket; a refused command
#                  changes neither side; the source's lines name the mirror
#   driven_tls     the same shell and control socket with the mirror over TLS
#   mirror_shell   a mirror's shell refuses writes, answers at once, shows the
#                  mirrored ports, says "no entry"
#   stats          the counters in both shells; the decoder's JSON Lines and the
#                  ports' descriptions; SIGTERM ends the source with a line
set -u
session=$1
tools=$2
python=$3
here=$4
inspect="$tools/vantro_inspect"
replicate="$tools/vantro_replicate"
schema="$tools/vantro_schema"
work=$(mktemp -d "${TMPDIR:-/tmp}/vantro-session-XXXXXX")
pids=""
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null; done
  for p in $pids; do wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
failed=0

fail() {
  echo "FAIL [$session] $*"
  for f in out err; do
    if [ -s "$work/$f" ]; then
      echo "--- std$f:"
      sed 's/^/  | /' "$work/$f"
    fi
  done
  failed=1
}

# run CMD ARGS...: runs a command, keeping its status and both streams.
run() {
  "$@" >"$work/out" 2>"$work/err"
  status=$?
  last="$*"
}
status_is() { [ "$status" -eq "$1" ] || fail "$last: exit status $status, expected $1"; }
# err_has TEXT / out_has TEXT: a fixed text somewhere in the stream.
err_has() { grep -qF -- "$1" "$work/err" || fail "$last: standard error lacks: $1"; }
out_has() { grep -qF -- "$1" "$work/out" || fail "$last: standard output lacks: $1"; }
err_lacks() { ! grep -qF -- "$1" "$work/err" || fail "$last: standard error should not say: $1"; }
out_empty() { [ ! -s "$work/out" ] || fail "$last: standard output should be empty"; }
err_empty() { [ ! -s "$work/err" ] || fail "$last: standard error should be empty"; }
# err_line N TEXT: line N of standard error is exactly TEXT.
err_line() {
  got=$(sed -n "$1p" "$work/err")
  [ "$got" = "$2" ] || fail "$last: standard error line $1 is '$got', expected '$2'"
}
# wait_for FILE TEXT [SECONDS]: until FILE holds TEXT.
wait_for() {
  n=0
  limit=$((${3:-20} * 10))
  while ! grep -qF -- "$2" "$1" 2>/dev/null; do
    n=$((n + 1))
    if [ $n -gt $limit ]; then
      fail "timed out waiting for '$2' in $(basename "$1")"
      sed 's/^/  | /' "$1" 2>/dev/null
      return 1
    fi
    sleep 0.1
  done
  return 0
}

# A small inventory of the user's own: ports, two slots, a transceiver.
inventory() {
  cat >"$1" <<'EOF'
new Port ('Ethernet1/1')
set /Ethernet1%2F1 description 'front-panel port 1'
new Port ('Ethernet2')
set /Ethernet2 description 'front-panel port 2'
new SlotDir ('xcvrSlots')
set /xcvrSlots xum 3
set /xcvrSlots xcvrSlot (4, 'osfp')
set /xcvrSlots xcvrSlot (2, 'qsfpdd')
set /xcvrSlots xcvrSlot (1, 'sfp')
set /xcvrSlots/xcvrSlot[1] derivedName 'Ethernet1/1'
insert /xcvrSlots/xcvrSlot[1] port 1 '/Ethernet1%2F1'
insert /xcvrSlots/xcvrSlot[2] port 1 '/Ethernet2'
insert /xcvrSlots/xcvrSlot[1] laneToChannelMapping 3 Value('Inventory::Xcvr::ChannelDesc', ** {'txId': 3, 'rxId': 4})
set /xcvrSlots/xcvrSlot[4] xcvr (4)
set /xcvrSlots/xcvrSlot[4]/xcvr serialNum 'SN4'
EOF
}

session_errors() {
  # A typo on line 6 is placed there, with the line and a caret; loading
  # stops at it.
  inventory "$work/good.vantro"
  sed '6s/^set/sett/' "$work/good.vantro" >"$work/bad.vantro"
  run "$inspect" dump "$work/bad.vantro"
  status_is 1
  out_empty
  err_line 1 "$work/bad.vantro:6:1: error: unknown command sett (try help)"
  err_line 2 "  expected: a command: new, ls, ports, show, dump, get, set, insert, remove, count, contains, iter, parse, stats, help, quit"
  err_line 3 "  sett /xcvrSlots xum 3"
  err_line 4 "  ^"
  err_has "$work/bad.vantro: stopped at the first error (--keep-going reports every independent error)"
  # The source reads its inventory file with the same loader.
  run "$replicate" source --socket "$work/bad.sock" --inventory "$work/bad.vantro"
  status_is 1
  out_empty
  err_line 1 "$work/bad.vantro:6:1: error: unknown command sett (try help)"
  [ ! -e "$work/bad.sock" ] || fail "a source whose inventory was refused listens"

  # A typo in `new SlotDir` gives one error, not a cascade; --keep-going
  # reports the independent errors, each placed, with its real column.
  sed -e 's/^new SlotDir /new SlotDirr /' -e "s/description 'front-panel port 2'/description 2/" \
    -e 's/mboDevice.*//' "$work/good.vantro" >"$work/cascade.vantro"
  echo "set /Ethernet1%2F1 description Ethernet" >>"$work/cascade.vantro"
  run "$inspect" dump --keep-going "$work/cascade.vantro"
  status_is 1
  err_line 1 "$work/cascade.vantro:4:28: error: cannot convert '2' at column 0 to Kiv::String8"
  err_has "$work/cascade.vantro:5:5: error: unknown entity type SlotDirr"
  err_line 9 "$work/cascade.vantro:16:32: error: cannot convert 'Ethernet' at column 0 to Kiv::String8"
  err_line 11 "  set /Ethernet1%2F1 description Ethernet"
  err_line 12 "                                 ^"
  err_lacks "no entity at /xcvrSlots"
  err_has "$work/cascade.vantro: 3 error(s); 10 later command(s) skipped"

  # A column the runtime names inside a value counts from the start of the line.
  printf '%s\n' "new SlotDir ('s')" "set /s xcvrSlot (1, 'sfp')" \
    "set /s/xcvrSlot[1] xcvrSlotCapabilities Value('Inventory::Xcvr::XcvrSlotCapabilities', ** {'cfpxSupported': Maybe})" \
    >"$work/column.vantro"
  run "$inspect" shell "$work/column.vantro"
  status_is 1
  err_line 1 "$work/column.vantro:3:109: error: cannot deserialize attribute cfpxSupported: cannot convert 'Maybe})' at column 68 to bool"

  # A file that makes two directories is refused at the second.
  { cat "$work/good.vantro"; echo "new SlotDir ('spare')"; } >"$work/two.vantro"
  run "$inspect" dump "$work/two.vantro"
  status_is 1
  err_line 1 "$work/two.vantro:16:1: error: a second directory, '/spare': a source serves one directory"
  err_line 2 "  expected: one new SlotDir per file ('/xcvrSlots' is made on line 5)"

  # The good file loads.
  run "$inspect" dump "$work/good.vantro"
  status_is 0
  err_empty
}

session_messages() {
  # The system's message stays as it is; the second line says what was expected.
  printf '%s\n' "new SlotDir ('s')" "set /s xcvrSlot (1, 'sfp')" >"$work/base.vantro"
  check() {  # check LINE COLUMN MESSAGE EXPECTED
    { cat "$work/base.vantro"; echo "$1"; } >"$work/m.vantro"
    run "$inspect" shell "$work/m.vantro"
    status_is 1
    err_line 1 "$work/m.vantro:3:$2: error: $3"
    err_line 2 "  expected: $4"
  }
  check "set /s/xcvrSlot[1] derivedName x" 32 "cannot convert 'x' at column 0 to Kiv::String8" \
    "a text in quotes, such as 'x'"
  check "insert /s/xcvrSlot[1] smbusDeviceId -3 1" 37 "cannot convert '-3' at column 0 to unsigned long long" \
    "a key of smbusDeviceId: a whole number from 0 to 255"
  check "set /s/xcvrSlot[1] mboDevice 'finisar'" 30 "MboDevice" \
    "one of 'avagoAFBR81RxyZ_AFBR82RxyZ', 'finisarFBOxD1xSL1Lxx', 'finisar300m' (in quotes)"
  check "insert /s/xcvrSlot[1] laneToChannelMapping 12 Value('Inventory::Xcvr::ChannelDesc', ** {'txId': 1, 'rxId': 2})" \
    44 "LaneId::value < 0 or > 11 not allowed" "a key of laneToChannelMapping: a lane number from 0 to 11"
  printf '%s\n' "new Port ('Ethernet1/1')" "get /Ethernet1/1 description" >"$work/slash.vantro"
  run "$inspect" shell "$work/slash.vantro"
  status_is 1
  err_line 1 "$work/slash.vantro:2:5: error: no entity at /Ethernet1/1"
  err_line 2 "  expected: a '/' inside a name is written %2F: /Ethernet1%2F1"

  # An absent key is "no entry", for reads and removals.
  printf '%s\n' "remove /s/xcvrSlot[1] laneToChannelMapping 3" >"$work/absent.vantro"
  run "$inspect" shell --keep-going "$work/absent.vantro"
  { cat "$work/base.vantro"; cat "$work/absent.vantro"; echo "get /s/xcvrSlot[1] laneToChannelMapping 3"; } >"$work/m.vantro"
  run "$inspect" shell --keep-going "$work/m.vantro"
  status_is 1
  err_has "$work/m.vantro:3:44: error: no entry 3 in laneToChannelMapping of '/s/xcvrSlot[1]'"
  err_has "$work/m.vantro:4:41: error: no entry 3 in laneToChannelMapping of '/s/xcvrSlot[1]'"

  # parse answers on standard output and refuses on standard error.
  run "$inspect" parse LaneId 12
  status_is 1
  out_empty
  err_line 1 "error: LaneId::value < 0 or > 11 not allowed"
  err_line 2 "  expected: a lane number from 0 to 11"
  run "$inspect" parse ChannelDesc "Value('Inventory::Xcvr::ChannelDesc', ** {'rxId': 4})"
  status_is 0
  err_empty
  out_has "Value('Inventory::Xcvr::ChannelDesc', ** {'txId': 0, 'rxId': 4})"
}

session_usage() {
  for sub in parse types shell dump; do
    run "$inspect" "$sub" --help
    status_is 0
    err_empty
    out_has "usage: vantro_inspect $sub"
  done
  run "$inspect" frobnicate
  status_is 2
  err_line 1 "vantro_inspect: unknown command frobnicate"
  err_has "usage: vantro_inspect parse TYPE TEXT"
  run "$inspect" parse LaneId
  status_is 2
  err_line 1 "vantro_inspect parse: missing TYPE and TEXT"
  err_line 2 "usage: vantro_inspect parse TYPE TEXT"
  run "$inspect" dump --format yaml "$work/x"
  status_is 2
  err_line 1 "vantro_inspect dump: --format takes text or json, not yaml"
  run "$inspect" shell "$work/none.vantro"
  status_is 1
  err_line 1 "$work/none.vantro: error: cannot read the script"
  run "$schema" --help
  status_is 0
  out_has "usage: vantro_schema [--raw] [TYPE]"
  run "$schema" --bogus
  status_is 2
  err_line 1 "vantro_schema: unknown option --bogus"
  if "$replicate" source --help >/dev/null 2>&1; then
    for sub in source mirror demo decode; do
      run "$replicate" "$sub" --help
      status_is 0
      err_empty
      out_has "usage: vantro_replicate $sub"
    done
    # The transports' and the metrics' options are the subcommands' own.
    for sub in source mirror; do
      run "$replicate" "$sub" --help
      out_has "  --metrics ADDR:PORT"
      out_has "  --cert FILE"
    done
    run "$replicate" source --socket
    status_is 2
    err_line 1 "vantro_replicate source: --socket needs a value (--socket PATH)"
    err_line 2 "usage: vantro_replicate source (--socket PATH | --listen WHERE) [--slots N | --inventory FILE] [options]"
    run "$replicate" source --slots 4
    status_is 2
    err_line 1 "vantro_replicate source: --socket or --listen is required"
    # A TLS address without its files, files without a TLS address, and
    # options of another subcommand: refused before anything is served.
    tls="tls://127.0.0.1:0"
    while IFS='|' read -r args reason; do
      # shellcheck disable=SC2086
      run "$replicate" $args
      status_is 2
      err_line 1 "$reason"
    done <<EOF
source --listen $tls --cert c --key k --ca a|vantro_replicate source: --listen $tls needs --allow NAME or --allow-file FILE
source --listen $tls --allow m --allow n --key k --ca a|vantro_replicate source: --listen $tls needs --cert FILE
source --socket $work/s.sock --cert c|vantro_replicate source: --cert needs --listen tls://ADDR:PORT
source --socket $work/s.sock --listen $work/t.sock|vantro_replicate source: --socket and --listen PATH cannot be used together
source --listen tls://nowhere --cert c --key k --ca a --allow m|vantro_replicate source: --listen tls://nowhere: TCP address nowhere: expected HOST:PORT
mirror --socket $work/s.sock --connect $tls|vantro_replicate mirror: --socket and --connect cannot be used together
mirror --connect $tls --cert c --key k|vantro_replicate mirror: --connect $tls needs --ca FILE
mirror --socket $work/s.sock --allow m|vantro_replicate mirror: unknown option --allow
demo --listen $work/t.sock|vantro_replicate demo: --listen takes tls://ADDR:PORT, not $work/t.sock
demo --listen $tls --cert c --key k --ca a --allow m|vantro_replicate demo: --listen $tls needs --mirror-cert FILE
EOF
    run "$replicate" source --socket "$work/s.sock" --inventory "$work/x" --slots 3
    status_is 2
    err_line 1 "vantro_replicate source: --inventory and --slots cannot be used together"
    run "$replicate" nothing
    status_is 2
    err_line 1 "vantro_replicate: unknown command nothing"
    run "$replicate" mirror --socket "$work/absent.sock"
    status_is 1
    err_has "$work/absent.sock"
  fi
}

session_json() {
  inventory "$work/inv.vantro"
  # A name the JSON must escape, and a description with bytes text forms escape.
  printf '%s\n' "new Port ('q\"uo\\\\te\xe9')" "set '/q\"uo\\\\te\xe9' description 'tab\there \"'" \
    "insert /xcvrSlots/xcvrSlot[4] port 2 '/q\"uo\\\\te\xe9'" >>"$work/inv.vantro"
  run "$inspect" dump "$work/inv.vantro"
  status_is 0
  cp "$work/out" "$work/dump.txt"
  # Slots by number, the ports after them.
  grep -n "(Slot)\|(Port)" "$work/dump.txt" | cut -d: -f2- >"$work/order"
  printf '%s\n' "'/xcvrSlots/xcvrSlot[1]' (Slot)" "'/xcvrSlots/xcvrSlot[2]' (Slot)" "'/xcvrSlots/xcvrSlot[4]' (Slot)" \
    "'/Ethernet1%2F1' (Port)" "'/Ethernet2' (Port)" "'/q\"uo\\\\te\xe9' (Port)" >"$work/order.expected"
  cmp -s "$work/order" "$work/order.expected" || fail "dump order: $(cat "$work/order")"
  out_has "    '/xcvrSlots/xcvrSlot[1]' port[1]"
  out_has "  description: 'front-panel port 2'"
  run "$inspect" dump --format json "$work/inv.vantro"
  status_is 0
  err_empty
  cp "$work/out" "$work/dump.json"
  # A real parser reads it, and the text dump rebuilt from it is the text dump.
  run "$python" "$here/json_dump.py" "$work/dump.json" "$work/dump.txt"
  status_is 0
  # show, in the shell, in both forms.
  { cat "$work/inv.vantro"; echo "show /xcvrSlots/xcvrSlot[1] --format json"; } >"$work/show.vantro"
  run "$inspect" shell "$work/show.vantro"
  status_is 0
  tail -n 1 "$work/out" >"$work/show.json"
  run "$python" -c "import json,sys; e=json.load(open(sys.argv[1])); assert e['path']=='/xcvrSlots/xcvrSlot[1]', e; \
a={x['name']: x for x in e['attributes']}; assert a['derivedName']['value']==\"'Ethernet1/1'\", a; \
assert a['port']['entries']==[{'key': '1', 'value': \"'/Ethernet1%2F1'\"}], a" "$work/show.json"
  status_is 0
  if [ -n "${decode_json:-}" ]; then :; fi
}

session_schema() {
  run "$schema" Slot
  status_is 0
  out_has "Flag names:"
  out_has "  mutable    changes after construction (has a mutator)"
  [ "$(grep -c '^  isNondestructing ' "$work/out")" -eq 1 ] || fail "isNondestructing is listed more than once"
  grep -q '^  isNondestructing .*(inherited, declared again)' "$work/out" || fail "the redeclared attribute is not marked"
  grep -q '^  port  *265 .*mutable,stored,collection,ref ' "$work/out" || fail "port's flags are not named"
  ! grep -q '0x0' "$work/out" || fail "raw flag words without --raw"
  run "$schema" --raw Slot
  out_has "0x09a20143 0x01000400"
  run "$schema" Nope
  status_is 1
  err_line 1 "vantro_schema: no declared type named Nope"
  err_has "expected: one of MboDevice,"
}

case "$session" in
  errors | messages | usage | json | schema) "session_$session" ;;
  *)
    # Until vantro_replicate drives its source these sessions are skipped
    # (ctest's skip status 77), not failed.
    if ! "$replicate" source --help 2>/dev/null | grep -q -- --control; then
      echo "SKIP [$session] vantro_replicate has no --control yet"
      exit 77
    fi
    . "$here/replicate_sessions.sh"
    "session_$session"
    ;;
esac
[ $failed -eq 0 ] && echo "PASS [$session]"
exit $failed
