#!/usr/bin/env bash
# Configures and builds the given presets (default: linux, linux-asan, win32,
# win64) after making sure the dependencies are in place.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup-deps.sh"
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(linux linux-asan win32 win64)
for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
