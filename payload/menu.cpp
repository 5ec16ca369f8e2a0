// The menu's page: 30 x 20 characters of the payload's font over a blank screen.
#include "menu.h"

#include "text.h"

namespace menu {
namespace {

constexpr int kLeft = 3;
constexpr int kFirstRow = 4;
constexpr int kMessageRow = 17;

const char* const kLabels[kItems] = {"BACK TO THE GAME", "SCREEN", "SAVE STATE",
                                     "LOAD STATE",       "SOUND",  "RESET (POWER ON AGAIN)"};

void clearRow(int row) {
  textPut(0, row, kInkWhite, "                              ");
}

// What the last slot action did, in one or two lines.
void putResult(saves::SlotResult result, uint32_t bytes) {
  char number[12];
  textDecimal(number, bytes);
  clearRow(kMessageRow);
  clearRow(kMessageRow + 1);
  switch (result) {
    case saves::kSlotSaved:
      textPut(1, kMessageRow, kInkGreen, "STATE SAVED:");
      textPut(14, kMessageRow, kInkGreen, number);
      break;
    case saves::kSlotLoaded:
      textPut(1, kMessageRow, kInkGreen, "STATE LOADED");
      break;
    case saves::kSlotTooLarge:
      textPut(1, kMessageRow, kInkRed, "STATE TOO LARGE:");
      textPut(18, kMessageRow, kInkRed, number);
      textPut(1, kMessageRow + 1, kInkRed, "SLOT HOLDS 65536: NOT SAVED");
      break;
    case saves::kSlotWriteFailed:
      textPut(1, kMessageRow, kInkRed, "SAVE MEMORY DID NOT TAKE IT");
      break;
    case saves::kSlotEmpty:
      textPut(1, kMessageRow, kInkYellow, "NO STATE SAVED YET");
      break;
    case saves::kSlotDamaged:
      textPut(1, kMessageRow, kInkRed, "THE SAVED STATE IS DAMAGED");
      textPut(1, kMessageRow + 1, kInkRed, "NOT LOADED");
      break;
    case saves::kSlotOtherGame:
      textPut(1, kMessageRow, kInkRed, "STATE OF ANOTHER GAME");
      textPut(1, kMessageRow + 1, kInkRed, "NOT LOADED");
      break;
    default:
      break;
  }
}

}  // namespace

void draw(Item item, screen::Mode mode, bool sound, saves::SlotResult result, uint32_t bytes) {
  textPut(kLeft, 1, kInkYellow, "PAUSED");
  for (int i = 0; i < kItems; ++i) {
    const int row = kFirstRow + 2 * i;
    clearRow(row);
    textPut(kLeft - 2, row, kInkYellow, i == item ? ">" : " ");
    textPut(kLeft, row, i == item ? kInkYellow : kInkWhite, kLabels[i]);
  }
  textPut(kLeft + 8, kFirstRow + 2 * kScreen, kInkGreen,
          mode == screen::kScaled ? "SCALED" : "UNSCALED");
  textPut(kLeft + 8, kFirstRow + 2 * kSound, kInkGreen, sound ? "ON" : "OFF");
  textPut(kLeft + 12, kFirstRow + 2 * kSound, kInkWhite, "(NOT YET HEARD)");
  textPut(1, 19, kInkWhite, "UP DOWN, A CHOOSE, B BACK");
  putResult(result, bytes);
}

}  // namespace menu
