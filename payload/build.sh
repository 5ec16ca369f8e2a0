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

# Thumb code by default (the cartridge bus is 16 bits wide); no C library, and no calls to one
# made up by the optimiser beyond the memset and memcpy of mem.c.
cflags=(-std=gnu11 -mcpu=arm7tdmi -mthumb -mthumb-interwork -Os -ffreestanding -fno-builtin
        -fno-tree-loop-distribute-patterns -fno-common -ffunction-sections -fdata-sections
        -Wall -Wextra -Werror)
cd "$here"
objects=()
for source in start.s main.c sms_rom.c text.c font.c mem.c; do
  object="$work/${source%.*}.o"
  arm-none-eabi-gcc "${cflags[@]}" -c "$source" -o "$object"
  objects+=("$object")
done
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
