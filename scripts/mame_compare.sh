#!/usr/bin/env bash
# Runs a ROM for N frames (default 600) on MAME's Mark III and on rurarior-cli run, and counts
# the frames whose pictures are equal pixel for pixel; also compares RAM and VRAM at frame N.
# For trying ROMs by hand; the committed comparisons are CTest tests.
#   scripts/mame_compare.sh ROM [FRAMES [BUILD_DIR]]     (BUILD_DIR default build/optimised)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
rom="$1"
frames="${2:-600}"
build="${3:-$here/build/optimised}"
cli="$build/bin/rurarior-cli"
picture="$build/bin/mame_picture"
[ -x "$cli" ] && [ -x "$picture" ] || { echo "build $build first (rurarior-cli, mame_picture)" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/rurarior-compare.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/mame" "$work/ours"
RURARIOR_MAME_PICTURE="$picture" RURARIOR_MAME_EVERY=1 \
  "$here/tests/sms/mame/mame_dump.sh" "$rom" "$frames" "$work/mame" >/dev/null
"$cli" run "$rom" --frames "$frames" --png-every "$work/ours" --ram "$work/ours/ram.bin" \
  --vram "$work/ours/vram.bin"
same=0
first=""
for ((f = 1; f <= frames; ++f)); do
  name=$(printf 'frame-%05d.png' "$f")
  mame=$(printf 'screen-%05d.png' "$f")
  if "$picture" diff "$work/mame/$mame" "$work/ours/$name" >/dev/null 2>&1; then
    same=$((same + 1))
  elif [ -z "$first" ]; then
    first=$f
  fi
done
ramDiff=$(cmp -l "$work/mame/ram.bin" "$work/ours/ram.bin" | wc -l || true)
vramDiff=$(cmp -l "$work/mame/vram.bin" "$work/ours/vram.bin" | wc -l || true)
echo "$(basename "$rom"): $same of $frames frames equal${first:+ (first different: $first)}; at frame $frames RAM differs in $ramDiff bytes, VRAM in $vramDiff"
