// Writes the reference page: the 16 KiB default content of snapshot page 0, a small Master
// System boot program of our own (VDP set-up, a hex-digit font, a palette) with the unused rest
// of the page left at 0xFF, as in an unprogrammed EPROM.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const std::size_t kPageSize = 16384;

// Hand-assembled Z80; the comments give the source, the first column the address.
const std::uint8_t kBoot[] = {
    0xF3,              // 0000 di
    0xED, 0x56,        // 0001 im 1
    0xC3, 0x70, 0x00,  // 0003 jp main
};
const std::uint8_t kInterrupt[] = {0xFB, 0xED, 0x4D};  // 0038 ei / reti
const std::uint8_t kPause[] = {0xED, 0x45};            // 0066 retn
const std::uint8_t kMain[] = {
    0x31, 0xF0, 0xDF,  // 0070 ld sp,$DFF0
    0x21, 0x00, 0x01,  // 0073 ld hl,vdpRegisters
    0x06, 0x16,        // 0076 ld b,22
    0x0E, 0xBF,        // 0078 ld c,$BF          ; VDP control port
    0xED, 0xB3,        // 007A otir
    0xAF,              // 007C xor a             ; VRAM write from $0000
    0xD3, 0xBF,        // 007D out ($BF),a
    0x3E, 0x40,        // 007F ld a,$40
    0xD3, 0xBF,        // 0081 out ($BF),a
    0x01, 0x00, 0x40,  // 0083 ld bc,$4000
                       //      clear:
    0xAF,              // 0086 xor a
    0xD3, 0xBE,        // 0087 out ($BE),a       ; VDP data port
    0x0B,              // 0089 dec bc
    0x78,              // 008A ld a,b
    0xB1,              // 008B or c
    0x20, 0xF8,        // 008C jr nz,clear
    0xAF,              // 008E xor a             ; the font goes to tiles 0 to 15
    0xD3, 0xBF,        // 008F out ($BF),a
    0x3E, 0x40,        // 0091 ld a,$40
    0xD3, 0xBF,        // 0093 out ($BF),a
    0x21, 0x20, 0x01,  // 0095 ld hl,font
    0x06, 0x80,        // 0098 ld b,128          ; 16 glyphs of 8 rows
                       //      row:
    0x7E,              // 009A ld a,(hl)
    0xD3, 0xBE,        // 009B out ($BE),a       ; bit plane 0: colour 1
    0xAF,              // 009D xor a
    0xD3, 0xBE,        // 009E out ($BE),a
    0xD3, 0xBE,        // 00A0 out ($BE),a
    0xD3, 0xBE,        // 00A2 out ($BE),a
    0x23,              // 00A4 inc hl
    0x10, 0xF3,        // 00A5 djnz row
    0xAF,              // 00A7 xor a             ; CRAM write from 0
    0xD3, 0xBF,        // 00A8 out ($BF),a
    0x3E, 0xC0,        // 00AA ld a,$C0
    0xD3, 0xBF,        // 00AC out ($BF),a
    0x21, 0xA0, 0x01,  // 00AE ld hl,palette
    0x06, 0x20,        // 00B1 ld b,32
    0x0E, 0xBE,        // 00B3 ld c,$BE
    0xED, 0xB3,        // 00B5 otir
    0x3E, 0xC0,        // 00B7 ld a,$C0          ; register 1: display on
    0xD3, 0xBF,        // 00B9 out ($BF),a
    0x3E, 0x81,        // 00BB ld a,$81
    0xD3, 0xBF,        // 00BD out ($BF),a
    0xFB,              // 00BF ei
                       //      idle:
    0x76,              // 00C0 halt
    0x18, 0xFD,        // 00C1 jr idle
};
// 0100: value and register-write command for VDP registers 0 to 10.
const std::uint8_t kVdpRegisters[] = {0x04, 0x80, 0x80, 0x81, 0xFF, 0x82, 0xFF, 0x83,
                                      0xFF, 0x84, 0xFF, 0x85, 0xFB, 0x86, 0x00, 0x87,
                                      0x00, 0x88, 0x00, 0x89, 0xFF, 0x8A};
// 0120: the digits 0 to F, eight rows each.
const char* const kGlyphs[16][8] = {
    {"..XXX...", ".X...X..", ".X..XX..", ".X.X.X..", ".XX..X..", ".X...X..", "..XXX...",
     "........"},
    {"...X....", "..XX....", "...X....", "...X....", "...X....", "...X....", "..XXX...",
     "........"},
    {"..XXX...", ".X...X..", ".....X..", "....X...", "...X....", "..X.....", ".XXXXX..",
     "........"},
    {".XXXXX..", "....X...", "...X....", "....X...", ".....X..", ".X...X..", "..XXX...",
     "........"},
    {"....X...", "...XX...", "..X.X...", ".X..X...", ".XXXXX..", "....X...", "....X...",
     "........"},
    {".XXXXX..", ".X......", ".XXXX...", ".....X..", ".....X..", ".X...X..", "..XXX...",
     "........"},
    {"...XX...", "..X.....", ".X......", ".XXXX...", ".X...X..", ".X...X..", "..XXX...",
     "........"},
    {".XXXXX..", ".....X..", "....X...", "...X....", "..X.....", "..X.....", "..X.....",
     "........"},
    {"..XXX...", ".X...X..", ".X...X..", "..XXX...", ".X...X..", ".X...X..", "..XXX...",
     "........"},
    {"..XXX...", ".X...X..", ".X...X..", "..XXXX..", ".....X..", "....X...", "..XX....",
     "........"},
    {"..XXX...", ".X...X..", ".X...X..", ".X...X..", ".XXXXX..", ".X...X..", ".X...X..",
     "........"},
    {".XXXX...", ".X...X..", ".X...X..", ".XXXX...", ".X...X..", ".X...X..", ".XXXX...",
     "........"},
    {"..XXX...", ".X...X..", ".X......", ".X......", ".X......", ".X...X..", "..XXX...",
     "........"},
    {".XXX....", ".X..X...", ".X...X..", ".X...X..", ".X...X..", ".X..X...", ".XXX....",
     "........"},
    {".XXXXX..", ".X......", ".X......", ".XXXX...", ".X......", ".X......", ".XXXXX..",
     "........"},
    {".XXXXX..", ".X......", ".X......", ".XXXX...", ".X......", ".X......", ".X......",
     "........"},
};
// 01A0: background colours then sprite colours, as 00BBGGRR.
const std::uint8_t kPalette[32] = {0x00, 0x3F, 0x03, 0x0C, 0x30, 0x0F, 0x3C, 0x33, 0x15, 0x2A, 0x01,
                                   0x04, 0x10, 0x05, 0x14, 0x11, 0x00, 0x3F, 0x02, 0x08, 0x20, 0x0A,
                                   0x28, 0x22, 0x15, 0x2A, 0x07, 0x1C, 0x34, 0x0B, 0x2C, 0x37};
const char kSignature[] = "Rurarior reference page 1.0";

void put(std::vector<std::uint8_t>& page, std::size_t at, const void* bytes, std::size_t count) {
  std::memcpy(page.data() + at, bytes, count);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.bin\n", argv[0]);
    return 2;
  }
  std::vector<std::uint8_t> page(kPageSize, 0xFF);
  // The gaps between the vectors are zero, as an assembler leaves them.
  std::memset(page.data(), 0x00, 0x100);
  put(page, 0x0000, kBoot, sizeof kBoot);
  put(page, 0x0038, kInterrupt, sizeof kInterrupt);
  put(page, 0x0066, kPause, sizeof kPause);
  put(page, 0x0070, kMain, sizeof kMain);
  std::memset(page.data() + 0x100, 0x00, 0xC0);
  put(page, 0x0100, kVdpRegisters, sizeof kVdpRegisters);
  for (int glyph = 0; glyph < 16; ++glyph) {
    for (int row = 0; row < 8; ++row) {
      std::uint8_t bits = 0;
      for (int x = 0; x < 8; ++x)
        if (kGlyphs[glyph][row][x] == 'X') bits |= static_cast<std::uint8_t>(0x80 >> x);
      page[0x120 + glyph * 8 + row] = bits;
    }
  }
  put(page, 0x01A0, kPalette, sizeof kPalette);
  put(page, 0x3FC0, kSignature, sizeof kSignature);

  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(page.data(), 1, page.size(), out) == page.size();
  if (std::fclose(out) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
