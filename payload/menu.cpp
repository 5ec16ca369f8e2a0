// The menu's page: a box of the payload's font on background 0, over the game's darkened
// picture. The font goes to character block 3 (free of the game's tiles) with tile n the glyph
// of character n, so the map at screen block 31 holds the shown text as character codes, as the
// text screen's does; its inks are palette banks 12-15, which the game leaves alone.
#include "menu.h"

#include "font.h"
#include "gba.h"
#include "text.h"

namespace menu {
namespace {

constexpr int kCharBlock = 3;
constexpr int kMapBlock = 31;
constexpr int kInkBank = 12;  // + white, yellow, green, red
constexpr int kBoxLeft = 1, kBoxRight = 28, kBoxTop = 2, kBoxBottom = 17;
constexpr int kItemRow = 5;
constexpr int kLabelColumn = 4;
constexpr int kValueColumn = 12;
constexpr int kMessageRow = 12;

enum Ink { kWhite, kYellow, kGreen, kRed };

const char* const kLabels[kItems] = {"BACK TO THE GAME", "SCREEN", "SAVE STATE",
                                     "LOAD STATE",       "SOUND",  "RESET (POWER ON AGAIN)"};

volatile uint16_t* mapEntry(int column, int row) {
  return reinterpret_cast<volatile uint16_t*>(GBA_VRAM) + kMapBlock * 0x400 + row * 32 + column;
}

// Text inside the box from (column, row); what passes its right edge is cut.
void put(int column, int row, Ink ink, const char* text) {
  for (; *text != '\0' && column <= kBoxRight; ++text, ++column) {
    unsigned c = static_cast<unsigned char>(*text);
    if (c < kFontFirst || c >= kFontFirst + kFontGlyphs) c = '?';
    *mapEntry(column, row) = static_cast<uint16_t>(c | (kInkBank + ink) << 12);
  }
}

void clearRow(int row) {
  for (int column = kBoxLeft; column <= kBoxRight; ++column)
    *mapEntry(column, row) = static_cast<uint16_t>(' ' | kInkBank << 12);
}

void putDecimal(int column, int row, Ink ink, uint32_t value) {
  char text[12];
  textDecimal(text, value);
  put(column, row, ink, text);
}

// What the last slot action did, in one or two lines.
void putResult(saves::SlotResult result, uint32_t bytes) {
  const int row = kMessageRow;
  clearRow(row);
  clearRow(row + 1);
  switch (result) {
    case saves::kSlotSaved:
      put(2, row, kGreen, "STATE SAVED:");
      putDecimal(15, row, kGreen, bytes);
      break;
    case saves::kSlotLoaded:
      put(2, row, kGreen, "STATE LOADED");
      break;
    case saves::kSlotTooLarge:
      put(2, row, kRed, "STATE TOO LARGE:");
      putDecimal(19, row, kRed, bytes);
      put(2, row + 1, kRed, "SLOT HOLDS");
      putDecimal(13, row + 1, kRed, saves::kSlotBytes);
      put(18, row + 1, kRed, ": NOT SAVED");
      break;
    case saves::kSlotWriteFailed:
      put(2, row, kRed, "SAVE MEMORY DID NOT TAKE IT");
      break;
    case saves::kSlotEmpty:
      put(2, row, kYellow, "NO STATE SAVED YET");
      break;
    case saves::kSlotDamaged:
      put(2, row, kRed, "THE SAVED STATE IS DAMAGED");
      put(2, row + 1, kRed, "NOT LOADED");
      break;
    case saves::kSlotOtherGame:
      put(2, row, kRed, "STATE OF ANOTHER GAME");
      put(2, row + 1, kRed, "NOT LOADED");
      break;
    default:
      break;
  }
}

}  // namespace

void show() {
  // Glyph pixels colour 1, the rest colour 2: the box is opaque; tile 0 is transparent.
  volatile uint32_t* tiles = GBA_VRAM + kCharBlock * 0x1000;
  for (int i = 0; i < 8; ++i) tiles[i] = 0;
  for (int glyph = 0; glyph < kFontGlyphs; ++glyph)
    for (int y = 0; y < 8; ++y) {
      uint32_t row = 0;
      for (int x = 0; x < 8; ++x) row |= (kFont[glyph][y] & (0x80 >> x) ? 1u : 2u) << (4 * x);
      tiles[(kFontFirst + glyph) * 8 + y] = row;
    }
  static const uint16_t kInks[] = {0x7FFF, 0x13BF, 0x13C8, 0x211F};  // white, yellow, green, red
  for (int ink = 0; ink < 4; ++ink) {
    GBA_BG_PALETTE[(kInkBank + ink) * 16 + 1] = kInks[ink];
    GBA_BG_PALETTE[(kInkBank + ink) * 16 + 2] = 0x3082;  // the box: dark blue
  }
  for (int row = 0; row < 32; ++row)
    for (int column = 0; column < 32; ++column) *mapEntry(column, row) = 0;
  for (int row = kBoxTop; row <= kBoxBottom; ++row) clearRow(row);
  REG_BG0CNT =
      GBA_BGCNT_PRIORITY(0) | GBA_BGCNT_CHAR_BLOCK(kCharBlock) | GBA_BGCNT_SCREEN_BLOCK(kMapBlock);
  screen::lendBackground0();
}

void draw(Item item, screen::Mode mode, bool sound, saves::SlotResult result, uint32_t bytes) {
  put(3, kBoxTop + 1, kYellow, "PAUSED");
  for (int i = 0; i < kItems; ++i) {
    const int row = kItemRow + i;
    clearRow(row);
    put(2, row, kYellow, i == item ? ">" : " ");
    put(kLabelColumn, row, i == item ? kYellow : kWhite, kLabels[i]);
  }
  put(kValueColumn, kItemRow + kScreen, kGreen, mode == screen::kScaled ? "SCALED" : "UNSCALED");
  put(kValueColumn, kItemRow + kSound, kGreen, sound ? "ON" : "OFF");
  put(2, kBoxBottom - 1, kWhite, "UP DOWN, A CHOOSE, B BACK");
  putResult(result, bytes);
}

}  // namespace menu
