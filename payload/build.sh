#!/usr/bin/env bash
# Builds the default payload into OUTPUT (data/payload.bin when none is named) with Debian's
# gcc-arm-none-eabi. The same sources and compiler give the same bytes: no dates, paths or
# debug data reach the binary. PAYLOAD_KEEP=1 keeps the objects and the ELF for a look.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
output="$(realpath -m "${1:-$here/../data/payload.bin}")"

if ! command -v arm-none-eabi-gcc >/dev/null; then
  echo "payload: arm-none-eabi-gcc not found; install gcc-arm-none-eabi (./test.sh does)" >&2
  exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if [ -n "${PAYLOAD_KEEP:-}" ]; then
  trap - EXIT
  echo "payload: objects and payload.elf kept in $work"
fi

# Thumb code by default (the cartridge bus is 16 bits wide); ARM where it runs from IWRAM. No C
# library, and no calls to one made up by the optimiser beyond the memset and memcpy of mem.c.
common=(-mcpu=arm7tdmi -mthumb-interwork -mlong-calls -ffreestanding -fno-builtin
        -ffunction-sections -fdata-sections -Wall -Wextra -Werror)
cflags=("${common[@]}" -std=gnu11 -mthumb -Os -fno-tree-loop-distribute-patterns -fno-common)
cxxflags=("${common[@]}" -std=c++17 -O2 -fno-exceptions -fno-rtti -fno-threadsafe-statics
          -fno-use-cxa-atexit -fno-tree-loop-distribute-patterns -I"$here/../sms" -I"$here/../snapshot" -I"$here")
cd "$here"
objects=()
for source in start.s reference_page.s; do
  arm-none-eabi-gcc -mcpu=arm7tdmi -c "$source" -o "$work/${source%.*}.o"
  objects+=("$work/${source%.*}.o")
done
for source in text.c font.c mem.c; do
  object="$work/${source%.*}.o"
  arm-none-eabi-gcc "${cflags[@]}" -c "$source" -o "$object"
  objects+=("$object")
done
# The snapshot stream and the state mapping build as they do natively: the save-state slot
# writes what the command line reads.
# PAYLOAD_Z80 picks the payload's Z80 interpreter: "arm" (the default, and data/payload.bin), the
# one written in ARM assembly (z80_arm.s, which places its hot code and tables in IWRAM itself),
# called through SMS_Z80_ARM; or "cpp", the core's own C++ one built as ARM code with its
# instance on the machine's bus in IWRAM. Either way the rest of the machine is Thumb code, and
# the C++ interpreter stays the reference of the native build.
z80="${PAYLOAD_Z80:-arm}"
# With the assembly interpreter, the functions that step the lines, run for every line of every
# frame, are ARM code in IWRAM too (their sections renamed for the linker script, as the C++
# interpreter's are below); the C++ interpreter leaves no room for them.
lines=(-mthumb)
[ "$z80" = arm ] && lines+=('-DSMS_LINE_ATTRIBUTES=__attribute__((target("arm")))' -DSMS_Z80_ARM)
to_iwram() {
  local object="$1" pattern="$2" renames=() section
  while read -r section; do
    renames+=(--rename-section "$section=.iwram${section#.text}")
  done < <(arm-none-eabi-objdump -h "$object" | awk -v p="$pattern" '$2 ~ "^\\.text\\..*(" p ")" { print $2 }')
  if [ ${#renames[@]} -eq 0 ]; then
    echo "payload: nothing matching $pattern in $object to place in IWRAM" >&2
    exit 1
  fi
  arm-none-eabi-objcopy "${renames[@]}" "$object"
}
line_functions='vdpLines|vdpLineEnd|spriteFlags|spritesMeet|spritesCollide|buildSpriteCache|stepDueLines'
for source in main.cpp checker.cpp screen.cpp sound.cpp saves.cpp menu.cpp ../sms/header.cpp \
              ../sms/z80.cpp ../sms/vdp.cpp ../sms/kept_lines.cpp ../sms/psg.cpp ../sms/state.cpp \
              ../snapshot/stream.cpp ../snapshot/page_code.cpp ../snapshot/record.cpp; do
  name="$(basename "${source%.*}")"
  arm-none-eabi-g++ "${cxxflags[@]}" "${lines[@]}" -c "$source" -o "$work/$name.o"
  objects+=("$work/$name.o")
done
# The single-line step, which every line that raises an interrupt takes (undrawn: a drawn line's
# is dwarfed by its drawing), and the screen's per-line table, built every frame a raster effect
# changes it: from IWRAM (the table as ARM code, screen.cpp's attribute).
[ "$z80" = arm ] && to_iwram "$work/vdp.o" "$line_functions|vdpLineUndrawn"
[ "$z80" = arm ] && to_iwram "$work/screen.o" "buildLineTable"
case "$z80" in
  cpp)
    # The interpreter's flag tables are read by nearly every instruction: IWRAM as well.
    arm-none-eabi-objcopy --rename-section .rodata._ZN3sms9z80detail6kFlagsE=.iwram.kFlags,alloc,load,data,contents "$work/z80.o"
    arm-none-eabi-g++ "${cxxflags[@]}" "${lines[@]}" \
      '-DSMS_INTERPRETER_ATTRIBUTES=__attribute__((target("arm")))' -c ../sms/machine.cpp \
      -o "$work/machine.o"
    renames=()
    while read -r section; do
      renames+=(--rename-section "$section=.iwram${section#.text}")
    # (Not the instance a loop's trial turn runs on, rarely run: it stays in the cartridge.)
    done < <(arm-none-eabi-objdump -h "$work/machine.o" |
      awk '$2 ~ /^\.text\..*z80Run/ && $2 !~ /TrialBus/ { print $2 }')
    if [ ${#renames[@]} -eq 0 ]; then
      echo "payload: no interpreter found in machine.o to place in IWRAM" >&2
      exit 1
    fi
    arm-none-eabi-objcopy "${renames[@]}" "$work/machine.o"
    ;;
  arm)
    arm-none-eabi-gcc -mcpu=arm7tdmi -c z80_arm.s -o "$work/z80_arm.o"
    objects+=("$work/z80_arm.o")
    arm-none-eabi-g++ "${cxxflags[@]}" "${lines[@]}" -c ../sms/machine.cpp -o "$work/machine.o"
    # The frame clock's event search as well, run at every event and every reschedule: Thumb
    # code, the smallest there is, but from IWRAM.
    to_iwram "$work/machine.o" "$line_functions|10FrameClock[0-9]|ArmGlue4next|ArmGlue7afterIo|ArmGlue7catchUp|Bus7refresh"
    ;;
  *)
    echo "payload: PAYLOAD_Z80 is cpp or arm, not $z80" >&2
    exit 1
    ;;
esac
objects+=("$work/machine.o")
arm-none-eabi-gcc -mcpu=arm7tdmi -nostdlib -nostartfiles -T payload.ld -Wl,--gc-sections \
  -Wl,--no-warn-rwx-segments -o "$work/payload.elf" "${objects[@]}" -lgcc
arm-none-eabi-objcopy -O binary "$work/payload.elf" "$work/payload.bin"

# The ROM is found at __payload_end, so it must be exactly where the image ends.
end="$(arm-none-eabi-nm "$work/payload.elf" | awk '$3 == "__payload_end" { print $1 }')"
size="$(stat -c %s "$work/payload.bin")"
if [ $((0x$end - 0x08000000)) -ne "$size" ]; then
  echo "payload: __payload_end is 0x$end but the image is $size bytes long" >&2
  exit 1
fi
mkdir -p "$(dirname "$output")"
cp "$work/payload.bin" "$output"
echo "payload: $size bytes -> $output"
