#!/usr/bin/env bash
# Builds and runs the benchmarks (Release, Google Benchmark). Arguments go to the benchmark
# program, e.g. --benchmark_filter=Encode.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/packages.sh"
ensure_packages "${BENCH_PACKAGES[@]}"
build="$here/build/bench"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRURARIOR_TESTS=OFF \
    -DRURARIOR_BENCH=ON >/dev/null
fi
cmake --build "$build" --target snapshot_bench >/dev/null
exec "$build/bin/snapshot_bench" "$@"
