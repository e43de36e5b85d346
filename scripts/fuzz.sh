#!/usr/bin/env bash
# Runs libFuzzer targets for SECONDS each (default 600), starting from the
# seed corpora in tests/fuzz/corpus/ and keeping what they find in
# BUILD/corpus/. A crash, leak, huge allocation, time-out or broken invariant
# stops the run with a non-zero status and leaves the input as
# BUILD/crash-TARGET-*.
#   scripts/fuzz.sh [SECONDS] [TARGET...]      targets: payload install rebuild rebuild_diff (default all)
# FUZZ_BUILD names the build tree (default build/fuzz, the fuzz preset's own).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-600}
shift || true
build=${FUZZ_BUILD:-build/fuzz}
"$root/scripts/setup-deps.sh" >/dev/null
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for program in "$build"/tests/fuzz/*_fuzzer; do
    name=$(basename "$program")
    targets+=("${name%_fuzzer}")
  done
fi
for name in "${targets[@]}"; do
  work="$build/corpus/$name"
  mkdir -p "$work"
  echo "fuzz: ${name}_fuzzer for ${seconds}s"
  # Memory is bounded so that a hostile input asking for a huge buffer is a
  # finding rather than a slow machine.
  # grep hides the progress lines; the fuzzer's own status decides.
  set +e
  "$build/tests/fuzz/${name}_fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -malloc_limit_mb=512 -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$build/crash-$name-" "$work" "tests/fuzz/corpus/$name" 2>&1 |
    grep -E '^(stat::|#[0-9]+ *DONE|==[0-9]+==|SUMMARY|invariant|INFO: Seed)'
  status=${PIPESTATUS[0]}
  set -e
  if [ "$status" -ne 0 ]; then
    echo "fuzz: ${name}_fuzzer found something (status $status); see $build/crash-$name-*"
    exit 1
  fi
done
echo "fuzz: no findings"
