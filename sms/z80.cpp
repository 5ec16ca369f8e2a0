// Z80 reset and the flag tables the interpreter in z80_impl.h looks values up in.
#include "z80.h"

#include "z80_impl.h"

namespace sms {
namespace z80detail {

namespace {

constexpr FlagTables buildFlagTables() {
  FlagTables t{};
  for (unsigned v = 0; v < 256; ++v) {
    unsigned bits = 0;
    for (unsigned k = v; k != 0; k >>= 1) bits += k & 1;
    const unsigned sz53 = (v & (kFlagS | kFlag5 | kFlag3)) | (v == 0 ? kFlagZ : 0);
    t.sz53p[v] = static_cast<std::uint8_t>(sz53 | ((bits & 1) == 0 ? kFlagPV : 0));
    // INC and DEC flags by their result: half carry out of and borrow into bit 4, overflow
    // at the signed limits.
    t.inc[v] = static_cast<std::uint8_t>(sz53 | ((v & 0x0F) == 0 ? kFlagH : 0) |
                                         (v == 0x80 ? kFlagPV : 0));
    t.dec[v] = static_cast<std::uint8_t>(sz53 | kFlagN | ((v & 0x0F) == 0x0F ? kFlagH : 0) |
                                         (v == 0x7F ? kFlagPV : 0));
  }
  return t;
}

}  // namespace

const FlagTables kFlags = buildFlagTables();

}  // namespace z80detail

void z80Reset(Z80& cpu) {
  cpu.pc = 0;
  cpu.i = 0;
  cpu.r = 0;
  cpu.im = 0;
  cpu.iff1 = 0;
  cpu.iff2 = 0;
  cpu.af = 0xFFFF;
  cpu.sp = 0xFFFF;
  cpu.halted = 0;
  cpu.eiPending = 0;
  cpu.q = 0;
  cpu.nmi = 0;
  cpu.cycles = 0;
}

}  // namespace sms
