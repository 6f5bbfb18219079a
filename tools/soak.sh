#!/usr/bin/env bash
# A soak of the replication service, as an operator would run it: one source
# making changes of every kind, a steady mirror, a mirror killed (kill -9)
# and started again every so often, and a mirror stopped (SIGSTOP) for a
# while and continued.  At the end the source writes what it owes and its
# canonical dump, and each mirror's dump is compared with it.
#
#   tools/soak.sh SECONDS [--slots N] [--rate R] [--kill-every MIN MAX]
#                         [--stop-for S] [--out DIR] [--bin PATH]
#
# Defaults: 1024 slots, 2000 changes a second, a kill every 20 to 30 s, a
# stop of 30 s (at most a quarter of the run) starting a third of the way
# in, outputs in build/soak.  Without --bin it builds vantro_replicate as
# ./tools/demo.sh does.
#
# It prints, for each process, its RSS at the start, its peak, its value
# after the warm-up (the first minute, or the first third of a shorter run)
# and at the end; each mirror's verdict; the source's record tables per
# connection at the end; and it draws RSS over time into DIR/soak.png
# (gnuplot).  Exit status 0 when every mirror ended in step with the source
# and the source's tables held one adapter per entity served.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

seconds=${1:?usage: tools/soak.sh SECONDS [--slots N] [--rate R] [--kill-every MIN MAX] [--stop-for S] [--out DIR] [--bin PATH]}
shift
slots=1024 rate=2000 kill_min=20 kill_max=30 stop_for=30 out="$root/build/soak" bin=""
while [ $# -gt 0 ]; do
  case $1 in
    --slots) slots=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --kill-every) kill_min=$2; kill_max=$3; shift 3 ;;
    --stop-for) stop_for=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --bin) bin=$2; shift 2 ;;
    *) echo "soak: unknown option $1" >&2; exit 2 ;;
  esac
done
if [ -z "$bin" ]; then
  "$root/tools/setup.sh"
  cmake -S "$root" -B "$root/build/demo" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTRO_BENCH=OFF >/dev/null
  cmake --build "$root/build/demo" --target vantro_replicate >/dev/null
  bin="$root/build/demo/tools/vantro_replicate"
fi
mkdir -p "$out"
rm -f "$out"/*.dump "$out"/*.out "$out"/rss.dat "$out"/soak.png
# The socket lives in a private directory of the run's own.
run=$(mktemp -d "${TMPDIR:-/tmp}/vantro-soak-XXXXXX")
sock="$run/source.sock"
started=()
cleanup() {
  local p
  for p in "${started[@]}"; do kill -CONT "$p" 2>/dev/null || true; kill -9 "$p" 2>/dev/null || true; done
  for p in "${started[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$run"
}
trap cleanup EXIT

rss() { awk '/^VmRSS:/ { print $2; found = 1 } END { if (!found) print "NaN" }' "/proc/$1/status" 2>/dev/null || echo NaN; }
wait_line() {  # FILE PATTERN SECONDS
  local end=$((SECONDS + $3))
  until grep -q -- "$2" "$1" 2>/dev/null; do
    if [ $SECONDS -ge $end ]; then echo "soak: no '$2' in $1 after $3 s" >&2; return 1; fi
    sleep 0.1
  done
}
mirror() {  # NAME: starts a mirror; its pid in $pid
  "$bin" mirror --socket "$sock" --name "$1" --quiet --dump "$out/$1.dump" >>"$out/$1.out" 2>&1 &
  pid=$!
  started+=("$pid")
}

echo "soak: $seconds s, $slots slots, $rate changes/s, a kill every $kill_min-$kill_max s, a stop of $stop_for s; outputs in $out"
"$bin" source --socket "$sock" --slots "$slots" --changes "$rate" --dump "$out/source.dump" >"$out/source.out" 2>&1 &
src=$!
started+=("$src")
wait_line "$out/source.out" "serving" 30
mirror steady
steady=$pid
mirror stopped
stopped=$pid
mirror restarted
restarted=$pid
t0=$SECONDS
stop_at=$((seconds / 3))
[ $((stop_for * 4)) -le "$seconds" ] || stop_for=$((seconds / 4))
kills=0
next_kill=$((kill_min + RANDOM % (kill_max - kill_min + 1)))
# The last kill leaves the last instance time to sync before the end.
last_kill=$((seconds - kill_max / 2 - 5))
is_stopped=0
echo "t source steady stopped restarted" >"$out/rss.dat"
while [ $((SECONDS - t0)) -lt "$seconds" ]; do
  t=$((SECONDS - t0))
  echo "$t $(rss "$src") $(rss "$steady") $(rss "$stopped") $(rss "$restarted")" >>"$out/rss.dat"
  if [ "$is_stopped" = 0 ] && [ "$t" -ge "$stop_at" ] && [ "$t" -lt $((stop_at + stop_for)) ]; then
    kill -STOP "$stopped"
    is_stopped=1
    echo "soak: t=$t s: mirror 'stopped' stopped for $stop_for s"
  elif [ "$is_stopped" = 1 ] && [ "$t" -ge $((stop_at + stop_for)) ]; then
    kill -CONT "$stopped"
    is_stopped=2
    echo "soak: t=$t s: mirror 'stopped' continued"
  fi
  if [ "$t" -ge "$next_kill" ] && [ "$t" -le "$last_kill" ]; then
    kill -9 "$restarted"
    wait "$restarted" 2>/dev/null || true
    kills=$((kills + 1))
    mirror restarted
    restarted=$pid
    next_kill=$((t + kill_min + RANDOM % (kill_max - kill_min + 1)))
    echo "soak: t=$t s: mirror 'restarted' killed (kill -9) and started again ($kills so far)"
  fi
  sleep 1
done
[ "$is_stopped" = 1 ] && kill -CONT "$stopped"

# CPU time of the source (user and system, clock ticks) over the run.
ticks=$(getconf CLK_TCK)
cpu=$(awk -v t="$ticks" '{ printf "%.1f", ($14 + $15) / t }' "/proc/$src/stat" 2>/dev/null || echo "?")
echo "soak: the source used $cpu s of CPU in $seconds s"
# The end: the source writes what it owes, its tables and its dump; each
# mirror reads to the end of its stream and writes its dump.
kill -TERM "$src"
status=0
wait "$src" || status=$?
verdict=0
[ "$status" = 0 ] || { echo "soak: the source exited with status $status"; verdict=1; }
for m in steady stopped restarted; do
  pid=$steady
  [ $m = stopped ] && pid=$stopped
  [ $m = restarted ] && pid=$restarted
  mstatus=0
  wait "$pid" || mstatus=$?
  if [ "$mstatus" = 0 ] && head -n 1 "$out/$m.dump" | grep -q "^# complete" &&
    diff <(tail -n +2 "$out/$m.dump") "$out/source.dump" >/dev/null; then
    echo "verdict $m: in step with the source ($(head -n 1 "$out/$m.dump" | sed 's/^# //'))"
  else
    echo "verdict $m: NOT in step (status $mstatus; $(head -n 1 "$out/$m.dump" 2>/dev/null | sed 's/^# //'))"
    verdict=1
  fi
done
echo "soak: $(grep -c '| in sync after' "$out/restarted.out" || true) syncs of mirror 'restarted' ($kills kills)"
grep "^source: .*changes made" "$out/source.out" || true
grep "^source: stopping" "$out/source.out" || true
# Tables: every connection holds one adapter per entity served, whatever
# the churn it has seen.
while read -r line; do
  echo "$line"
  excess=$(echo "$line" | awk '{ for (i = 1; i <= NF; i++) { if ($i == "id") a = $(i + 1) + 0; if ($i == "served") s = $(i + 1) + 0 } print a - s }')
  if [ "$excess" -gt 0 ]; then echo "soak: that table holds $excess more adapters than entities served"; verdict=1; fi
done < <(grep "^source: tables " "$out/source.out")
grep -q "^source: tables " "$out/source.out" || { echo "soak: the source reported no tables"; verdict=1; }

# RSS: start (the first sample), peak, after the warm-up, end.
warm=60
[ "$seconds" -ge 120 ] || warm=$((seconds / 3))
awk -v warm="$warm" '
  NR == 1 { for (i = 2; i <= NF; i++) name[i] = $i; n = NF; next }
  { for (i = 2; i <= n; i++) if ($i != "NaN") {
      if (!(i in first)) first[i] = $i
      if ($i > peak[i]) peak[i] = $i
      if ($1 >= warm && !(i in atwarm)) atwarm[i] = $i
      if ($1 >= warm) { if (!(i in lo) || $i < lo[i]) lo[i] = $i; if ($i > hi[i]) hi[i] = $i }
      last[i] = $i } }
  END {
    printf "%-10s %10s %10s %14s %10s %20s\n", "RSS (kB)", "start", "peak", "after warm-up", "end", "range after warm-up"
    for (i = 2; i <= n; i++)
      printf "%-10s %10d %10d %14d %10d %19.1f%%\n", name[i], first[i], peak[i], atwarm[i], last[i],
             atwarm[i] ? 100 * (hi[i] - lo[i]) / atwarm[i] : 0
  }' "$out/rss.dat" | tee "$out/rss.txt"

if command -v gnuplot >/dev/null; then
  gnuplot <<GNUPLOT
set terminal png size 900,480
set output "$out/soak.png"
set title "RSS over a soak: $slots slots, $rate changes/s, kill -9 every $kill_min-$kill_max s, SIGSTOP for $stop_for s"
set xlabel "seconds"
set ylabel "RSS (MB)"
set key bottom right
set yrange [0:*]
plot for [c=2:5] "$out/rss.dat" using 1:(column(c)/1024) with lines lw 2 title columnhead(c)
GNUPLOT
  echo "soak: RSS plotted in $out/soak.png"
fi
[ "$verdict" = 0 ] && echo "soak: every mirror in step" || echo "soak: FAILED"
exit "$verdict"
