// The Z80 interpreter, z80Run and z80Step, for the file that instantiates them with its bus.
#pragma once

#include <cstdint>

#include "z80.h"

namespace sms {
namespace z80detail {

constexpr unsigned kFlagC = 0x01;
constexpr unsigned kFlagN = 0x02;
constexpr unsigned kFlagPV = 0x04;
constexpr unsigned kFlag3 = 0x08;
constexpr unsigned kFlagH = 0x10;
constexpr unsigned kFlag5 = 0x20;
constexpr unsigned kFlagZ = 0x40;
constexpr unsigned kFlagS = 0x80;

// Flag values looked up by result byte: 768 bytes in all, small enough for fast memory. (S, Z,
// 5 and 3 alone are computed: cheaper on the ARM than a look-up.)
struct FlagTables {
  std::uint8_t sz53p[256];  // S, Z, bits 5 and 3, and P/V as even parity
  std::uint8_t inc[256];    // INC r by its result, carry left out
  std::uint8_t dec[256];    // DEC r by its result, carry left out
};
extern const FlagTables kFlags;

// Where the high and low halves of a register pair sit in memory.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr int kHiByte = 0, kLoByte = 1;
#else
constexpr int kHiByte = 1, kLoByte = 0;
#endif

// RLC RRC RL RR SLA SRA SLL SRL by kind 0-7: the new value in bits 0-7, F in bits 8-15.
inline unsigned shiftRotate(unsigned kind, unsigned v, unsigned f) {
  unsigned res, carry;
  switch (kind & 7) {
    case 0:
      carry = v >> 7;
      res = (v << 1) | carry;
      break;
    case 1:
      carry = v & 1;
      res = (v >> 1) | (carry << 7);
      break;
    case 2:
      carry = v >> 7;
      res = (v << 1) | (f & kFlagC);
      break;
    case 3:
      carry = v & 1;
      res = (v >> 1) | ((f & kFlagC) << 7);
      break;
    case 4:
      carry = v >> 7;
      res = v << 1;
      break;
    case 5:
      carry = v & 1;
      res = (v >> 1) | (v & 0x80);
      break;
    case 6:
      carry = v >> 7;
      res = (v << 1) | 1;
      break;
    default:
      carry = v & 1;
      res = v >> 1;
      break;
  }
  res &= 0xFF;
  return res | ((kFlags.sz53p[res] | carry) << 8);
}

// BIT n: bits 5 and 3 come from whatever the CPU had on its internal bus, which is the operand
// for a register, MEMPTR's high byte for (HL) and the address's high byte for (IX+d).
inline unsigned bitFlags(unsigned bit, unsigned v, unsigned leak, unsigned f) {
  const unsigned t = v & (1u << bit);
  return (f & kFlagC) | kFlagH | (leak & (kFlag5 | kFlag3)) | (t & kFlagS) |
         (t ? 0 : (kFlagZ | kFlagPV));
}

// CB-group result outside BIT: shifts and rotates (with F in bits 8-15), then RES and SET
// (bits 8-15 clear, F unchanged).
inline unsigned cbResult(unsigned op, unsigned v, unsigned f) {
  if (op < 0x40) return shiftRotate(op >> 3, v, f);
  const unsigned mask = 1u << ((op >> 3) & 7);
  return (op & 0x40) ? (v | mask) : (v & ~mask & 0xFF);
}

// Whether the instructions from `from` up to the jump back at `jump` only read: no write, no port
// access but IN A,(n) of a port the clock calls steady (Clock::steadyInput: it reads the same
// until Clock::inputSteadyUntil), no stack, no interrupt switch, no jump but forward ones, which
// land on an instruction of the stretch or leave the loop past its jump. A turn of such a loop,
// from `from` round to it again by that jump, changes registers alone (a path that left the
// stretch could only come back by another jump back), so it repeats unchanged once it came round
// with every register as it was. Read from the bus as the CPU reads them; a stretch over 31
// bytes, or anything not known to be harmless, is refused. kReadsOnly when so, kReadsSteadyInput
// when it reads such a port too, else 0.
constexpr int kReadsOnly = 1, kReadsSteadyInput = 2;
template <class Clock, class Bus>
int readsOnly(Bus& bus, unsigned from, unsigned jump) {
  if (jump < from || jump - from > 31) return 0;
  bool input = false;
  std::uint32_t starts = 0, targets = 0;  // bit k: the byte at from + k
  unsigned at = from;
  auto forward = [&](unsigned target) {
    if (target <= at) return false;
    if (target <= jump) targets |= 1u << (target - from);
    return true;
  };
  while (at < jump) {
    starts |= 1u << (at - from);
    const unsigned op = bus.read(static_cast<std::uint16_t>(at));
    unsigned length;
    if ((op >= 0x40 && op < 0x70) || (op >= 0x78 && op < 0xC0)) {
      length = 1;  // LD r,r' and LD r,(HL); arithmetic on A
    } else {
      switch (op) {
        case 0x00:
        case 0x07:
        case 0x0F:
        case 0x17:
        case 0x1F:
        case 0x27:
        case 0x2F:
        case 0x37:
        case 0x3F:
        case 0x08:
        case 0xD9:
        case 0xEB:
        case 0x0A:
        case 0x1A:
        case 0x03:
        case 0x13:
        case 0x23:
        case 0x33:
        case 0x0B:
        case 0x1B:
        case 0x2B:
        case 0x3B:
        case 0x09:
        case 0x19:
        case 0x29:
        case 0x39:
        case 0x04:
        case 0x05:
        case 0x0C:
        case 0x0D:
        case 0x14:
        case 0x15:
        case 0x1C:
        case 0x1D:
        case 0x24:
        case 0x25:
        case 0x2C:
        case 0x2D:
        case 0x3C:
        case 0x3D:
          length = 1;
          break;
        case 0x06:
        case 0x0E:
        case 0x16:
        case 0x1E:
        case 0x26:
        case 0x2E:
        case 0x3E:
        case 0xC6:
        case 0xCE:
        case 0xD6:
        case 0xDE:
        case 0xE6:
        case 0xEE:
        case 0xF6:
        case 0xFE:
          length = 2;
          break;
        case 0x01:
        case 0x11:
        case 0x21:
        case 0x31:
        case 0x2A:
        case 0x3A:
          length = 3;
          break;
        case 0xDB:
          if (!Clock::steadyInput(bus.read(static_cast<std::uint16_t>(at + 1)))) return 0;
          input = true;
          length = 2;
          break;
        case 0x10:
        case 0x18:
        case 0x20:
        case 0x28:
        case 0x30:
        case 0x38: {
          const unsigned d = bus.read(static_cast<std::uint16_t>(at + 1));
          if ((d & 0x80) || !forward(at + 2 + d)) return 0;
          length = 2;
          break;
        }
        case 0xC3:
        case 0xC2:
        case 0xCA:
        case 0xD2:
        case 0xDA:
        case 0xE2:
        case 0xEA:
        case 0xF2:
        case 0xFA: {
          const unsigned target = bus.read(static_cast<std::uint16_t>(at + 1)) |
                                  (bus.read(static_cast<std::uint16_t>(at + 2)) << 8);
          if (!forward(target)) return 0;
          length = 3;
          break;
        }
        case 0xCB: {
          // BIT on anything; shifts, RES and SET on registers only.
          const unsigned op2 = bus.read(static_cast<std::uint16_t>(at + 1));
          if ((op2 & 0xC0) != 0x40 && (op2 & 7) == 6) return 0;
          length = 2;
          break;
        }
        case 0xDD:
        case 0xFD: {
          const unsigned op2 = bus.read(static_cast<std::uint16_t>(at + 1));
          if (op2 == 0x21 || op2 == 0x2A) {
            length = 4;
          } else if (op2 == 0x23 || op2 == 0x2B || (op2 & 0xCF) == 0x09) {
            length = 2;
          } else if ((op2 >= 0x40 && op2 < 0x70 && (op2 & 7) == 6) || op2 == 0x7E ||
                     (op2 >= 0x80 && op2 < 0xC0 && (op2 & 7) == 6)) {
            length = 3;  // LD r,(IX+d); arithmetic on (IX+d)
          } else if (op2 == 0xCB) {
            const unsigned op4 = bus.read(static_cast<std::uint16_t>(at + 3));
            if ((op4 & 0xC0) != 0x40) return 0;
            length = 4;
          } else {
            return 0;
          }
          break;
        }
        default:
          return 0;
      }
    }
    at += length;
  }
  if (at != jump) return 0;
  starts |= 1u << (jump - from);
  if ((targets & ~starts) != 0) return 0;
  return input ? kReadsSteadyInput : kReadsOnly;
}

// Delay loops as programs write them, which only count: kinds 1-3, a register pair counted down
// to 0, DEC rr; LD A,hi; OR lo (or LD A,lo; OR hi); JR NZ back to the DEC, for BC, DE and HL;
// kinds 4 and 5, HL counted down by what ADD HL,BC or ADD HL,DE adds, while it carries: ADD;
// JR C back to it (z88dk's delay). 0 when the loop from `from` to the jump at `jump` is none.
constexpr int kCountdownAddBc = 4, kCountdownAddDe = 5;
template <class Bus>
__attribute__((noinline)) int countdownKind(Bus& bus, unsigned from, unsigned jump) {
  auto at = [&](unsigned address) { return bus.read(static_cast<std::uint16_t>(address)); };
  if (jump == from + 1 && at(jump) == 0x38 && at(jump + 1) == 0xFD) {
    if (at(from) == 0x09) return kCountdownAddBc;
    if (at(from) == 0x19) return kCountdownAddDe;
    return 0;
  }
  if (jump != from + 3) return 0;
  if (at(jump) != 0x20 || at(jump + 1) != 0xFB) return 0;
  const unsigned dec = at(from), load = at(from + 1), join = at(from + 2);
  for (unsigned pair = 0; pair < 3; ++pair) {
    const unsigned hi = 2 * pair, lo = hi + 1;  // register numbers: B C D E H L
    if (dec != 0x0B + 0x10 * pair) continue;
    if ((load == 0x78 + hi && join == 0xB0 + lo) || (load == 0x78 + lo && join == 0xB0 + hi))
      return static_cast<int>(pair) + 1;
  }
  return 0;
}
// F after CP v with A = a (both 0..255). CP takes bits 5 and 3 from the operand, not from the
// result.
inline unsigned cpFlags(unsigned a, unsigned v) {
  const unsigned r = a - v;
  return (r & 0xFF ? (r & kFlagS) : kFlagZ) | (v & (kFlag5 | kFlag3)) | ((r >> 8) & kFlagC) |
         kFlagN | ((a ^ v ^ r) & kFlagH) | (((a ^ v) & (a ^ r) & 0x80) >> 5);
}

// Kind 6: a wait for a steady port (Clock::steadyInput: the V counter) to read a value n, in one
// of two shapes: IN A,(p); CP n; JR NZ or JP NZ back to the IN; or through a routine that reads
// it until two reads agree, CALL r; LD A,L; CP n; JP NZ back to the CALL, where r is IN A,(p);
// LD L,A; IN A,(p); CP L; JP NZ r+2; LD H,0; RET. Such a loop goes round until the port reads n,
// and its turns differ only in the values read, which the clock can tell in advance
// (Clock::steadyInputAt): takeVCountWait works out the turns from them. A turn takes `turn`
// T-states and `opcodes` R steps and reads the port `first` T-states in; the routine reads it
// again `second` in, and while two reads in a row differ, again 29 T-states (and four opcodes)
// later.
constexpr int kVCountWait = 6;
struct VCountWait {
  unsigned port, value;
  std::int32_t first, second, turn;  // second 0: one read a turn
  unsigned opcodes;
};
template <class Clock, class Bus>
__attribute__((noinline)) bool vcountWaitLoop(Bus& bus, unsigned from, unsigned jump,
                                              VCountWait& wait) {
  auto at = [&](unsigned address) -> unsigned {
    return bus.read(static_cast<std::uint16_t>(address));
  };
  if (jump == from + 4 && at(from) == 0xDB && at(from + 2) == 0xFE &&
      ((at(jump) == 0x20 && at(jump + 1) == 0xFA) ||
       (at(jump) == 0xC2 && (at(jump + 1) | at(jump + 2) << 8) == from))) {
    wait = {at(from + 1), at(from + 3), 7, 0, at(jump) == 0x20 ? 30 : 28, 3};
    return Clock::steadyInput(wait.port);
  }
  if (jump != from + 6 || at(from) != 0xCD || at(from + 3) != 0x7D || at(from + 4) != 0xFE ||
      at(jump) != 0xC2 || (at(jump + 1) | at(jump + 2) << 8) != from)
    return false;
  const unsigned r = at(from + 1) | at(from + 2) << 8;
  static const std::uint8_t kRoutine[12] = {0xDB, 0, 0x6F, 0xDB, 0, 0xBD,
                                            0xC2, 0, 0,    0x26, 0, 0xC9};
  for (unsigned k = 0; k < sizeof kRoutine; ++k)
    if (k != 1 && k != 4 && k != 7 && k != 8 && at(r + k) != kRoutine[k]) return false;
  wait = {at(r + 1), at(from + 5), 24, 39, 95, 11};
  return at(r + 4) == wait.port && (at(r + 7) | at(r + 8) << 8) == ((r + 2) & 0xFFFF) &&
         Clock::steadyInput(wait.port);
}

// Every register an idle loop's turn could change, compared from turn to turn.
struct LoopRegisters {
  unsigned a, f, bc, de, hl, sp, wz;
  std::uint16_t ix, iy, af2, bc2, de2, hl2;
  std::uint8_t i, iff1, iff2, im;
  // Out of line: the frequent jumps back all come through here, and IWRAM is tight.
  __attribute__((noinline)) bool operator==(const LoopRegisters& o) const {
    return a == o.a && f == o.f && bc == o.bc && de == o.de && hl == o.hl && sp == o.sp &&
           wz == o.wz && ix == o.ix && iy == o.iy && af2 == o.af2 && bc2 == o.bc2 && de2 == o.de2 &&
           hl2 == o.hl2 && i == o.i && iff1 == o.iff1 && iff2 == o.iff2 && im == o.im;
  }
};

// The turns of a countdown loop (countdownKind) that fit in `budget` cycles, taken on `regs` at
// the loop's head, just after the jump back: all but the one that leaves the loop, so the jump
// back is taken in each. Returns the cycles they take and adds their R steps to `rSteps`.
inline __attribute__((noinline)) std::int32_t takeCountdown(int kind, LoopRegisters& regs,
                                                            std::int32_t budget, unsigned& rSteps) {
  std::int32_t turns;
  if (kind < kCountdownAddBc) {
    // At the head the pair is 1 or more; the turn that leaves it at 0 falls through.
    unsigned& pair = kind == 1 ? regs.bc : kind == 2 ? regs.de : regs.hl;
    turns = budget / 26;
    if (turns > static_cast<std::int32_t>(pair) - 1) turns = static_cast<std::int32_t>(pair) - 1;
    if (turns <= 0) return 0;
    pair -= static_cast<unsigned>(turns);
    regs.a = (pair >> 8) | (pair & 0xFF);  // as the last turn's OR leaves A and F
    regs.f = kFlags.sz53p[regs.a];
    rSteps += 4 * static_cast<unsigned>(turns);
    return turns * 26;
  }
  // A turn carries, and so goes round again, while HL is at least what it takes away.
  const unsigned add = kind == kCountdownAddBc ? regs.bc : regs.de, take = 0x10000 - add;
  turns = budget / 23;
  if (turns > static_cast<std::int32_t>(regs.hl / take))
    turns = static_cast<std::int32_t>(regs.hl / take);
  if (turns <= 0) return 0;
  // The flags as the last turn's ADD leaves them (the jump back has set WZ to the loop's head).
  const unsigned before = regs.hl - static_cast<unsigned>(turns - 1) * take, sum = before + add;
  regs.f = (regs.f & (kFlagS | kFlagZ | kFlagPV)) | (sum >> 16) | ((sum >> 8) & (kFlag5 | kFlag3)) |
           (((before ^ add ^ sum) >> 8) & kFlagH);
  regs.hl = sum & 0xFFFF;
  rSteps += 2 * static_cast<unsigned>(turns);
  return turns * 23;
}

// The turns of such a loop (vcountWaitLoop) that fit in `budget` cycles from `now`, taken on
// `regs` at the loop's head (`from`), just after the jump back: all but the one whose reads
// agree on n, which leaves the loop. The routine's CALL stores the same return address every
// turn: taken only with it already there, in RAM (not on the mapper's registers, nor on the
// loop's code). Returns the cycles taken and adds their R steps to `rSteps`.
template <class Clock, class Bus>
std::int32_t takeVCountWait(Bus& bus, const Clock& clock, unsigned from, LoopRegisters& regs,
                            std::int32_t now, std::int32_t budget, unsigned& rSteps) {
  // The shape, and so where its jump back is, from the loop's first opcode.
  VCountWait w;
  const unsigned jump = from + (bus.read(static_cast<std::uint16_t>(from)) == 0xDB ? 4 : 6);
  if (!vcountWaitLoop<Clock>(bus, from, jump, w)) return 0;
  if (w.second) {
    auto byte = [&](unsigned address) -> unsigned {
      return bus.read(static_cast<std::uint16_t>(address));
    };
    const unsigned slot = (regs.sp - 2) & 0xFFFF, routine = byte(from + 1) | byte(from + 2) << 8;
    const unsigned back = (from + 3) & 0xFFFF;
    auto apart = [&](unsigned first, unsigned bytes) {
      return ((slot - first) & 0xFFFF) >= bytes && ((slot + 1 - first) & 0xFFFF) >= bytes;
    };
    if (slot < 0xC000 || slot + 1 > 0xFFFB || !apart(from, 9) || !apart(routine, 12) ||
        byte(slot) != (back & 0xFF) || byte(slot + 1) != back >> 8)
      return 0;
  }
  const std::int32_t end = now + budget, last = w.second ? w.second : w.first;
  std::int32_t t = now;
  unsigned got = 0, steps = 0;
  // The port reads `held` up to `until`, then `next` for a line's time: the clock is asked once a
  // line. A turn's reads are at most 44 T-states past the change it straddles.
  unsigned held = clock.steadyInputAt(w.port, t + w.first);
  std::int32_t until = clock.inputSteadyUntil(t + w.first);
  for (;;) {
    // The turns whose reads all come before the change read alike: a line's at once.
    while (t + last < until && held != w.value && t + w.turn <= end) {
      t += w.turn;
      steps += w.opcodes;
      got = held;
    }
    if (t + last < until) break;  // the turn that leaves, or the budget's end
    const unsigned next = clock.steadyInputAt(w.port, until);
    const std::int32_t nextUntil = clock.inputSteadyUntil(until);
    auto at = [&](std::int32_t cycle) { return cycle < until ? held : next; };
    std::int32_t read = t + last, turn = w.turn;
    unsigned opcodes = w.opcodes, value = at(read);
    for (unsigned before = at(t + w.first); w.second && value != before;) {
      before = value;
      read += 29;
      value = at(read);
      turn += 29;
      opcodes += 4;
    }
    if (value == w.value || t + turn > end) break;
    t += turn;
    steps += opcodes;
    got = value;
    held = next;  // the next turn's reads come after the change
    until = nextUntil;
  }
  if (t == now) return 0;
  regs.a = got;
  if (w.second) regs.hl = got;  // H 0, L the value read
  regs.f = cpFlags(got, w.value);
  rSteps += steps;
  return t - now;
}

// The loops taken whole by a rule of their own: countdownKind's kinds 1-5, kVCountWait, else 0.
// Out of line, as what it calls is: the interpreters call it once for every new loop.
template <class Clock, class Bus>
__attribute__((noinline)) int waitingKind(Bus& bus, unsigned from, unsigned jump) {
  if (const int kind = countdownKind(bus, from, jump)) return kind;
  VCountWait wait;
  return vcountWaitLoop<Clock>(bus, from, jump, wait) ? kVCountWait : 0;
}

// The turns of a loop of such a kind from its head `from` (takeCountdown, takeVCountWait).
template <class Clock, class Bus>
__attribute__((noinline)) std::int32_t takeWaiting(int kind, Bus& bus, const Clock& clock,
                                                   unsigned from, LoopRegisters& regs,
                                                   std::int32_t now, std::int32_t budget,
                                                   unsigned& rSteps) {
  if (kind == kVCountWait) return takeVCountWait(bus, clock, from, regs, now, budget, rSteps);
  return takeCountdown(kind, regs, budget, rSteps);
}

}  // namespace z80detail

namespace z80detail {

// The clock of a plain run: it ends where it was asked to.
struct StopAtEnd {
  static constexpr bool kSkipsIdleLoops = false;  // z80Step runs exactly one instruction
  bool next(Z80&, std::int32_t&) { return false; }
  bool afterIo(std::int32_t&) { return false; }
};

}  // namespace z80detail

namespace z80detail {

// The bus of a trial turn (idleTurn): reads as the machine's, notes any port access and any write
// that would change what memory holds (or touch the mapper) as a refusal, and changes nothing.
template <class Bus>
struct TrialBus {
  Bus& bus;
  bool refused;
  std::uint8_t read(unsigned address) { return bus.read(address); }
  void write(unsigned address, std::uint8_t value) {
    if ((address & 0xFFFF) >= 0xFFFC || bus.read(address & 0xFFFF) != value) refused = true;
  }
  std::uint8_t in(std::uint16_t) {
    refused = true;
    return 0xFF;
  }
  void out(std::uint16_t, std::uint8_t) { refused = true; }
};

// The bytes from a loop's head to its jump back up to which a loop that neither rule takes is
// watched for a turn to try (idleTurn): a program's main loop is longer, and not worth a look.
constexpr unsigned kTrialSpan = 255;

// Whether a loop's turn from `at` (every register current, PC at the loop's head just after its
// jump back) is idle: run once on a TrialBus, it accesses no port, writes nothing that changes
// memory, neither enables interrupts nor sets R, and comes back to its head with every register
// as it was. Each further turn then does the same until an event, whatever code it passes
// through (calls and returns included, as a wait on a flag through a routine has them). Returns
// the turn's T-states and its R steps in rSteps, or 0. At most 48 instructions.
template <class Bus>
__attribute__((noinline)) std::int32_t idleTurn(Bus& bus, const Z80& at, unsigned& rSteps) {
  if (at.halted || at.eiPending) return 0;
  Z80 cpu = at;
  cpu.irq = 0;
  cpu.nmi = 0;
  TrialBus<Bus> trial{bus, false};
  for (int n = 0; n < 48; ++n) {
    const unsigned op = bus.read(cpu.pc);
    if (op == 0xED && bus.read((cpu.pc + 1) & 0xFFFF) == 0x4F) return 0;  // LD R,A
    z80Step(cpu, trial);
    if (trial.refused || cpu.halted || cpu.eiPending) return 0;
    if (cpu.pc != at.pc) continue;
    const bool same = cpu.af == at.af && cpu.bc == at.bc && cpu.de == at.de && cpu.hl == at.hl &&
                      cpu.af2 == at.af2 && cpu.bc2 == at.bc2 && cpu.de2 == at.de2 &&
                      cpu.hl2 == at.hl2 && cpu.ix == at.ix && cpu.iy == at.iy && cpu.sp == at.sp &&
                      cpu.wz == at.wz && cpu.i == at.i && cpu.iff1 == at.iff1 &&
                      cpu.iff2 == at.iff2 && cpu.im == at.im && cpu.q == at.q;
    if (!same) return 0;
    rSteps = (cpu.r - at.r) & 0x7F;
    return cpu.cycles - at.cycles;
  }
  return 0;
}

// For z80RunClocked at a loop's head (`now` its registers, `pc` the head, `r` its free count of
// R, the rest in `cpu`), the loop come round with its registers as they were after a turn of
// `last` cycles: the whole turns that fit in `budget` when its turn is idle, their cycles
// returned and their R steps in rSteps; -1 when it is not idle, 0 when no turn like the last
// fits (nothing tried). Out of line, as the interpreter it runs for the trial is: neither
// belongs in the calling interpreter's room.
template <class Bus>
__attribute__((noinline)) std::int32_t takeIdleTurns(Bus& bus, const Z80& cpu,
                                                     const LoopRegisters& now, unsigned pc,
                                                     unsigned r, std::int32_t budget,
                                                     std::int32_t last, unsigned& rSteps) {
  if (budget < last) return 0;
  Z80 at = cpu;
  at.af = static_cast<std::uint16_t>(now.a << 8 | now.f);
  at.bc = static_cast<std::uint16_t>(now.bc);
  at.de = static_cast<std::uint16_t>(now.de);
  at.hl = static_cast<std::uint16_t>(now.hl);
  at.sp = static_cast<std::uint16_t>(now.sp);
  at.wz = static_cast<std::uint16_t>(now.wz);
  at.pc = static_cast<std::uint16_t>(pc);
  at.r = static_cast<std::uint8_t>((cpu.r & 0x80) | (r & 0x7F));
  at.q = 0;
  at.cycles = 0;
  unsigned steps = 0;
  const std::int32_t turn = idleTurn(bus, at, steps);
  if (turn <= 0) return -1;
  const std::int32_t turns = budget / turn;
  rSteps = unsigned(turns) * steps;
  return turns * turn;
}

}  // namespace z80detail

template <class Bus>
int z80Step(Z80& cpu, Bus& bus) {
  const std::int32_t start = cpu.cycles;
  z80Run(cpu, bus, start + 1);
  return cpu.cycles - start;
}

template <class Bus>
void z80Run(Z80& cpu, Bus& bus, std::int32_t endCycle) {
  z80detail::StopAtEnd clock;
  z80RunClocked(cpu, bus, endCycle, clock);
}

template <class Bus, class Clock>
SMS_INTERPRETER_ATTRIBUTES void z80RunClocked(Z80& cpu, Bus& bus, std::int32_t endCycle,
                                              Clock& clock) {
  using namespace z80detail;
  const FlagTables& T = kFlags;

  // The registers nearly every instruction touches are locals for the whole run, few enough for
  // the ARM's registers; the rarely used ones (the alternate set, IX, IY, I, the interrupt state)
  // stay in cpu.
  unsigned a = cpu.af >> 8, f = cpu.af & 0xFF;
  unsigned b = cpu.bc >> 8, c = cpu.bc & 0xFF, d = cpu.de >> 8, e = cpu.de & 0xFF;
  unsigned h = cpu.hl >> 8, l = cpu.hl & 0xFF;
  unsigned pc = cpu.pc, sp = cpu.sp, wz = cpu.wz;
  unsigned r = cpu.r;  // counts up freely; bit 7 stays in cpu.r, which only LD R,A changes
  unsigned q = cpu.q;
  std::int32_t cyc = cpu.cycles;
  std::int32_t end = endCycle;

  // Idle loops (a program waiting for its interrupt handler to set a flag in RAM): when a jump
  // back comes round to where it went last time with every register as it was then, and the
  // stretch it closes only reads (readsOnly), the turn in between repeats unchanged until an
  // event: reads have no side effects, and only an interrupt can change what the CPU sees. The
  // whole turns that fit before the run's end are then taken at once, counted in cycles and R
  // as if run.
  constexpr bool kSkipIdle = Clock::kSkipsIdleLoops;
  constexpr int kNotIdle = 3;  // turns that changed registers before a loop is given up on
  // A loop that neither rule takes, watched for a turn that comes round with every register as
  // it was: that turn is then tried (idleTurn) and, proved idle, its like taken whole.
  constexpr int kTrialWatch = 4;
  LoopRegisters loopRegs = {};
  unsigned loopPc = ~0u, loopJump = 0;  // the loop watched: where it starts, its jump back
  unsigned jumpAt = 0;                  // the jump back just taken
  int loopMisses = kNotIdle;            // turns in a row that changed registers; a delay loop:
                                        // minus its kind (countdownKind)
  bool loopInput = false;               // whether it reads a steady port
  std::int32_t loopAt = 0;              // the cycle the loop last came round
  unsigned loopR = 0;

  // Addresses go to the bus unmasked where an operand or a stack byte lies past FFFF (at most
  // 0x10003); a bus taking std::uint16_t wraps them, the machine's has a page for them.
#define Z_RD(addr) bus.read(addr)
#define Z_WR(addr, v) bus.write(addr, static_cast<std::uint8_t>(v))
#define Z_HI(pair) (reinterpret_cast<std::uint8_t*>(&(pair))[kHiByte])
#define Z_LO(pair) (reinterpret_cast<std::uint8_t*>(&(pair))[kLoByte])
#define Z_B b
#define Z_C c
#define Z_D d
#define Z_E e
#define Z_H h
#define Z_L l
#define Z_BC ((b << 8) | c)
#define Z_DE ((d << 8) | e)
#define Z_HL ((h << 8) | l)
#define Z_SET_BC(v)          \
  do {                       \
    const unsigned p_ = (v); \
    b = (p_ >> 8) & 0xFF;    \
    c = p_ & 0xFF;           \
  } while (0)
#define Z_SET_DE(v)          \
  do {                       \
    const unsigned p_ = (v); \
    d = (p_ >> 8) & 0xFF;    \
    e = p_ & 0xFF;           \
  } while (0)
#define Z_SET_HL(v)          \
  do {                       \
    const unsigned p_ = (v); \
    h = (p_ >> 8) & 0xFF;    \
    l = p_ & 0xFF;           \
  } while (0)
#define Z_SET_XY(v) xy = Z_U16(v)
#define Z_U16(v) static_cast<std::uint16_t>(v)
#define Z_IMM8(dst) \
  do {              \
    dst = Z_RD(pc); \
    ++pc;           \
  } while (0)
#define Z_IMM16(dst)                 \
  do {                               \
    const unsigned lo_ = Z_RD(pc);   \
    dst = lo_ | (Z_RD(pc + 1) << 8); \
    pc += 2;                         \
  } while (0)
#define Z_PUSH(v)            \
  do {                       \
    const unsigned v_ = (v); \
    sp = (sp - 1) & 0xFFFF;  \
    Z_WR(sp, v_ >> 8);       \
    sp = (sp - 1) & 0xFFFF;  \
    Z_WR(sp, v_ & 0xFF);     \
  } while (0)
#define Z_POP(dst)                   \
  do {                               \
    const unsigned lo_ = Z_RD(sp);   \
    dst = lo_ | (Z_RD(sp + 1) << 8); \
    sp = (sp + 2) & 0xFFFF;          \
  } while (0)
  // I/O: the bus sees cpu.cycles at the start of the I/O cycle, `at` T-states in; what it adds
  // there carries on. The interrupt lines may have moved, and the clock's next event with them
  // (afterIo may bring end forward): if one can be taken now, the run stops after this
  // instruction to take it.
#define Z_OUT(at, port, v)                                                   \
  do {                                                                       \
    cpu.cycles = base - budget + (at);                                       \
    bus.out(static_cast<std::uint16_t>(port), static_cast<std::uint8_t>(v)); \
    budget = base - cpu.cycles + (at);                                       \
    if (clock.afterIo(end) || cpu.nmi || (cpu.irq && cpu.iff1)) Z_POLL;      \
  } while (0)
#define Z_IN(at, port, dst)                                             \
  do {                                                                  \
    cpu.cycles = base - budget + (at);                                  \
    dst = bus.in(static_cast<std::uint16_t>(port));                     \
    budget = base - cpu.cycles + (at);                                  \
    if (clock.afterIo(end) || cpu.nmi || (cpu.irq && cpu.iff1)) Z_POLL; \
  } while (0)
  // Ends the run after the current instruction, the count of T-states kept as it is.
#define Z_POLL      \
  do {              \
    base -= budget; \
    budget = 0;     \
  } while (0)
  // Ends an instruction: whether it computed flags decides what SCF and CCF see next.
#define Z_KEPT \
  {            \
    q = 0;     \
    continue;  \
  }
#define Z_SETF \
  {            \
    q = f;     \
    continue;  \
  }

  // S, Z, 5 and 3 of a result byte, computed: cheaper on the ARM than a table look-up.
#define Z_SZ53(x) (((x) & (kFlagS | kFlag5 | kFlag3)) | ((x) ? 0 : kFlagZ))
#define Z_SUB(v)                                                                       \
  do {                                                                                 \
    const unsigned v_ = (v), r_ = a - v_;                                              \
    f = Z_SZ53(r_ & 0xFF) | ((r_ >> 8) & kFlagC) | kFlagN | ((a ^ v_ ^ r_) & kFlagH) | \
        (((a ^ v_) & (a ^ r_) & 0x80) >> 5);                                           \
    a = r_ & 0xFF;                                                                     \
  } while (0)
  // 16-bit arithmetic: H, 5 and 3 from the high byte; WZ is the first operand plus one.
#define Z_ADD16(dst, v, SET)                                                               \
  do {                                                                                     \
    const unsigned x_ = (dst), v_ = (v), r_ = x_ + v_;                                     \
    wz = Z_U16(x_ + 1);                                                                    \
    f = (f & (kFlagS | kFlagZ | kFlagPV)) | (r_ >> 16) | ((r_ >> 8) & (kFlag5 | kFlag3)) | \
        (((x_ ^ v_ ^ r_) >> 8) & kFlagH);                                                  \
    SET(r_);                                                                               \
  } while (0)
#define Z_ADC16(v)                                                                             \
  do {                                                                                         \
    const unsigned x_ = Z_HL, v_ = (v), r_ = x_ + v_ + (f & kFlagC);                           \
    wz = Z_U16(x_ + 1);                                                                        \
    f = (r_ >> 16) | ((r_ >> 8) & (kFlagS | kFlag5 | kFlag3)) | ((r_ & 0xFFFF) ? 0 : kFlagZ) | \
        (((x_ ^ v_ ^ r_) >> 8) & kFlagH) | ((((x_ ^ r_) & (v_ ^ r_)) >> 13) & kFlagPV);        \
    Z_SET_HL(r_);                                                                              \
  } while (0)
#define Z_SBC16(v)                                                                  \
  do {                                                                              \
    const unsigned x_ = Z_HL, v_ = (v), r_ = x_ - v_ - (f & kFlagC);                \
    wz = Z_U16(x_ + 1);                                                             \
    f = ((r_ >> 16) & kFlagC) | kFlagN | ((r_ >> 8) & (kFlagS | kFlag5 | kFlag3)) | \
        ((r_ & 0xFFFF) ? 0 : kFlagZ) | (((x_ ^ v_ ^ r_) >> 8) & kFlagH) |           \
        ((((x_ ^ v_) & (x_ ^ r_)) >> 13) & kFlagPV);                                \
    Z_SET_HL(r_);                                                                   \
  } while (0)
  // INC and DEC of a register byte, in a local or in cpu.
#define Z_INC(x)                        \
  do {                                  \
    const unsigned v_ = (x + 1) & 0xFF; \
    x = v_;                             \
    f = (f & kFlagC) | T.inc[v_];       \
  } while (0)
#define Z_DEC(x)                        \
  do {                                  \
    const unsigned v_ = (x - 1) & 0xFF; \
    x = v_;                             \
    f = (f & kFlagC) | T.dec[v_];       \
  } while (0)
#define Z_JR()                                        \
  do {                                                \
    const unsigned d_ = Z_RD(pc);                     \
    pc = (pc + 1 + d_ - ((d_ & 0x80) << 1)) & 0xFFFF; \
    wz = Z_U16(pc);                                   \
  } while (0)

// LD r,r' for one destination; (HL) is spelt out by each user.
#define Z_LD_GROUP(base, dst) \
  case base + 0:              \
    dst = Z_B;                \
    budget -= 4;              \
    Z_KEPT;                   \
  case base + 1:              \
    dst = Z_C;                \
    budget -= 4;              \
    Z_KEPT;                   \
  case base + 2:              \
    dst = Z_D;                \
    budget -= 4;              \
    Z_KEPT;                   \
  case base + 3:              \
    dst = Z_E;                \
    budget -= 4;              \
    Z_KEPT;                   \
  case base + 4:              \
    dst = Z_H;                \
    budget -= 4;              \
    Z_KEPT;                   \
  case base + 5:              \
    dst = Z_L;                \
    budget -= 4;              \
    Z_KEPT;                   \
  case base + 6:              \
    dst = Z_RD(Z_HL);         \
    budget -= 7;              \
    Z_KEPT;                   \
  case base + 7:              \
    dst = a;                  \
    budget -= 4;              \
    Z_KEPT;
  // ALU A,r: the operand goes to the operation's shared code, which takes 4 T-states.
#define Z_ALU_GROUP(base, label) \
  case base + 0:                 \
    v = Z_B;                     \
    goto label;                  \
  case base + 1:                 \
    v = Z_C;                     \
    goto label;                  \
  case base + 2:                 \
    v = Z_D;                     \
    goto label;                  \
  case base + 3:                 \
    v = Z_E;                     \
    goto label;                  \
  case base + 4:                 \
    v = Z_H;                     \
    goto label;                  \
  case base + 5:                 \
    v = Z_L;                     \
    goto label;                  \
  case base + 6:                 \
    v = Z_RD(Z_HL);              \
    budget -= 3;                 \
    goto label;                  \
  case base + 7:                 \
    v = a;                       \
    goto label;
  // A register byte by its 3-bit field: B C D E H L, then the memory operand, then A.
#define Z_GET_REG(idx, dst, mem) \
  switch (idx) {                 \
    case 0:                      \
      dst = b;                   \
      break;                     \
    case 1:                      \
      dst = c;                   \
      break;                     \
    case 2:                      \
      dst = d;                   \
      break;                     \
    case 3:                      \
      dst = e;                   \
      break;                     \
    case 4:                      \
      dst = h;                   \
      break;                     \
    case 5:                      \
      dst = l;                   \
      break;                     \
    case 6:                      \
      dst = Z_RD(mem);           \
      break;                     \
    default:                     \
      dst = a;                   \
      break;                     \
  }
#define Z_SET_REG(idx, v) \
  switch (idx) {          \
    case 0:               \
      b = (v);            \
      break;              \
    case 1:               \
      c = (v);            \
      break;              \
    case 2:               \
      d = (v);            \
      break;              \
    case 3:               \
      e = (v);            \
      break;              \
    case 4:               \
      h = (v);            \
      break;              \
    case 5:               \
      l = (v);            \
      break;              \
    case 6:               \
      break;              \
    default:              \
      a = (v);            \
      break;              \
  }

  for (;;) {
    while (cyc < end) {
      bool pollNext = false;  // run one instruction only, then look at the lines again
      if (cpu.nmi) {
        // NMI: an M1 of 5 T-states then the push; IFF2 keeps the state RETN restores.
        cpu.nmi = 0;
        loopPc = ~0u;  // the handler may change what a loop waits for
        if (cpu.halted) {
          cpu.halted = 0;
          pc = (pc + 1) & 0xFFFF;
        }
        cpu.iff1 = 0;
        ++r;
        Z_PUSH(pc);
        pc = 0x66;
        wz = 0x66;
        cyc += 11;
        q = 0;
        continue;
      }
      if (cpu.eiPending) {
        // After EI or a prefix, one more instruction runs before /INT is looked at.
        cpu.eiPending = 0;
        pollNext = true;
      } else if (cpu.irq && cpu.iff1) {
        if (cpu.halted) {
          cpu.halted = 0;
          pc = (pc + 1) & 0xFFFF;
        }
        cpu.iff1 = cpu.iff2 = 0;
        loopPc = ~0u;
        ++r;
        Z_PUSH(pc);
        if (cpu.im == 2) {
          const unsigned vector = (unsigned(cpu.i) << 8) | cpu.dataBus;
          const unsigned lo = Z_RD(vector);
          pc = lo | (Z_RD(vector + 1) << 8);
          cyc += 19;
        } else {
          // IM 1, or IM 0 with an RST on the data bus (0xFF, RST 38h, on a Master System).
          pc = cpu.im == 1 ? 0x38 : (cpu.dataBus & 0x38);
          cyc += 13;
        }
        wz = Z_U16(pc);
        q = 0;
        continue;
      }
      if (cpu.halted) {
        // HALT repeats an internal NOP: 4 T-states and one refresh each, nothing else changes,
        // so the whole stretch up to the end is taken at once.
        const std::uint32_t gap = std::uint32_t(end) - std::uint32_t(cyc);
        const std::uint32_t n = pollNext ? 1 : (gap + 3) >> 2;
        cyc = std::int32_t(std::uint32_t(cyc) + 4 * n);
        r += n;
        q = 0;
        continue;
      }

      // The instructions count down a budget of T-states; the absolute count is base - budget.
      std::int32_t budget = pollNext ? 1 : end - cyc;
      std::int32_t base = cyc + budget;
      for (;;) {
        // The opcode is read before the budget is looked at, so that the test and the fetch
        // share one block; at the end of a run that byte is read again by the next one.
        // PC may have run past FFFF by an instruction's length: bit 16 is all there is to clear.
        pc &= ~0x10000u;
        unsigned op = Z_RD(pc), v;
        if (budget <= 0) break;
        ++pc;
        ++r;
      dispatch:
        switch (op) {
          case 0x00:
            budget -= 4;
            Z_KEPT;
          case 0x01:
            Z_IMM16(v);
            Z_SET_BC(v);
            budget -= 10;
            Z_KEPT;
          case 0x02:
            Z_WR(Z_BC, a);
            wz = Z_U16(((Z_BC + 1) & 0xFF) | (a << 8));
            budget -= 7;
            Z_KEPT;
          case 0x03:
            Z_SET_BC(Z_BC + 1);
            budget -= 6;
            Z_KEPT;
          case 0x04:
            Z_INC(Z_B);
            budget -= 4;
            Z_SETF;
          case 0x05:
            Z_DEC(Z_B);
            budget -= 4;
            Z_SETF;
          case 0x06:
            Z_IMM8(v);
            Z_B = std::uint8_t(v);
            budget -= 7;
            Z_KEPT;
          case 0x07:
            a = ((a << 1) | (a >> 7)) & 0xFF;
            f = (f & (kFlagS | kFlagZ | kFlagPV)) | (a & (kFlag5 | kFlag3 | kFlagC));
            budget -= 4;
            Z_SETF;
          case 0x08: {
            const unsigned t = cpu.af2;
            cpu.af2 = Z_U16((a << 8) | f);
            a = t >> 8;
            f = t & 0xFF;
            budget -= 4;
            Z_KEPT;
          }
          case 0x09:
            Z_ADD16(Z_HL, Z_BC, Z_SET_HL);
            budget -= 11;
            Z_SETF;
          case 0x0A:
            a = Z_RD(Z_BC);
            wz = Z_U16(Z_BC + 1);
            budget -= 7;
            Z_KEPT;
          case 0x0B:
            Z_SET_BC(Z_BC - 1);
            budget -= 6;
            Z_KEPT;
          case 0x0C:
            Z_INC(Z_C);
            budget -= 4;
            Z_SETF;
          case 0x0D:
            Z_DEC(Z_C);
            budget -= 4;
            Z_SETF;
          case 0x0E:
            Z_IMM8(v);
            Z_C = std::uint8_t(v);
            budget -= 7;
            Z_KEPT;
          case 0x0F: {
            const unsigned carry = a & 1;
            a = (a >> 1) | (carry << 7);
            f = (f & (kFlagS | kFlagZ | kFlagPV)) | (a & (kFlag5 | kFlag3)) | carry;
            budget -= 4;
            Z_SETF;
          }
          case 0x10: {
            const unsigned bv = (Z_B - 1) & 0xFF;
            Z_B = std::uint8_t(bv);
            if (bv != 0) {
              Z_JR();
              budget -= 13;
            } else {
              ++pc;
              budget -= 8;
            }
            Z_KEPT;
          }
          case 0x11:
            Z_IMM16(v);
            Z_SET_DE(v);
            budget -= 10;
            Z_KEPT;
          case 0x12:
            Z_WR(Z_DE, a);
            wz = Z_U16(((Z_DE + 1) & 0xFF) | (a << 8));
            budget -= 7;
            Z_KEPT;
          case 0x13:
            Z_SET_DE(Z_DE + 1);
            budget -= 6;
            Z_KEPT;
          case 0x14:
            Z_INC(Z_D);
            budget -= 4;
            Z_SETF;
          case 0x15:
            Z_DEC(Z_D);
            budget -= 4;
            Z_SETF;
          case 0x16:
            Z_IMM8(v);
            Z_D = std::uint8_t(v);
            budget -= 7;
            Z_KEPT;
          case 0x17: {
            const unsigned carry = a >> 7;
            a = ((a << 1) | (f & kFlagC)) & 0xFF;
            f = (f & (kFlagS | kFlagZ | kFlagPV)) | (a & (kFlag5 | kFlag3)) | carry;
            budget -= 4;
            Z_SETF;
          }
          case 0x18: {
            const unsigned from = pc;
            Z_JR();
            budget -= 12;
            if (kSkipIdle && pc < from) {
              jumpAt = from - 1;
              goto looped;
            }
            Z_KEPT;
          }
          case 0x19:
            Z_ADD16(Z_HL, Z_DE, Z_SET_HL);
            budget -= 11;
            Z_SETF;
          case 0x1A:
            a = Z_RD(Z_DE);
            wz = Z_U16(Z_DE + 1);
            budget -= 7;
            Z_KEPT;
          case 0x1B:
            Z_SET_DE(Z_DE - 1);
            budget -= 6;
            Z_KEPT;
          case 0x1C:
            Z_INC(Z_E);
            budget -= 4;
            Z_SETF;
          case 0x1D:
            Z_DEC(Z_E);
            budget -= 4;
            Z_SETF;
          case 0x1E:
            Z_IMM8(v);
            Z_E = std::uint8_t(v);
            budget -= 7;
            Z_KEPT;
          case 0x1F: {
            const unsigned carry = a & 1;
            a = (a >> 1) | ((f & kFlagC) << 7);
            f = (f & (kFlagS | kFlagZ | kFlagPV)) | (a & (kFlag5 | kFlag3)) | carry;
            budget -= 4;
            Z_SETF;
          }
#define Z_JR_IF(opc, cond)          \
  case opc:                         \
    if (cond) {                     \
      const unsigned from = pc;     \
      Z_JR();                       \
      budget -= 12;                 \
      if (kSkipIdle && pc < from) { \
        jumpAt = from - 1;          \
        goto looped;                \
      }                             \
    } else {                        \
      ++pc;                         \
      budget -= 7;                  \
    }                               \
    Z_KEPT;
            Z_JR_IF(0x20, !(f & kFlagZ))
            Z_JR_IF(0x28, f & kFlagZ)
            Z_JR_IF(0x30, !(f & kFlagC))
            Z_JR_IF(0x38, f & kFlagC)
#undef Z_JR_IF
          case 0x21:
            Z_IMM16(v);
            Z_SET_HL(v);
            budget -= 10;
            Z_KEPT;
          case 0x22: {
            unsigned ad;
            Z_IMM16(ad);
            const unsigned hl = Z_HL;
            Z_WR(ad, hl & 0xFF);
            Z_WR(ad + 1, hl >> 8);
            wz = Z_U16(ad + 1);
            budget -= 16;
            Z_KEPT;
          }
          case 0x23:
            Z_SET_HL(Z_HL + 1);
            budget -= 6;
            Z_KEPT;
          case 0x24:
            Z_INC(Z_H);
            budget -= 4;
            Z_SETF;
          case 0x25:
            Z_DEC(Z_H);
            budget -= 4;
            Z_SETF;
          case 0x26:
            Z_IMM8(v);
            Z_H = std::uint8_t(v);
            budget -= 7;
            Z_KEPT;
          case 0x27: {
            // DAA: the correction comes from H, C and the digits; H afterwards is the carry
            // or borrow out of the low digit.
            unsigned fix = 0, carry = f & kFlagC, half;
            if ((f & kFlagH) || (a & 0x0F) > 9) fix = 0x06;
            if (carry || a > 0x99) {
              fix |= 0x60;
              carry = kFlagC;
            }
            if (f & kFlagN) {
              half = ((f & kFlagH) && (a & 0x0F) < 6) ? kFlagH : 0;
              a = (a - fix) & 0xFF;
            } else {
              half = (a & 0x0F) > 9 ? kFlagH : 0;
              a = (a + fix) & 0xFF;
            }
            f = T.sz53p[a] | (f & kFlagN) | carry | half;
            budget -= 4;
            Z_SETF;
          }
          case 0x29:
            Z_ADD16(Z_HL, Z_HL, Z_SET_HL);
            budget -= 11;
            Z_SETF;
          case 0x2A: {
            unsigned ad;
            Z_IMM16(ad);
            const unsigned lo = Z_RD(ad);
            Z_SET_HL(lo | (Z_RD(ad + 1) << 8));
            wz = Z_U16(ad + 1);
            budget -= 16;
            Z_KEPT;
          }
          case 0x2B:
            Z_SET_HL(Z_HL - 1);
            budget -= 6;
            Z_KEPT;
          case 0x2C:
            Z_INC(Z_L);
            budget -= 4;
            Z_SETF;
          case 0x2D:
            Z_DEC(Z_L);
            budget -= 4;
            Z_SETF;
          case 0x2E:
            Z_IMM8(v);
            Z_L = std::uint8_t(v);
            budget -= 7;
            Z_KEPT;
          case 0x2F:
            a ^= 0xFF;
            f = (f & (kFlagS | kFlagZ | kFlagPV | kFlagC)) | kFlagH | kFlagN |
                (a & (kFlag5 | kFlag3));
            budget -= 4;
            Z_SETF;
          case 0x31:
            Z_IMM16(sp);
            budget -= 10;
            Z_KEPT;
          case 0x32: {
            unsigned ad;
            Z_IMM16(ad);
            Z_WR(ad, a);
            wz = Z_U16(((ad + 1) & 0xFF) | (a << 8));
            budget -= 13;
            Z_KEPT;
          }
          case 0x33:
            sp = (sp + 1) & 0xFFFF;
            budget -= 6;
            Z_KEPT;
          case 0x34: {
            const unsigned ad = Z_HL;
            v = Z_RD(ad);
            Z_INC(v);
            Z_WR(ad, v);
            budget -= 11;
            Z_SETF;
          }
          case 0x35: {
            const unsigned ad = Z_HL;
            v = Z_RD(ad);
            Z_DEC(v);
            Z_WR(ad, v);
            budget -= 11;
            Z_SETF;
          }
          case 0x36:
            Z_IMM8(v);
            Z_WR(Z_HL, v);
            budget -= 10;
            Z_KEPT;
          case 0x37:
            // Bits 5 and 3 are A ORed with F, unless the previous instruction computed F.
            f = (f & (kFlagS | kFlagZ | kFlagPV)) | kFlagC | (((q ^ f) | a) & (kFlag5 | kFlag3));
            budget -= 4;
            Z_SETF;
          case 0x39:
            Z_ADD16(Z_HL, sp, Z_SET_HL);
            budget -= 11;
            Z_SETF;
          case 0x3A: {
            unsigned ad;
            Z_IMM16(ad);
            a = Z_RD(ad);
            wz = Z_U16(ad + 1);
            budget -= 13;
            Z_KEPT;
          }
          case 0x3B:
            sp = (sp - 1) & 0xFFFF;
            budget -= 6;
            Z_KEPT;
          case 0x3C:
            Z_INC(a);
            budget -= 4;
            Z_SETF;
          case 0x3D:
            Z_DEC(a);
            budget -= 4;
            Z_SETF;
          case 0x3E:
            Z_IMM8(a);
            budget -= 7;
            Z_KEPT;
          case 0x3F:
            f = ((f & (kFlagS | kFlagZ | kFlagPV | kFlagC)) | ((f & kFlagC) << 4) |
                 (((q ^ f) | a) & (kFlag5 | kFlag3))) ^
                kFlagC;
            budget -= 4;
            Z_SETF;

            Z_LD_GROUP(0x40, Z_B)
            Z_LD_GROUP(0x48, Z_C)
            Z_LD_GROUP(0x50, Z_D)
            Z_LD_GROUP(0x58, Z_E)
            Z_LD_GROUP(0x60, Z_H)
            Z_LD_GROUP(0x68, Z_L)
            Z_LD_GROUP(0x78, a)

#define Z_ST_HL(opc, src) \
  case opc:               \
    Z_WR(Z_HL, src);      \
    budget -= 7;          \
    Z_KEPT;
            Z_ST_HL(0x70, Z_B)
            Z_ST_HL(0x71, Z_C)
            Z_ST_HL(0x72, Z_D)
            Z_ST_HL(0x73, Z_E)
            Z_ST_HL(0x74, Z_H)
            Z_ST_HL(0x75, Z_L)
            Z_ST_HL(0x77, a)
#undef Z_ST_HL
          case 0x76:
            // PC stays on the HALT; taking an interrupt steps past it.
            cpu.halted = 1;
            pc = (pc - 1) & 0xFFFF;
            budget -= 4;
            Z_POLL;
            Z_KEPT;

            Z_ALU_GROUP(0x80, aluAdd)
            Z_ALU_GROUP(0x88, aluAdc)
            Z_ALU_GROUP(0x90, aluSub)
            Z_ALU_GROUP(0x98, aluSbc)
            Z_ALU_GROUP(0xA0, aluAnd)
            Z_ALU_GROUP(0xA8, aluXor)
            Z_ALU_GROUP(0xB0, aluOr)
            Z_ALU_GROUP(0xB8, aluCp)
#define Z_ALU_IMM(opc, label) \
  case opc:                   \
    Z_IMM8(v);                \
    budget -= 3;              \
    goto label;
            Z_ALU_IMM(0xC6, aluAdd)
            Z_ALU_IMM(0xCE, aluAdc)
            Z_ALU_IMM(0xD6, aluSub)
            Z_ALU_IMM(0xDE, aluSbc)
            Z_ALU_IMM(0xE6, aluAnd)
            Z_ALU_IMM(0xEE, aluXor)
            Z_ALU_IMM(0xF6, aluOr)
            Z_ALU_IMM(0xFE, aluCp)
#undef Z_ALU_IMM

            // The conditional jumps, calls and returns: each pair testing one flag shares its
            // code, bit 3 of the opcode saying whether the flag must be set or clear.
#define Z_COND(bit) ((((f >> (bit)) ^ (op >> 3) ^ 1) & 1) != 0)
#define Z_RET_IF(opc, bit) \
  case opc:                \
  case opc + 8:            \
    if (Z_COND(bit)) {     \
      Z_POP(pc);           \
      wz = Z_U16(pc);      \
      budget -= 11;        \
    } else {               \
      budget -= 5;         \
    }                      \
    Z_KEPT;
#define Z_JP_IF(opc, bit)           \
  case opc:                         \
  case opc + 8:                     \
    Z_IMM16(v);                     \
    wz = Z_U16(v);                  \
    budget -= 10;                   \
    if (Z_COND(bit)) {              \
      const unsigned from = pc;     \
      pc = v;                       \
      if (kSkipIdle && pc < from) { \
        jumpAt = from - 3;          \
        goto looped;                \
      }                             \
    }                               \
    Z_KEPT;
#define Z_CALL_IF(opc, bit) \
  case opc:                 \
  case opc + 8:             \
    Z_IMM16(v);             \
    wz = Z_U16(v);          \
    if (Z_COND(bit)) {      \
      Z_PUSH(pc);           \
      pc = v;               \
      budget -= 17;         \
    } else {                \
      budget -= 10;         \
    }                       \
    Z_KEPT;
#define Z_CONDITIONS(M, base) \
  M(base + 0x00, 6)           \
  M(base + 0x10, 0)           \
  M(base + 0x20, 2)           \
  M(base + 0x30, 7)
            Z_CONDITIONS(Z_RET_IF, 0xC0)
            Z_CONDITIONS(Z_JP_IF, 0xC2)
            Z_CONDITIONS(Z_CALL_IF, 0xC4)
#undef Z_COND
#undef Z_RET_IF
#undef Z_JP_IF
#undef Z_CALL_IF
#undef Z_CONDITIONS
          case 0xC7:
          case 0xCF:
          case 0xD7:
          case 0xDF:
          case 0xE7:
          case 0xEF:
          case 0xF7:
          case 0xFF:
            Z_PUSH(pc);
            pc = op & 0x38;
            wz = Z_U16(pc);
            budget -= 11;
            Z_KEPT;

          case 0xC1:
            Z_POP(v);
            Z_SET_BC(v);
            budget -= 10;
            Z_KEPT;
          case 0xD1:
            Z_POP(v);
            Z_SET_DE(v);
            budget -= 10;
            Z_KEPT;
          case 0xE1:
            Z_POP(v);
            Z_SET_HL(v);
            budget -= 10;
            Z_KEPT;
          case 0xF1:
            // POP AF loads F without computing it, so it counts as leaving F alone.
            Z_POP(v);
            a = v >> 8;
            f = v & 0xFF;
            budget -= 10;
            Z_KEPT;
          case 0xC5:
            Z_PUSH(Z_BC);
            budget -= 11;
            Z_KEPT;
          case 0xD5:
            Z_PUSH(Z_DE);
            budget -= 11;
            Z_KEPT;
          case 0xE5:
            Z_PUSH(Z_HL);
            budget -= 11;
            Z_KEPT;
          case 0xF5:
            Z_PUSH((a << 8) | f);
            budget -= 11;
            Z_KEPT;
          case 0xC3: {
            Z_IMM16(v);
            const unsigned from = pc;
            pc = v;
            wz = Z_U16(v);
            budget -= 10;
            if (kSkipIdle && pc < from) {
              jumpAt = from - 3;
              goto looped;
            }
            Z_KEPT;
          }
          case 0xC9:
            Z_POP(pc);
            wz = Z_U16(pc);
            budget -= 10;
            Z_KEPT;
          case 0xCD:
            Z_IMM16(v);
            wz = Z_U16(v);
            Z_PUSH(pc);
            pc = v;
            budget -= 17;
            Z_KEPT;
          case 0xD3: {
            unsigned n;
            Z_IMM8(n);
            Z_OUT(7, n | (a << 8), a);
            wz = Z_U16(((n + 1) & 0xFF) | (a << 8));
            budget -= 11;
            Z_KEPT;
          }
          case 0xDB: {
            unsigned n;
            Z_IMM8(n);
            const unsigned port = n | (a << 8);
            Z_IN(7, port, a);
            wz = Z_U16(port + 1);
            budget -= 11;
            Z_KEPT;
          }
          case 0xD9: {
            unsigned t = cpu.bc2;
            cpu.bc2 = Z_BC;
            Z_SET_BC(t);
            t = cpu.de2;
            cpu.de2 = Z_DE;
            Z_SET_DE(t);
            t = cpu.hl2;
            cpu.hl2 = Z_HL;
            Z_SET_HL(t);
            budget -= 4;
            Z_KEPT;
          }
          case 0xE3: {
            const unsigned lo = Z_RD(sp), hi = Z_RD(sp + 1), hl = Z_HL;
            Z_WR(sp + 1, hl >> 8);
            Z_WR(sp, hl & 0xFF);
            Z_SET_HL(lo | (hi << 8));
            wz = Z_HL;
            budget -= 19;
            Z_KEPT;
          }
          case 0xE9:
            pc = Z_HL;
            budget -= 4;
            Z_KEPT;
          case 0xEB: {
            unsigned t = d;
            d = h;
            h = t;
            t = e;
            e = l;
            l = t;
            budget -= 4;
            Z_KEPT;
          }
          case 0xF3:
            cpu.iff1 = cpu.iff2 = 0;
            budget -= 4;
            Z_KEPT;
          case 0xF9:
            sp = Z_HL;
            budget -= 6;
            Z_KEPT;
          case 0xFB:
            cpu.iff1 = cpu.iff2 = 1;
            cpu.eiPending = 1;
            budget -= 4;
            Z_POLL;
            Z_KEPT;

          case 0xCB: {
            // One dispatch on the operation; the operand comes by its register field.
            unsigned op2, res, carry = 0;
            Z_IMM8(op2);
            ++r;
            const unsigned idx = op2 & 7;
            Z_GET_REG(idx, v, Z_HL)
            switch (op2 >> 3) {
              case 0:
                carry = v >> 7;
                res = (v << 1) | carry;
                break;
              case 1:
                carry = v & 1;
                res = (v >> 1) | (carry << 7);
                break;
              case 2:
                carry = v >> 7;
                res = (v << 1) | (f & kFlagC);
                break;
              case 3:
                carry = v & 1;
                res = (v >> 1) | ((f & kFlagC) << 7);
                break;
              case 4:
                carry = v >> 7;
                res = v << 1;
                break;
              case 5:
                carry = v & 1;
                res = (v >> 1) | (v & 0x80);
                break;
              case 6:
                carry = v >> 7;
                res = (v << 1) | 1;
                break;
              case 7:
                carry = v & 1;
                res = v >> 1;
                break;
              case 8:
              case 9:
              case 10:
              case 11:
              case 12:
              case 13:
              case 14:
              case 15:
                f = bitFlags((op2 >> 3) & 7, v, idx == 6 ? (wz >> 8) : v, f);
                budget -= idx == 6 ? 12 : 8;
                Z_SETF;
              case 16:
              case 17:
              case 18:
              case 19:
              case 20:
              case 21:
              case 22:
              case 23:
                res = v & ~(1u << ((op2 >> 3) & 7));
                break;
              default:
                res = v | (1u << ((op2 >> 3) & 7));
                break;
            }
            res &= 0xFF;
            if (idx == 6) {
              Z_WR(Z_HL, res);
              budget -= 15;
            } else {
              Z_SET_REG(idx, res)
              budget -= 8;
            }
            if (op2 < 0x40) {
              f = T.sz53p[res] | carry;
              Z_SETF;
            }
            Z_KEPT;
          }

          case 0xED: {
            unsigned op2;
            Z_IMM8(op2);
            ++r;
            switch (op2) {
#define Z_IN_C(opc, dst)           \
  case opc: {                      \
    const unsigned port = Z_BC;    \
    Z_IN(8, port, v);              \
    f = (f & kFlagC) | T.sz53p[v]; \
    dst;                           \
    wz = Z_U16(port + 1);          \
    budget -= 12;                  \
    Z_SETF;                        \
  }
#define Z_OUT_C(opc, src)       \
  case opc: {                   \
    const unsigned port = Z_BC; \
    Z_OUT(8, port, src);        \
    wz = Z_U16(port + 1);       \
    budget -= 12;               \
    Z_KEPT;                     \
  }
              Z_IN_C(0x40, Z_B = std::uint8_t(v))
              Z_IN_C(0x48, Z_C = std::uint8_t(v))
              Z_IN_C(0x50, Z_D = std::uint8_t(v))
              Z_IN_C(0x58, Z_E = std::uint8_t(v))
              Z_IN_C(0x60, Z_H = std::uint8_t(v))
              Z_IN_C(0x68, Z_L = std::uint8_t(v))
              Z_IN_C(0x70, (void)0)  // IN F,(C): flags only
              Z_IN_C(0x78, a = v)
              Z_OUT_C(0x41, Z_B)
              Z_OUT_C(0x49, Z_C)
              Z_OUT_C(0x51, Z_D)
              Z_OUT_C(0x59, Z_E)
              Z_OUT_C(0x61, Z_H)
              Z_OUT_C(0x69, Z_L)
              Z_OUT_C(0x71, 0)  // an NMOS Z80 drives 0 here
              Z_OUT_C(0x79, a)
#undef Z_IN_C
#undef Z_OUT_C
              case 0x42:
                Z_SBC16(Z_BC);
                budget -= 15;
                Z_SETF;
              case 0x52:
                Z_SBC16(Z_DE);
                budget -= 15;
                Z_SETF;
              case 0x62:
                Z_SBC16(Z_HL);
                budget -= 15;
                Z_SETF;
              case 0x72:
                Z_SBC16(sp);
                budget -= 15;
                Z_SETF;
              case 0x4A:
                Z_ADC16(Z_BC);
                budget -= 15;
                Z_SETF;
              case 0x5A:
                Z_ADC16(Z_DE);
                budget -= 15;
                Z_SETF;
              case 0x6A:
                Z_ADC16(Z_HL);
                budget -= 15;
                Z_SETF;
              case 0x7A:
                Z_ADC16(sp);
                budget -= 15;
                Z_SETF;
              case 0x43:
              case 0x53:
              case 0x63:
              case 0x73: {
                unsigned ad;
                Z_IMM16(ad);
                const unsigned value = op2 == 0x43   ? Z_BC
                                       : op2 == 0x53 ? Z_DE
                                       : op2 == 0x63 ? Z_HL
                                                     : sp;
                Z_WR(ad, value & 0xFF);
                Z_WR(ad + 1, value >> 8);
                wz = Z_U16(ad + 1);
                budget -= 20;
                Z_KEPT;
              }
              case 0x4B:
              case 0x5B:
              case 0x6B:
              case 0x7B: {
                unsigned ad;
                Z_IMM16(ad);
                const unsigned lo = Z_RD(ad);
                v = lo | (Z_RD(ad + 1) << 8);
                wz = Z_U16(ad + 1);
                if (op2 == 0x4B) {
                  Z_SET_BC(v);
                } else if (op2 == 0x5B) {
                  Z_SET_DE(v);
                } else if (op2 == 0x6B) {
                  Z_SET_HL(v);
                } else {
                  sp = v;
                }
                budget -= 20;
                Z_KEPT;
              }
              case 0x44:
              case 0x4C:
              case 0x54:
              case 0x5C:
              case 0x64:
              case 0x6C:
              case 0x74:
              case 0x7C:
                v = a;
                a = 0;
                Z_SUB(v);
                budget -= 8;
                Z_SETF;
              case 0x45:
              case 0x4D:
              case 0x55:
              case 0x5D:
              case 0x65:
              case 0x6D:
              case 0x75:
              case 0x7D:
                // RETN and RETI both copy IFF2 back to IFF1.
                Z_POP(pc);
                wz = Z_U16(pc);
                cpu.iff1 = cpu.iff2;
                budget -= 14;
                Z_POLL;
                Z_KEPT;
              case 0x46:
              case 0x4E:
              case 0x66:
              case 0x6E:
                cpu.im = 0;
                budget -= 8;
                Z_KEPT;
              case 0x56:
              case 0x76:
                cpu.im = 1;
                budget -= 8;
                Z_KEPT;
              case 0x5E:
              case 0x7E:
                cpu.im = 2;
                budget -= 8;
                Z_KEPT;
              case 0x47:
                cpu.i = std::uint8_t(a);
                budget -= 9;
                Z_KEPT;
              case 0x4F:
                r = a;
                cpu.r = std::uint8_t(a);
                budget -= 9;
                Z_KEPT;
              case 0x57:
                a = cpu.i;
                f = (f & kFlagC) | Z_SZ53(a) | (cpu.iff2 ? kFlagPV : 0);
                budget -= 9;
                Z_SETF;
              case 0x5F:
                a = (cpu.r & 0x80) | (r & 0x7F);
                f = (f & kFlagC) | Z_SZ53(a) | (cpu.iff2 ? kFlagPV : 0);
                budget -= 9;
                Z_SETF;
              case 0x67: {
                const unsigned ad = Z_HL;
                v = Z_RD(ad);
                Z_WR(ad, ((a << 4) | (v >> 4)) & 0xFF);
                a = (a & 0xF0) | (v & 0x0F);
                f = (f & kFlagC) | T.sz53p[a];
                wz = Z_U16(ad + 1);
                budget -= 18;
                Z_SETF;
              }
              case 0x6F: {
                const unsigned ad = Z_HL;
                v = Z_RD(ad);
                Z_WR(ad, ((v << 4) | (a & 0x0F)) & 0xFF);
                a = (a & 0xF0) | (v >> 4);
                f = (f & kFlagC) | T.sz53p[a];
                wz = Z_U16(ad + 1);
                budget -= 18;
                Z_SETF;
              }
              case 0xA0:
              case 0xA8:
              case 0xB0:
              case 0xB8: {
                // LDI LDD LDIR LDDR: bits 5 and 3 from the byte moved plus A.
                const unsigned step = (op2 & 8) ? 0xFFFF : 1;
                const unsigned hl = Z_HL, de = Z_DE;
                v = Z_RD(hl);
                Z_WR(de, v);
                Z_SET_HL(hl + step);
                Z_SET_DE(de + step);
                const unsigned bc = (Z_BC - 1) & 0xFFFF;
                Z_SET_BC(bc);
                const unsigned n = v + a;
                f = (f & (kFlagS | kFlagZ | kFlagC)) | (bc ? kFlagPV : 0) | (n & kFlag3) |
                    ((n << 4) & kFlag5);
                budget -= 16;
                if ((op2 & 0x10) && bc) {
                  pc = (pc - 2) & 0xFFFF;
                  wz = Z_U16(pc + 1);
                  budget -= 5;
                }
                Z_SETF;
              }
              case 0xA1:
              case 0xA9:
              case 0xB1:
              case 0xB9: {
                // CPI CPD CPIR CPDR: bits 5 and 3 from A - (HL) - H.
                const unsigned step = (op2 & 8) ? 0xFFFF : 1;
                const unsigned hl = Z_HL;
                v = Z_RD(hl);
                const unsigned res = a - v;
                const unsigned half = (a ^ v ^ res) & kFlagH;
                Z_SET_HL(hl + step);
                const unsigned bc = (Z_BC - 1) & 0xFFFF;
                Z_SET_BC(bc);
                wz = Z_U16(wz + step);
                const unsigned n = res - (half >> 4);
                f = (f & kFlagC) | kFlagN | half | (Z_SZ53(res & 0xFF) & (kFlagS | kFlagZ)) |
                    (bc ? kFlagPV : 0) | (n & kFlag3) | ((n << 4) & kFlag5);
                budget -= 16;
                if ((op2 & 0x10) && bc && (res & 0xFF)) {
                  pc = (pc - 2) & 0xFFFF;
                  wz = Z_U16(pc + 1);
                  budget -= 5;
                }
                Z_SETF;
              }
              case 0xA2:
              case 0xAA:
              case 0xB2:
              case 0xBA: {
                // INI IND INIR INDR: the port is read with B before it counts down.
                const unsigned step = (op2 & 8) ? 0xFFFF : 1;
                const unsigned port = Z_BC;
                Z_IN(9, port, v);
                const unsigned hl = Z_HL;
                Z_WR(hl, v);
                wz = Z_U16(port + step);
                const unsigned bv = ((port >> 8) - 1) & 0xFF;
                Z_B = std::uint8_t(bv);
                Z_SET_HL(hl + step);
                const unsigned k = v + ((port + step) & 0xFF);
                f = Z_SZ53(bv) | ((v >> 6) & kFlagN) | (k > 0xFF ? (kFlagH | kFlagC) : 0) |
                    (T.sz53p[(k & 7) ^ bv] & kFlagPV);
                budget -= 16;
                if ((op2 & 0x10) && bv) {
                  pc = (pc - 2) & 0xFFFF;
                  budget -= 5;
                }
                Z_SETF;
              }
              case 0xA3:
              case 0xAB:
              case 0xB3:
              case 0xBB: {
                // OUTI OUTD OTIR OTDR: B counts down before it goes out on the address bus.
                const unsigned step = (op2 & 8) ? 0xFFFF : 1;
                const unsigned hl = Z_HL;
                v = Z_RD(hl);
                const unsigned bv = (Z_B - 1) & 0xFF;
                Z_B = std::uint8_t(bv);
                const unsigned port = Z_BC;
                Z_OUT(12, port, v);
                const unsigned nhl = (hl + step) & 0xFFFF;
                Z_SET_HL(nhl);
                wz = Z_U16(port + step);
                const unsigned k = v + (nhl & 0xFF);
                f = Z_SZ53(bv) | ((v >> 6) & kFlagN) | (k > 0xFF ? (kFlagH | kFlagC) : 0) |
                    (T.sz53p[(k & 7) ^ bv] & kFlagPV);
                budget -= 16;
                if ((op2 & 0x10) && bv) {
                  pc = (pc - 2) & 0xFFFF;
                  budget -= 5;
                }
                Z_SETF;
              }
              default:
                // The unused ED codes do nothing in 8 T-states.
                budget -= 8;
                Z_KEPT;
            }
          }

          case 0xDD:
          case 0xFD: {
            std::uint16_t& xy = op == 0xDD ? cpu.ix : cpu.iy;
            const unsigned op2 = Z_RD(pc);
            budget -= 4;
            if (op2 == 0xDD || op2 == 0xFD) {
              // A prefix followed by another is an instruction of its own, and no interrupt
              // comes between them.
              cpu.eiPending = 1;
              Z_POLL;
              Z_KEPT;
            }
            ++pc;
            ++r;
#define Z_XH Z_HI(xy)
#define Z_XL Z_LO(xy)
#define Z_DISP(ad)                                \
  do {                                            \
    const unsigned d_ = Z_RD(pc);                 \
    ++pc;                                         \
    ad = (xy + d_ - ((d_ & 0x80) << 1)) & 0xFFFF; \
    wz = Z_U16(ad);                               \
  } while (0)
            switch (op2) {
              case 0x09:
                Z_ADD16(xy, Z_BC, Z_SET_XY);
                budget -= 11;
                Z_SETF;
              case 0x19:
                Z_ADD16(xy, Z_DE, Z_SET_XY);
                budget -= 11;
                Z_SETF;
              case 0x29:
                Z_ADD16(xy, xy, Z_SET_XY);
                budget -= 11;
                Z_SETF;
              case 0x39:
                Z_ADD16(xy, sp, Z_SET_XY);
                budget -= 11;
                Z_SETF;
              case 0x21:
                Z_IMM16(v);
                xy = Z_U16(v);
                budget -= 10;
                Z_KEPT;
              case 0x22: {
                unsigned ad;
                Z_IMM16(ad);
                const unsigned x = xy;
                Z_WR(ad, x & 0xFF);
                Z_WR(ad + 1, x >> 8);
                wz = Z_U16(ad + 1);
                budget -= 16;
                Z_KEPT;
              }
              case 0x2A: {
                unsigned ad;
                Z_IMM16(ad);
                const unsigned lo = Z_RD(ad);
                xy = Z_U16(lo | (Z_RD(ad + 1) << 8));
                wz = Z_U16(ad + 1);
                budget -= 16;
                Z_KEPT;
              }
              case 0x23:
                xy = Z_U16(xy + 1);
                budget -= 6;
                Z_KEPT;
              case 0x2B:
                xy = Z_U16(xy - 1);
                budget -= 6;
                Z_KEPT;
              case 0x24:
                Z_INC(Z_XH);
                budget -= 4;
                Z_SETF;
              case 0x25:
                Z_DEC(Z_XH);
                budget -= 4;
                Z_SETF;
              case 0x2C:
                Z_INC(Z_XL);
                budget -= 4;
                Z_SETF;
              case 0x2D:
                Z_DEC(Z_XL);
                budget -= 4;
                Z_SETF;
              case 0x26:
                Z_IMM8(v);
                Z_XH = std::uint8_t(v);
                budget -= 7;
                Z_KEPT;
              case 0x2E:
                Z_IMM8(v);
                Z_XL = std::uint8_t(v);
                budget -= 7;
                Z_KEPT;
              case 0x34:
              case 0x35: {
                unsigned ad;
                Z_DISP(ad);
                v = Z_RD(ad);
                if (op2 == 0x34) {
                  Z_INC(v);
                } else {
                  Z_DEC(v);
                }
                Z_WR(ad, v);
                budget -= 19;
                Z_SETF;
              }
              case 0x36: {
                unsigned ad;
                Z_DISP(ad);
                Z_IMM8(v);
                Z_WR(ad, v);
                budget -= 15;
                Z_KEPT;
              }
              // LD r,(IX+d) and LD (IX+d),r use H and L themselves.
              case 0x46:
              case 0x4E:
              case 0x56:
              case 0x5E:
              case 0x66:
              case 0x6E:
              case 0x7E: {
                unsigned ad;
                Z_DISP(ad);
                v = Z_RD(ad);
                Z_SET_REG((op2 >> 3) & 7, v)
                budget -= 15;
                Z_KEPT;
              }
              case 0x70:
              case 0x71:
              case 0x72:
              case 0x73:
              case 0x74:
              case 0x75:
              case 0x77: {
                unsigned ad;
                Z_DISP(ad);
                Z_GET_REG(op2 & 7, v, 0)
                Z_WR(ad, v);
                budget -= 15;
                Z_KEPT;
              }
#define Z_XY_LOAD(opcBase, dst) \
  case opcBase + 4:             \
    dst = Z_XH;                 \
    budget -= 4;                \
    Z_KEPT;                     \
  case opcBase + 5:             \
    dst = Z_XL;                 \
    budget -= 4;                \
    Z_KEPT;
                Z_XY_LOAD(0x40, Z_B)
                Z_XY_LOAD(0x48, Z_C)
                Z_XY_LOAD(0x50, Z_D)
                Z_XY_LOAD(0x58, Z_E)
                Z_XY_LOAD(0x78, a)
#undef Z_XY_LOAD
              case 0x60:
              case 0x61:
              case 0x62:
              case 0x63:
              case 0x64:
              case 0x65:
              case 0x67:
              case 0x68:
              case 0x69:
              case 0x6A:
              case 0x6B:
              case 0x6C:
              case 0x6D:
              case 0x6F: {
                // LD IXH/IXL,r: the source field reads IXH and IXL where it would name H and L.
                const unsigned src = op2 & 7;
                if (src == 4) {
                  v = Z_XH;
                } else if (src == 5) {
                  v = Z_XL;
                } else {
                  Z_GET_REG(src, v, 0)
                }
                if (op2 & 8) {
                  Z_XL = std::uint8_t(v);
                } else {
                  Z_XH = std::uint8_t(v);
                }
                budget -= 4;
                Z_KEPT;
              }
#define Z_XY_ALU(opcBase, label) \
  case opcBase + 4:              \
    v = Z_XH;                    \
    goto label;                  \
  case opcBase + 5:              \
    v = Z_XL;                    \
    goto label;
                Z_XY_ALU(0x80, aluAdd)
                Z_XY_ALU(0x88, aluAdc)
                Z_XY_ALU(0x90, aluSub)
                Z_XY_ALU(0x98, aluSbc)
                Z_XY_ALU(0xA0, aluAnd)
                Z_XY_ALU(0xA8, aluXor)
                Z_XY_ALU(0xB0, aluOr)
                Z_XY_ALU(0xB8, aluCp)
#undef Z_XY_ALU
              case 0x86:
              case 0x8E:
              case 0x96:
              case 0x9E:
              case 0xA6:
              case 0xAE:
              case 0xB6:
              case 0xBE: {
                unsigned ad;
                Z_DISP(ad);
                v = Z_RD(ad);
                budget -= 11;
                switch ((op2 >> 3) & 7) {
                  case 0:
                    goto aluAdd;
                  case 1:
                    goto aluAdc;
                  case 2:
                    goto aluSub;
                  case 3:
                    goto aluSbc;
                  case 4:
                    goto aluAnd;
                  case 5:
                    goto aluXor;
                  case 6:
                    goto aluOr;
                  default:
                    goto aluCp;
                }
              }
              case 0xCB: {
                // DDCB d op: neither of the last two bytes is an M1. Everything but BIT also
                // stores its result in the register the low bits name.
                unsigned ad, op3;
                Z_DISP(ad);
                Z_IMM8(op3);
                v = Z_RD(ad);
                if ((op3 & 0xC0) == 0x40) {
                  f = bitFlags((op3 >> 3) & 7, v, ad >> 8, f);
                  budget -= 16;
                  Z_SETF;
                }
                const unsigned res = cbResult(op3, v, f);
                Z_WR(ad, res);
                Z_SET_REG(op3 & 7, res & 0xFF)
                budget -= 19;
                if (op3 < 0x40) {
                  f = res >> 8;
                  Z_SETF;
                }
                Z_KEPT;
              }
              case 0xE1:
                Z_POP(v);
                xy = Z_U16(v);
                budget -= 10;
                Z_KEPT;
              case 0xE5:
                Z_PUSH(xy);
                budget -= 11;
                Z_KEPT;
              case 0xE3: {
                const unsigned lo = Z_RD(sp), hi = Z_RD(sp + 1), x = xy;
                Z_WR(sp + 1, x >> 8);
                Z_WR(sp, x & 0xFF);
                xy = Z_U16(lo | (hi << 8));
                wz = xy;
                budget -= 19;
                Z_KEPT;
              }
              case 0xE9:
                pc = xy;
                budget -= 4;
                Z_KEPT;
              case 0xF9:
                sp = xy;
                budget -= 6;
                Z_KEPT;
              default:
                // Nothing here uses HL: the prefix only cost its 4 T-states and a refresh.
                op = op2;
                goto dispatch;
            }
#undef Z_XH
#undef Z_XL
#undef Z_DISP
          }

          default:
            __builtin_unreachable();  // every opcode has its case
        }

        // The ALU operations, shared by all their operand forms; each adds its 4 T-states.
      aluAdd : {
        const unsigned r_ = a + v;
        f = Z_SZ53(r_ & 0xFF) | (r_ >> 8) | ((a ^ v ^ r_) & kFlagH) |
            (((a ^ r_) & (v ^ r_) & 0x80) >> 5);
        a = r_ & 0xFF;
        budget -= 4;
        Z_SETF;
      }
      aluAdc : {
        const unsigned r_ = a + v + (f & kFlagC);
        f = Z_SZ53(r_ & 0xFF) | (r_ >> 8) | ((a ^ v ^ r_) & kFlagH) |
            (((a ^ r_) & (v ^ r_) & 0x80) >> 5);
        a = r_ & 0xFF;
        budget -= 4;
        Z_SETF;
      }
      aluSub:
        Z_SUB(v);
        budget -= 4;
        Z_SETF;
      aluSbc : {
        const unsigned r_ = a - v - (f & kFlagC);
        f = Z_SZ53(r_ & 0xFF) | ((r_ >> 8) & kFlagC) | kFlagN | ((a ^ v ^ r_) & kFlagH) |
            (((a ^ v) & (a ^ r_) & 0x80) >> 5);
        a = r_ & 0xFF;
        budget -= 4;
        Z_SETF;
      }
      aluAnd:
        a &= v;
        f = T.sz53p[a] | kFlagH;
        budget -= 4;
        Z_SETF;
      aluXor:
        a ^= v;
        f = T.sz53p[a];
        budget -= 4;
        Z_SETF;
      aluOr:
        a |= v;
        f = T.sz53p[a];
        budget -= 4;
        Z_SETF;
      aluCp : {
        f = cpFlags(a, v);
        budget -= 4;
        Z_SETF;
      }
      looped:
        // A taken jump back (kSkipIdle).
        q = 0;
        if constexpr (kSkipIdle) {
          LoopRegisters now = {a,       f,      Z_BC,     Z_DE,     Z_HL,    sp,
                               wz,      cpu.ix, cpu.iy,   cpu.af2,  cpu.bc2, cpu.de2,
                               cpu.hl2, cpu.i,  cpu.iff1, cpu.iff2, cpu.im};
          if (pc != loopPc || jumpAt != loopJump) {
            loopPc = pc;
            loopJump = jumpAt;
            const int reads = readsOnly<Clock>(bus, pc, jumpAt);
            loopMisses = reads ? 0 : kNotIdle;
            loopInput = reads == kReadsSteadyInput;
            if (const int kind = waitingKind<Clock>(bus, pc, jumpAt))
              loopMisses = -kind;
            else if (!reads && jumpAt - pc <= kTrialSpan)
              loopMisses = kTrialWatch;
            loopRegs = now;
          } else if (loopMisses == kTrialWatch) {
            unsigned rSteps = 0;
            const std::int32_t cycles =
                now == loopRegs
                    ? takeIdleTurns(bus, cpu, now, pc, r, budget, base - budget - loopAt, rSteps)
                    : -1;
            if (cycles < 0) loopMisses = kNotIdle;
            budget -= cycles < 0 ? 0 : cycles;
            r += rSteps;
          } else if (loopMisses < 0) {
            // Taken on `now` itself: a second copy would deepen the interpreter's frame.
            unsigned rSteps = 0;
            const std::int32_t cycles =
                takeWaiting(-loopMisses, bus, clock, pc, now, base - budget, budget, rSteps);
            if (cycles) {
              a = now.a;
              f = now.f;
              Z_SET_BC(now.bc);
              Z_SET_DE(now.de);
              Z_SET_HL(now.hl);
              budget -= cycles;
              r += rSteps;
            }
          } else if (loopMisses < kNotIdle) {
            if (now == loopRegs) {
              const std::int32_t turn = base - budget - loopAt;
              std::int32_t room = budget;
              // A port read stays the same only up to a point after the turn began.
              if (loopInput) {
                const std::int32_t steady = clock.inputSteadyUntil(loopAt) - (base - budget);
                if (steady < room) room = steady;
              }
              if (turn > 0 && room >= turn) {
                const std::int32_t turns = room / turn;
                budget -= turns * turn;
                r += unsigned(turns) * (r - loopR);
              }
              loopMisses = 0;
            } else {
              ++loopMisses;
              loopRegs = now;
            }
          }
          loopAt = base - budget;
          loopR = r;
        }
        continue;
      }
      cyc = base - budget;
    }
    // The clock's event: only cycles is current in cpu; the lines may have moved.
    cpu.cycles = cyc;
    if (!clock.next(cpu, end)) break;
    cyc = cpu.cycles;
  }

  cpu.af = Z_U16((a << 8) | f);
  cpu.bc = Z_U16(Z_BC);
  cpu.de = Z_U16(Z_DE);
  cpu.hl = Z_U16(Z_HL);
  cpu.sp = Z_U16(sp);
  cpu.pc = Z_U16(pc);
  cpu.wz = Z_U16(wz);
  cpu.r = std::uint8_t((cpu.r & 0x80) | (r & 0x7F));
  cpu.q = std::uint8_t(q);
  cpu.cycles = cyc;

#undef Z_RD
#undef Z_WR
#undef Z_HI
#undef Z_LO
#undef Z_B
#undef Z_C
#undef Z_D
#undef Z_E
#undef Z_H
#undef Z_L
#undef Z_BC
#undef Z_DE
#undef Z_HL
#undef Z_SET_BC
#undef Z_SET_DE
#undef Z_SET_HL
#undef Z_SET_XY
#undef Z_U16
#undef Z_IMM8
#undef Z_IMM16
#undef Z_PUSH
#undef Z_POP
#undef Z_OUT
#undef Z_IN
#undef Z_POLL
#undef Z_KEPT
#undef Z_SETF
#undef Z_SUB
#undef Z_SZ53
#undef Z_ADD16
#undef Z_ADC16
#undef Z_SBC16
#undef Z_INC
#undef Z_DEC
#undef Z_JR
#undef Z_LD_GROUP
#undef Z_ALU_GROUP
#undef Z_GET_REG
#undef Z_SET_REG
}

}  // namespace sms
