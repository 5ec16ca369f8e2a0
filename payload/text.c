// The text screen: tile n of character block 0 is the glyph of character n, so the map at screen
// block 31 holds the shown text as character codes, which tests can read back.
#include "text.h"

#include "font.h"
#include "gba.h"

enum {
  kMapBlock = 31,
  kMapColumns = 32,  // a 256x256 background, of which 240x160 is shown
  kTileWords = 8,    // a 4-bit tile: 8 rows of 8 pixels, one word a row
};

#define GBA_RGB(r, g, b) ((uint16_t)((r) | (g) << 5 | (b) << 10))

static volatile uint16_t* mapEntry(int column, int row) {
  return (volatile uint16_t*)GBA_VRAM + kMapBlock * 0x400 + row * kMapColumns + column;
}

// One font row as a 4-bit tile row: pixel x is nibble x, colour 1 where the glyph is set.
static uint32_t tileRow(unsigned char bits) {
  uint32_t row = 0;
  for (int x = 0; x < 8; ++x)
    if (bits & (0x80 >> x)) row |= 1u << (4 * x);
  return row;
}

void textInit(void) {
  REG_DISPCNT = kDispcntForcedBlank;
  static const uint16_t kInks[] = {
      [kInkWhite] = GBA_RGB(31, 31, 31),
      [kInkYellow] = GBA_RGB(31, 28, 8),
      [kInkGreen] = GBA_RGB(8, 30, 8),
      [kInkRed] = GBA_RGB(31, 8, 8),
  };
  for (unsigned i = 0; i < sizeof kInks / sizeof kInks[0]; ++i) {
    GBA_BG_PALETTE[i * 16] = GBA_RGB(2, 4, 12);  // the backdrop: dark blue
    GBA_BG_PALETTE[i * 16 + 1] = kInks[i];
  }
  // Tiles below kFontFirst stay blank, so a cleared map shows nothing.
  for (int i = 0; i < kFontFirst * kTileWords; ++i) GBA_VRAM[i] = 0;
  for (int glyph = 0; glyph < kFontGlyphs; ++glyph)
    for (int y = 0; y < 8; ++y)
      GBA_VRAM[(kFontFirst + glyph) * kTileWords + y] = tileRow(kFont[glyph][y]);
  for (int row = 0; row < kMapColumns; ++row)
    for (int column = 0; column < kMapColumns; ++column) *mapEntry(column, row) = 0;
  REG_BG0CNT = GBA_BGCNT_CHAR_BLOCK(0) | GBA_BGCNT_SCREEN_BLOCK(kMapBlock);
  REG_DISPCNT = kDispcntMode0 | kDispcntBg0;
}

void textPut(int column, int row, Ink ink, const char* text) {
  for (; *text != '\0' && column < kTextColumns; ++text, ++column) {
    unsigned char c = (unsigned char)*text;
    if (c >= 'a' && c <= 'z') c = (unsigned char)(c - 'a' + 'A');
    if (c < kFontFirst || c >= kFontFirst + kFontGlyphs) c = '?';
    *mapEntry(column, row) = (uint16_t)(c | (unsigned)ink << 12);
  }
}

void textHex(char* out, uint32_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  }
  out[digits] = '\0';
}

void textDecimal(char* out, uint32_t value) {
  // Subtracting powers of ten: the ARM7 has no divide instruction and no C library is linked.
  static const uint32_t kPowers[] = {1000000000u, 100000000u, 10000000u, 1000000u, 100000u,
                                     10000u,      1000u,      100u,      10u,      1u};
  int length = 0;
  for (unsigned i = 0; i < sizeof kPowers / sizeof kPowers[0]; ++i) {
    char digit = '0';
    while (value >= kPowers[i]) {
      value -= kPowers[i];
      ++digit;
    }
    if (digit != '0' || length > 0 || kPowers[i] == 1) out[length++] = digit;
  }
  out[length] = '\0';
}
