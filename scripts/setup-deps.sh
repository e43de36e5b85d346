#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine and
# fetches the C sources of minizip and the LZMA SDK into third_party/cache/.
# Safe to run again: each step is skipped when its result is already there.
# Prints one line per step; the package manager's whole output goes to
# build/logs/setup.log (PATCHER_VERBOSE=1 shows it as well).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache="$root/third_party/cache"
# shellcheck source=lib/steps.sh
. "$root/scripts/lib/steps.sh"

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

packages=(
  build-essential cmake ninja-build pkg-config dpkg-dev
  zlib1g-dev libminizip-dev libgtest-dev googletest
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
  clang libclang-rt-14-dev clang-format
  python3 xz-utils zip unzip p7zip-full strace time
  wine wine64 wine32:i386 xvfb xauth imagemagick locales x11-utils
  osslsigncode openssl
  # The benchmark's delta workload compares with these.
  bsdiff xdelta3 zstd
)
# The benchmarks fetch real files with npm; a machine whose Node.js brings
# its own npm keeps it (Debian's npm package would conflict with it).
command -v npm >/dev/null || packages+=(npm)

# Adds a deb-src entry for each archive the machine already installs from,
# so that `apt-get source` works without naming any host here.
add_deb_src() {
  local have_src=0
  if grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    have_src=1
  fi
  [ "$have_src" -eq 1 ] && return 0
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    grep -qE '^Types:.*\bdeb\b' "$f" || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$f" | as_root tee "/etc/apt/sources.list.d/patcher-src-$(basename "$f")" >/dev/null
  done
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed -E 's/^deb /deb-src /' |
      as_root tee /etc/apt/sources.list.d/patcher-src.list >/dev/null || true
  fi
}

# `apt-get source` of the newest version can fail when one archive lists a
# source it no longer serves; then the other listed versions are tried.
fetch_source() {
  local pkg=$1 ver
  apt-get source "$pkg" && return 0
  for ver in $(apt-cache showsrc "$pkg" | awk '/^Version:/ {print $2}' | sort -u -r -V); do
    rm -rf "./$pkg"-* "./$pkg"_*
    apt-get source "$pkg=$ver" && return 0
  done
  echo "setup-deps: cannot fetch the sources of $pkg" >&2
  return 1
}

update_package_lists() {
  dpkg --print-foreign-architectures | grep -qx i386 || as_root dpkg --add-architecture i386
  add_deb_src
  as_root apt-get update
}

install_packages() {
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${packages[@]}"
}

# minizip's C sources from the zlib source package, the LZMA SDK's C/ folder
# from the 7zip source package.
fetch_sources() {
  local work="$cache/src" zdir sdir
  rm -rf "$work" && mkdir -p "$work"
  (cd "$work" && fetch_source zlib && fetch_source 7zip)
  zdir=$(find "$work" -maxdepth 1 -type d -name 'zlib-*' | head -n 1)
  sdir=$(find "$work" -maxdepth 1 -type d -name '7zip-*' | head -n 1)
  [ -n "$zdir" ] && [ -n "$sdir" ] || { echo "setup-deps: apt-get source gave no zlib or 7zip tree" >&2; return 1; }
  rm -rf "$cache/minizip" "$cache/lzma"
  cp -r "$zdir/contrib/minizip" "$cache/minizip"
  mkdir -p "$cache/lzma" && cp -r "$sdir/C" "$cache/lzma/C"
  rm -rf "$work"
}

need_install=0
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need_install=1
done
need_source=0
[ -f "$cache/lzma/C/LzmaDec.c" ] && [ -f "$cache/minizip/zip.c" ] || need_source=1

if [ "$need_install" -eq 0 ] && [ "$need_source" -eq 0 ]; then
  echo "setup: packages and sources in place"
  exit 0
fi

steps_log_start "$root/build/logs/setup.log"
# Asks for the password, if sudo needs one, before the quiet steps begin.
[ "$(id -u)" -eq 0 ] || sudo -v
run_step "setup: updating package lists" update_package_lists
if [ "$need_install" -eq 1 ]; then
  run_step "setup: installing packages" install_packages
fi
if [ "$need_source" -eq 1 ]; then
  run_step "setup: fetching the minizip and LZMA SDK sources" fetch_sources
fi
echo "setup: ready (sources in $cache, log in $steps_log)"
