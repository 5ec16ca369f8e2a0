// The Master System's picture on the GBA's own tile hardware: VRAM patterns converted to GBA
// tiles as they change, the name table mirrored into three backgrounds, sprites into OAM, CRAM
// into the palettes, and the scroll of every line through HBlank DMA.
#pragma once

#include <stdint.h>

#include "machine.h"

namespace screen {

enum Mode : uint16_t {
  kScaled = 0,    // GBA line y shows picture line y * 6 / 5; x shows picture x + 8
  kUnscaled = 1,  // GBA (x, y) shows picture (x + panX, y + panY)
};

constexpr int kPanX = 8;      // the unscaled mode's fixed x: the 8 columns games mask go first
constexpr int kMaxPanY = 32;  // 192 - 160
constexpr int kDefaultPanY = 16;

// The picture line a GBA line shows in the scaled mode.
inline int scaledLine(int gbaLine) {
  return gbaLine * 6 / 5;
}

// Sets up the display for the game: backgrounds, sprites, the VBlank interrupt and the per-line
// DMA. Every pattern is converted anew at the next present.
void start();

// Lends background 0 to something drawn over the game (the menu): from the next line on it shows
// unscrolled on every line, the game's other layers darkened behind it, whatever the game's
// lines say. The game's picture stays as it was put up.
void lendBackground0();

// Takes the display back for the game, for the present that follows: in vertical blank, so that
// the game's picture comes back whole on the next frame.
void restart();

// The machine's line hook: keeps what each line needs (scroll, display on) for present.
void onLine(void* user, sms::Machine& machine, int line, int count);
// The hook for frames the core draws (wantsDrawing): onLine's, and each line the core would
// draw as the frame before had it is left as it stands (the machine's pictureFrom).
void onDrawnLine(void* user, sms::Machine& machine, int line, int count);

// Puts the frame just emulated on screen: the patterns written since the last present, the
// maps, sprites, palettes and the per-line scroll table, in the mode and pan given.
void present(sms::Machine& machine, Mode mode, int panY);

// Whether the next frame needs the core to draw the picture into machine.picture (kLines x
// 256 colour numbers): the last frame used what the tile hardware cannot show.
bool wantsDrawing();
// The first x of each line of that picture the screen shows (machine.pictureFrom): the locked
// columns alone.
int drawnFrom();

// GBA frames (VBlanks) since start.
uint32_t vblanks();

// Waits for the next VBlank.
void waitVBlank();

}  // namespace screen
