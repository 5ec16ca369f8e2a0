#!/usr/bin/env bash
# Builds and runs the benchmarks (Release). The first argument picks one: snapshot (the default)
# or sms (the emulator core), both Google Benchmark; or payload (the GBA payload in mGBA). The
# rest go to the benchmark program, e.g. --benchmark_filter=Encode, and for sms and payload also
# ROM files to run. payload --profile builds the payload with its ELF kept and profiles by
# function: scripts/bench.sh payload --profile [ROM...]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/packages.sh"
ensure_packages "${BENCH_PACKAGES[@]}"
which=snapshot
if [ "${1:-}" = snapshot ] || [ "${1:-}" = sms ] || [ "${1:-}" = payload ]; then
  which="$1"
  shift
fi
build="$here/build/bench"
if [ ! -f "$build/CMakeCache.txt" ]; then
  # The tests are configured too: the core's benchmark runs the test ROMs they assemble.
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRURARIOR_BENCH=ON >/dev/null
fi
targets=("${which}_bench")
[ "$which" = sms ] || [ "$which" = payload ] && targets+=(sms_test_roms)
cmake --build "$build" --target "${targets[@]}" >/dev/null
if [ "$which" = payload ]; then
  ensure_packages "${PAYLOAD_PACKAGES[@]}"
  args=()
  for arg in "$@"; do
    if [ "$arg" = --profile ]; then
      # A payload built from the sources as they stand, its ELF kept for the function names.
      log="$(PAYLOAD_KEEP=1 "$here/payload/build.sh" "$build/payload-profile.bin")"
      kept="$(sed -n 's/^payload: objects and payload.elf kept in //p' <<<"$log")"
      arm-none-eabi-nm -n -C "$kept/payload.elf" >"$build/payload-profile.syms"
      rm -rf "$kept"
      args+=(--payload "$build/payload-profile.bin" --profile "$build/payload-profile.syms")
    else
      args+=("$arg")
    fi
  done
  exec "$build/bin/payload_bench" "${args[@]}"
fi
exec "$build/bin/${which}_bench" "$@"
