#!/usr/bin/env bash
# Builds everything (warnings as errors, AddressSanitizer and
# UndefinedBehaviorSanitizer), installs the package and builds a small
# program out of the tree against it (once through find_package(Vantro),
# once through pkg-config), then runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh"
build="$root/build/test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTRO_WERROR=ON -DVANTRO_SANITIZE=ON >/dev/null
cmake --build "$build"

echo "package: installing into $build/install and building a consumer against it"
rm -rf "$build/install" "$build/consumer"
cmake --install "$build" --prefix "$build/install" >/dev/null
cmake -S "$root/tests/consumer" -B "$build/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$build/install" >/dev/null
cmake --build "$build/consumer" >/dev/null
"$build/consumer/vantro_consumer"
# shellcheck disable=SC2046
c++ -std=c++20 -fsanitize=address,undefined "$root/tests/consumer/main.cpp" -o "$build/consumer/vantro_consumer_pc" \
  $(PKG_CONFIG_PATH="$build/install/lib/pkgconfig" pkg-config --cflags --libs vantro)
"$build/consumer/vantro_consumer_pc"
echo "package: the consumer built and ran against the installed package, both ways"

# The test suite last, so that its summary closes the output.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
