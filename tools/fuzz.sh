#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for SECONDS (default 60).
#
#   tools/fuzz.sh [SECONDS] [TARGET...]     (targets: text_fuzz bytes_fuzz inspect_shell_fuzz attrlog_frames_fuzz
#                                          attrlog_readonly_fuzz)
#
# Each target starts from its committed seeds (tests/fuzz/corpus/<target>) and
# keeps what it learns in build/fuzz/corpus/<target>, so later runs go on
# from there.  A crash, sanitizer report or broken property stops that
# target; its input is saved under build/fuzz/artifacts/<target>/ and the
# script exits non-zero.  Replay one with: build/fuzz/tests/fuzz/<target> FILE
# (or, without clang, build/test/tests/fuzz/<target>_replay FILE); once it is
# fixed, add it to tests/fuzz/corpus/<target>/, whose every file the
# ordinary test command replays (tests fuzz_replay_<target>).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage() { sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; }
if [ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ]; then usage; exit 0; fi
seconds=${1:-60}
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "fuzz: SECONDS must be a whole number of seconds above 0, not '$seconds'" >&2
  usage >&2
  exit 2
fi
if [ $# -gt 0 ]; then shift; fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(text_fuzz bytes_fuzz inspect_shell_fuzz attrlog_frames_fuzz attrlog_readonly_fuzz); fi

"$root/tools/setup.sh"
missing=()
for p in clang-14 libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "fuzz: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

build="$root/build/fuzz"
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTRO_WERROR=ON -DVANTRO_FUZZ=ON -DVANTRO_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}"

status=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  artifacts="$build/artifacts/$t"
  mkdir -p "$corpus" "$artifacts"
  args=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts/")
  dict="$root/tests/fuzz/$t.dict"
  if [ -f "$dict" ]; then args+=(-dict="$dict"); fi
  log="$build/$t.log"
  echo "fuzz: $t for ${seconds}s (log: $log)"
  if "$build/tests/fuzz/$t" "${args[@]}" "$corpus" "$root/tests/fuzz/corpus/$t" >"$log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$log" | sed "s/^/  /"
  else
    echo "fuzz: $t FAILED; see $log and $artifacts/"
    grep -E 'ERROR|runtime error|fuzz property broken' "$log" | head -5 | sed "s/^/  /"
    status=1
  fi
done
exit $status
