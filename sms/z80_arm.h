// The contract of the Z80 interpreter written in ARM assembly (payload/z80_arm.s) for the GBA:
// the same behaviour as z80RunClocked, over a bus and clock given as plain callbacks.
#pragma once

#include <cstdint>

#include "vdp.h"
#include "z80.h"
#include "z80_impl.h"

namespace sms {

// What the assembly interpreter runs on. The page tables are read as z80RunClocked's machine
// bus keeps them: 65 entries each (the last for the bytes just past FFFF), every one the page's
// base less the page's address; a write entry of 0 sends the write to writeSlow. Every page's
// base is even: the stack's words are read and written as halfwords there. The interpreter
// copies both tables when it starts, and again after writeSlow returns nonzero (the tables
// changed) and after step.
struct Z80ArmHost {
  Z80* cpu;
  const std::uintptr_t* readAt;
  const std::uintptr_t* writeAt;
  void* user;
  // A write through a null write page; address is 0..FFFF, value 0..FF. Returns nonzero when
  // the page tables changed.
  int (*writeSlow)(void* user, unsigned address, unsigned value);
  // Port access with cpu->cycles current, as the Bus contract in z80.h has it; out may add to
  // cpu->cycles and raise or release cpu->irq and cpu->nmi.
  unsigned (*in)(void* user, unsigned port);
  void (*out)(void* user, unsigned port, unsigned value);
  // The clock: as Clock::next of z80RunClocked; null ends the run at its end.
  int (*next)(void* user, std::int32_t* end);
  // Runs the instruction at cpu->pc with the C++ interpreter, from cpu's state (z80Run up to
  // cpu->cycles + 1): the assembly hands it the opcodes it does not do itself. Null when every
  // opcode is native.
  void (*step)(void* user);
  // After every port access: as Clock::afterIo of z80RunClocked, end the run's end (which it may
  // lower); nonzero ends the run of instructions after this one. It leaves the CPU's lines and
  // the VDP alone (the machine's only looks at its events). Null: the end stays.
  int (*afterIo)(void* user, std::int32_t* end);
  // When not null, afterIo is called only while this byte is nonzero: the host sets it where an
  // access may have moved its events (afterIo that returns 0 at once otherwise costs a call).
  // The assembly sets it too, for a status read it takes itself (below), as the machine's in
  // would have (where the read clears the frame flag or the line interrupt): it must be the
  // flag afterIo looks at. With none, status reads go to the host.
  std::uint8_t* ioFlag;
  // Loops that wait, taken whole as z80RunClocked takes them with a clock that skips idle loops
  // (Clock::kSkipsIdleLoops): loopKind judges the loop from the jump back's target `from` to
  // the jump at `jump` once, returning minus its kind for a delay loop (countdownKind: 1-3 a
  // pair counted down, 4 and 5 HL while ADD HL,BC or DE carries, 6 a wait for a steady port to
  // read a value, see vcountWait), kZ80ArmReadsOnly or
  // kZ80ArmSteadyInput for one that only reads (readsOnly), else kZ80ArmNotIdle; steadyUntil is
  // Clock::inputSteadyUntil. A null loopKind takes no loop whole (a clock that does not skip).
  int (*loopKind)(void* user, unsigned from, unsigned jump);
  std::int32_t (*steadyUntil)(void* user, std::int32_t at);
  // The VDP's data port, control-port writes but to registers 0, 1 and 10, and status reads,
  // taken in the assembly as the vdp functions and the machine's in and out do when the machine
  // would step no line first: vdp, and the machine's lineStart and linesLeft, by which the
  // assembly sees that no line's step (kVdpStepAt into it) is at or before the access. The V
  // counter is read there always, for the line the due steps would reach, which are left to the
  // next access that steps them (reading it changes nothing they see). Neither in nor out is
  // called for these; none but the status read moves the clock's events, so afterIo is called
  // only after that one (ioFlag raised, as above). A null vdp sends every access to the host.
  Vdp* vdp;
  const std::int32_t* lineStart;
  const std::uint16_t* linesLeft;
  // For those accesses when a line's step is due at or before their cycle: steps every line due
  // by cycle, as in and out would first (the machine's catchUpVdp), called only when one is
  // due; the assembly then takes the access itself. It may lower cpu->irq, never raise it or
  // NMI, and must leave the clock's events as in or out would for such an access. Returns the
  // cycle of the next line's step as it leaves them (*lineStart + 16), or INT32_MAX when
  // *linesLeft is 0: the assembly looks at no step before it until it calls in, out, next or
  // step, which may step lines and move cpu->irq (writeSlow, afterIo, loopKind, steadyUntil and
  // vcountWait do neither). Null: those accesses go to in and out.
  // port and value are the access's (vdpQuietAccess: the port's low byte says which; value is
  // the byte written, above 0xFF for a status read, anything for a data-port read). For an
  // access that changes nothing the due lines read, the host may leave them due: bit 32 of the
  // result set, its low half the cycle up to which only such accesses may be taken without
  // calling it again. Until then (or its next call of in, out, next or step) the assembly hands
  // the status read and register writes to in and out, and calls catchUp with value 0x1FF before
  // a data-port write into the sprite Y table, which steps them.
  std::uint64_t (*catchUp)(void* user, std::int32_t cycle, unsigned port, unsigned value);
  // The turns of a wait for a steady port (loopKind's -kVCountWait), taken as z80RunClocked's
  // takeVCountWait does on *cpu stopped at the loop's head, up to the run's end `end`: cpu's
  // registers, R and cycles moved on past them. Null: such loops run turn by turn.
  void (*vcountWait)(void* user, std::int32_t end);
  // A loop's turn tried from *cpu, its registers stored there, at the loop's head (a loop
  // loopKind calls kZ80ArmNotIdle, come round with its registers as they were), as
  // z80RunClocked tries it (z80detail::idleTurn): the turn's T-states | its R steps << 16 when
  // it is idle, else 0. Null: such loops run turn by turn.
  std::uint32_t (*idleTurn)(void* user);
};
constexpr int kZ80ArmReadsOnly = 0, kZ80ArmNotIdle = 3, kZ80ArmSteadyInput = 4;

// Z80ArmHost::loopKind for a host whose clock is Clock, over its bus: the C++ core's own rules.
template <class Clock, class Bus>
int z80ArmLoopKind(Bus& bus, unsigned from, unsigned jump) {
  const int reads = z80detail::readsOnly<Clock>(bus, from, jump);
  // Kinds past the ones payload/z80_arm.s knows are run turn by turn there.
  if (const int kind = z80detail::waitingKind<Clock>(bus, from, jump))
    return kind <= z80detail::kVCountWait ? -kind : kZ80ArmNotIdle;
  if (reads == 0) return kZ80ArmNotIdle;
  return reads == z80detail::kReadsSteadyInput ? kZ80ArmSteadyInput : kZ80ArmReadsOnly;
}

// Z80ArmHost::idleTurn over a host's bus, for cpu as the assembly stored it: the core's own
// trial (z80detail::idleTurn), packed as the assembly reads it.
template <class Bus>
std::uint32_t z80ArmIdleTurn(Bus& bus, const Z80& cpu) {
  unsigned rSteps = 0;
  const std::int32_t turn = z80detail::idleTurn(bus, cpu, rSteps);
  return turn > 0 && turn < 0x10000 ? static_cast<std::uint32_t>(turn) | rSteps << 16 : 0;
}

// Runs as z80RunClocked(*host->cpu, bus, endCycle, clock) does, every register stored back in
// *host->cpu when it returns.
extern "C" void z80ArmRun(Z80ArmHost* host, std::int32_t endCycle);

// IWRAM for copies of ROM pages that the host's read pages may point at instead of the pages
// (Machine::fastCopy), and the call to make whenever their bytes change between runs: the
// assembly keeps verdicts on loops in ROM by their addresses, and takes the copies' as ROM's.
constexpr unsigned kZ80ArmFastPageSize = 1024, kZ80ArmFastPages = 2;
extern "C" std::uint8_t z80ArmFastPages[kZ80ArmFastPages][kZ80ArmFastPageSize];
extern "C" void z80ArmFastPageChanged();
// An interrupt vector for the GBA that notes where the interpreter was (the Z80's PC, bit 31
// set, in z80ArmIrqPc; left alone where the interrupt came elsewhere) and goes on to
// z80ArmIrqNext, the front end's handler.
extern "C" void z80ArmIrq();
extern "C" volatile std::uint32_t z80ArmIrqPc;
extern "C" void (*z80ArmIrqNext)();

// The assembly reads these fields by fixed offsets.
static_assert(__builtin_offsetof(Z80, af) == 0 && __builtin_offsetof(Z80, ix) == 16 &&
                  __builtin_offsetof(Z80, sp) == 20 && __builtin_offsetof(Z80, pc) == 22 &&
                  __builtin_offsetof(Z80, wz) == 24 && __builtin_offsetof(Z80, i) == 26 &&
                  __builtin_offsetof(Z80, r) == 27 && __builtin_offsetof(Z80, iff1) == 28 &&
                  __builtin_offsetof(Z80, im) == 30 && __builtin_offsetof(Z80, halted) == 31 &&
                  __builtin_offsetof(Z80, eiPending) == 32 && __builtin_offsetof(Z80, q) == 33 &&
                  __builtin_offsetof(Z80, irq) == 34 && __builtin_offsetof(Z80, nmi) == 35 &&
                  __builtin_offsetof(Z80, dataBus) == 36 && __builtin_offsetof(Z80, cycles) == 40,
              "payload/z80_arm.s reads the Z80 struct at these offsets");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(__builtin_offsetof(Z80ArmHost, user) == 12 &&
                  __builtin_offsetof(Z80ArmHost, writeSlow) == 16 &&
                  __builtin_offsetof(Z80ArmHost, step) == 32 &&
                  __builtin_offsetof(Z80ArmHost, afterIo) == 36 &&
                  __builtin_offsetof(Z80ArmHost, ioFlag) == 40 &&
                  __builtin_offsetof(Z80ArmHost, loopKind) == 44 &&
                  __builtin_offsetof(Z80ArmHost, steadyUntil) == 48 &&
                  __builtin_offsetof(Z80ArmHost, vdp) == 52 &&
                  __builtin_offsetof(Z80ArmHost, lineStart) == 56 &&
                  __builtin_offsetof(Z80ArmHost, linesLeft) == 60 &&
                  __builtin_offsetof(Z80ArmHost, catchUp) == 64 &&
                  __builtin_offsetof(Z80ArmHost, vcountWait) == 68 &&
                  __builtin_offsetof(Z80ArmHost, idleTurn) == 72,
              "payload/z80_arm.s calls the host at these offsets");
#endif
static_assert(__builtin_offsetof(Vdp, reg) == 0 && __builtin_offsetof(Vdp, address) == 12 &&
                  __builtin_offsetof(Vdp, code) == 14 && __builtin_offsetof(Vdp, latchFull) == 15 &&
                  __builtin_offsetof(Vdp, latch) == 16 && __builtin_offsetof(Vdp, status) == 11 &&
                  __builtin_offsetof(Vdp, readBuffer) == 17 &&
                  __builtin_offsetof(Vdp, lineIrq) == 18 && __builtin_offsetof(Vdp, pal) == 21 &&
                  __builtin_offsetof(Vdp, line) == 22 &&
                  __builtin_offsetof(Vdp, spriteCacheValid) == 25 &&
                  __builtin_offsetof(Vdp, tileChanged) == 28 &&
                  __builtin_offsetof(Vdp, tilesDirty) == 92 &&
                  __builtin_offsetof(Vdp, tileDirty) == 96 &&
                  __builtin_offsetof(Vdp, vram) == 160 && __builtin_offsetof(Vdp, cram) == 16544 &&
                  kSpriteLinesStale == 2 && kLinesNtsc == 262 && kLinesPal == 313 &&
                  kCyclesPerLine == 228,
              "payload/z80_arm.s takes the VDP's data port and V counter at these offsets");

}  // namespace sms
