#!/usr/bin/env bash
# Builds everything (warnings as errors, AddressSanitizer and
# UndefinedBehaviorSanitizer), checks the package as its users meet it (see
# "package" below), builds the API reference and checks it lists the API,
# then runs the whole test suite.  VANTRO_JOBS sets the parallelism of the
# builds and of the suite (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${VANTRO_JOBS:-$(nproc)}
"$root/tools/setup.sh"
build="$root/build/test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTRO_WERROR=ON -DVANTRO_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$jobs"

# The package, as its users meet it:
# - the sanitizer build installed, and a program built against it with no
#   settings of its own (the targets and the pkg-config file carry C++20 and
#   the sanitizer options);
# - a release install made by the README's own command, the README's own
#   CMake and pkg-config snippets built and run against it without
#   LD_LIBRARY_PATH, and the installed tree checked (loads on its own, man
#   pages, docs, one version everywhere);
# - the Debian packages: made by CPack from a release build, checked with
#   dpkg-deb and lintian, installed with dpkg -i into a throwaway root and
#   used there (tests/consumer/check_package.sh).
# Release builds build only what an install needs.
check="$root/tests/consumer/check_package.sh"
echo "package: the sanitizer build installed into $build/install, a consumer built against it"
rm -rf "$build/install" "$build/consumer"
cmake --install "$build" --prefix "$build/install" >/dev/null
cmake -S "$root/tests/consumer" -B "$build/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$build/install" >/dev/null
cmake --build "$build/consumer" >/dev/null
"$build/consumer/vantro_consumer"
# shellcheck disable=SC2046
c++ "$root/tests/consumer/main.cpp" -o "$build/consumer/vantro_consumer_pc" \
  $(PKG_CONFIG_PATH="$build/install/lib/pkgconfig" pkg-config --cflags --libs vantro)
"$build/consumer/vantro_consumer_pc"

release="$root/build/release"
echo "package: a release install by the README's command, into $release/install"
rm -rf "$release/install"
VANTRO_JOBS=$jobs VANTRO_BUILD_DIR="$release" "$check" readme-install "$release/install"
"$check" tree "$release/install"
"$check" readme "$release/install" "$release/install/lib/pkgconfig" "$release/consumer"

deb="$root/build/deb"
echo "package: the Debian packages, in $deb"
cmake -S "$root" -B "$deb" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTRO_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$deb" --target vantro_installables -j "$jobs" >/dev/null
rm -f "$deb"/*.deb
(cd "$deb" && cpack -G DEB >/dev/null)
"$check" deb "$deb"
echo "package: every check passed"

echo "api docs: building the API reference"
cmake --build "$build" --target api_docs
"$root/cmake/check_api_docs.py" "$build/api_docs" "$root/include/Inventory/Xcvr"

# The test suite last, so that its summary closes the output.
ctest --test-dir "$build" --output-on-failure -j "$jobs"
