#!/usr/bin/env bash
# The install benchmark in one command:
#   bench/run.sh [--scale S] [--seed N] [--runs N] [--two-cores] [--experiments] ...
# Builds the linux and win64 presets (installing what they need), then runs
# bench/run.py with the given options; see docs/benchmark.md. With --no-build the
# builds are taken as they are (point at them with --linux-build DIR and
# --win64-build DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=1
args=()
for arg in "$@"; do
  if [ "$arg" = "--no-build" ]; then build=0; else args+=("$arg"); fi
done
if [ "$build" -eq 1 ]; then
  "$root/scripts/build.sh" linux win64
fi
exec python3 "$root/bench/run.py" "${args[@]}"
