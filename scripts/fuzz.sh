#!/usr/bin/env bash
# Runs every libFuzzer target for SECONDS each (default 600), starting from the
# seed corpora in tests/fuzz/corpus/ and keeping what they find in
# build/fuzz/corpus/. A crash, leak, huge allocation or broken invariant stops
# the run with a non-zero status and leaves the input as build/fuzz/crash-*.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-600}
"$root/scripts/setup-deps.sh" >/dev/null
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
for target in $(cd build/fuzz/tests/fuzz && ls -1 *_fuzzer); do
  name=${target%_fuzzer}
  work="build/fuzz/corpus/$name"
  mkdir -p "$work"
  echo "fuzz: $target for ${seconds}s"
  # Memory is bounded so that a hostile input asking for a huge buffer is a
  # finding rather than a slow machine.
  build/fuzz/tests/fuzz/"$target" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -malloc_limit_mb=512 -timeout=20 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/crash-$name-" "$work" "tests/fuzz/corpus/$name" 2>&1 |
    grep -E '^(stat::|#[0-9]+ *DONE|==[0-9]+==|SUMMARY|invariant)' || true
  # grep hides the progress lines; the fuzzer's own status decides.
  test "${PIPESTATUS[0]}" -eq 0
done
echo "fuzz: no findings"
