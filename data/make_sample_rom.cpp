// Writes the bundled sample: a 32 KiB Master System ROM that cycles the border colour,
// with an SDSC tag and a "TMR SEGA" header whose checksum is correct.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Hand-assembled Z80; the comments give the source, the offsets are the addresses.
const std::uint8_t kProgram[] = {
    0xF3,              // 0000 di
    0xED, 0x56,        // 0001 im 1
    0x31, 0xF0, 0xDF,  // 0003 ld sp,$DFF0
    0x21, 0x40, 0x00,  // 0006 ld hl,vdpInit
    0x06, 0x04,        // 0009 ld b,4
    0x0E, 0xBF,        // 000B ld c,$BF         ; VDP control port
    0xED, 0xB3,        // 000D otir             ; reg 1 = $80, reg 7 = $F0
    0x16, 0x00,        // 000F ld d,0
                       // loop:
    0x14,              // 0011 inc d
    0x3E, 0x10,        // 0012 ld a,$10         ; CRAM entry 16: the border colour
    0xD3, 0xBF,        // 0014 out ($BF),a
    0x3E, 0xC0,        // 0016 ld a,$C0
    0xD3, 0xBF,        // 0018 out ($BF),a
    0x7A,              // 001A ld a,d
    0xE6, 0x3F,        // 001B and $3F
    0xD3, 0xBE,        // 001D out ($BE),a      ; VDP data port
    0x01, 0x00, 0x40,  // 001F ld bc,$4000
                       // delay:
    0x0B,              // 0022 dec bc
    0x78,              // 0023 ld a,b
    0xB1,              // 0024 or c
    0x20, 0xFB,        // 0025 jr nz,delay
    0x18, 0xE8,        // 0027 jr loop
};

void put(std::vector<std::uint8_t>& rom, std::size_t at, const void* bytes, std::size_t count) {
  std::memcpy(rom.data() + at, bytes, count);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.sms\n", argv[0]);
    return 2;
  }
  std::vector<std::uint8_t> rom(0x8000, 0xFF);
  put(rom, 0x0000, kProgram, sizeof kProgram);
  const std::uint8_t interruptHandler[] = {0xFB, 0xED, 0x4D};  // ei; reti
  put(rom, 0x0038, interruptHandler, sizeof interruptHandler);
  const std::uint8_t vdpInit[] = {0x80, 0x81, 0xF0, 0x87};
  put(rom, 0x0040, vdpInit, sizeof vdpInit);
  const std::uint8_t pauseHandler[] = {0xED, 0x45};  // retn
  put(rom, 0x0066, pauseHandler, sizeof pauseHandler);
  const char name[] = "Rurarior sample";
  put(rom, 0x0100, name, sizeof name);
  const char author[] = "Rurarior";
  put(rom, 0x0120, author, sizeof author);

  // SDSC tag: version 1.00, 2026-12-22 in BCD, author $0120, name $0100, no notes.
  const std::uint8_t sdsc[16] = {'S',  'D',  'S',  'C',  0x01, 0x00, 0x22, 0x12,
                                 0x26, 0x20, 0x20, 0x01, 0x00, 0x01, 0xFF, 0xFF};
  put(rom, 0x7FE0, sdsc, sizeof sdsc);

  // Header: product 0000, version 0, region 4 (export), size code $c (32 KiB).
  std::uint8_t header[16] = {'T',  'M',  'R',  ' ',  'S',  'E',  'G',  'A',
                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4C};
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < 0x7FF0; ++i) sum = static_cast<std::uint16_t>(sum + rom[i]);
  header[0xA] = static_cast<std::uint8_t>(sum & 0xFF);
  header[0xB] = static_cast<std::uint8_t>(sum >> 8);
  put(rom, 0x7FF0, header, sizeof header);

  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(rom.data(), 1, rom.size(), out) == rom.size();
  if (std::fclose(out) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
