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
  run_ctest native build/asan -j "$jobs" -LE "slow|exhaustive"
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
# The payload with the core's C++ interpreter (the benchmark's comparison) must still fit.
if PAYLOAD_Z80=cpp payload/build.sh build/payload/payload-cpp.bin; then
  passed=$((passed + 1))
else
  echo "PAYLOAD_Z80=cpp payload/build.sh fails: the C++ interpreter's payload no longer builds"
  broken+=("payload with the C++ interpreter")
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
# The libFuzzer targets live in a clang tree of their own, build/fuzz.
fuzz_dir=build/fuzz

# fuzz_build NAME TARGET...: configures (once) and builds the fuzz tree's targets; a failure
# counts as one failed test and returns non-zero.
fuzz_build() {
  local name="$1"
  shift
  if ! ensure_packages "${FUZZ_PACKAGES[@]}" ||
     ! { [ -f "$fuzz_dir/CMakeCache.txt" ] ||
         cmake -S . -B "$fuzz_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
           -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DRURARIOR_FUZZ=ON; } ||
     ! cmake --build "$fuzz_dir" -j "$jobs" --target "$@"; then
    broken+=("$name")
    failed=$((failed + 1))
    return 1
  fi
}

# fuzz_run NAME PROGRAM SECONDS ARTIFACT_PREFIX CORPUS... : one fuzzer run, counted as one test; a
# crash fails it and leaves its input at ARTIFACT_PREFIX.
fuzz_run() {
  local name="$1" program="$2" seconds="$3" prefix="$4"
  shift 4
  local log="$fuzz_dir/${program}.log"
  if "$fuzz_dir/bin/$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$prefix" "$@" >"$log" 2>&1; then
    grep -E '^Done|average_exec_per_sec' "$log"
    passed=$((passed + 1))
  else
    tail -n 40 "$log"
    echo "(whole log: $log; the crashing input is in $fuzz_dir/artifacts/)"
    broken+=("$name")
    failed=$((failed + 1))
  fi
}

# The snapshot reader: about a minute, seeded with streams made by save.
echo "== fuzz snapshot load"
if fuzz_build "build fuzz" snapshot_load_fuzzer snapshot_fuzz_seeds; then
  rm -rf "$fuzz_dir/seeds"
  mkdir -p "$fuzz_dir/seeds" "$fuzz_dir/corpus" "$fuzz_dir/artifacts"
  if "$fuzz_dir/bin/snapshot_fuzz_seeds" "$fuzz_dir/seeds"; then
    fuzz_run "fuzz snapshot load" snapshot_load_fuzzer 60 "$fuzz_dir/artifacts/" \
      "$fuzz_dir/corpus" "$fuzz_dir/seeds"
  else
    broken+=("fuzz snapshot seeds")
    failed=$((failed + 1))
  fi
fi

# The emulator core: save states loaded into a machine running a small game, and ROMs run from
# power-on (an opcode stream is input too), half a minute each, seeded with states and ROMs the
# seed maker writes.
echo "== build fuzz sms"
if fuzz_build "build fuzz sms" sms_state_fuzzer sms_rom_fuzzer sms_fuzz_seeds; then
  seeds="$fuzz_dir/sms-seeds"
  rm -rf "$seeds"
  mkdir -p "$seeds/state" "$seeds/rom" "$fuzz_dir/artifacts"
  if "$fuzz_dir/bin/sms_fuzz_seeds" "$seeds/state" "$seeds/rom"; then
    for target in state rom; do
      echo "== fuzz sms $target"
      mkdir -p "$fuzz_dir/corpus-sms-$target"
      fuzz_run "fuzz sms $target" "sms_${target}_fuzzer" 30 "$fuzz_dir/artifacts/sms-$target-" \
        "$fuzz_dir/corpus-sms-$target" "$seeds/$target"
    done
  else
    broken+=("fuzz sms seeds")
    failed=$((failed + 1))
  fi
fi

echo
if [ ${#broken[@]} -gt 0 ]; then
  echo "Failed: ${broken[*]}"
fi
echo "total: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
