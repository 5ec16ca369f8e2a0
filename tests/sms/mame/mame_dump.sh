#!/bin/sh
# Runs a ROM on MAME's Mark III (sg1000m3) for N frames and leaves ram.bin, vram.bin, cram.bin
# and screen.png (as run --png writes it) in OUTDIR; presses as run takes them (R1@10-20, P@30).
#
#   mame_dump.sh ROM N OUTDIR [PRESS...]
#
# MAME runs with a private, throw-away home and settings folder, so nothing carries over between
# runs. Environment: RURARIOR_MAME (the program, default mame from PATH or /usr/games/mame),
# RURARIOR_MAME_PICTURE (the mame_picture helper; without it screen.raw is left unconverted),
# RURARIOR_MAME_EVERY=1 (a picture per frame as screen-NNNNN.png), RURARIOR_MAME_LINE (the line
# where frames end, default 192), RURARIOR_MAME_ARGS (more MAME options, such as -sgexp fm).
# Exits 77 when MAME is not installed.
set -u

if [ $# -lt 3 ]; then
  echo "usage: mame_dump.sh ROM N OUTDIR [PRESS...]" >&2
  exit 2
fi
rom=$1
frames=$2
outdir=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)

mame=${RURARIOR_MAME:-}
if [ -z "$mame" ]; then
  mame=$(command -v mame 2>/dev/null || true)
  [ -z "$mame" ] && [ -x /usr/games/mame ] && mame=/usr/games/mame
fi
if [ -z "$mame" ] || [ ! -x "$mame" ]; then
  echo "mame_dump.sh: MAME is not installed (Debian package mame)" >&2
  exit 77
fi
if [ ! -f "$rom" ]; then
  echo "mame_dump.sh: no ROM $rom" >&2
  exit 2
fi
case $frames in
  ''|*[!0-9]*) echo "mame_dump.sh: frame count '$frames' is not a number" >&2; exit 2 ;;
esac

mkdir -p "$outdir" || exit 1
outdir=$(cd "$outdir" && pwd)
rm -f "$outdir"/ram.bin "$outdir"/vram.bin "$outdir"/cram.bin "$outdir"/vdpregs.bin \
  "$outdir"/screen.raw "$outdir"/screen.png "$outdir"/done.txt "$outdir"/error.txt \
  "$outdir"/screen-*.raw "$outdir"/screen-*.png

home=$(mktemp -d "${TMPDIR:-/tmp}/rurarior-mame.XXXXXX") || exit 1
trap 'rm -rf "$home"' EXIT INT TERM

# A safety limit: MAME stops itself when the script never gets to write its files.
seconds=$((frames / 50 + 10))
presses="$*"

# MAME may crash while exiting after the files are written, so its exit status says nothing.
HOME=$home XDG_RUNTIME_DIR=$home SDL_AUDIODRIVER=dummy \
  RURARIOR_MAME_FRAMES=$frames RURARIOR_MAME_OUT=$outdir RURARIOR_MAME_PRESS=$presses \
  "$mame" sg1000m3 -cart "$rom" -noreadconfig -skip_gameinfo -video none -sound none \
  -nothrottle -seconds_to_run "$seconds" -autoboot_script "$here/dump.lua" \
  -rompath "$home/roms" -hashpath "$home/hash" -cfg_directory "$home/cfg" \
  -nvram_directory "$home/nvram" -snapshot_directory "$home/snap" -state_directory "$home/sta" \
  -diff_directory "$home/diff" -input_directory "$home/inp" -comment_directory "$home/comments" \
  -homepath "$home" ${RURARIOR_MAME_ARGS:-} >"$home/log.txt" 2>&1 </dev/null

if [ -f "$outdir/error.txt" ]; then
  cat "$outdir/error.txt" >&2
  exit 1
fi
for file in ram.bin vram.bin cram.bin screen.raw done.txt; do
  if [ ! -s "$outdir/$file" ]; then
    echo "mame_dump.sh: MAME left no $file; its output:" >&2
    grep -v -e '^ALSA' -e XDG_RUNTIME "$home/log.txt" >&2
    exit 1
  fi
done

picture=${RURARIOR_MAME_PICTURE:-}
[ -z "$picture" ] && picture=$(command -v mame_picture 2>/dev/null || true)
if [ -z "$picture" ]; then
  echo "mame_dump.sh: no mame_picture helper; screen.raw is left as MAME's bitmap" >&2
  exit 0
fi
"$picture" png "$outdir/screen.raw" "$outdir/screen.png" || exit 1
rm -f "$outdir/screen.raw"
for raw in "$outdir"/screen-*.raw; do
  [ -f "$raw" ] || continue
  "$picture" png "$raw" "${raw%.raw}.png" || exit 1
  rm -f "$raw"
done
exit 0
