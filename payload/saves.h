// What the payload keeps in the cartridge's save memory: the game's battery-backed cartridge RAM
// (twice, so that a write-back cut off by power loss leaves the previous one) and one save state,
// in a 128 KiB flash chip (layout in saves.cpp).
#pragma once

#include <stdint.h>

#include "machine.h"

namespace saves {

// Copies the section of save-memory code that must run from work RAM into place; first thing at
// start-up, before any other call here.
void install();

// At power-on, after machinePowerOn: the newest complete battery save becomes the cartridge RAM;
// with none (blank or damaged) it is left as power-on made it. Save memory is only read.
void loadCartRam(sms::Machine& machine);

// Once a frame: looks at a slice of cartridge RAM; once it has stopped changing for about a
// second, writes the sectors that changed back to save memory, a little each frame. Nothing
// happens until the game maps its RAM.
void watchCartRam(const sms::Machine& machine);

// Finishes a write-back under way and writes a change not yet written back, at once (before a
// reset or a slot action).
void flushCartRam(const sms::Machine& machine);

// How many times cartridge RAM was written back since start-up.
uint32_t cartRamWrites();

// The save-state slot's room: what is left of the chip beside two copies of cartridge RAM.
constexpr uint32_t kSlotBytes = 0xE000;

enum SlotResult : uint32_t {
  kSlotNone = 0,     // nothing done yet
  kSlotSaved,        // the state is in the slot
  kSlotLoaded,       // the machine runs from the slot's state
  kSlotTooLarge,     // the state's stream does not fit the slot; the slot is unchanged
  kSlotWriteFailed,  // save memory did not take the state
  kSlotEmpty,        // nothing saved in the slot
  kSlotDamaged,      // the slot holds a state that does not read back whole
  kSlotOtherGame,    // the state is another game's (or the other timing's)
};

// Saves the machine's state into the slot; size gets the stream's length.
SlotResult saveState(const sms::Machine& machine, uint32_t* size);

// Puts the slot's state into the machine; on any result but kSlotLoaded the machine is as it was.
// The machine's picture buffer is used as room for the pages and must be redrawn.
SlotResult loadState(sms::Machine& machine, uint8_t* picture);

}  // namespace saves
