#include "kept_lines.h"

namespace sms {
namespace {

bool vramChanged(const Vdp& vdp) {
  const std::uint32_t* changed = vdp.tileChanged;
  std::uint32_t moved = 0;
  for (int group = 0; group < 16; group += 4)
    moved |= changed[group] | changed[group + 1] | changed[group + 2] | changed[group + 3];
  return moved != 0;
}

}  // namespace

void keptLinesForget(KeptLines& kept) {
  kept.state = 0;
}

bool keptLineUnchanged(KeptLines& kept, const Vdp& vdp, int line) {
  // The registers by words: they start the VDP, which is word-aligned.
  typedef std::uint32_t __attribute__((may_alias)) Word;
  const Word* reg = reinterpret_cast<const Word*>(vdp.reg);
  const std::uint32_t key0 = reg[0], key1 = reg[1];
  // Register 9 is taken as line 0 starts, after the hook.
  const std::uint32_t key2 =
      vdp.reg[8] | static_cast<std::uint32_t>(line == 0 ? vdp.reg[9] : vdp.vScrollLatch) << 8;
  std::uint32_t* was = kept.key[line];
  unsigned state = kept.state;
  // Only data-port writes change VRAM within a frame, and each sets tilesDirty, which only a
  // drawn line clears, after its hook has looked: while it is clear nothing changed since the
  // last look. The first look of a frame sees whatever ran between frames (a power-on, a loaded
  // state).
  if (state == 1 || (state == 2 && vdp.tilesDirty)) {
    state = vramChanged(vdp) ? 0 : 2;
    kept.state = static_cast<std::uint8_t>(state);
  }
  const bool keep = state && ((was[0] ^ key0) | (was[1] ^ key1) | (was[2] ^ key2)) == 0;
  was[0] = key0;
  was[1] = key1;
  was[2] = key2;
  return keep;
}

void keptLinesFrameEnd(KeptLines& kept, const Vdp& vdp, bool everyLine) {
  kept.state = everyLine && !vramChanged(vdp) ? 1 : 0;
}

}  // namespace sms
