#!/bin/sh
# Our delta's compressed size against the anchors', pair by pair:
#   encoder_pairs.sh ENCODER_BENCH OLD1 NEW1 [OLD2 NEW2 ...]
# Prints one line a pair: our stream (raw, LZMA as the payload writer
# compresses it, seconds) and the anchors' patch sizes.
set -e
bench=$1
shift
here=$(dirname "$0")
while [ $# -ge 2 ]; do
  printf '%s -> %s\n  ours: %s\n  %s\n' "$1" "$2" "$("$bench" "$1" "$2")" \
    "$("$here/encoder_anchors.sh" "$1" "$2" 2>/dev/null)"
  shift 2
done
