#!/usr/bin/env bash
# Times rurarior-cli building images from 32 KiB, 4 MiB and 64 MiB ROMs against a plain copy made
# as durable (cat + sync), in the same run on the same files; times its start against /bin/true;
# and measures peak memory for the 64 MiB ROM.
# Run on demand: bench/cli_build.sh [RUNS]   (default 15 runs each; builds a release tree,
# build/release unless RURARIOR_BENCH_BUILD names another)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/packages.sh"
ensure_packages cmake ninja-build g++ time
runs="${1:-15}"
build="${RURARIOR_BENCH_BUILD:-$here/build/release}"
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRURARIOR_TESTS=OFF >/dev/null
cmake --build "$build" --target rurarior-cli >/dev/null
cli="$build/bin/rurarior-cli"
payload="$(grep -E '^RURARIOR_PAYLOAD:' "$build/CMakeCache.txt" | cut -d= -f2-)"

mkdir -p "$here/build"
work="$(mktemp -d "$here/build/bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Microseconds of wall time, from the shell itself: no clock program started in between.
now_us() { local t="$EPOCHREALTIME"; echo "${t/./}"; }
median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# time_build KIB GOAL: medians of both, their ratio, against the goal; returns 1 above the goal.
time_build() {
  local kib="$1" goal="$2" ours=() plain=() t0 t1 t2 i
  head -c $((kib * 1024)) /dev/urandom >"$work/rom.sms"
  for ((i = 0; i < runs; i++)); do
    # Alternate the two so that drift in the machine's load hits both alike.
    t0=$(now_us); "$cli" -o "$work/ours.gba" "$work/rom.sms" >/dev/null 2>&1; t1=$(now_us)
    sh -c 'cat "$1" "$2" > "$3" && sync "$3"' sh "$payload" "$work/rom.sms" "$work/plain.gba"
    t2=$(now_us)
    ours+=($((t1 - t0)))
    plain+=($((t2 - t1)))
  done
  cmp "$work/ours.gba" "$work/plain.gba"
  local ours_med plain_med r
  ours_med=$(printf '%s\n' "${ours[@]}" | median)
  plain_med=$(printf '%s\n' "${plain[@]}" | median)
  r=$(ratio "$ours_med" "$plain_med")
  printf '%6s KiB ROM: rurarior-cli %8s us, cat + sync %8s us, ratio %s (goal: at most %s)\n' \
    "$kib" "$ours_med" "$plain_med" "$r" "$goal"
  awk -v r="$r" -v g="$goal" 'BEGIN { exit !(r <= g) }'
}

echo "$runs runs each, median wall time:"
met=0
time_build 32 1.3 || met=1
time_build 4096 1.1 || met=1
time_build 65536 1.1 || met=1

starts=()
trues=()
for ((i = 0; i < runs; i++)); do
  t0=$(now_us); "$cli" --version >/dev/null; t1=$(now_us); /bin/true; t2=$(now_us)
  starts+=($((t1 - t0)))
  trues+=($((t2 - t1)))
done
start_med=$(printf '%s\n' "${starts[@]}" | median)
true_med=$(printf '%s\n' "${trues[@]}" | median)
echo "start: rurarior-cli --version ${start_med} us, /bin/true ${true_med} us," \
     "ratio $(ratio "$start_med" "$true_med")"

head -c $((64 << 20)) /dev/urandom >"$work/rom64.sms"
peak_kib=$(/usr/bin/time -f '%M' "$cli" -o "$work/big.gba" "$work/rom64.sms" 2>&1 >/dev/null | tail -n 1)
echo "64 MiB ROM peak memory: ${peak_kib} KiB (goal: under 8192 KiB)"
[ "$peak_kib" -lt 8192 ] || met=1
[ "$met" -eq 0 ] && echo "every goal met" || echo "a goal was missed"
exit "$met"
