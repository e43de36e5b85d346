#!/usr/bin/env bash
# Every test: builds all presets, runs the unit and integration tests natively
# and under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# end-to-end tests of the Windows program under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
"$root/scripts/build.sh" linux linux-asan win32 win64
ctest --preset linux -j "$jobs"
ctest --preset linux-asan -j "$jobs"
# The Windows program, end to end under Wine inside Xvfb.
"$root/scripts/e2e-wine.sh"
echo "test-all: every test passed"
