#!/usr/bin/env bash
# Installs what a fresh Debian machine needs to build and test Vantro.
# Safe to run repeatedly: it only installs packages that are missing.
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev binutils pkg-config doxygen
          libprotobuf-dev protobuf-compiler gnuplot-nox python3)
packages+=(libssl-dev openssl prometheus-cpp-dev prometheus)
packages+=(lintian help2man make file dpkg-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
