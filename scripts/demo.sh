#!/usr/bin/env bash
# The main job: builds the Linux program, writes the built-in sample game
# folder (version 11) and sample patch (version 12), wraps the patch into a
# ready patcher with `patchpack wrap`, installs it into the sample game
# without any questions asked, and shows what changed. Exits 0 when the
# install succeeded.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" linux

build="$root/build/linux"
demo="$build/demo"
rm -rf "$demo"
mkdir -p "$demo"

echo "== writing the sample game and patch into $demo"
"$build/make-sample" "$demo"
"$build/patchpack" wrap "$demo/sample.payload" --target linux -o "$demo/patcher"
cp -a "$demo/game" "$demo/before"
echo "== the patch, as patchpack inspect reads it"
"$build/patchpack" inspect "$demo/sample.payload" | sed 's/^/  /'

echo "== running $demo/patcher in $demo/game"
status=0
# The game's marker files are in the current directory, so no registry or
# prompt is involved; an empty standard input answers No to any question.
(cd "$demo/game" && WINEPREFIX="$demo/no-wine-prefix" "$demo/patcher" </dev/null) || status=$?
echo "== patcher exited with status $status"

files_of() { (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }
echo "== what changed"
files_of "$demo/before" >"$demo/files-before"
files_of "$demo/game" >"$demo/files-after"
LC_ALL=C comm -13 "$demo/files-before" "$demo/files-after" | sed 's/^/  added    /'
while IFS= read -r path; do
  cmp -s "$demo/before/$path" "$demo/game/$path" || echo "  changed  $path"
done < <(LC_ALL=C comm -12 "$demo/files-before" "$demo/files-after")
LC_ALL=C comm -23 "$demo/files-before" "$demo/files-after" | sed 's/^/  removed  /'

echo "== curver.txt now"
sed 's/\r$//; s/^/  /' "$demo/game/curver.txt"
echo
echo "== entries of the rebuilt data/textures.zip (before: $(unzip -Z1 "$demo/before/data/textures.zip" | paste -sd ' ' -))"
unzip -l "$demo/game/data/textures.zip" | sed 's/^/  /'
unzip -tq "$demo/game/data/textures.zip" | sed 's/^/  /'
exit "$status"
