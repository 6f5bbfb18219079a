#!/usr/bin/env bash
# The main job: builds what it needs and runs the scripted replication
# between processes (one source, two mirror processes over AF_UNIX
# sockets), ending with each mirror's verdict; then the same run with both
# mirrors over TCP with mutual TLS on the loopback, with a throw-away CA
# made for it (tools/make_certs.sh).  Arguments go to `vantro_replicate
# demo` (for example --slots 1024).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh"
build="$root/build/demo"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTRO_BENCH=OFF >/dev/null
cmake --build "$build" --target vantro_replicate >/dev/null
"$build/tools/vantro_replicate" demo "$@"

echo
echo "demo: the same run over TCP with mutual TLS on the loopback"
certs=$(mktemp -d)
trap 'rm -rf "$certs"' EXIT
"$root/tools/make_certs.sh" "$certs"
"$build/tools/vantro_replicate" demo "$@" --listen tls://127.0.0.1:0 --cert "$certs/server.pem" \
  --key "$certs/server.key" --ca "$certs/ca.pem" --allow-file "$certs/allow.txt" \
  --mirror-cert "$certs/allowed.pem" --mirror-key "$certs/allowed.key"
