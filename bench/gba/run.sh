#!/usr/bin/env bash
# Builds the emulator core for the GBA as the payload will (ARM code, hot parts in IWRAM, the
# Machine in EWRAM) and runs it in mGBA without a window: ARM cycles per Z80 T-state on the
# CPU-heavy test ROM through machineRunFrame, and on zexdoc when ../shared/z80-tests has it.
#   bench/gba/run.sh [BUILD_DIR]      (default build/gba-bench)
# For experiments: BENCH_LD names another linker script, CORE_FLAGS adds flags for the core.
# Z80_ARM=1 runs the payload's assembly interpreter (payload/z80_arm.s) instead of the C++ one.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$root/scripts/packages.sh"
ensure_packages gcc-arm-none-eabi libmgba-dev pasmo g++ cmake
out="${1:-$root/build/gba-bench}"
mkdir -p "$out"
zexdoc="${RURARIOR_Z80_TESTS:-$root/../shared/z80-tests}/zexdoc.com"

# The test ROM, assembled as the test build does it: pasmo, then rom_header.
g++ -O2 -o "$out/rom_header" "$root/tests/sms/roms/rom_header.cpp"
cmake "-DPASMO=$(command -v pasmo)" "-DSOURCE=$root/tests/sms/roms/cpu_heavy.asm" \
  "-DOUTPUT=$out/cpu_heavy_bench.sms" "-DINCLUDE=$root/tests/sms/roms" \
  "-DHEADER_TOOL=$out/rom_header" "-DSIZE=" "-DDEFINES=BENCH=1" \
  -P "$root/tests/sms/mame/assemble_rom.cmake"

# The payload's flags; sections per function only so the linker can drop what nothing calls.
flags=(-std=c++17 -mcpu=arm7tdmi -marm -O2 -ffreestanding -fno-exceptions -fno-rtti
  -fno-threadsafe-statics -ffunction-sections -fdata-sections -Wall -Wextra -I "$root/sms")
objects=()
if [ -n "${Z80_ARM:-}" ]; then
  arm-none-eabi-gcc -mcpu=arm7tdmi -c "$root/payload/z80_arm.s" -o "$out/z80_arm.o"
  objects+=("$out/z80_arm.o")
  CORE_FLAGS="${CORE_FLAGS:-} -DSMS_Z80_ARM"
fi
for source in machine z80 vdp psg; do
  arm-none-eabi-g++ "${flags[@]}" ${CORE_FLAGS:-} -c "$root/sms/$source.cpp" -o "$out/$source.o"
  objects+=("$out/$source.o")
done
# The C++ interpreter's instances in machine.o go to IWRAM, as the payload had them.
renames=()
while read -r section; do
  renames+=(--rename-section "$section=.iwram${section#.text}")
done < <(arm-none-eabi-objdump -h "$out/machine.o" | awk '$2 ~ /^\.text\..*z80Run/ { print $2 }')
[ ${#renames[@]} -eq 0 ] || arm-none-eabi-objcopy "${renames[@]}" "$out/machine.o"
arm-none-eabi-g++ "${flags[@]}" -c "$here/main.cpp" -o "$out/main.o"
arm-none-eabi-gcc -mcpu=arm7tdmi -marm -O2 -ffreestanding -fno-tree-loop-distribute-patterns \
  -Wall -Wextra -c "$here/memory.c" -o "$out/memory.o"
# The entry the GBA test images have (stacks, IWRAM from ROM, BSS cleared, then gbaMain).
arm-none-eabi-gcc -mcpu=arm7tdmi -c "$root/tests/gba/start.s" -o "$out/start.o"
arm-none-eabi-gcc -mcpu=arm7tdmi -nostdlib -nostartfiles -T "${BENCH_LD:-$here/bench.ld}" -Wl,--gc-sections \
  -Wl,--no-warn-rwx-segments -o "$out/bench.elf" "$out/start.o" "$out/main.o" "${objects[@]}" \
  "$out/memory.o" -lgcc
arm-none-eabi-objcopy -O binary "$out/bench.elf" "$out/bench.gba"

g++ -std=c++17 -O2 -Wall -Wextra -o "$out/gba_bench" "$here/host.cpp" -lmgba

# IWRAM taken by the hot code and its tables.
symbol() { arm-none-eabi-nm "$out/bench.elf" | awk -v s="$1" '$3 == s { print $1 }'; }
code=$((0x$(symbol __hot_code_end) - 0x$(symbol __hot_code_start)))
data=$((0x$(symbol __hot_data_end) - 0x$(symbol __hot_data_start)))
echo "IWRAM: hot code $code bytes, its tables $data bytes"

if [ -f "$zexdoc" ]; then
  "$out/gba_bench" "$out/bench.gba" "$out/cpu_heavy_bench.sms" "$zexdoc"
else
  echo "zexdoc: SKIPPED ($zexdoc is absent)"
  "$out/gba_bench" "$out/bench.gba" "$out/cpu_heavy_bench.sms"
fi
