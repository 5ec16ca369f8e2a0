// Lines of a drawn picture (Machine::picture) that a front end keeps from one frame to the next
// instead of drawing them again, where they would come out as they stand: a line whose
// registers read as the frame before's same line did, with no VRAM changed since. Coarse on
// VRAM, by the front end's tileChanged: any change since the frame before's end draws every
// line from there on, and a frame that changed any has the whole next one drawn. CRAM is not
// looked at: a picture holds colour numbers.
#pragma once

#include <cstdint>

#include "vdp.h"

namespace sms {

struct KeptLines {
  std::uint32_t key[kVdpActiveLines][3];  // registers 0-7, and 8 with the frame's register 9
  // 0: every line is drawn; 1: lines may be kept, VRAM not looked at yet this frame; 2: looked
  // at, unchanged.
  std::uint8_t state;
};

// Every line is drawn in the next frame: before the first, and whenever the picture's lines
// may no longer hold what was drawn (their room lent to something else).
void keptLinesForget(KeptLines& kept);

// From the line hook, before line `line` (active) is drawn: whether it comes out as the frame
// before left it (then pictureFrom = kScreenWidth keeps it). Notes the line's registers either
// way.
bool keptLineUnchanged(KeptLines& kept, const Vdp& vdp, int line);

// At the end of a frame, before the front end clears vdp.tileChanged (which it must do at every
// frame's end for lines to be kept): everyLine says that each active line of the frame went
// through keptLineUnchanged and was drawn or kept into the same picture.
void keptLinesFrameEnd(KeptLines& kept, const Vdp& vdp, bool everyLine);

}  // namespace sms
