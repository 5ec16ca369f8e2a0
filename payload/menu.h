// The menu over the paused game: its items, and its page on the text screen.
#pragma once

#include <stdint.h>

#include "saves.h"
#include "screen.h"

namespace menu {

enum Item : uint16_t {
  kBack,    // back to the game
  kScreen,  // scaled or unscaled
  kSave,    // save the state into the slot
  kLoad,    // load it from there
  kSound,   // the sound on or off
  kReset,   // power on again
  kItems,
};

// Puts up the menu's empty box over the game's picture, which darkens behind it; the game's
// screen comes back with screen::restart.
void show();

// Fills the box: the items with `item` marked, the settings as they stand, and what the last
// slot action did (kSlotNone: nothing).
void draw(Item item, screen::Mode mode, bool sound, saves::SlotResult result, uint32_t bytes);

}  // namespace menu
