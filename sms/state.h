// A machine's whole state as a snapshot record, and back: the save-state format of every front
// end (the command line and the GBA payload), so a state saved by one loads in the other.
//
// Mapping:
//   name        "rurarior-sms crc=XXXXXXXX size=N pal=P": the ROM (after a copier header) and
//               the timing the state belongs to
//   page 0      RAM (0x0000-0x1FFF), CRAM (0x2000-0x201F), then the chip state that does not fit
//               the blocks (see state.cpp), the rest zero
//   page 1      VRAM
//   pages 2, 3  cartridge RAM, first and second 16 KiB
//   pages 4-9   absent
//   words       Z80 registers and the machine's counters
//   byte block  VDP registers 0-10 and the VDP's port and timing state, the I/O ports
//   quad block  the mapper registers FFFC-FFFF
#pragma once

#include <cstdint>

#include "machine.h"
#include "snapshot.h"

namespace sms {

constexpr int kStatePageSize = rurarior::Snapshot::kPageSize;

// CRC-32 (IEEE) of bytes, the ROM's identity in a state.
std::uint32_t crc32(const std::uint8_t* bytes, std::uint32_t size);

// Fills record with the machine's state. pages[0] is assembled in scratch (16 KiB, the
// caller's); the other pages point into the machine, so record is valid while both live
// unchanged.
void stateSave(const Machine& machine, rurarior::Snapshot& record, std::uint8_t* scratch);
// The same with the ROM's CRC-32 given (crc32(machine.rom, machine.romSize)), for a front end
// that keeps it: summing a large ROM takes the GBA a good part of a second.
void stateSave(const Machine& machine, rurarior::Snapshot& record, std::uint8_t* scratch,
               std::uint32_t romCrc);

enum class StateResult {
  ok,
  notAState,  // the record is not a machine state of this format
  otherRom,   // it belongs to another ROM or timing
  damaged,    // a value is out of range or a page is missing
};

// Puts a loaded record's state into machine, which must have been powered on with the ROM the
// state belongs to. On any result but ok the machine is left as it was.
StateResult stateLoad(Machine& machine, const rurarior::Snapshot& record);
StateResult stateLoad(Machine& machine, const rurarior::Snapshot& record, std::uint32_t romCrc);

}  // namespace sms
