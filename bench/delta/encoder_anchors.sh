#!/bin/sh
# The anchors' patch sizes for one pair: bsdiff, xdelta3 -9 -S djw and
# zstd --patch-from, each as the tool writes it.
#   encoder_anchors.sh OLD NEW
set -e
old=$1
new=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bsdiff "$old" "$new" "$tmp/bs"
xdelta3 -9 -S djw -e -s "$old" "$new" "$tmp/xd"
zstd -q --patch-from="$old" --ultra -22 --long=31 "$new" -o "$tmp/zs" 2>/dev/null ||
  zstd -q --patch-from="$old" --ultra -22 --long=30 "$new" -o "$tmp/zs"
printf 'bsdiff %s xdelta3 %s zstd %s\n' "$(wc -c <"$tmp/bs")" "$(wc -c <"$tmp/xd")" "$(wc -c <"$tmp/zs")"
