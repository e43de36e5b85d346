#!/usr/bin/env bash
# Configures and builds the given presets (default: linux, linux-asan, win32,
# win64) after making sure the dependencies are in place. Prints one line per
# preset; each preset's whole configure and build output goes to
# build/logs/build-PRESET.log (PATCHER_VERBOSE=1 shows it as well).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# shellcheck source=lib/steps.sh
. "$root/scripts/lib/steps.sh"
"$root/scripts/setup-deps.sh"
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(linux linux-asan win32 win64)

build_preset() {
  cmake --preset "$1"
  cmake --build --preset "$1"
}

for preset in "${presets[@]}"; do
  steps_log_start "$root/build/logs/build-$preset.log"
  run_step "build: $preset" build_preset "$preset"
  # Our code builds warning-free; a warning is worth a look even when the build succeeded.
  warnings=$(grep -c 'warning:' "$steps_log" || true)
  if [ "$warnings" -gt 0 ]; then
    echo "build: $preset: $warnings warning lines, see $steps_log"
  fi
done
