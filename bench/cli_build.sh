#!/usr/bin/env bash
# Times rurarior-cli building an image from a 4 MiB ROM against a plain copy made as durable
# (cat + sync), in the same run on the same files, and measures peak memory for a 64 MiB ROM.
# Run on demand: bench/cli_build.sh [RUNS]   (default 15 runs each; needs a release build)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/packages.sh"
ensure_packages cmake ninja-build g++ time
runs="${1:-15}"
build="$here/build/release"
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRURARIOR_TESTS=OFF >/dev/null
cmake --build "$build" --target rurarior-cli >/dev/null
cli="$build/bin/rurarior-cli"
payload="$(grep -E '^RURARIOR_PAYLOAD:' "$build/CMakeCache.txt" | cut -d= -f2-)"

work="$(mktemp -d "$here/build/bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
head -c $((4 << 20)) /dev/urandom >"$work/rom4.sms"
head -c $((64 << 20)) /dev/urandom >"$work/rom64.sms"

now_ns() { date +%s%N; }
median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

ours=()
plain=()
for ((i = 0; i < runs; i++)); do
  # Alternate the two so that drift in the machine's load hits both alike.
  t0=$(now_ns); "$cli" -o "$work/ours.gba" "$work/rom4.sms" >/dev/null 2>&1; t1=$(now_ns)
  sh -c 'cat "$1" "$2" > "$3" && sync "$3"' sh "$payload" "$work/rom4.sms" "$work/plain.gba"; t2=$(now_ns)
  ours+=($(((t1 - t0) / 1000)))
  plain+=($(((t2 - t1) / 1000)))
done
cmp "$work/ours.gba" "$work/plain.gba"
ours_med=$(printf '%s\n' "${ours[@]}" | median)
plain_med=$(printf '%s\n' "${plain[@]}" | median)
ratio=$(awk -v a="$ours_med" -v b="$plain_med" 'BEGIN { printf "%.2f", a / b }')

peak_kib=$(/usr/bin/time -f '%M' "$cli" -o "$work/big.gba" "$work/rom64.sms" 2>&1 >/dev/null | tail -n 1)

echo "4 MiB ROM, $runs runs each (median wall time):"
echo "  rurarior-cli:        ${ours_med} us"
echo "  cat + sync:          ${plain_med} us"
echo "  ratio:               ${ratio} (goal: at most 1.5)"
echo "64 MiB ROM peak memory: ${peak_kib} KiB (goal: under 8192 KiB)"
