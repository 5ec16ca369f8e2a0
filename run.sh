#!/usr/bin/env bash
# Builds rurarior-cli and writes a GBA cartridge image.
#   ./run.sh                 image of the bundled sample ROM: build/release/sample.gba
#   ./run.sh ROM             image beside ROM (ROM with its extension replaced by .gba)
#   ./run.sh ROM OUTPUT      image written to OUTPUT
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/scripts/packages.sh"
ensure_packages cmake ninja-build g++ pkg-config libzip-dev

build="$here/build/release"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRURARIOR_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target rurarior-cli sample_rom >/dev/null

if [ $# -eq 0 ]; then
  exec "$build/bin/rurarior-cli" -o "$build/sample.gba" "$build/sample.sms"
elif [ $# -eq 1 ]; then
  exec "$build/bin/rurarior-cli" "$1"
elif [ $# -eq 2 ]; then
  exec "$build/bin/rurarior-cli" -o "$2" "$1"
else
  echo "usage: $0 [ROM [OUTPUT]]" >&2
  exit 2
fi
