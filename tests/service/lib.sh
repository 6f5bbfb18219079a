# Shared by the process-level tests of tests/service/ (sourced, never run).
# Each test gets a private directory for its sockets, dumps and outputs,
# removed at the end unless the test failed.  Processes a test starts are
# recorded in `pids` and killed (by their id) when it ends.
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/vantro-service-XXXXXX")
pids=()
keep=0
cleanup() {
  local p
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if [ "$keep" = 0 ] && [ -z "${VANTRO_KEEP:-}" ]; then rm -rf "$work"; else echo "outputs kept in $work" >&2; fi
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  keep=1
  local f
  for f in "$work"/*.out; do
    [ -e "$f" ] || continue
    echo "--- $f (last lines)" >&2
    tail -n 15 "$f" >&2
  done
  exit 1
}

# wait_for FILE PATTERN [SECONDS]: until a line of FILE matches PATTERN.
wait_for() {
  local file=$1 pattern=$2 t=${3:-30}
  local end=$((SECONDS + t))
  until grep -q -- "$pattern" "$file" 2>/dev/null; do
    [ $SECONDS -lt $end ] || fail "no line matching '$pattern' in $file after ${t}s"
    sleep 0.05
  done
}

# expect_status PID STATUS WHAT: waits for PID and checks its exit status.
expect_status() {
  local status=0
  wait "$1" || status=$?
  [ "$status" = "$2" ] || fail "$3 exited with status $status, not $2"
}

# alive PID WHAT
alive() { kill -0 "$1" 2>/dev/null || fail "$2 is no longer running"; }

# same_state MIRROR_DUMP SOURCE_DUMP: the mirror's state (its dump less the
# first line) equals the source's canonical dump.
same_state() {
  diff <(tail -n +2 "$1") "$2" >"$work/diff.txt" || fail "$1 differs from $2 (see $work/diff.txt)"
}

# first_line DUMP PATTERN
first_line() {
  head -n 1 "$1" | grep -q -- "$2" || fail "first line of $1 is '$(head -n 1 "$1")', expected '$2'"
}

# count FILE PATTERN: lines of FILE matching PATTERN.
count() { grep -c -- "$2" "$1" || true; }

# in_sync_mirror NAME: starts a quiet mirror of the source at $sock (run by
# $bin) named NAME, its dump in $work/NAME.dump and its output in
# $work/NAME.out, and returns once it is in sync.  Its pid is left in
# `mirror`.
in_sync_mirror() {
  "$bin" mirror --socket "$sock" --name "$1" --quiet --dump "$work/$1.dump" >"$work/$1.out" 2>&1 &
  mirror=$!
  pids+=("$mirror")
  wait_for "$work/$1.out" "in sync"
}
