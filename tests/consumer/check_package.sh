#!/usr/bin/env bash
# Checks an installed Vantro the way its users meet it.
#
#   check_package.sh readme PREFIX PCDIR WORK
#       Builds the program of README.md's "Package" section, through its
#       CMakeLists.txt and command and through its pkg-config command,
#       exactly as the README writes them (only its example prefix
#       /opt/vantro, and its pkg-config directory, replaced by PREFIX and
#       PCDIR), in a clean environment: no compiler or linker flags, no
#       CMAKE_PREFIX_PATH, no LD_LIBRARY_PATH.  Both commands run the program
#       they build; tests/consumer/main.cpp is app.cpp.
#   check_package.sh readme-install PREFIX
#       Runs the README's install command with PREFIX for its example prefix.
#   check_package.sh tree PREFIX
#       Checks an install tree: every library and program loads without
#       LD_LIBRARY_PATH (each library names what it uses and finds it through
#       its RUNPATH), every program has its man page and answers --help, the
#       documentation is there, and the pkg-config file, the CMake package
#       and the headers agree on the version.
#   check_package.sh deb DIR
#       Checks the Debian packages vantro and vantro-dev in DIR: their
#       metadata and contents (dpkg-deb -I, -c), lintian (errors fail), then
#       installs them with dpkg -i into a throwaway root (an overlay of this
#       machine's root in a private mount namespace) and runs the programs
#       and the README's program there.  Where no such root can be had, the
#       packages are unpacked (dpkg -x) into a staging root instead and the
#       README's program is built against that.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

fail() {
  echo "check_package: $*" >&2
  exit 1
}

header_version() {
  local h=$1 major minor patch
  major=$(sed -n 's/^#define VANTRO_VERSION_MAJOR \([0-9]*\)$/\1/p' "$h")
  minor=$(sed -n 's/^#define VANTRO_VERSION_MINOR \([0-9]*\)$/\1/p' "$h")
  patch=$(sed -n 's/^#define VANTRO_VERSION_PATCH \([0-9]*\)$/\1/p' "$h")
  [ -n "$major" ] && [ -n "$minor" ] && [ -n "$patch" ] || fail "no version in $h"
  echo "$major.$minor.$patch"
}

# The README's "Package" section, and in it the CMakeLists.txt (the first
# cmake block) and the indented command lines.
readme_section() { awk '/^## /{p = ($0 == "## Package")} p' "$root/README.md"; }
readme_cmakelists() { readme_section | awk '/^```cmake$/{f=1; next} /^```$/{if (f) exit} f'; }
readme_command() {
  local line
  line=$(readme_section | grep -m1 -E "^    .*$1" || true)
  [ -n "$line" ] || fail "README.md's Package section has no command with '$1'"
  echo "${line#    }"
}
# A README command with its example paths replaced.
readme_command_for() {
  local pattern=$1 prefix=$2 pcdir=$3
  readme_command "$pattern" | sed -e "s|/opt/vantro/lib/pkgconfig|$pcdir|g" -e "s|/opt/vantro|$prefix|g"
}

# Runs a command in a clean environment: PATH and HOME only (plus what
# VANTRO_CHECK_ENV names, for the unpacked-package fallback).
clean_run() {
  local dir=$1 cmd=$2
  # shellcheck disable=SC2086
  (cd "$dir" && env -i PATH="$PATH" HOME="${HOME:-/root}" ${VANTRO_CHECK_ENV:-} bash -euo pipefail -c "$cmd")
}

cmd_readme() {
  local prefix=$1 pcdir=$2 work=$3 cmake_cmd pc_cmd lists
  lists=$(readme_cmakelists)
  [ -n "$lists" ] || fail "README.md's Package section has no cmake block"
  cmake_cmd=$(readme_command_for 'cmake -S' "$prefix" "$pcdir")
  pc_cmd=$(readme_command_for 'pkg-config' "$prefix" "$pcdir")
  rm -rf "$work"
  mkdir -p "$work/cmake" "$work/pkg-config"
  printf '%s\n' "$lists" >"$work/cmake/CMakeLists.txt"
  cp "$root/tests/consumer/main.cpp" "$work/cmake/app.cpp"
  cp "$root/tests/consumer/main.cpp" "$work/pkg-config/app.cpp"
  echo "readme: $cmake_cmd"
  clean_run "$work/cmake" "$cmake_cmd" >"$work/cmake.log" 2>&1 || {
    cat "$work/cmake.log" >&2
    fail "the README's CMake build failed"
  }
  tail -n 1 "$work/cmake.log"
  echo "readme: $pc_cmd"
  clean_run "$work/pkg-config" "$pc_cmd" >"$work/pkg-config.log" 2>&1 || {
    cat "$work/pkg-config.log" >&2
    fail "the README's pkg-config build failed"
  }
  tail -n 1 "$work/pkg-config.log"
}

elf_files() { find "$@" -type f -exec sh -c 'head -c 4 "$1" | grep -q "ELF"' _ {} \; -print; }

cmd_tree() {
  local prefix=$1 f name pc version
  [ -d "$prefix/bin" ] || fail "$prefix has no bin/"
  pc=$(find "$prefix" -path '*/pkgconfig/vantro.pc' | head -n 1)
  [ -n "$pc" ] || fail "$prefix has no pkgconfig/vantro.pc"
  local libdir
  libdir=$(dirname "$(dirname "$pc")")
  while read -r f; do
    if env -u LD_LIBRARY_PATH ldd "$f" | grep -q 'not found'; then
      env -u LD_LIBRARY_PATH ldd "$f" >&2
      fail "$f does not load on its own"
    fi
    readelf -d "$f" | grep -q 'RUNPATH.*\$ORIGIN' || fail "$f has no RUNPATH relative to \$ORIGIN"
  done < <(elf_files "$prefix/bin" "$libdir")
  for f in "$prefix"/bin/*; do
    name=$(basename "$f")
    [ -f "$prefix/share/man/man1/$name.1.gz" ] || fail "$name has no man page"
    env -u LD_LIBRARY_PATH "$f" --help >/dev/null || fail "$name --help failed"
  done
  [ -f "$prefix/share/doc/vantro/architecture.md" ] || fail "no share/doc/vantro/architecture.md"
  version=$(header_version "$prefix/include/Inventory/Xcvr/Version.h")
  grep -qx "Version: $version" "$pc" || fail "vantro.pc does not say version $version"
  grep -q "PACKAGE_VERSION \"$version\"" "$libdir/cmake/Vantro/VantroConfigVersion.cmake" ||
    fail "the CMake package does not say version $version"
  grep -q -- '-std=c++20' "$pc" || fail "vantro.pc's Cflags lack -std=c++20"
  grep -q 'cxx_std_20' "$libdir/cmake/Vantro/VantroTargets.cmake" || fail "the exported targets lack cxx_std_20"
  echo "tree: $prefix loads on its own, version $version, $(ls "$prefix/bin" | wc -l) programs with man pages"
}

# Lines that must appear in `dpkg-deb -c` of a package (extended regular
# expressions, matched against the member paths).
deb_expect_vantro=(
  '^\./usr/lib/[^/]+/libvantro\.so\.[0-9]+\.[0-9]+\.[0-9]+$'
  '^\./usr/lib/[^/]+/libkiv\.so\.[0-9]+\.[0-9]+$'
  '^\./usr/bin/vantro_replicate$'
  '^\./usr/share/man/man1/vantro_replicate\.1\.gz$'
  '^\./usr/share/doc/vantro/copyright$'
  '^\./usr/share/doc/vantro/changelog\.gz$'
  '^\./usr/share/doc/vantro/architecture\.md$'
)
deb_expect_dev=(
  '^\./usr/include/Inventory/Xcvr/Slot\.h$'
  '^\./usr/include/Inventory/Xcvr/SlotAttributes\.def$'
  '^\./usr/include/Inventory/Xcvr/Version\.h$'
  '^\./usr/include/Kiv/Ptr\.h$'
  '^\./usr/lib/[^/]+/libvantro\.so$'
  '^\./usr/lib/[^/]+/cmake/Vantro/VantroConfig\.cmake$'
  '^\./usr/lib/[^/]+/pkgconfig/vantro\.pc$'
  '^\./usr/share/doc/vantro-dev/copyright$'
)

deb_members() { dpkg-deb -c "$1" | awk '{print $6}'; }

cmd_deb() {
  local dir=$1 version deb dev expect
  version=$(header_version "$root/include/Inventory/Xcvr/Version.h")
  deb=$(ls "$dir"/vantro_"$version"_*.deb 2>/dev/null | head -n 1)
  dev=$(ls "$dir"/vantro-dev_"$version"_*.deb 2>/dev/null | head -n 1)
  [ -n "$deb" ] && [ -n "$dev" ] || fail "no vantro and vantro-dev $version packages in $dir"
  dpkg-deb -I "$deb" >/dev/null && dpkg-deb -I "$dev" >/dev/null || fail "dpkg-deb cannot read the packages"
  [ "$(dpkg-deb -f "$deb" Package)" = vantro ] || fail "$deb is not package vantro"
  [ "$(dpkg-deb -f "$dev" Package)" = vantro-dev ] || fail "$dev is not package vantro-dev"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "vantro's version is not $version"
  dpkg-deb -f "$dev" Depends | grep -qF "vantro (= $version)" || fail "vantro-dev does not depend on vantro $version"
  dpkg-deb -f "$deb" Depends | grep -q 'libstdc++6' || fail "vantro's dependencies were not computed"
  for expect in "${deb_expect_vantro[@]}"; do
    deb_members "$deb" | grep -qE "$expect" || fail "vantro lacks $expect"
  done
  for expect in "${deb_expect_dev[@]}"; do
    deb_members "$dev" | grep -qE "$expect" || fail "vantro-dev lacks $expect"
  done
  if deb_members "$deb" | grep -qE '^\./usr/include/|\.so$'; then fail "vantro holds development files"; fi
  echo "deb: $(basename "$deb") and $(basename "$dev"): metadata and contents as expected"

  lintian --fail-on error --tag-display-limit 0 "$deb" "$dev" || fail "lintian reports errors"
  echo "deb: lintian finds no errors"

  if deb_install_in_root "$dir" "$deb" "$dev"; then
    return 0
  fi
  echo "deb: no throwaway root can be had here: unpacking into a staging root instead"
  local stage=$dir/stage pc
  rm -rf "$stage"
  dpkg-deb -x "$deb" "$stage"
  dpkg-deb -x "$dev" "$stage"
  pc=$(find "$stage" -path '*/pkgconfig/vantro.pc' | head -n 1)
  # The packages are made for the system's own directories, which a
  # staging root is not: pkg-config is told the root, the loader where the
  # libraries are.
  VANTRO_CHECK_ENV="PKG_CONFIG_SYSROOT_DIR=$stage LD_LIBRARY_PATH=$(dirname "$(dirname "$pc")")" \
    cmd_readme "$stage/usr" "$(dirname "$pc")" "$dir/stage-consumer"
  echo "deb: the README's program built and ran against the unpacked packages"
}

# Installs the packages with dpkg -i into an overlay of this machine's root
# (in a private mount namespace, its changes held in memory, so nothing
# here changes), then runs "inside" there.  Returns 1 when no such root can
# be made.
deb_install_in_root() {
  local dir=$1 deb=$2 dev=$3 base=$1/root status=0
  command -v unshare >/dev/null && command -v chroot >/dev/null || return 1
  rm -rf "$base"
  mkdir -p "$base/changes" "$base/merged"
  unshare -m bash -euo pipefail -c '
    base=$1 deb=$2 dev=$3 script=$4 readme=$5 app=$6
    {
      mount --make-rprivate / &&
        mount -t tmpfs tmpfs "$base/changes" &&
        mkdir "$base/changes/upper" "$base/changes/work" &&
        mount -t overlay overlay \
          -o "lowerdir=/,upperdir=$base/changes/upper,workdir=$base/changes/work" "$base/merged" &&
        mount --rbind /proc "$base/merged/proc" &&
        mount --rbind /dev "$base/merged/dev" &&
        mount -t tmpfs tmpfs "$base/merged/tmp"
    } 2>/dev/null || exit 3
    mkdir -p "$base/merged/tmp/check/tests/consumer"
    cp "$deb" "$dev" "$base/merged/tmp/check/"
    cp "$script" "$app" "$base/merged/tmp/check/tests/consumer/"
    cp "$readme" "$base/merged/tmp/check/README.md"
    chroot "$base/merged" bash /tmp/check/tests/consumer/check_package.sh inside /tmp/check
  ' _ "$base" "$deb" "$dev" "$here/check_package.sh" "$root/README.md" "$here/main.cpp" || status=$?
  rm -rf "$base"
  [ "$status" -ne 3 ] || return 1
  [ "$status" -eq 0 ] || fail "the packages failed in the throwaway root"
}

# Inside the throwaway root: install, use, remove.
cmd_inside() {
  local dir=$1 pc f
  if dpkg -s vantro >/dev/null 2>&1 || dpkg -s vantro-dev >/dev/null 2>&1; then
    fail "the root is not clean: vantro is installed already"
  fi
  DEBIAN_FRONTEND=noninteractive dpkg -i "$dir"/vantro_*.deb "$dir"/vantro-dev_*.deb >"$dir/dpkg.log" 2>&1 || {
    cat "$dir/dpkg.log" >&2
    fail "dpkg -i failed"
  }
  echo "deb: dpkg -i installed $(dpkg-query -W -f='${Package} ${Version}, ' vantro vantro-dev)into a throwaway root"
  for f in $(dpkg -L vantro | grep '^/usr/bin/'); do
    env -u LD_LIBRARY_PATH "$f" --help >/dev/null || fail "$f --help failed"
    man -w "$(basename "$f")" >/dev/null 2>&1 || [ ! -x /usr/bin/man ] || fail "no man page for $(basename "$f")"
  done
  env -u LD_LIBRARY_PATH vantro_schema Slot | grep -q derivedName || fail "vantro_schema does not describe Slot"
  pc=$(dpkg -L vantro-dev | grep '/pkgconfig/vantro\.pc$')
  cmd_readme /usr "$(dirname "$pc")" "$dir/consumer"
  dpkg -r vantro-dev vantro >"$dir/dpkg.log" 2>&1 || {
    cat "$dir/dpkg.log" >&2
    fail "dpkg -r failed"
  }
  [ ! -e /usr/include/Inventory/Xcvr/Slot.h ] && [ ! -e /usr/bin/vantro_replicate ] || fail "dpkg -r left files"
  echo "deb: the programs and the README's program ran from the installed packages; dpkg -r removed them"
}

# The README's install command, its example prefix replaced by PREFIX.
cmd_readme_install() {
  local cmd
  cmd=$(readme_command_for 'tools/install\.sh' "$1" "$1/lib/pkgconfig")
  echo "readme: $cmd"
  (cd "$root" && bash -euo pipefail -c "$cmd")
}

case "${1:-}" in
  readme) cmd_readme "$2" "$3" "$4" ;;
  readme-install) cmd_readme_install "$2" ;;
  tree) cmd_tree "$2" ;;
  deb) cmd_deb "$2" ;;
  inside)
    root=$2
    cmd_inside "$2"
    ;;
  *)
    echo "usage: check_package.sh readme PREFIX PCDIR WORK | readme-install PREFIX | tree PREFIX | deb DIR" >&2
    exit 2
    ;;
esac
