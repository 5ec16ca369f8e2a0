#!/usr/bin/env bash
# Builds and runs the benchmarks (Release, Google Benchmark). The first argument picks one:
# snapshot (the default) or sms (the emulator core); the rest go to the benchmark program, e.g.
# --benchmark_filter=Encode, and for sms also ROM files to run.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/packages.sh"
ensure_packages "${BENCH_PACKAGES[@]}"
which=snapshot
if [ "${1:-}" = snapshot ] || [ "${1:-}" = sms ]; then
  which="$1"
  shift
fi
build="$here/build/bench"
if [ ! -f "$build/CMakeCache.txt" ]; then
  # The tests are configured too: the core's benchmark runs the test ROMs they assemble.
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRURARIOR_BENCH=ON >/dev/null
fi
targets=("${which}_bench")
[ "$which" = sms ] && targets+=(sms_test_roms)
cmake --build "$build" --target "${targets[@]}" >/dev/null
exec "$build/bin/${which}_bench" "$@"
