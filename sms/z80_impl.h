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

// Flag values looked up by result byte: 1 KiB in all, small enough for fast memory.
struct FlagTables {
  std::uint8_t sz53[256];   // S, Z and bits 5 and 3
  std::uint8_t sz53p[256];  // the same with P/V as even parity
  std::uint8_t inc[256];    // INC r by its result, carry left out
  std::uint8_t dec[256];    // DEC r by its result, carry left out
};
extern const FlagTables kFlags;

// A cycle bound no count reaches: the instruction loop stops after the current instruction and
// looks at the interrupt lines again.
constexpr std::int32_t kPollNow = INT32_MIN;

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

}  // namespace z80detail

template <class Bus>
int z80Step(Z80& cpu, Bus& bus) {
  const std::int32_t start = cpu.cycles;
  z80Run(cpu, bus, start + 1);
  return cpu.cycles - start;
}

template <class Bus>
void z80Run(Z80& cpu, Bus& bus, std::int32_t endCycle) {
  using namespace z80detail;
  const FlagTables& T = kFlags;

  // Working copies the compiler can keep in registers; stored back on the way out.
  unsigned a = cpu.af >> 8, f = cpu.af & 0xFF;
  unsigned b = cpu.bc >> 8, c = cpu.bc & 0xFF;
  unsigned d = cpu.de >> 8, e = cpu.de & 0xFF;
  unsigned h = cpu.hl >> 8, l = cpu.hl & 0xFF;
  unsigned pc = cpu.pc, sp = cpu.sp, wz = cpu.wz;
  unsigned r = cpu.r;  // counts up freely; only bits 0-6 are kept
  unsigned r7 = cpu.r & 0x80;
  unsigned q = cpu.q;
  std::int32_t cyc = cpu.cycles;
  const std::int32_t end = endCycle;

#define Z_RD(addr) bus.read(static_cast<std::uint16_t>(addr))
#define Z_WR(addr, v) bus.write(static_cast<std::uint16_t>(addr), static_cast<std::uint8_t>(v))
#define Z_BC() ((b << 8) | c)
#define Z_DE() ((d << 8) | e)
#define Z_HL() ((h << 8) | l)
#define Z_IMM8(dst)         \
  do {                      \
    dst = Z_RD(pc);         \
    pc = (pc + 1) & 0xFFFF; \
  } while (0)
#define Z_IMM16(dst)                 \
  do {                               \
    const unsigned lo_ = Z_RD(pc);   \
    dst = lo_ | (Z_RD(pc + 1) << 8); \
    pc = (pc + 2) & 0xFFFF;          \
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
  // there carries on. The interrupt lines may have moved, so they are looked at next.
#define Z_OUT(at, port, v)                                                   \
  do {                                                                       \
    cpu.cycles = cyc + (at);                                                 \
    bus.out(static_cast<std::uint16_t>(port), static_cast<std::uint8_t>(v)); \
    cyc = cpu.cycles - (at);                                                 \
    stop = kPollNow;                                                         \
  } while (0)
#define Z_IN(at, port, dst)                         \
  do {                                              \
    cpu.cycles = cyc + (at);                        \
    dst = bus.in(static_cast<std::uint16_t>(port)); \
    cyc = cpu.cycles - (at);                        \
    stop = kPollNow;                                \
  } while (0)
  // Ends an instruction: whether it computed flags decides what SCF and CCF see next.
#define Z_KEPT goto flagsKept
#define Z_SETF goto flagsSet

#define Z_ADD(v)                                                   \
  do {                                                             \
    const unsigned v_ = (v), r_ = a + v_;                          \
    f = T.sz53[r_ & 0xFF] | (r_ >> 8) | ((a ^ v_ ^ r_) & kFlagH) | \
        (((a ^ r_) & (v_ ^ r_) & 0x80) >> 5);                      \
    a = r_ & 0xFF;                                                 \
  } while (0)
#define Z_ADC(v)                                                   \
  do {                                                             \
    const unsigned v_ = (v), r_ = a + v_ + (f & kFlagC);           \
    f = T.sz53[r_ & 0xFF] | (r_ >> 8) | ((a ^ v_ ^ r_) & kFlagH) | \
        (((a ^ r_) & (v_ ^ r_) & 0x80) >> 5);                      \
    a = r_ & 0xFF;                                                 \
  } while (0)
#define Z_SUB(v)                                                                       \
  do {                                                                                 \
    const unsigned v_ = (v), r_ = a - v_;                                              \
    f = T.sz53[r_ & 0xFF] | ((r_ >> 8) & kFlagC) | kFlagN | ((a ^ v_ ^ r_) & kFlagH) | \
        (((a ^ v_) & (a ^ r_) & 0x80) >> 5);                                           \
    a = r_ & 0xFF;                                                                     \
  } while (0)
#define Z_SBC(v)                                                                       \
  do {                                                                                 \
    const unsigned v_ = (v), r_ = a - v_ - (f & kFlagC);                               \
    f = T.sz53[r_ & 0xFF] | ((r_ >> 8) & kFlagC) | kFlagN | ((a ^ v_ ^ r_) & kFlagH) | \
        (((a ^ v_) & (a ^ r_) & 0x80) >> 5);                                           \
    a = r_ & 0xFF;                                                                     \
  } while (0)
#define Z_AND(v)             \
  do {                       \
    a &= (v);                \
    f = T.sz53p[a] | kFlagH; \
  } while (0)
#define Z_XOR(v)    \
  do {              \
    a ^= (v);       \
    f = T.sz53p[a]; \
  } while (0)
#define Z_OR(v)     \
  do {              \
    a |= (v);       \
    f = T.sz53p[a]; \
  } while (0)
  // CP takes bits 5 and 3 from the operand, not from the result.
#define Z_CP(v)                                                              \
  do {                                                                       \
    const unsigned v_ = (v), r_ = a - v_;                                    \
    f = (T.sz53[r_ & 0xFF] & (kFlagS | kFlagZ)) | (v_ & (kFlag5 | kFlag3)) | \
        ((r_ >> 8) & kFlagC) | kFlagN | ((a ^ v_ ^ r_) & kFlagH) |           \
        (((a ^ v_) & (a ^ r_) & 0x80) >> 5);                                 \
  } while (0)
  // 16-bit arithmetic: H, 5 and 3 from the high byte; WZ is the first operand plus one.
#define Z_ADD16(dst, x, v)                                                                 \
  do {                                                                                     \
    const unsigned x_ = (x), v_ = (v), r_ = x_ + v_;                                       \
    wz = (x_ + 1) & 0xFFFF;                                                                \
    f = (f & (kFlagS | kFlagZ | kFlagPV)) | (r_ >> 16) | ((r_ >> 8) & (kFlag5 | kFlag3)) | \
        (((x_ ^ v_ ^ r_) >> 8) & kFlagH);                                                  \
    dst = r_ & 0xFFFF;                                                                     \
  } while (0)
#define Z_ADC16(v)                                                                             \
  do {                                                                                         \
    const unsigned x_ = Z_HL(), v_ = (v), r_ = x_ + v_ + (f & kFlagC);                         \
    wz = (x_ + 1) & 0xFFFF;                                                                    \
    f = (r_ >> 16) | ((r_ >> 8) & (kFlagS | kFlag5 | kFlag3)) | ((r_ & 0xFFFF) ? 0 : kFlagZ) | \
        (((x_ ^ v_ ^ r_) >> 8) & kFlagH) | ((((x_ ^ r_) & (v_ ^ r_)) >> 13) & kFlagPV);        \
    h = (r_ >> 8) & 0xFF;                                                                      \
    l = r_ & 0xFF;                                                                             \
  } while (0)
#define Z_SBC16(v)                                                                  \
  do {                                                                              \
    const unsigned x_ = Z_HL(), v_ = (v), r_ = x_ - v_ - (f & kFlagC);              \
    wz = (x_ + 1) & 0xFFFF;                                                         \
    f = ((r_ >> 16) & kFlagC) | kFlagN | ((r_ >> 8) & (kFlagS | kFlag5 | kFlag3)) | \
        ((r_ & 0xFFFF) ? 0 : kFlagZ) | (((x_ ^ v_ ^ r_) >> 8) & kFlagH) |           \
        ((((x_ ^ v_) & (x_ ^ r_)) >> 13) & kFlagPV);                                \
    h = (r_ >> 8) & 0xFF;                                                           \
    l = r_ & 0xFF;                                                                  \
  } while (0)
#define Z_INC(x)                 \
  do {                           \
    x = (x + 1) & 0xFF;          \
    f = (f & kFlagC) | T.inc[x]; \
  } while (0)
#define Z_DEC(x)                 \
  do {                           \
    x = (x - 1) & 0xFF;          \
    f = (f & kFlagC) | T.dec[x]; \
  } while (0)
#define Z_JR()                                        \
  do {                                                \
    const unsigned d_ = Z_RD(pc);                     \
    pc = (pc + 1 + d_ - ((d_ & 0x80) << 1)) & 0xFFFF; \
    wz = pc;                                          \
  } while (0)

// The eight operands of a register-field opcode group; (HL) is spelt out by each user.
#define Z_LD_GROUP(base, dst) \
  case base + 0:              \
    dst = b;                  \
    cyc += 4;                 \
    Z_KEPT;                   \
  case base + 1:              \
    dst = c;                  \
    cyc += 4;                 \
    Z_KEPT;                   \
  case base + 2:              \
    dst = d;                  \
    cyc += 4;                 \
    Z_KEPT;                   \
  case base + 3:              \
    dst = e;                  \
    cyc += 4;                 \
    Z_KEPT;                   \
  case base + 4:              \
    dst = h;                  \
    cyc += 4;                 \
    Z_KEPT;                   \
  case base + 5:              \
    dst = l;                  \
    cyc += 4;                 \
    Z_KEPT;                   \
  case base + 6:              \
    dst = Z_RD(Z_HL());       \
    cyc += 7;                 \
    Z_KEPT;                   \
  case base + 7:              \
    dst = a;                  \
    cyc += 4;                 \
    Z_KEPT;
#define Z_ALU_GROUP(base, OP)         \
  case base + 0:                      \
    OP(b);                            \
    cyc += 4;                         \
    Z_SETF;                           \
  case base + 1:                      \
    OP(c);                            \
    cyc += 4;                         \
    Z_SETF;                           \
  case base + 2:                      \
    OP(d);                            \
    cyc += 4;                         \
    Z_SETF;                           \
  case base + 3:                      \
    OP(e);                            \
    cyc += 4;                         \
    Z_SETF;                           \
  case base + 4:                      \
    OP(h);                            \
    cyc += 4;                         \
    Z_SETF;                           \
  case base + 5:                      \
    OP(l);                            \
    cyc += 4;                         \
    Z_SETF;                           \
  case base + 6: {                    \
    const unsigned m_ = Z_RD(Z_HL()); \
    OP(m_);                           \
    cyc += 7;                         \
    Z_SETF;                           \
  }                                   \
  case base + 7:                      \
    OP(a);                            \
    cyc += 4;                         \
    Z_SETF;
  // Register operand by its 3-bit field, for the CB groups; 6 is (HL) or the indexed byte.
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
      b = v;              \
      break;              \
    case 1:               \
      c = v;              \
      break;              \
    case 2:               \
      d = v;              \
      break;              \
    case 3:               \
      e = v;              \
      break;              \
    case 4:               \
      h = v;              \
      break;              \
    case 5:               \
      l = v;              \
      break;              \
    case 6:               \
      break;              \
    default:              \
      a = v;              \
      break;              \
  }

  while (cyc < end) {
    std::int32_t stop = end;
    if (cpu.nmi) {
      // NMI: an M1 of 5 T-states then the push; IFF2 keeps the state RETN restores.
      cpu.nmi = 0;
      if (cpu.halted) {
        cpu.halted = 0;
        pc = (pc + 1) & 0xFFFF;
      }
      cpu.iff1 = 0;
      ++r;
      Z_PUSH(pc);
      pc = wz = 0x66;
      cyc += 11;
      q = 0;
      continue;
    }
    if (cpu.eiPending) {
      // After EI or a prefix, one more instruction runs before /INT is looked at.
      cpu.eiPending = 0;
      stop = kPollNow;
    } else if (cpu.irq && cpu.iff1) {
      if (cpu.halted) {
        cpu.halted = 0;
        pc = (pc + 1) & 0xFFFF;
      }
      cpu.iff1 = cpu.iff2 = 0;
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
      wz = pc;
      q = 0;
      continue;
    }
    if (cpu.halted) {
      // HALT repeats an internal NOP: 4 T-states and one refresh each, nothing else changes,
      // so the whole stretch up to the end is taken at once.
      const std::uint32_t gap = std::uint32_t(end) - std::uint32_t(cyc);
      const std::uint32_t n = stop == kPollNow ? 1 : (gap + 3) >> 2;
      cyc = std::int32_t(std::uint32_t(cyc) + 4 * n);
      r += n;
      q = 0;
      continue;
    }

    for (;;) {
      unsigned op = Z_RD(pc);
      pc = (pc + 1) & 0xFFFF;
      ++r;
    dispatch:
      switch (op) {
        case 0x00:
          cyc += 4;
          Z_KEPT;
        case 0x01:
          Z_IMM8(c);
          Z_IMM8(b);
          cyc += 10;
          Z_KEPT;
        case 0x02:
          Z_WR(Z_BC(), a);
          wz = ((c + 1) & 0xFF) | (a << 8);
          cyc += 7;
          Z_KEPT;
        case 0x03:
          c = (c + 1) & 0xFF;
          if (c == 0) b = (b + 1) & 0xFF;
          cyc += 6;
          Z_KEPT;
        case 0x04:
          Z_INC(b);
          cyc += 4;
          Z_SETF;
        case 0x05:
          Z_DEC(b);
          cyc += 4;
          Z_SETF;
        case 0x06:
          Z_IMM8(b);
          cyc += 7;
          Z_KEPT;
        case 0x07:
          a = ((a << 1) | (a >> 7)) & 0xFF;
          f = (f & (kFlagS | kFlagZ | kFlagPV)) | (a & (kFlag5 | kFlag3 | kFlagC));
          cyc += 4;
          Z_SETF;
        case 0x08: {
          const unsigned t = cpu.af2;
          cpu.af2 = static_cast<std::uint16_t>((a << 8) | f);
          a = t >> 8;
          f = t & 0xFF;
          cyc += 4;
          Z_KEPT;
        }
        case 0x09: {
          unsigned t;
          Z_ADD16(t, Z_HL(), Z_BC());
          h = t >> 8;
          l = t & 0xFF;
          cyc += 11;
          Z_SETF;
        }
        case 0x0A:
          wz = Z_BC();
          a = Z_RD(wz);
          wz = (wz + 1) & 0xFFFF;
          cyc += 7;
          Z_KEPT;
        case 0x0B:
          if (c == 0) b = (b - 1) & 0xFF;
          c = (c - 1) & 0xFF;
          cyc += 6;
          Z_KEPT;
        case 0x0C:
          Z_INC(c);
          cyc += 4;
          Z_SETF;
        case 0x0D:
          Z_DEC(c);
          cyc += 4;
          Z_SETF;
        case 0x0E:
          Z_IMM8(c);
          cyc += 7;
          Z_KEPT;
        case 0x0F: {
          const unsigned carry = a & 1;
          a = (a >> 1) | (carry << 7);
          f = (f & (kFlagS | kFlagZ | kFlagPV)) | (a & (kFlag5 | kFlag3)) | carry;
          cyc += 4;
          Z_SETF;
        }
        case 0x10:
          b = (b - 1) & 0xFF;
          if (b != 0) {
            Z_JR();
            cyc += 13;
          } else {
            pc = (pc + 1) & 0xFFFF;
            cyc += 8;
          }
          Z_KEPT;
        case 0x11:
          Z_IMM8(e);
          Z_IMM8(d);
          cyc += 10;
          Z_KEPT;
        case 0x12:
          Z_WR(Z_DE(), a);
          wz = ((e + 1) & 0xFF) | (a << 8);
          cyc += 7;
          Z_KEPT;
        case 0x13:
          e = (e + 1) & 0xFF;
          if (e == 0) d = (d + 1) & 0xFF;
          cyc += 6;
          Z_KEPT;
        case 0x14:
          Z_INC(d);
          cyc += 4;
          Z_SETF;
        case 0x15:
          Z_DEC(d);
          cyc += 4;
          Z_SETF;
        case 0x16:
          Z_IMM8(d);
          cyc += 7;
          Z_KEPT;
        case 0x17: {
          const unsigned carry = a >> 7;
          a = ((a << 1) | (f & kFlagC)) & 0xFF;
          f = (f & (kFlagS | kFlagZ | kFlagPV)) | (a & (kFlag5 | kFlag3)) | carry;
          cyc += 4;
          Z_SETF;
        }
        case 0x18:
          Z_JR();
          cyc += 12;
          Z_KEPT;
        case 0x19: {
          unsigned t;
          Z_ADD16(t, Z_HL(), Z_DE());
          h = t >> 8;
          l = t & 0xFF;
          cyc += 11;
          Z_SETF;
        }
        case 0x1A:
          wz = Z_DE();
          a = Z_RD(wz);
          wz = (wz + 1) & 0xFFFF;
          cyc += 7;
          Z_KEPT;
        case 0x1B:
          if (e == 0) d = (d - 1) & 0xFF;
          e = (e - 1) & 0xFF;
          cyc += 6;
          Z_KEPT;
        case 0x1C:
          Z_INC(e);
          cyc += 4;
          Z_SETF;
        case 0x1D:
          Z_DEC(e);
          cyc += 4;
          Z_SETF;
        case 0x1E:
          Z_IMM8(e);
          cyc += 7;
          Z_KEPT;
        case 0x1F: {
          const unsigned carry = a & 1;
          a = (a >> 1) | ((f & kFlagC) << 7);
          f = (f & (kFlagS | kFlagZ | kFlagPV)) | (a & (kFlag5 | kFlag3)) | carry;
          cyc += 4;
          Z_SETF;
        }
        case 0x20:
          if (!(f & kFlagZ)) {
            Z_JR();
            cyc += 12;
          } else {
            pc = (pc + 1) & 0xFFFF;
            cyc += 7;
          }
          Z_KEPT;
        case 0x21:
          Z_IMM8(l);
          Z_IMM8(h);
          cyc += 10;
          Z_KEPT;
        case 0x22: {
          unsigned ad;
          Z_IMM16(ad);
          Z_WR(ad, l);
          Z_WR(ad + 1, h);
          wz = (ad + 1) & 0xFFFF;
          cyc += 16;
          Z_KEPT;
        }
        case 0x23:
          l = (l + 1) & 0xFF;
          if (l == 0) h = (h + 1) & 0xFF;
          cyc += 6;
          Z_KEPT;
        case 0x24:
          Z_INC(h);
          cyc += 4;
          Z_SETF;
        case 0x25:
          Z_DEC(h);
          cyc += 4;
          Z_SETF;
        case 0x26:
          Z_IMM8(h);
          cyc += 7;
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
          cyc += 4;
          Z_SETF;
        }
        case 0x28:
          if (f & kFlagZ) {
            Z_JR();
            cyc += 12;
          } else {
            pc = (pc + 1) & 0xFFFF;
            cyc += 7;
          }
          Z_KEPT;
        case 0x29: {
          unsigned t;
          const unsigned hl = Z_HL();
          Z_ADD16(t, hl, hl);
          h = t >> 8;
          l = t & 0xFF;
          cyc += 11;
          Z_SETF;
        }
        case 0x2A: {
          unsigned ad;
          Z_IMM16(ad);
          l = Z_RD(ad);
          h = Z_RD(ad + 1);
          wz = (ad + 1) & 0xFFFF;
          cyc += 16;
          Z_KEPT;
        }
        case 0x2B:
          if (l == 0) h = (h - 1) & 0xFF;
          l = (l - 1) & 0xFF;
          cyc += 6;
          Z_KEPT;
        case 0x2C:
          Z_INC(l);
          cyc += 4;
          Z_SETF;
        case 0x2D:
          Z_DEC(l);
          cyc += 4;
          Z_SETF;
        case 0x2E:
          Z_IMM8(l);
          cyc += 7;
          Z_KEPT;
        case 0x2F:
          a ^= 0xFF;
          f = (f & (kFlagS | kFlagZ | kFlagPV | kFlagC)) | kFlagH | kFlagN |
              (a & (kFlag5 | kFlag3));
          cyc += 4;
          Z_SETF;
        case 0x30:
          if (!(f & kFlagC)) {
            Z_JR();
            cyc += 12;
          } else {
            pc = (pc + 1) & 0xFFFF;
            cyc += 7;
          }
          Z_KEPT;
        case 0x31:
          Z_IMM16(sp);
          cyc += 10;
          Z_KEPT;
        case 0x32: {
          unsigned ad;
          Z_IMM16(ad);
          Z_WR(ad, a);
          wz = ((ad + 1) & 0xFF) | (a << 8);
          cyc += 13;
          Z_KEPT;
        }
        case 0x33:
          sp = (sp + 1) & 0xFFFF;
          cyc += 6;
          Z_KEPT;
        case 0x34: {
          const unsigned ad = Z_HL();
          unsigned v = Z_RD(ad);
          Z_INC(v);
          Z_WR(ad, v);
          cyc += 11;
          Z_SETF;
        }
        case 0x35: {
          const unsigned ad = Z_HL();
          unsigned v = Z_RD(ad);
          Z_DEC(v);
          Z_WR(ad, v);
          cyc += 11;
          Z_SETF;
        }
        case 0x36: {
          unsigned v;
          Z_IMM8(v);
          Z_WR(Z_HL(), v);
          cyc += 10;
          Z_KEPT;
        }
        case 0x37:
          // Bits 5 and 3 are A ORed with F, unless the previous instruction computed F.
          f = (f & (kFlagS | kFlagZ | kFlagPV)) | kFlagC | (((q ^ f) | a) & (kFlag5 | kFlag3));
          cyc += 4;
          Z_SETF;
        case 0x38:
          if (f & kFlagC) {
            Z_JR();
            cyc += 12;
          } else {
            pc = (pc + 1) & 0xFFFF;
            cyc += 7;
          }
          Z_KEPT;
        case 0x39: {
          unsigned t;
          Z_ADD16(t, Z_HL(), sp);
          h = t >> 8;
          l = t & 0xFF;
          cyc += 11;
          Z_SETF;
        }
        case 0x3A: {
          unsigned ad;
          Z_IMM16(ad);
          a = Z_RD(ad);
          wz = (ad + 1) & 0xFFFF;
          cyc += 13;
          Z_KEPT;
        }
        case 0x3B:
          sp = (sp - 1) & 0xFFFF;
          cyc += 6;
          Z_KEPT;
        case 0x3C:
          Z_INC(a);
          cyc += 4;
          Z_SETF;
        case 0x3D:
          Z_DEC(a);
          cyc += 4;
          Z_SETF;
        case 0x3E:
          Z_IMM8(a);
          cyc += 7;
          Z_KEPT;
        case 0x3F:
          f = ((f & (kFlagS | kFlagZ | kFlagPV | kFlagC)) | ((f & kFlagC) << 4) |
               (((q ^ f) | a) & (kFlag5 | kFlag3))) ^
              kFlagC;
          cyc += 4;
          Z_SETF;

          Z_LD_GROUP(0x40, b)
          Z_LD_GROUP(0x48, c)
          Z_LD_GROUP(0x50, d)
          Z_LD_GROUP(0x58, e)
          Z_LD_GROUP(0x60, h)
          Z_LD_GROUP(0x68, l)

        case 0x70:
          Z_WR(Z_HL(), b);
          cyc += 7;
          Z_KEPT;
        case 0x71:
          Z_WR(Z_HL(), c);
          cyc += 7;
          Z_KEPT;
        case 0x72:
          Z_WR(Z_HL(), d);
          cyc += 7;
          Z_KEPT;
        case 0x73:
          Z_WR(Z_HL(), e);
          cyc += 7;
          Z_KEPT;
        case 0x74:
          Z_WR(Z_HL(), h);
          cyc += 7;
          Z_KEPT;
        case 0x75:
          Z_WR(Z_HL(), l);
          cyc += 7;
          Z_KEPT;
        case 0x76:
          // PC stays on the HALT; taking an interrupt steps past it.
          cpu.halted = 1;
          pc = (pc - 1) & 0xFFFF;
          cyc += 4;
          stop = kPollNow;
          Z_KEPT;
        case 0x77:
          Z_WR(Z_HL(), a);
          cyc += 7;
          Z_KEPT;

          Z_LD_GROUP(0x78, a)

          Z_ALU_GROUP(0x80, Z_ADD)
          Z_ALU_GROUP(0x88, Z_ADC)
          Z_ALU_GROUP(0x90, Z_SUB)
          Z_ALU_GROUP(0x98, Z_SBC)
          Z_ALU_GROUP(0xA0, Z_AND)
          Z_ALU_GROUP(0xA8, Z_XOR)
          Z_ALU_GROUP(0xB0, Z_OR)
          Z_ALU_GROUP(0xB8, Z_CP)

#define Z_RET_IF(opc, cond) \
  case opc:                 \
    if (cond) {             \
      Z_POP(pc);            \
      wz = pc;              \
      cyc += 11;            \
    } else {                \
      cyc += 5;             \
    }                       \
    Z_KEPT;
#define Z_JP_IF(opc, cond) \
  case opc:                \
    Z_IMM16(wz);           \
    if (cond) pc = wz;     \
    cyc += 10;             \
    Z_KEPT;
#define Z_CALL_IF(opc, cond) \
  case opc:                  \
    Z_IMM16(wz);             \
    if (cond) {              \
      Z_PUSH(pc);            \
      pc = wz;               \
      cyc += 17;             \
    } else {                 \
      cyc += 10;             \
    }                        \
    Z_KEPT;
#define Z_RST(opc)        \
  case opc:               \
    Z_PUSH(pc);           \
    pc = wz = (opc)&0x38; \
    cyc += 11;            \
    Z_KEPT;

          Z_RET_IF(0xC0, !(f & kFlagZ))
          Z_RET_IF(0xC8, f & kFlagZ)
          Z_RET_IF(0xD0, !(f & kFlagC))
          Z_RET_IF(0xD8, f & kFlagC)
          Z_RET_IF(0xE0, !(f & kFlagPV))
          Z_RET_IF(0xE8, f & kFlagPV)
          Z_RET_IF(0xF0, !(f & kFlagS))
          Z_RET_IF(0xF8, f & kFlagS)
          Z_JP_IF(0xC2, !(f & kFlagZ))
          Z_JP_IF(0xCA, f & kFlagZ)
          Z_JP_IF(0xD2, !(f & kFlagC))
          Z_JP_IF(0xDA, f & kFlagC)
          Z_JP_IF(0xE2, !(f & kFlagPV))
          Z_JP_IF(0xEA, f & kFlagPV)
          Z_JP_IF(0xF2, !(f & kFlagS))
          Z_JP_IF(0xFA, f & kFlagS)
          Z_CALL_IF(0xC4, !(f & kFlagZ))
          Z_CALL_IF(0xCC, f & kFlagZ)
          Z_CALL_IF(0xD4, !(f & kFlagC))
          Z_CALL_IF(0xDC, f & kFlagC)
          Z_CALL_IF(0xE4, !(f & kFlagPV))
          Z_CALL_IF(0xEC, f & kFlagPV)
          Z_CALL_IF(0xF4, !(f & kFlagS))
          Z_CALL_IF(0xFC, f & kFlagS)
          Z_RST(0xC7)
          Z_RST(0xCF)
          Z_RST(0xD7)
          Z_RST(0xDF)
          Z_RST(0xE7)
          Z_RST(0xEF)
          Z_RST(0xF7)
          Z_RST(0xFF)
#undef Z_RET_IF
#undef Z_JP_IF
#undef Z_CALL_IF
#undef Z_RST

        case 0xC1:
          Z_POP(c);
          b = c >> 8;
          c &= 0xFF;
          cyc += 10;
          Z_KEPT;
        case 0xD1:
          Z_POP(e);
          d = e >> 8;
          e &= 0xFF;
          cyc += 10;
          Z_KEPT;
        case 0xE1:
          Z_POP(l);
          h = l >> 8;
          l &= 0xFF;
          cyc += 10;
          Z_KEPT;
        case 0xF1:
          // POP AF loads F without computing it, so it counts as leaving F alone.
          Z_POP(f);
          a = f >> 8;
          f &= 0xFF;
          cyc += 10;
          Z_KEPT;
        case 0xC5:
          Z_PUSH(Z_BC());
          cyc += 11;
          Z_KEPT;
        case 0xD5:
          Z_PUSH(Z_DE());
          cyc += 11;
          Z_KEPT;
        case 0xE5:
          Z_PUSH(Z_HL());
          cyc += 11;
          Z_KEPT;
        case 0xF5:
          Z_PUSH((a << 8) | f);
          cyc += 11;
          Z_KEPT;
        case 0xC3:
          Z_IMM16(wz);
          pc = wz;
          cyc += 10;
          Z_KEPT;
        case 0xC6: {
          unsigned v;
          Z_IMM8(v);
          Z_ADD(v);
          cyc += 7;
          Z_SETF;
        }
        case 0xCE: {
          unsigned v;
          Z_IMM8(v);
          Z_ADC(v);
          cyc += 7;
          Z_SETF;
        }
        case 0xD6: {
          unsigned v;
          Z_IMM8(v);
          Z_SUB(v);
          cyc += 7;
          Z_SETF;
        }
        case 0xDE: {
          unsigned v;
          Z_IMM8(v);
          Z_SBC(v);
          cyc += 7;
          Z_SETF;
        }
        case 0xE6: {
          unsigned v;
          Z_IMM8(v);
          Z_AND(v);
          cyc += 7;
          Z_SETF;
        }
        case 0xEE: {
          unsigned v;
          Z_IMM8(v);
          Z_XOR(v);
          cyc += 7;
          Z_SETF;
        }
        case 0xF6: {
          unsigned v;
          Z_IMM8(v);
          Z_OR(v);
          cyc += 7;
          Z_SETF;
        }
        case 0xFE: {
          unsigned v;
          Z_IMM8(v);
          Z_CP(v);
          cyc += 7;
          Z_SETF;
        }
        case 0xC9:
          Z_POP(pc);
          wz = pc;
          cyc += 10;
          Z_KEPT;
        case 0xCD:
          Z_IMM16(wz);
          Z_PUSH(pc);
          pc = wz;
          cyc += 17;
          Z_KEPT;
        case 0xD3: {
          unsigned n;
          Z_IMM8(n);
          Z_OUT(7, n | (a << 8), a);
          wz = ((n + 1) & 0xFF) | (a << 8);
          cyc += 11;
          Z_KEPT;
        }
        case 0xDB: {
          unsigned n;
          Z_IMM8(n);
          const unsigned port = n | (a << 8);
          Z_IN(7, port, a);
          wz = (port + 1) & 0xFFFF;
          cyc += 11;
          Z_KEPT;
        }
        case 0xD9: {
          unsigned t = cpu.bc2;
          cpu.bc2 = static_cast<std::uint16_t>(Z_BC());
          b = t >> 8;
          c = t & 0xFF;
          t = cpu.de2;
          cpu.de2 = static_cast<std::uint16_t>(Z_DE());
          d = t >> 8;
          e = t & 0xFF;
          t = cpu.hl2;
          cpu.hl2 = static_cast<std::uint16_t>(Z_HL());
          h = t >> 8;
          l = t & 0xFF;
          cyc += 4;
          Z_KEPT;
        }
        case 0xE3: {
          const unsigned lo = Z_RD(sp), hi = Z_RD(sp + 1);
          Z_WR(sp + 1, h);
          Z_WR(sp, l);
          h = hi;
          l = lo;
          wz = Z_HL();
          cyc += 19;
          Z_KEPT;
        }
        case 0xE9:
          pc = Z_HL();
          cyc += 4;
          Z_KEPT;
        case 0xEB: {
          unsigned t = d;
          d = h;
          h = t;
          t = e;
          e = l;
          l = t;
          cyc += 4;
          Z_KEPT;
        }
        case 0xF3:
          cpu.iff1 = cpu.iff2 = 0;
          cyc += 4;
          Z_KEPT;
        case 0xF9:
          sp = Z_HL();
          cyc += 6;
          Z_KEPT;
        case 0xFB:
          cpu.iff1 = cpu.iff2 = 1;
          cpu.eiPending = 1;
          stop = kPollNow;
          cyc += 4;
          Z_KEPT;

        case 0xCB: {
          unsigned op2, v;
          Z_IMM8(op2);
          ++r;
          const unsigned idx = op2 & 7;
          Z_GET_REG(idx, v, Z_HL())
          if ((op2 & 0xC0) == 0x40) {
            f = bitFlags((op2 >> 3) & 7, v, idx == 6 ? (wz >> 8) : v, f);
            cyc += idx == 6 ? 12 : 8;
            Z_SETF;
          }
          if (op2 < 0x40) {
            const unsigned res = shiftRotate(op2 >> 3, v, f);
            v = res & 0xFF;
            f = res >> 8;
          } else {
            const unsigned mask = 1u << ((op2 >> 3) & 7);
            v = (op2 & 0x40) ? (v | mask) : (v & ~mask);
          }
          if (idx == 6) {
            Z_WR(Z_HL(), v);
            cyc += 15;
          } else {
            Z_SET_REG(idx, v)
            cyc += 8;
          }
          if (op2 < 0x40) Z_SETF;
          Z_KEPT;
        }

        case 0xED: {
          unsigned op2;
          Z_IMM8(op2);
          ++r;
          switch (op2) {
#define Z_IN_C(opc, dst)            \
  case opc: {                       \
    const unsigned port = Z_BC();   \
    unsigned v_;                    \
    Z_IN(8, port, v_);              \
    f = (f & kFlagC) | T.sz53p[v_]; \
    dst = v_;                       \
    wz = (port + 1) & 0xFFFF;       \
    cyc += 12;                      \
    Z_SETF;                         \
  }
#define Z_OUT_C(opc, src)         \
  case opc: {                     \
    const unsigned port = Z_BC(); \
    Z_OUT(8, port, src);          \
    wz = (port + 1) & 0xFFFF;     \
    cyc += 12;                    \
    Z_KEPT;                       \
  }
            Z_IN_C(0x40, b)
            Z_IN_C(0x48, c)
            Z_IN_C(0x50, d)
            Z_IN_C(0x58, e)
            Z_IN_C(0x60, h)
            Z_IN_C(0x68, l)
            case 0x70: {
              // IN F,(C): flags only, the byte goes nowhere.
              const unsigned port = Z_BC();
              unsigned v;
              Z_IN(8, port, v);
              f = (f & kFlagC) | T.sz53p[v];
              wz = (port + 1) & 0xFFFF;
              cyc += 12;
              Z_SETF;
            }
              Z_IN_C(0x78, a)
              Z_OUT_C(0x41, b)
              Z_OUT_C(0x49, c)
              Z_OUT_C(0x51, d)
              Z_OUT_C(0x59, e)
              Z_OUT_C(0x61, h)
              Z_OUT_C(0x69, l)
              Z_OUT_C(0x71, 0)  // an NMOS Z80 drives 0 here
              Z_OUT_C(0x79, a)
#undef Z_IN_C
#undef Z_OUT_C
            case 0x42:
              Z_SBC16(Z_BC());
              cyc += 15;
              Z_SETF;
            case 0x52:
              Z_SBC16(Z_DE());
              cyc += 15;
              Z_SETF;
            case 0x62:
              Z_SBC16(Z_HL());
              cyc += 15;
              Z_SETF;
            case 0x72:
              Z_SBC16(sp);
              cyc += 15;
              Z_SETF;
            case 0x4A:
              Z_ADC16(Z_BC());
              cyc += 15;
              Z_SETF;
            case 0x5A:
              Z_ADC16(Z_DE());
              cyc += 15;
              Z_SETF;
            case 0x6A:
              Z_ADC16(Z_HL());
              cyc += 15;
              Z_SETF;
            case 0x7A:
              Z_ADC16(sp);
              cyc += 15;
              Z_SETF;
#define Z_ST16(opc, lo, hi) \
  case opc: {               \
    unsigned ad;            \
    Z_IMM16(ad);            \
    Z_WR(ad, lo);           \
    Z_WR(ad + 1, hi);       \
    wz = (ad + 1) & 0xFFFF; \
    cyc += 20;              \
    Z_KEPT;                 \
  }
#define Z_LD16(opc, lo, hi) \
  case opc: {               \
    unsigned ad;            \
    Z_IMM16(ad);            \
    lo = Z_RD(ad);          \
    hi = Z_RD(ad + 1);      \
    wz = (ad + 1) & 0xFFFF; \
    cyc += 20;              \
    Z_KEPT;                 \
  }
              Z_ST16(0x43, c, b)
              Z_ST16(0x53, e, d)
              Z_ST16(0x63, l, h)
              Z_ST16(0x73, sp & 0xFF, sp >> 8)
              Z_LD16(0x4B, c, b)
              Z_LD16(0x5B, e, d)
              Z_LD16(0x6B, l, h)
            case 0x7B: {
              unsigned ad;
              Z_IMM16(ad);
              const unsigned lo = Z_RD(ad);
              sp = lo | (Z_RD(ad + 1) << 8);
              wz = (ad + 1) & 0xFFFF;
              cyc += 20;
              Z_KEPT;
            }
#undef Z_ST16
#undef Z_LD16
            case 0x44:
            case 0x4C:
            case 0x54:
            case 0x5C:
            case 0x64:
            case 0x6C:
            case 0x74:
            case 0x7C: {
              const unsigned v = a;
              a = 0;
              Z_SUB(v);
              cyc += 8;
              Z_SETF;
            }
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
              wz = pc;
              cpu.iff1 = cpu.iff2;
              stop = kPollNow;
              cyc += 14;
              Z_KEPT;
            case 0x46:
            case 0x4E:
            case 0x66:
            case 0x6E:
              cpu.im = 0;
              cyc += 8;
              Z_KEPT;
            case 0x56:
            case 0x76:
              cpu.im = 1;
              cyc += 8;
              Z_KEPT;
            case 0x5E:
            case 0x7E:
              cpu.im = 2;
              cyc += 8;
              Z_KEPT;
            case 0x47:
              cpu.i = static_cast<std::uint8_t>(a);
              cyc += 9;
              Z_KEPT;
            case 0x4F:
              r = a;
              r7 = a & 0x80;
              cyc += 9;
              Z_KEPT;
            case 0x57:
              a = cpu.i;
              f = (f & kFlagC) | T.sz53[a] | (cpu.iff2 ? kFlagPV : 0);
              cyc += 9;
              Z_SETF;
            case 0x5F:
              a = r7 | (r & 0x7F);
              f = (f & kFlagC) | T.sz53[a] | (cpu.iff2 ? kFlagPV : 0);
              cyc += 9;
              Z_SETF;
            case 0x67: {
              const unsigned ad = Z_HL(), v = Z_RD(ad);
              Z_WR(ad, ((a << 4) | (v >> 4)) & 0xFF);
              a = (a & 0xF0) | (v & 0x0F);
              f = (f & kFlagC) | T.sz53p[a];
              wz = (ad + 1) & 0xFFFF;
              cyc += 18;
              Z_SETF;
            }
            case 0x6F: {
              const unsigned ad = Z_HL(), v = Z_RD(ad);
              Z_WR(ad, ((v << 4) | (a & 0x0F)) & 0xFF);
              a = (a & 0xF0) | (v >> 4);
              f = (f & kFlagC) | T.sz53p[a];
              wz = (ad + 1) & 0xFFFF;
              cyc += 18;
              Z_SETF;
            }
            case 0xA0:
            case 0xA8:
            case 0xB0:
            case 0xB8: {
              // LDI LDD LDIR LDDR: bits 5 and 3 from the byte moved plus A.
              const unsigned step = (op2 & 8) ? 0xFFFF : 1;
              const unsigned hl = Z_HL(), de = Z_DE();
              const unsigned v = Z_RD(hl);
              Z_WR(de, v);
              const unsigned nhl = (hl + step) & 0xFFFF, nde = (de + step) & 0xFFFF;
              const unsigned bc = (Z_BC() - 1) & 0xFFFF;
              h = nhl >> 8;
              l = nhl & 0xFF;
              d = nde >> 8;
              e = nde & 0xFF;
              b = bc >> 8;
              c = bc & 0xFF;
              const unsigned n = v + a;
              f = (f & (kFlagS | kFlagZ | kFlagC)) | (bc ? kFlagPV : 0) | (n & kFlag3) |
                  ((n << 4) & kFlag5);
              cyc += 16;
              if ((op2 & 0x10) && bc) {
                pc = (pc - 2) & 0xFFFF;
                wz = (pc + 1) & 0xFFFF;
                cyc += 5;
              }
              Z_SETF;
            }
            case 0xA1:
            case 0xA9:
            case 0xB1:
            case 0xB9: {
              // CPI CPD CPIR CPDR: bits 5 and 3 from A - (HL) - H.
              const unsigned step = (op2 & 8) ? 0xFFFF : 1;
              const unsigned hl = Z_HL();
              const unsigned v = Z_RD(hl), res = a - v;
              const unsigned half = (a ^ v ^ res) & kFlagH;
              const unsigned nhl = (hl + step) & 0xFFFF;
              const unsigned bc = (Z_BC() - 1) & 0xFFFF;
              h = nhl >> 8;
              l = nhl & 0xFF;
              b = bc >> 8;
              c = bc & 0xFF;
              wz = (wz + step) & 0xFFFF;
              const unsigned n = res - (half >> 4);
              f = (f & kFlagC) | kFlagN | half | (T.sz53[res & 0xFF] & (kFlagS | kFlagZ)) |
                  (bc ? kFlagPV : 0) | (n & kFlag3) | ((n << 4) & kFlag5);
              cyc += 16;
              if ((op2 & 0x10) && bc && (res & 0xFF)) {
                pc = (pc - 2) & 0xFFFF;
                wz = (pc + 1) & 0xFFFF;
                cyc += 5;
              }
              Z_SETF;
            }
            case 0xA2:
            case 0xAA:
            case 0xB2:
            case 0xBA: {
              // INI IND INIR INDR: the port is read with B before it counts down.
              const unsigned step = (op2 & 8) ? 0xFFFF : 1;
              const unsigned port = Z_BC();
              unsigned v;
              Z_IN(9, port, v);
              const unsigned hl = Z_HL();
              Z_WR(hl, v);
              wz = (port + step) & 0xFFFF;
              b = (b - 1) & 0xFF;
              const unsigned nhl = (hl + step) & 0xFFFF;
              h = nhl >> 8;
              l = nhl & 0xFF;
              const unsigned k = v + ((c + step) & 0xFF);
              f = T.sz53[b] | ((v >> 6) & kFlagN) | (k > 0xFF ? (kFlagH | kFlagC) : 0) |
                  (T.sz53p[(k & 7) ^ b] & kFlagPV);
              cyc += 16;
              if ((op2 & 0x10) && b) {
                pc = (pc - 2) & 0xFFFF;
                cyc += 5;
              }
              Z_SETF;
            }
            case 0xA3:
            case 0xAB:
            case 0xB3:
            case 0xBB: {
              // OUTI OUTD OTIR OTDR: B counts down before it goes out on the address bus.
              const unsigned step = (op2 & 8) ? 0xFFFF : 1;
              const unsigned hl = Z_HL();
              const unsigned v = Z_RD(hl);
              b = (b - 1) & 0xFF;
              const unsigned port = Z_BC();
              Z_OUT(12, port, v);
              const unsigned nhl = (hl + step) & 0xFFFF;
              h = nhl >> 8;
              l = nhl & 0xFF;
              wz = (port + step) & 0xFFFF;
              const unsigned k = v + l;
              f = T.sz53[b] | ((v >> 6) & kFlagN) | (k > 0xFF ? (kFlagH | kFlagC) : 0) |
                  (T.sz53p[(k & 7) ^ b] & kFlagPV);
              cyc += 16;
              if ((op2 & 0x10) && b) {
                pc = (pc - 2) & 0xFFFF;
                cyc += 5;
              }
              Z_SETF;
            }
            default:
              // The unused ED codes do nothing in 8 T-states.
              cyc += 8;
              Z_KEPT;
          }
        }

        case 0xDD:
        case 0xFD: {
          std::uint16_t* const xyp = op == 0xDD ? &cpu.ix : &cpu.iy;
          unsigned xy = *xyp;
          const unsigned op2 = Z_RD(pc);
          cyc += 4;
          if (op2 == 0xDD || op2 == 0xFD) {
            // A prefix followed by another is an instruction of its own, and no interrupt
            // comes between them.
            cpu.eiPending = 1;
            stop = kPollNow;
            Z_KEPT;
          }
          pc = (pc + 1) & 0xFFFF;
          ++r;
#define Z_DISP(ad)                                \
  do {                                            \
    const unsigned d_ = Z_RD(pc);                 \
    pc = (pc + 1) & 0xFFFF;                       \
    ad = (xy + d_ - ((d_ & 0x80) << 1)) & 0xFFFF; \
    wz = ad;                                      \
  } while (0)
#define Z_SET_XH(v) xy = (xy & 0xFF) | ((v) << 8)
#define Z_SET_XL(v) xy = (xy & 0xFF00) | (v)
          switch (op2) {
            case 0x09:
              Z_ADD16(xy, xy, Z_BC());
              *xyp = static_cast<std::uint16_t>(xy);
              cyc += 11;
              Z_SETF;
            case 0x19:
              Z_ADD16(xy, xy, Z_DE());
              *xyp = static_cast<std::uint16_t>(xy);
              cyc += 11;
              Z_SETF;
            case 0x29:
              Z_ADD16(xy, xy, xy);
              *xyp = static_cast<std::uint16_t>(xy);
              cyc += 11;
              Z_SETF;
            case 0x39:
              Z_ADD16(xy, xy, sp);
              *xyp = static_cast<std::uint16_t>(xy);
              cyc += 11;
              Z_SETF;
            case 0x21:
              Z_IMM16(xy);
              *xyp = static_cast<std::uint16_t>(xy);
              cyc += 10;
              Z_KEPT;
            case 0x22: {
              unsigned ad;
              Z_IMM16(ad);
              Z_WR(ad, xy & 0xFF);
              Z_WR(ad + 1, xy >> 8);
              wz = (ad + 1) & 0xFFFF;
              cyc += 16;
              Z_KEPT;
            }
            case 0x2A: {
              unsigned ad;
              Z_IMM16(ad);
              const unsigned lo = Z_RD(ad);
              *xyp = static_cast<std::uint16_t>(lo | (Z_RD(ad + 1) << 8));
              wz = (ad + 1) & 0xFFFF;
              cyc += 16;
              Z_KEPT;
            }
            case 0x23:
              *xyp = static_cast<std::uint16_t>(xy + 1);
              cyc += 6;
              Z_KEPT;
            case 0x2B:
              *xyp = static_cast<std::uint16_t>(xy - 1);
              cyc += 6;
              Z_KEPT;
            case 0x24: {
              unsigned v = xy >> 8;
              Z_INC(v);
              *xyp = static_cast<std::uint16_t>(Z_SET_XH(v));
              cyc += 4;
              Z_SETF;
            }
            case 0x25: {
              unsigned v = xy >> 8;
              Z_DEC(v);
              *xyp = static_cast<std::uint16_t>(Z_SET_XH(v));
              cyc += 4;
              Z_SETF;
            }
            case 0x2C: {
              unsigned v = xy & 0xFF;
              Z_INC(v);
              *xyp = static_cast<std::uint16_t>(Z_SET_XL(v));
              cyc += 4;
              Z_SETF;
            }
            case 0x2D: {
              unsigned v = xy & 0xFF;
              Z_DEC(v);
              *xyp = static_cast<std::uint16_t>(Z_SET_XL(v));
              cyc += 4;
              Z_SETF;
            }
            case 0x26: {
              unsigned v;
              Z_IMM8(v);
              *xyp = static_cast<std::uint16_t>(Z_SET_XH(v));
              cyc += 7;
              Z_KEPT;
            }
            case 0x2E: {
              unsigned v;
              Z_IMM8(v);
              *xyp = static_cast<std::uint16_t>(Z_SET_XL(v));
              cyc += 7;
              Z_KEPT;
            }
            case 0x34: {
              unsigned ad, v;
              Z_DISP(ad);
              v = Z_RD(ad);
              Z_INC(v);
              Z_WR(ad, v);
              cyc += 19;
              Z_SETF;
            }
            case 0x35: {
              unsigned ad, v;
              Z_DISP(ad);
              v = Z_RD(ad);
              Z_DEC(v);
              Z_WR(ad, v);
              cyc += 19;
              Z_SETF;
            }
            case 0x36: {
              unsigned ad, v;
              Z_DISP(ad);
              Z_IMM8(v);
              Z_WR(ad, v);
              cyc += 15;
              Z_KEPT;
            }
#define Z_XY_LOAD(opcBase, dst) \
  case opcBase + 4:             \
    dst = xy >> 8;              \
    cyc += 4;                   \
    Z_KEPT;                     \
  case opcBase + 5:             \
    dst = xy & 0xFF;            \
    cyc += 4;                   \
    Z_KEPT;                     \
  case opcBase + 6: {           \
    unsigned ad;                \
    Z_DISP(ad);                 \
    dst = Z_RD(ad);             \
    cyc += 15;                  \
    Z_KEPT;                     \
  }
              Z_XY_LOAD(0x40, b)
              Z_XY_LOAD(0x48, c)
              Z_XY_LOAD(0x50, d)
              Z_XY_LOAD(0x58, e)
              Z_XY_LOAD(0x78, a)
#undef Z_XY_LOAD
#define Z_XY_STORE_HALF(opc, expr)           \
  case opc:                                  \
    *xyp = static_cast<std::uint16_t>(expr); \
    cyc += 4;                                \
    Z_KEPT;
              Z_XY_STORE_HALF(0x60, Z_SET_XH(b))
              Z_XY_STORE_HALF(0x61, Z_SET_XH(c))
              Z_XY_STORE_HALF(0x62, Z_SET_XH(d))
              Z_XY_STORE_HALF(0x63, Z_SET_XH(e))
              Z_XY_STORE_HALF(0x64, xy)
              Z_XY_STORE_HALF(0x65, Z_SET_XH(xy & 0xFF))
              Z_XY_STORE_HALF(0x67, Z_SET_XH(a))
              Z_XY_STORE_HALF(0x68, Z_SET_XL(b))
              Z_XY_STORE_HALF(0x69, Z_SET_XL(c))
              Z_XY_STORE_HALF(0x6A, Z_SET_XL(d))
              Z_XY_STORE_HALF(0x6B, Z_SET_XL(e))
              Z_XY_STORE_HALF(0x6C, Z_SET_XL(xy >> 8))
              Z_XY_STORE_HALF(0x6D, xy)
              Z_XY_STORE_HALF(0x6F, Z_SET_XL(a))
#undef Z_XY_STORE_HALF
            case 0x66: {
              unsigned ad;
              Z_DISP(ad);
              h = Z_RD(ad);
              cyc += 15;
              Z_KEPT;
            }
            case 0x6E: {
              unsigned ad;
              Z_DISP(ad);
              l = Z_RD(ad);
              cyc += 15;
              Z_KEPT;
            }
#define Z_XY_STORE(opc, src) \
  case opc: {                \
    unsigned ad;             \
    Z_DISP(ad);              \
    Z_WR(ad, src);           \
    cyc += 15;               \
    Z_KEPT;                  \
  }
              Z_XY_STORE(0x70, b)
              Z_XY_STORE(0x71, c)
              Z_XY_STORE(0x72, d)
              Z_XY_STORE(0x73, e)
              Z_XY_STORE(0x74, h)
              Z_XY_STORE(0x75, l)
              Z_XY_STORE(0x77, a)
#undef Z_XY_STORE
#define Z_XY_ALU(opcBase, OP)     \
  case opcBase + 4:               \
    OP(xy >> 8);                  \
    cyc += 4;                     \
    Z_SETF;                       \
  case opcBase + 5:               \
    OP(xy & 0xFF);                \
    cyc += 4;                     \
    Z_SETF;                       \
  case opcBase + 6: {             \
    unsigned ad;                  \
    Z_DISP(ad);                   \
    const unsigned m_ = Z_RD(ad); \
    OP(m_);                       \
    cyc += 15;                    \
    Z_SETF;                       \
  }
              Z_XY_ALU(0x80, Z_ADD)
              Z_XY_ALU(0x88, Z_ADC)
              Z_XY_ALU(0x90, Z_SUB)
              Z_XY_ALU(0x98, Z_SBC)
              Z_XY_ALU(0xA0, Z_AND)
              Z_XY_ALU(0xA8, Z_XOR)
              Z_XY_ALU(0xB0, Z_OR)
              Z_XY_ALU(0xB8, Z_CP)
#undef Z_XY_ALU
            case 0xCB: {
              // DDCB d op: neither of the last two bytes is an M1. Everything but BIT also
              // stores its result in the register the low bits name.
              unsigned ad, op3, v;
              Z_DISP(ad);
              Z_IMM8(op3);
              v = Z_RD(ad);
              if ((op3 & 0xC0) == 0x40) {
                f = bitFlags((op3 >> 3) & 7, v, ad >> 8, f);
                cyc += 16;
                Z_SETF;
              }
              if (op3 < 0x40) {
                const unsigned res = shiftRotate(op3 >> 3, v, f);
                v = res & 0xFF;
                f = res >> 8;
              } else {
                const unsigned mask = 1u << ((op3 >> 3) & 7);
                v = (op3 & 0x40) ? (v | mask) : (v & ~mask);
              }
              Z_WR(ad, v);
              Z_SET_REG(op3 & 7, v)
              cyc += 19;
              if (op3 < 0x40) Z_SETF;
              Z_KEPT;
            }
            case 0xE1:
              Z_POP(xy);
              *xyp = static_cast<std::uint16_t>(xy);
              cyc += 10;
              Z_KEPT;
            case 0xE5:
              Z_PUSH(xy);
              cyc += 11;
              Z_KEPT;
            case 0xE3: {
              const unsigned lo = Z_RD(sp), hi = Z_RD(sp + 1);
              Z_WR(sp + 1, xy >> 8);
              Z_WR(sp, xy & 0xFF);
              wz = lo | (hi << 8);
              *xyp = static_cast<std::uint16_t>(wz);
              cyc += 19;
              Z_KEPT;
            }
            case 0xE9:
              pc = xy;
              cyc += 4;
              Z_KEPT;
            case 0xF9:
              sp = xy;
              cyc += 6;
              Z_KEPT;
            default:
              // Nothing here uses HL: the prefix only cost its 4 T-states and a refresh.
              op = op2;
              goto dispatch;
          }
#undef Z_DISP
#undef Z_SET_XH
#undef Z_SET_XL
        }
      }
    flagsKept:
      q = 0;
      if (cyc < stop) continue;
      break;
    flagsSet:
      q = f;
      if (cyc < stop) continue;
      break;
    }
  }

  cpu.af = static_cast<std::uint16_t>((a << 8) | f);
  cpu.bc = static_cast<std::uint16_t>((b << 8) | c);
  cpu.de = static_cast<std::uint16_t>((d << 8) | e);
  cpu.hl = static_cast<std::uint16_t>((h << 8) | l);
  cpu.pc = static_cast<std::uint16_t>(pc);
  cpu.sp = static_cast<std::uint16_t>(sp);
  cpu.wz = static_cast<std::uint16_t>(wz);
  cpu.r = static_cast<std::uint8_t>(r7 | (r & 0x7F));
  cpu.q = static_cast<std::uint8_t>(q);
  cpu.cycles = cyc;

#undef Z_RD
#undef Z_WR
#undef Z_BC
#undef Z_DE
#undef Z_HL
#undef Z_IMM8
#undef Z_IMM16
#undef Z_PUSH
#undef Z_POP
#undef Z_OUT
#undef Z_IN
#undef Z_KEPT
#undef Z_SETF
#undef Z_ADD
#undef Z_ADC
#undef Z_SUB
#undef Z_SBC
#undef Z_AND
#undef Z_XOR
#undef Z_OR
#undef Z_CP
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
