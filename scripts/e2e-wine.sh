#!/usr/bin/env bash
# The end-to-end tests of the Windows program: both patcher.exe builds (x86
# and x64) under Wine inside Xvfb, in one throwaway Wine prefix, driven by
# build/<preset>/e2e_driver.exe. Needs the linux, win32 and win64 builds
# (scripts/test-all.sh makes them first). Screenshots of every dialog state
# go to build/e2e-screenshots/. Then patchpack.exe under Wine
# (tests/patchpack/exe/run_exe_tests.py, work files in build/patchpack-exe/).
#
# Build trees can be pointed elsewhere with E2E_NATIVE_BUILD, E2E_WIN32_BUILD
# and E2E_WIN64_BUILD; extra arguments go to the runner (--only CASE, --dpi 144,
# --arch win32|win64).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
native=${E2E_NATIVE_BUILD:-$root/build/linux}
win32=${E2E_WIN32_BUILD:-$root/build/win32}
win64=${E2E_WIN64_BUILD:-$root/build/win64}

missing=0
for file in "$native/patchpack" "$native/patcher" "$native/make-sample" "$native/make-delta-game" \
            "$win32/patcher.exe" "$win32/e2e_driver.exe" "$win32/dll_probe.exe" \
            "$win32/planted/uxtheme.dll" "$win32/sha1_paths.exe" "$win32/crash_probe.exe" "$win32/short_name.exe" \
            "$win64/patcher.exe" "$win64/e2e_driver.exe" "$win64/dll_probe.exe" \
            "$win64/sha1_paths.exe" "$win64/crash_probe.exe" "$win64/short_name.exe" \
            "$win64/planted/uxtheme.dll" "$win64/patchpack.exe" "$win64/version_info.exe"; do
  if [ ! -f "$file" ]; then
    echo "e2e-wine: $file is missing; build it first (scripts/build.sh linux win32 win64)" >&2
    missing=1
  fi
done
[ "$missing" -eq 0 ] || exit 1
for tool in wine wineboot wineserver Xvfb import localedef openssl osslsigncode; do
  command -v "$tool" >/dev/null || { echo "e2e-wine: $tool not found; run scripts/setup-deps.sh" >&2; exit 1; }
done

status=0
python3 "$root/tests/e2e/run_e2e.py" \
  --native "$native" --win32 "$win32" --win64 "$win64" \
  --out "${E2E_WORK_DIR:-$root/build/e2e}" \
  --screenshots "${E2E_SCREENSHOTS:-$root/build/e2e-screenshots}" \
  --messages "$root/resources/messages.txt" "$@" || status=1
# patchpack.exe as authors on Windows run it, and signed programs
# (E2E_SKIP_PATCHPACK_EXE=1 leaves them out, e.g. with --only).
if [ -z "${E2E_SKIP_PATCHPACK_EXE:-}" ]; then
  python3 "$root/tests/patchpack/exe/run_exe_tests.py" \
    --native "$native" --win32 "$win32" --win64 "$win64" \
    --out "${E2E_PATCHPACK_EXE_DIR:-$root/build/patchpack-exe}" || status=1
fi
exit "$status"
