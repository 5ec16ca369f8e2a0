#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Ends with one summary line.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"
source scripts/packages.sh
ensure_packages "${NATIVE_PACKAGES[@]}" || exit 1
ensure_packages "${PAYLOAD_PACKAGES[@]}" || exit 1
ensure_packages "${EMULATOR_PACKAGES[@]}" || exit 1

jobs="$(nproc)"
passed=0
failed=0
broken=()

# run_ctest NAME BUILD_DIR [CTEST ARGS...]: runs one CTest tree and adds its counts to the total.
run_ctest() {
  local name="$1" dir="$2"
  shift 2
  echo "== $name"
  local log
  log="$(mktemp)"
  ctest --test-dir "$dir" --output-on-failure --timeout 600 "$@" 2>&1 | tee "$log"
  local line
  line="$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)"
  rm -f "$log"
  if [ -z "$line" ]; then
    broken+=("$name (no result)")
    failed=$((failed + 1))
    return
  fi
  local bad total
  bad="$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")"
  total="$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")"
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  [ "$bad" -eq 0 ] || broken+=("$name")
}

# build_tree NAME DIR CMAKE ARGS...: configures (once) and builds one tree; a failure counts.
build_tree() {
  local name="$1" dir="$2"
  shift 2
  echo "== build $name"
  if ! cmake -S . -B "$dir" -G Ninja "$@" >/dev/null ||
     ! cmake --build "$dir" -j "$jobs"; then
    broken+=("build $name")
    failed=$((failed + 1))
    return 1
  fi
}

# The native tree, under AddressSanitizer and UndefinedBehaviorSanitizer.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
if build_tree native build/asan -DCMAKE_BUILD_TYPE=Debug -DRURARIOR_SANITIZE=ON \
     -DRURARIOR_REQUIRE_LIBZIP=ON; then
  run_ctest native build/asan -j "$jobs" -LE slow
fi

# The slow tests (the Z80 exercisers, the whole machine against MAME) in an optimised tree:
# under the sanitizers they would take far longer than they prove.
if build_tree optimised build/optimised -DCMAKE_BUILD_TYPE=Release -DRURARIOR_REQUIRE_LIBZIP=ON; then
  run_ctest optimised build/optimised -j "$jobs" -L slow
fi

# The default payload: a rebuild of payload/ must give data/payload.bin byte for byte (one test),
# and the emulator test that runs it must have been built, not skipped for want of libmgba.
echo "== payload"
if payload/build.sh build/payload/payload.bin && cmp data/payload.bin build/payload/payload.bin; then
  passed=$((passed + 1))
else
  echo "data/payload.bin is not what payload/build.sh builds: rebuild it and commit the result"
  broken+=("payload rebuild")
  failed=$((failed + 1))
fi
if [ ! -x build/asan/bin/payload_e2e_tests ]; then
  echo "build/asan has no payload_e2e_tests: libmgba-dev or libpng-dev was not found"
  broken+=("payload emulator test missing")
  failed=$((failed + 1))
fi

# The Windows tree: cross-built with mingw-w64, its tests run under Wine, one at a time (they
# share one X display and its focus), in a Wine prefix and an Xvfb display of their own.
if ! ensure_packages --i386 "${WIN32_PACKAGES[@]}"; then
  broken+=("win32 packages")
  failed=$((failed + 1))
elif build_tree win32 build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
    -DCMAKE_BUILD_TYPE=Release; then
  source scripts/wine_session.sh
  trap 'wine_session_stop; exit 130' INT TERM
  if wine_session_start build/win32; then
    run_ctest win32 build/win32 -LE slow
  else
    broken+=("win32 (no Wine session)")
    failed=$((failed + 1))
  fi
  wine_session_stop
  trap - INT TERM
fi
# The snapshot reader's libFuzzer target, in a clang tree of its own: about a minute, seeded with
# streams made by save. A crash, or a failed build, counts as one failed test; a clean run as one
# passed.
fuzz_snapshot_load() {
  echo "== fuzz snapshot load"
  local dir=build/fuzz
  if ! ensure_packages "${FUZZ_PACKAGES[@]}" ||
     ! { [ -f "$dir/CMakeCache.txt" ] ||
         cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
           -DCMAKE_CXX_COMPILER=clang++ -DRURARIOR_FUZZ=ON; } ||
     ! cmake --build "$dir" -j "$jobs" --target snapshot_load_fuzzer snapshot_fuzz_seeds; then
    broken+=("build fuzz")
    failed=$((failed + 1))
    return
  fi
  rm -rf "$dir/seeds"
  mkdir -p "$dir/seeds" "$dir/corpus" "$dir/artifacts"
  local log="$dir/fuzz.log"
  if "$dir/bin/snapshot_fuzz_seeds" "$dir/seeds" &&
     "$dir/bin/snapshot_load_fuzzer" -max_total_time=60 -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "$dir/corpus" "$dir/seeds" \
       >"$log" 2>&1; then
    grep -E '^Done|average_exec_per_sec' "$log"
    passed=$((passed + 1))
  else
    tail -n 40 "$log"
    echo "(whole log: $log; the crashing input is in $dir/artifacts/)"
    broken+=("fuzz snapshot load")
    failed=$((failed + 1))
  fi
}
fuzz_snapshot_load

# The emulator core's libFuzzer targets in the same tree: save states loaded into a machine
# running a small game, and ROMs run from power-on (an opcode stream is input too), half a
# minute each, seeded with states and ROMs the seed maker writes. Each counts as one test; a
# crash fails it and leaves its input in build/fuzz/artifacts/.
fuzz_sms() {
  echo "== build fuzz sms"
  local dir=build/fuzz
  if ! ensure_packages "${FUZZ_PACKAGES[@]}" ||
     ! { [ -f "$dir/CMakeCache.txt" ] ||
         cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
           -DCMAKE_CXX_COMPILER=clang++ -DRURARIOR_FUZZ=ON; } ||
     ! cmake --build "$dir" -j "$jobs" --target sms_state_fuzzer sms_rom_fuzzer sms_fuzz_seeds; then
    broken+=("build fuzz sms")
    failed=$((failed + 1))
    return
  fi
  local seeds="$dir/sms-seeds"
  rm -rf "$seeds"
  mkdir -p "$seeds/state" "$seeds/rom" "$dir/artifacts"
  if ! "$dir/bin/sms_fuzz_seeds" "$seeds/state" "$seeds/rom"; then
    broken+=("fuzz sms seeds")
    failed=$((failed + 1))
    return
  fi
  local target
  for target in state rom; do
    echo "== fuzz sms $target"
    local log="$dir/fuzz-sms-$target.log"
    mkdir -p "$dir/corpus-sms-$target"
    if "$dir/bin/sms_${target}_fuzzer" -max_total_time=30 -timeout=10 -rss_limit_mb=2048 \
         -print_final_stats=1 -artifact_prefix="$dir/artifacts/sms-$target-" \
         "$dir/corpus-sms-$target" "$seeds/$target" >"$log" 2>&1; then
      grep -E '^Done|average_exec_per_sec' "$log"
      passed=$((passed + 1))
    else
      tail -n 40 "$log"
      echo "(whole log: $log; the crashing input is in $dir/artifacts/)"
      broken+=("fuzz sms $target")
      failed=$((failed + 1))
    fi
  done
}
fuzz_sms

echo
if [ ${#broken[@]} -gt 0 ]; then
  echo "Failed: ${broken[*]}"
fi
echo "total: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
