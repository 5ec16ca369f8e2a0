#!/bin/sh
# Runs a test ROM on MAME and on our core for the same frames and presses and compares RAM,
# VRAM, CRAM and the picture byte for byte; on a difference prints the first offsets and a count.
#
#   compare.sh CLI PICTURE_TOOL ROM FRAMES WORKDIR [PRESS...]
#
# Exits 77 (skipped) when MAME is not installed.
set -u
if [ $# -lt 5 ]; then
  echo "usage: compare.sh CLI PICTURE_TOOL ROM FRAMES WORKDIR [PRESS...]" >&2
  exit 2
fi
cli=$1
picture=$2
rom=$3
frames=$4
work=$5
shift 5
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work/mame" "$work/ours"
mkdir -p "$work/mame" "$work/ours" || exit 1

started=$(date +%s%N 2>/dev/null || echo 0)
RURARIOR_MAME_PICTURE=$picture "$here/mame_dump.sh" "$rom" "$frames" "$work/mame" "$@"
status=$?
[ $status -eq 77 ] && exit 77
if [ $status -ne 0 ]; then
  echo "compare.sh: the MAME run failed" >&2
  exit 1
fi
mamed=$(date +%s%N 2>/dev/null || echo 0)

pressArgs=""
for press in "$@"; do
  pressArgs="$pressArgs --press $press"
done
# shellcheck disable=SC2086 # the presses are single words
"$cli" run "$rom" --frames "$frames" $pressArgs --png "$work/ours/screen.png" \
  --ram "$work/ours/ram.bin" --vram "$work/ours/vram.bin" --cram "$work/ours/cram.bin"
status=$?
finished=$(date +%s%N 2>/dev/null || echo 0)
if [ "$started" != 0 ]; then
  echo "MAME $(( (mamed - started) / 1000000 )) ms, ours $(( (finished - mamed) / 1000000 )) ms"
fi
if [ $status -ne 0 ]; then
  echo "compare.sh: rurarior-cli run failed (exit $status)" >&2
  exit 1
fi

failed=0
# Prints how many bytes differ and the first differing ones, at their address (offset + BASE).
compare() {
  name=$1
  a=$work/mame/$2
  b=$work/ours/$2
  base=${3:-0}
  if [ ! -f "$b" ]; then
    echo "$name: our run wrote no $2"
    failed=1
    return
  fi
  if cmp -s "$a" "$b"; then
    echo "$name: equal"
    return
  fi
  failed=1
  sizeA=$(wc -c <"$a")
  sizeB=$(wc -c <"$b")
  [ "$sizeA" -ne "$sizeB" ] && echo "$name: sizes differ, MAME $sizeA bytes, ours $sizeB"
  count=$(cmp -l "$a" "$b" 2>/dev/null | wc -l)
  echo "$name: $count bytes differ; the first (address: MAME, ours):"
  cmp -l "$a" "$b" 2>/dev/null | head -n 8 |
    while read -r offset x y; do
      printf '  %04X: %02X %02X\n' $((offset - 1 + base)) $((0$x)) $((0$y))
    done
}
compare RAM ram.bin 49152
compare VRAM vram.bin
compare CRAM cram.bin
if [ -f "$work/ours/screen.png" ] && ! cmp -s "$work/mame/screen.png" "$work/ours/screen.png"; then
  failed=1
  echo "picture: the PNG files differ"
  "$picture" diff "$work/mame/screen.png" "$work/ours/screen.png"
else
  compare picture screen.png
fi
exit $failed
