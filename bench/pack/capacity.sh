#!/usr/bin/env bash
# How large a container the 32-bit patcher.exe can hold under Wine: builds
# address_probe.cpp for i686 with and without the large-address-aware flag
# (patcher.exe has it) and runs it for payloads of several sizes in a
# throw-away Wine prefix, and prints the bounds `patchpack wrap` warns above.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
i686-w64-mingw32-g++ -O2 -static -o "$work/probe-laa.exe" -Wl,--large-address-aware \
  "$here/address_probe.cpp"
i686-w64-mingw32-g++ -O2 -static -o "$work/probe.exe" "$here/address_probe.cpp"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
wineboot -i >/dev/null 2>&1 || true
for probe in probe-laa probe; do
  for payload in 0 100 500 1000 1050 1500 1800; do
    printf '%s: ' "$probe"
    wine "$work/$probe.exe" "$payload" 2>/dev/null | tr -d '\r'
  done
done
wineserver -k || true
# What `patchpack wrap --target win32` warns above, from the one place it
# is kept, to hold beside the figures measured here.
echo "wrap warns above (tools/patchpack/wrap/win32_capacity.h):"
grep -o 'kWin32Capacity = {[^}]*}' "$here/../../tools/patchpack/wrap/win32_capacity.h" |
  sed 's/^/  /; s/ull << 20/ MiB/g'
echo "  (largest container, largest payload beside it, largest container beside a larger payload)"
