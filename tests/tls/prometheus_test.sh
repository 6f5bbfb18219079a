#!/usr/bin/env bash
# A real scraper reads a running source: the source serves an inventory to
# one mirror over TLS and its metrics on the loopback; a Prometheus server
# started here scrapes it, and its HTTP API must report the records-sent
# counter the source itself exposes, positive.  promtool checks the
# exposition.  Skips (exit 77) only when the server is not installed.
#
# Usage: prometheus_test.sh VANTRO_REPLICATE MAKE_CERTS
set -euo pipefail
tool=$1
make_certs=$2
for p in prometheus promtool python3 openssl; do
  command -v "$p" >/dev/null || { echo "SKIP: $p is not installed (tools/setup.sh installs it)"; exit 77; }
done

dir=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$dir"/*.log; do echo "--- $f"; tail -20 "$f"; done
  exit 1
}

"$make_certs" "$dir/certs"
c=$dir/certs
port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
get() { python3 -c 'import sys, urllib.request; sys.stdout.write(urllib.request.urlopen(sys.argv[1], timeout=5).read().decode())' "$1"; }
# Waits up to $1 seconds for the command after it to succeed.
await() {
  local t=$(( $1 * 10 )); shift
  until "$@" >/dev/null 2>&1; do
    t=$((t - 1)); [ $t -gt 0 ] || return 1
    sleep 0.1
  done
}

sport=$(port); mport=$(port); pport=$(port)
"$tool" source --listen "tls://127.0.0.1:$sport" --cert "$c/server.pem" --key "$c/server.key" --ca "$c/ca.pem" \
  --allow mirror-a --metrics "127.0.0.1:$mport" --slots 8 >"$dir/source.log" 2>&1 &
pids+=($!)
await 10 get "http://127.0.0.1:$mport/metrics" || fail "the source serves no metrics"
"$tool" mirror --connect "tls://127.0.0.1:$sport" --cert "$c/allowed.pem" --key "$c/allowed.key" --ca "$c/ca.pem" \
  --name mirror-a --wait 10 --quiet >"$dir/mirror.log" 2>&1 &
pids+=($!)
await 20 grep -q "in sync" "$dir/mirror.log" || fail "the mirror did not come in step"

cat >"$dir/prometheus.yml" <<YML
global:
  scrape_interval: 1s
scrape_configs:
  - job_name: vantro
    static_configs:
      - targets: ["127.0.0.1:$mport"]
YML
prometheus --config.file="$dir/prometheus.yml" --storage.tsdb.path="$dir/tsdb" \
  --web.listen-address="127.0.0.1:$pport" >"$dir/prometheus.log" 2>&1 &
pids+=($!)

query="http://127.0.0.1:$pport/api/v1/query?query=sum(vantro_records_sent_total)"
value() {
  get "$query" | python3 -c 'import json, sys
r = json.load(sys.stdin)["data"]["result"]
print(r[0]["value"][1] if r else "")'
}
scraped() { [ -n "$(value)" ]; }
await 30 scraped || fail "Prometheus never scraped the source"
seen=$(value)
own=$(get "http://127.0.0.1:$mport/metrics" |
  awk '/^vantro_records_sent_total[{ ]/ { s += $NF } END { printf "%d\n", s }')
echo "records sent: Prometheus says $seen, the source's own metrics say $own"
[ "$own" -gt 0 ] || fail "the source sent no records"
[ "$(printf '%.0f' "$seen")" = "$own" ] || fail "Prometheus ($seen) and the source ($own) disagree"
open=$(get "http://127.0.0.1:$pport/api/v1/query?query=vantro_connections_open" | python3 -c 'import json, sys
print(json.load(sys.stdin)["data"]["result"][0]["value"][1])')
[ "$open" = "1" ] || fail "connections open: $open"

get "http://127.0.0.1:$mport/metrics" >"$dir/exposition.txt"
promtool check metrics <"$dir/exposition.txt" || fail "promtool check metrics"
echo "PASS"
