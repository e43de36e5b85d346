#!/usr/bin/env bash
# Every test: builds all presets, runs the unit and integration tests natively,
# under AddressSanitizer with UndefinedBehaviorSanitizer and under
# ThreadSanitizer, replays and briefly runs the fuzz targets, then the
# end-to-end tests of the Windows program under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
"$root/scripts/build.sh" linux linux-asan linux-tsan win32 win64
ctest --preset linux -j "$jobs"
# The reliability tests run the program hundreds of times; once, natively, is enough.
ctest --preset linux-asan -j "$jobs" -LE reliability
ctest --preset linux-tsan -j "$jobs" -LE reliability
# The console program's kill and cancel runs under ThreadSanitizer too.
ctest --preset linux-tsan -j "$jobs" -L console
"$root/scripts/fuzz.sh" 30
# The Windows program, end to end under Wine inside Xvfb.
"$root/scripts/e2e-wine.sh"
echo "test-all: every test passed"
