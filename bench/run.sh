#!/usr/bin/env bash
# The install benchmark in one command:
#   bench/run.sh [--workload W] [--game-mib N] [--scale S] [--seed N] [--runs N] ...
# Builds the linux, win32 and win64 presets (installing what they need), then
# runs bench/run.py with the given options (--workload game|many|entries|delta|both|all,
# --game-mib N or BENCH_GAME_MIB=N for the game-scale size); see
# docs/benchmark.md. With --no-build the builds are taken as they are (point at
# them with --linux-build DIR, --win32-build DIR and --win64-build DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=1
args=()
for arg in "$@"; do
  if [ "$arg" = "--no-build" ]; then build=0; else args+=("$arg"); fi
done
if [ "$build" -eq 1 ]; then
  "$root/scripts/build.sh" linux win32 win64
fi
exec python3 "$root/bench/run.py" "${args[@]}"
