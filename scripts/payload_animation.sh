#!/usr/bin/env bash
# Pictures of a ROM played by the shipped payload in mGBA, for docs/: OUT.gif is an animation of
# the chosen GBA frames, OUT.png a still of the last of them (the screen at twice its size).
#   scripts/payload_animation.sh ROM OUT [--from A] [--to B] [--every K] [--press KEYS@A-B]...
# The options go to payload_capture (frames and keys counted in GBA frames; keys U D L R A B,
# S Start, E Select, l r); the defaults capture GBA frames 1-600, every second one.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/packages.sh"
ensure_packages "${BENCH_PACKAGES[@]}" "${PAYLOAD_PACKAGES[@]}" "${DOCS_PACKAGES[@]}"
if [ $# -lt 2 ]; then
  sed -n '2,6p' "$0" >&2
  exit 2
fi
rom="$1"
out="$2"
shift 2
build="$here/build/bench"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRURARIOR_BENCH=ON >/dev/null
fi
cmake --build "$build" --target payload_capture >/dev/null
frames="$(mktemp -d)"
trap 'rm -rf "$frames"' EXIT
case "$out" in
  *.gif)
    "$build/bin/payload_capture" "$rom" "$frames" "$@"
    every=2
    args=("$@")
    for ((i = 0; i + 1 < ${#args[@]}; i++)); do
      [ "${args[i]}" = --every ] && every="${args[i + 1]}"
    done
    # GIF delays are in hundredths of a second; a GBA frame is 1/59.73 s.
    delay="$(awk -v k="$every" 'BEGIN { printf "%d", k * 100 / 59.73 + 0.5 }')"
    convert -delay "$delay" -loop 0 "$frames"/frame-*.png -layers Optimize "$out"
    ;;
  *.png)
    "$build/bin/payload_capture" "$rom" "$frames" --scale 2 "$@"
    cp "$(ls "$frames"/frame-*.png | tail -n 1)" "$out"
    ;;
  *)
    echo "payload_animation: OUT must end in .gif (an animation) or .png (a still)" >&2
    exit 2
    ;;
esac
echo "payload_animation: $out"
