// The GBA side of the assembly interpreter's tests: the C++ core and payload/z80_arm.s run the
// same random instructions from the same state and are compared after each one, or zexdoc /
// zexall runs on the assembly alone; the outcome is left in EWRAM for the host to read.
#include <cstdint>
#include <cstring>

#include "z80.h"
#include "z80_arm.h"
#include "z80_impl.h"

extern "C" const std::uint8_t __image_end[];

namespace {

// What the host appends after the image, at the next 4 KiB boundary.
struct Inputs {
  std::uint32_t magic;  // kInputsMagic
  std::uint32_t mode;   // kCompare or kExerciser
  std::uint32_t cases;  // random cases to compare
  std::uint32_t seed;
  std::uint32_t size;  // of the CP/M program that follows
};
constexpr std::uint32_t kInputsMagic = 0x54415A52;  // "RZAT"
constexpr std::uint32_t kDoneMagic = 0x44415A52;    // "RZAD"
enum Mode : std::uint32_t { kCompare = 1, kExerciser = 2 };

// Read by the host at kResultsAt once magic is kDoneMagic (above everything in EWRAM).
struct Results {
  std::uint32_t magic;
  std::uint32_t failed;  // 0 when everything agreed (or the exerciser ran to its end)
  std::uint32_t cases;   // compared so far
  std::uint32_t steps;
  std::uint32_t fallbacks;  // instructions the assembly handed to the C++ core
  std::uint32_t textLength;
  std::uint32_t tstatesLow, tstatesHigh;  // the exerciser's T-states
  std::uint32_t cyclesLow, cyclesHigh;    // and the ARM cycles they took (timers 2 and 3)
  char text[8192];                        // the first mismatch, or what the exerciser printed
};
Results& results = *reinterpret_cast<Results*>(0x0203C000);

__attribute__((section(".ewram"))) std::uint8_t memCore[65536];
// The assembly reads the stack's words as halfwords: its pages start at even addresses.
__attribute__((section(".ewram"), aligned(4))) std::uint8_t memArm[65536];
// Where the long slide's fetches land if the assembly let PC run past its mirrored read table.
__attribute__((section(".ewram"))) std::uint8_t slideTrap[1024];

// The assembly's memory holds the 1 KiB pages in a shuffled order (in the random cases), so that
// an address taken through the wrong page entry reads another byte than the C++ core's.
bool shuffled;
unsigned hostPage(unsigned page) {
  return shuffled ? ((page * 37 + 11) & 63) : (page & 63);
}
std::uint8_t& armByte(unsigned address) {
  return memArm[(hostPage((address >> 10) & 63) << 10) | (address & 1023)];
}

void say(const char* s) {
  while (*s && results.textLength + 1 < sizeof results.text)
    results.text[results.textLength++] = *s++;
  results.text[results.textLength] = 0;
}
void sayHex(std::uint32_t v, int digits) {
  char b[9];
  for (int i = 0; i < digits; ++i) b[i] = "0123456789ABCDEF"[(v >> (4 * (digits - 1 - i))) & 15];
  b[digits] = 0;
  say(b);
}
void sayDec(std::uint32_t v) {
  char b[11];
  int n = 10;
  b[n] = 0;
  do {
    b[--n] = char('0' + v % 10);
    v /= 10;
  } while (v);
  say(b + n);
}

std::uint32_t rng;
std::uint32_t next32() {
  rng ^= rng << 13;
  rng ^= rng >> 17;
  rng ^= rng << 5;
  return rng;
}

// ---- One side's bus: flat memory, port accesses logged with their T-state, a port that moves
// the interrupt lines so that the poll after I/O is exercised.
struct PortLog {
  std::uint8_t write;
  std::uint16_t port;
  std::uint8_t value;
  std::int32_t cycle;
};
constexpr int kMaxLog = 24;
constexpr int kMaxWrites = 64;  // a clocked run writes at most a few dozen bytes

struct Side {
  sms::Z80 cpu;
  std::uint8_t* mem;
  std::uint8_t& at(unsigned address) {
    return mem == memArm ? armByte(address) : mem[address & 0xFFFF];
  }
  PortLog log[kMaxLog];
  int logCount;
  std::uint32_t inCount;
  bool rescheduled;
  std::uint16_t written[kMaxWrites];  // the addresses the C++ core wrote, for the quick compare
  int writeCount;  // port 0xF3 was accessed: the clock's next event may come sooner
  void port(bool write, unsigned port, unsigned value) {
    if (logCount < kMaxLog)
      log[logCount] = {std::uint8_t(write), std::uint16_t(port), std::uint8_t(value), cpu.cycles};
    ++logCount;
    // Ports 0xF0-0xF2 raise and release /INT and NMI, 0xF3 moves the clock's next event
    // forward, and 0xF4 adds wait states.
    switch (port & 0xFF) {
      case 0xF0:
        cpu.irq = 1;
        break;
      case 0xF1:
        cpu.irq = 0;
        break;
      case 0xF2:
        cpu.nmi = 1;
        break;
      case 0xF3:
        rescheduled = true;
        break;
      case 0xF4:
        cpu.cycles += 3;
        break;
      default:
        break;
    }
  }
  unsigned inValue(unsigned p) { return ((p >> 8) ^ (p * 7) ^ (inCount++ * 0x35)) & 0xFF; }
  // Port 0xF7 reads a counter of kSteadySpan T-states, with no side effect: a steady port.
  static constexpr std::int32_t kSteadySpan = 700;
  std::uint8_t steady() const { return std::uint8_t(cpu.cycles / kSteadySpan); }
};
bool isSteady(unsigned port) {
  return (port & 0xFF) == 0xF7;
}

struct CoreBus {
  Side& s;
  std::uint8_t read(std::uint16_t a) { return s.at(a); }
  void write(std::uint16_t a, std::uint8_t v) {
    s.at(a) = v;
    if (s.writeCount < kMaxWrites) s.written[s.writeCount++] = a;
  }
  std::uint8_t in(std::uint16_t p) {
    if (isSteady(p)) return s.steady();
    const unsigned v = s.inValue(p);
    s.port(false, p, v);
    return std::uint8_t(v);
  }
  void out(std::uint16_t p, std::uint8_t v) { s.port(true, p, v); }
};

__attribute__((section(".ewram"))) Side core, arm;  // cleared by gbaMain
std::uintptr_t readAt[65], writeAtFast[65], writeAtSlow[65];
std::uint32_t fallbacks;

int armWriteSlow(void* user, unsigned address, unsigned value) {
  static_cast<Side*>(user)->at(address) = std::uint8_t(value);
  return 0;
}
unsigned armIn(void* user, unsigned port) {
  Side& s = *static_cast<Side*>(user);
  if (isSteady(port)) return s.steady();
  const unsigned v = s.inValue(port);
  s.port(false, port, v);
  return v;
}
void armOut(void* user, unsigned port, unsigned value) {
  static_cast<Side*>(user)->port(true, port, value);
}
void armStep(void* user) {
  Side& s = *static_cast<Side*>(user);
  CoreBus bus{s};
  ++fallbacks;
  sms::z80Run(s.cpu, bus, s.cpu.cycles + 1);
}

// ---- The clock of a run: a few events, each raising or releasing a line.
struct EventClock {
  static constexpr bool kSkipsIdleLoops = false;
  Side* side;
  int left;
  std::uint32_t seed;
  bool next(sms::Z80& cpu, std::int32_t& end) {
    if (left-- <= 0) return false;
    seed = seed * 1103515245u + 12345u;
    const unsigned r = seed >> 16;
    if ((r & 3) == 0) cpu.irq = std::uint8_t(!cpu.irq);
    if ((r & 31) == 1) cpu.nmi = 1;
    end = cpu.cycles + int((r >> 4) & 63) - 8;
    return true;
  }
  // As the machine's clock: an access that rescheduled may bring the end forward, to a point
  // that may lie behind the access itself, or leave it where it is.
  bool afterIo(std::int32_t& end) {
    if (!side->rescheduled) return false;
    side->rescheduled = false;
    seed = seed * 1103515245u + 12345u;
    const std::int32_t soonest = side->cpu.cycles + int((seed >> 16) & 31) - 12;
    if (soonest >= end) return false;
    end = soonest;
    return true;
  }
};
EventClock coreClock, armClock;
int armNext(void* user, std::int32_t* end) {
  (void)user;
  return armClock.next(arm.cpu, *end);
}
int armAfterIo(void* user, std::int32_t* end) {
  (void)user;
  return armClock.afterIo(*end);
}

sms::Z80ArmHost host;

void setUpHost(bool slowWrites) {
  host.cpu = &arm.cpu;
  host.readAt = readAt;
  host.writeAt = slowWrites ? writeAtSlow : writeAtFast;
  host.user = &arm;
  host.writeSlow = armWriteSlow;
  host.in = armIn;
  host.out = armOut;
  host.next = nullptr;
  host.step = armStep;
  host.afterIo = nullptr;
  host.ioFlag = nullptr;
  host.loopKind = nullptr;
  host.steadyUntil = nullptr;
}

void pageTables(const std::uint8_t* mem) {
  for (unsigned p = 0; p < 65; ++p) {
    readAt[p] = reinterpret_cast<std::uintptr_t>(mem) + hostPage(p) * 1024u - p * 1024u;
    writeAtFast[p] = readAt[p];
    writeAtSlow[p] = 0;
  }
}

// ---- Comparing.
bool fail;
void mismatch(const char* what, std::uint32_t want, std::uint32_t got) {
  if (fail) return;
  fail = true;
  say(what);
  say(": core ");
  sayHex(want, 8);
  say(", assembly ");
  sayHex(got, 8);
  say("\n");
}

#define Z_SAME(field) \
  if (core.cpu.field != arm.cpu.field) mismatch(#field, core.cpu.field, arm.cpu.field)

void compareStates() {
  Z_SAME(af);
  Z_SAME(bc);
  Z_SAME(de);
  Z_SAME(hl);
  Z_SAME(af2);
  Z_SAME(bc2);
  Z_SAME(de2);
  Z_SAME(hl2);
  Z_SAME(ix);
  Z_SAME(iy);
  Z_SAME(sp);
  Z_SAME(pc);
  Z_SAME(wz);
  Z_SAME(i);
  Z_SAME(r);
  Z_SAME(iff1);
  Z_SAME(iff2);
  Z_SAME(im);
  Z_SAME(halted);
  Z_SAME(eiPending);
  Z_SAME(q);
  Z_SAME(irq);
  Z_SAME(nmi);
  Z_SAME(cycles);
  if (core.logCount != arm.logCount) mismatch("port accesses", core.logCount, arm.logCount);
  for (int i = 0; i < core.logCount && i < arm.logCount && i < kMaxLog; ++i) {
    const PortLog& a = core.log[i];
    const PortLog& b = arm.log[i];
    if (a.write != b.write || a.port != b.port || a.value != b.value || a.cycle != b.cycle) {
      mismatch("port access (dir<<28|port<<8|value)", (a.write << 28) | (a.port << 8) | a.value,
               (b.write << 28) | (b.port << 8) | b.value);
      mismatch("port access cycle", a.cycle, b.cycle);
    }
  }
}

// After every step, the bytes the C++ core wrote; the whole of memory now and then, which finds
// a stray write of the assembly (memory is never reset, so it stays found).
void compareWritten() {
  for (int i = 0; i < core.writeCount; ++i) {
    const unsigned at = core.written[i];
    if (memCore[at] != armByte(at)) {
      say("memory at ");
      sayHex(at, 4);
      say(" ");
      mismatch("byte", memCore[at], armByte(at));
      return;
    }
  }
}

void compareMemory() {
  for (unsigned page = 0; page < 64; ++page) {
    const std::uint32_t* a = reinterpret_cast<const std::uint32_t*>(memCore + (page << 10));
    const std::uint32_t* b = reinterpret_cast<const std::uint32_t*>(&armByte(page << 10));
    for (int i = 0; i < 256; ++i) {
      if (a[i] == b[i]) continue;
      for (unsigned at = (page << 10) + i * 4u;; ++at) {
        if (memCore[at] != armByte(at)) {
          say("memory at ");
          sayHex(at, 4);
          say(" ");
          mismatch("byte", memCore[at], armByte(at));
          return;
        }
      }
    }
  }
}

void describe(const sms::Z80& c, const std::uint8_t* mem, std::uint32_t caseNo, int step) {
  say("case ");
  sayDec(caseNo);
  say(" step ");
  sayDec(step);
  say(": before it AF ");
  sayHex(c.af, 4);
  say(" BC ");
  sayHex(c.bc, 4);
  say(" DE ");
  sayHex(c.de, 4);
  say(" HL ");
  sayHex(c.hl, 4);
  say(" IX ");
  sayHex(c.ix, 4);
  say(" IY ");
  sayHex(c.iy, 4);
  say(" SP ");
  sayHex(c.sp, 4);
  say(" PC ");
  sayHex(c.pc, 4);
  say(" WZ ");
  sayHex(c.wz, 4);
  say(" R ");
  sayHex(c.r, 2);
  say(" Q ");
  sayHex(c.q, 2);
  say(" iff ");
  sayDec(c.iff1);
  sayDec(c.iff2);
  say(" im ");
  sayDec(c.im);
  say(" halted ");
  sayDec(c.halted);
  say(" ei ");
  sayDec(c.eiPending);
  say(" irq ");
  sayDec(c.irq);
  say(" nmi ");
  sayDec(c.nmi);
  say(" cycles ");
  sayDec(std::uint32_t(c.cycles));
  say("\n  bytes at PC:");
  for (int i = 0; i < 6; ++i) {
    say(" ");
    sayHex(mem[(c.pc + i) & 0xFFFF], 2);
  }
  say("\n");
}

void randomState(sms::Z80& c) {
  std::uint32_t v = next32();
  c.af = std::uint16_t(v);
  c.bc = std::uint16_t(v >> 16);
  v = next32();
  c.de = std::uint16_t(v);
  c.hl = std::uint16_t(v >> 16);
  v = next32();
  c.af2 = std::uint16_t(v);
  c.bc2 = std::uint16_t(v >> 16);
  v = next32();
  c.de2 = std::uint16_t(v);
  c.hl2 = std::uint16_t(v >> 16);
  v = next32();
  c.ix = std::uint16_t(v);
  c.iy = std::uint16_t(v >> 16);
  v = next32();
  c.sp = std::uint16_t(v);
  c.wz = std::uint16_t(v >> 16);
  v = next32();
  c.i = std::uint8_t(v);
  c.r = std::uint8_t(v >> 8);
  c.q = (v >> 16) & 1 ? std::uint8_t(v >> 24) : 0;
  v = next32();
  c.iff1 = v & 1;
  c.iff2 = (v >> 1) & 1;
  c.im = std::uint8_t(((v >> 2) & 3) % 3);
  c.halted = ((v >> 4) & 15) == 0;
  c.eiPending = ((v >> 8) & 7) == 0;
  c.irq = ((v >> 11) & 3) == 0;
  c.nmi = ((v >> 13) & 15) == 0;
  c.dataBus = std::uint8_t(v >> 24);
  c.cycles = std::int32_t((v >> 17) & 127);
}

// The instruction at PC for case k: every opcode of every prefix group in turn, then random.
void instruction(std::uint32_t k, std::uint8_t* code) {
  for (int i = 0; i < 8; ++i) code[i] = std::uint8_t(next32());
  const unsigned op = (k >> 3) & 0xFF;
  switch (k & 7) {
    case 0:
      code[0] = std::uint8_t(op);
      break;
    case 1:
      code[0] = 0xCB;
      code[1] = std::uint8_t(op);
      break;
    case 2:
      code[0] = 0xED;
      code[1] = std::uint8_t(op);
      break;
    case 3:
    case 4:
      code[0] = (k & 7) == 3 ? 0xDD : 0xFD;
      code[1] = std::uint8_t(op);
      break;
    case 5:
    case 6:
      code[0] = (k & 7) == 5 ? 0xDD : 0xFD;
      code[1] = 0xCB;
      code[3] = std::uint8_t(op);
      break;
    default:
      break;  // random bytes
  }
}

// The clock of the long runs: every few thousand T-states an event that raises /INT.
// It takes idle loops whole, as the machine's does, port 0xF7 its steady input.
struct SlowClock {
  static constexpr bool kSkipsIdleLoops = true;
  static bool steadyInput(unsigned port) { return isSteady(port); }
  static std::int32_t inputSteadyUntil(std::int32_t at) {
    return (at / Side::kSteadySpan + 1) * Side::kSteadySpan;
  }
  int left;
  std::uint32_t seed;
  bool next(sms::Z80& cpu, std::int32_t& end) {
    if (left-- <= 0) return false;
    seed = seed * 1103515245u + 12345u;
    cpu.irq = 1;
    end = cpu.cycles + 2000 + int((seed >> 16) & 4095);
    return true;
  }
  bool afterIo(std::int32_t&) { return false; }
};
SlowClock coreSlow, armSlow;
int armSlowNext(void*, std::int32_t* end) {
  return armSlow.next(arm.cpu, *end);
}
struct ArmReadBus {
  std::uint8_t read(std::uint16_t a) { return armByte(a); }
};
int armLoopKind(void*, unsigned from, unsigned jump) {
  ArmReadBus bus;
  return sms::z80ArmLoopKind<SlowClock>(bus, from, jump);
}
std::int32_t armSteadyUntil(void*, std::int32_t at) {
  return SlowClock::inputSteadyUntil(at);
}

// One run of a given program over memory filled with `fill`, from PC 0 (or `pc`) with the
// interrupts off, for `length` T-states in one go: longer than the assembly runs before it
// wraps PC and looks at the lines again. With events, or takesLoops, through the clock that
// takes waiting loops whole, its events (raising /INT) from `length` on.
void longRun(const std::uint8_t* code, unsigned size, std::uint8_t fill, std::uint16_t pc,
             std::int32_t length, const char* what, int events = 0, bool takesLoops = false) {
  std::memset(memCore, fill, sizeof memCore);
  std::memcpy(memCore, code, size);
  for (unsigned a = 0; a < 65536; ++a) armByte(a) = memCore[a];
  sms::Z80 start{};
  start.pc = pc;
  start.sp = 0x8000;
  core.cpu = arm.cpu = start;
  core.logCount = arm.logCount = 0;
  core.writeCount = 0;
  setUpHost(false);
  CoreBus bus{core};
  if (events > 0 || takesLoops) {
    // Through a clock's events, the first at `length`.
    coreSlow = {events, 0x1234567u};
    armSlow = coreSlow;
    sms::z80RunClocked(core.cpu, bus, length, coreSlow);
    host.next = armSlowNext;
    host.loopKind = armLoopKind;
    host.steadyUntil = armSteadyUntil;
    sms::z80ArmRun(&host, length);
  } else {
    sms::z80Run(core.cpu, bus, length);
    sms::z80ArmRun(&host, length);
  }
  ++results.steps;
  compareStates();
  if (!fail) compareMemory();
  if (fail) say(what);
}

void longRuns() {
  // LD BC,0101h from F000 through all of memory and on (30,000 of them, 90,000 bytes): PC runs
  // past FFFF as far as a run lets it. The write table points where a fetch past the mirrored
  // read table would land at HALTs (nothing is written).
  {
    static std::uintptr_t trapTable[65];
    std::memset(slideTrap, 0x76, sizeof slideTrap);
    for (unsigned p = 0; p < 65; ++p)
      trapTable[p] = reinterpret_cast<std::uintptr_t>(slideTrap) - p * 1024u - 0x20000u;
    std::memset(memCore, 0x01, sizeof memCore);
    for (unsigned a = 0; a < 65536; ++a) armByte(a) = 0x01;
    sms::Z80 start{};
    start.pc = 0xF000;
    core.cpu = arm.cpu = start;
    core.logCount = arm.logCount = 0;
    setUpHost(true);
    host.writeAt = trapTable;
    CoreBus bus{core};
    sms::z80Run(core.cpu, bus, 300000);
    sms::z80ArmRun(&host, 300000);
    ++results.steps;
    compareStates();
    if (fail) {
      say("(a slide of LD BC,0101h from F000)\n");
      return;
    }
  }
  // Interrupts that come due within a long run: /INT raised while disabled, then EI; and, in the
  // IM 1 handler, /INT raised by an OUT with interrupts on. Each must be taken at once, not
  // where the run would have looked at the lines anyway.
  static const std::uint8_t program[] = {
      0xF3, 0xED, 0x56, 0x31, 0x00, 0xF0,  // DI, IM 1, LD SP,F000
      0x06, 0x00, 0x10, 0xFE,              // LD B,0; DJNZ $
      0xD3, 0xF0,                          // OUT (F0),A: /INT low, ignored
      0x06, 0x00, 0x10, 0xFE,              // LD B,0; DJNZ $
      0xFB, 0x00, 0x18, 0xFE,              // EI; NOP; JR $
  };
  static const std::uint8_t handler[] = {
      0xD3, 0xF1, 0x14,                    // OUT (F1),A: /INT released; INC D
      0x06, 0x00, 0x10, 0xFE,              // LD B,0; DJNZ $
      0xFB, 0x00, 0xD3, 0xF0, 0x18, 0xFE,  // EI; NOP; OUT (F0),A; JR $
  };
  std::uint8_t code[0x38 + sizeof handler];
  std::memset(code, 0, sizeof code);
  std::memcpy(code, program, sizeof program);
  std::memcpy(code + 0x38, handler, sizeof handler);
  longRun(code, sizeof code, 0x00, 0, 200000, "(interrupts due within a long run)\n");
  if (fail) return;
  // The same through a clock that takes the loops (JR $, DJNZ $) whole.
  longRun(code, sizeof code, 0x00, 0, 20000, "(interrupts due, loops taken whole)\n", 40);
  if (fail) return;

  // Loops that wait for the interrupt handler to set a flag (a load and a test; BIT on (HL); the
  // same with an OUT, which must not be skipped; a JP back), and one that counts, between events
  // that raise /INT: the waiting ones come back to their head in the same state pass after pass,
  // until the interrupt. Then a wait for the steady port to change, taken whole up to where it
  // may, a pair counted down to 0 in each of BC, DE and HL, and HL counted down by ADD HL,BC and
  // ADD HL,DE while they carry, over several interrupts. E counts the first's exits, D the
  // second's.
  static const std::uint8_t setup[] = {
      0xF3, 0xED, 0x56, 0x31, 0x00, 0xF0,  // DI, IM 1, LD SP,F000
      0xFB, 0xC3, 0x00, 0x01,              // EI, JP 0100
  };
  static const std::uint8_t flagHandler[] = {
      0xF5, 0x3E, 0x01, 0x32, 0x00, 0x80,  // PUSH AF; LD A,1; LD (8000),A
      0xD3, 0xF1, 0xF1, 0xFB, 0xED, 0x4D,  // OUT (F1),A: /INT released; POP AF; EI; RETI
  };
  static const std::uint8_t waits[] = {
      0x3A, 0x00, 0x80, 0xB7, 0x28, 0xFA,        // w1: LD A,(8000); OR A; JR Z,w1
      0xAF, 0x32, 0x00, 0x80, 0x1C,              // XOR A; LD (8000),A; INC E
      0x21, 0x00, 0x80,                          // LD HL,8000
      0xCB, 0x46, 0x28, 0xFC,                    // w2: BIT 0,(HL); JR Z,w2
      0x36, 0x00, 0x14,                          // LD (HL),0; INC D
      0xD3, 0xF5, 0x3A, 0x00, 0x80,              // w3: OUT (F5),A; LD A,(8000)
      0xB7, 0x28, 0xF8,                          // OR A; JR Z,w3: a port access each pass
      0xAF, 0x32, 0x00, 0x80,                    // XOR A; LD (8000),A
      0x05, 0x78, 0xB7, 0x20, 0xFB,              // w4: DEC B; LD A,B; OR A; JR NZ,w4
      0xDB, 0xF7, 0x4F,                          // IN A,(F7); LD C,A
      0xDB, 0xF7, 0xB9, 0x28, 0xFB,              // w5: IN A,(F7); CP C; JR Z,w5: the steady port
      0x01, 0x00, 0x04,                          // LD BC,0400
      0x0B, 0x78, 0xB1, 0x20, 0xFB,              // w6: DEC BC; LD A,B; OR C; JR NZ,w6: a countdown
      0x11, 0x00, 0x03,                          // LD DE,0300
      0x1B, 0x7B, 0xB2, 0x20, 0xFB,              // w7: DEC DE; LD A,E; OR D; JR NZ,w7
      0x21, 0x01, 0x02,                          // LD HL,0201
      0x2B, 0x7C, 0xB5, 0x20, 0xFB,              // w8: DEC HL; LD A,H; OR L; JR NZ,w8
      0x3A, 0x00, 0x80, 0xB7, 0xCA, 0x46, 0x01,  // w9: LD A,(8000); OR A; JP Z,w9
      0xAF, 0x32, 0x00, 0x80,                    // XOR A; LD (8000),A
      0x21, 0x00, 0x70, 0x01, 0xF0, 0xFF,        // LD HL,7000; LD BC,FFF0
      0x09, 0x38, 0xFD,                          // w10: ADD HL,BC; JR C,w10: HL down by 10h
      0x21, 0x34, 0x12, 0x11, 0xFF, 0xFF,        // LD HL,1234; LD DE,FFFF
      0x19, 0x38, 0xFD,                          // w11: ADD HL,DE; JR C,w11: by 1
      0xC3, 0x00, 0x01,                          // JP 0100
  };
  static_assert(sizeof waits == 0x166 - 0x100, "w9 is at 0146");
  std::uint8_t idle[0x100 + sizeof waits];
  std::memset(idle, 0, sizeof idle);
  std::memcpy(idle, setup, sizeof setup);
  std::memcpy(idle + 0x38, flagHandler, sizeof flagHandler);
  std::memcpy(idle + 0x100, waits, sizeof waits);
  longRun(idle, sizeof idle, 0x00, 0, 5000, "(loops that wait for an interrupt)\n", 120);
  if (fail) return;

  // Delay loops cut at every cycle of a turn: at one of the ends the run stops right after the
  // turns taken at once, where A and F are what the skip made of the last turn's.
  static const std::uint8_t addDelay[] = {
      0xF3, 0x21, 0xFF, 0xFF, 0x01, 0xFF, 0xFF,  // DI; LD HL,FFFF; LD BC,FFFF
      0x09, 0x38, 0xFD, 0x76,                    // ADD HL,BC; JR C,$-1; HALT
  };
  static const std::uint8_t pairDelay[] = {
      0xF3, 0x01, 0x00, 0xF0,              // DI; LD BC,F000
      0x0B, 0x78, 0xB1, 0x20, 0xFB, 0x76,  // DEC BC; LD A,B; OR C; JR NZ,$-4; HALT
  };
  for (int k = 0; k < 26 && !fail; ++k) {
    if (k < 23)
      longRun(addDelay, sizeof addDelay, 0, 0, 3000 + k, "(ADD HL,BC; JR C cut)\n", 0, true);
    if (!fail)
      longRun(pairDelay, sizeof pairDelay, 0, 0, 3000 + k, "(DEC BC; OR; JR NZ cut)\n", 0, true);
  }
}

void runCompare(const Inputs& in) {
  rng = in.seed | 1;
  for (int i = 0; i < 65536; ++i) memCore[i] = std::uint8_t(next32());
  for (unsigned a = 0; a < 65536; ++a) armByte(a) = memCore[a];
  for (std::uint32_t k = 0; k < in.cases && !fail; ++k) {
    sms::Z80 start{};
    randomState(start);
    // PC anywhere, now and then right at the top of memory.
    if ((next32() & 15) == 0) start.pc = std::uint16_t(0xFFFA + (next32() & 7));
    std::uint8_t code[8];
    instruction(k, code);
    // Some cases start an instruction or two before the interesting one.
    for (int i = 0; i < 8; ++i) memCore[(start.pc + i) & 0xFFFF] = armByte(start.pc + i) = code[i];
    // A few ports that move the lines, and an IM 2 vector, where the registers point.
    if ((next32() & 3) == 0) {
      const std::uint8_t lo = std::uint8_t(0xF0 + (next32() % 5));
      start.bc = std::uint16_t((start.bc & 0xFF00) | lo);
    }
    core.cpu = start;
    arm.cpu = start;
    core.rescheduled = arm.rescheduled = false;
    const bool slow = next32() & 1;
    const bool clocked = (next32() & 3) == 0;
    const int steps = 1 + int(next32() & 3);
    // Now and then a long clocked run, past the longest stretch the assembly runs in one go.
    const bool longRun = clocked && (k & 511) == 511;
    for (int s = 0; s < steps && !fail; ++s) {
      const sms::Z80 before = core.cpu;
      core.logCount = arm.logCount = 0;
      core.writeCount = 0;
      setUpHost(slow);
      if (clocked) {
        // A run of several instructions through a clock's events.
        const std::uint32_t seed = next32();
        const int events = int(next32() & 3);
        const std::int32_t end =
            core.cpu.cycles + (longRun ? 40000 + int(next32() & 0xFFFF) : int(next32() & 63));
        coreClock = {&core, events, seed};
        armClock = {&arm, events, seed};
        CoreBus bus{core};
        sms::z80RunClocked(core.cpu, bus, end, coreClock);
        host.next = armNext;
        host.afterIo = armAfterIo;
        // The clock's afterIo looks at its flag first; the host may let the assembly do that.
        if (next32() & 1) host.ioFlag = reinterpret_cast<std::uint8_t*>(&arm.rescheduled);
        sms::z80ArmRun(&host, end);
      } else {
        CoreBus bus{core};
        sms::z80Run(core.cpu, bus, core.cpu.cycles + 1);
        sms::z80ArmRun(&host, arm.cpu.cycles + 1);
      }
      ++results.steps;
      compareStates();
      if (!fail) compareWritten();
      if (!fail && longRun) compareMemory();
      if (fail) {
        say(longRun   ? "(a long clocked run)\n"
            : clocked ? "(a clocked run)\n"
                      : "(one instruction)\n");
        describe(before, memCore, k, s);
      }
      // Between steps, now and then, a line moves.
      const std::uint32_t v = next32();
      if ((v & 7) == 0) core.cpu.irq = arm.cpu.irq = std::uint8_t(!core.cpu.irq);
      if ((v & 63) == 1) core.cpu.nmi = arm.cpu.nmi = 1;
    }
    if (!fail && ((k & 255) == 255 || k + 1 == in.cases)) {
      compareMemory();
      if (fail) {
        say("found by the whole-memory compare after case ");
        sayDec(k);
        say(" (a stray write since the one before, 256 cases back)\n");
      }
    }
    results.cases = k + 1;
  }
  if (!fail) longRuns();
  results.failed = fail;
}

// ---- The CP/M exercisers on the assembly alone.
constexpr std::uint16_t kBdosTrap = 0xFF00;
constexpr std::uint8_t kBdosPort = 0x01, kExitPort = 0x02;
int trap;
std::int32_t runEnd, skipped;

unsigned cpmIn(void*, unsigned) {
  return 0xFF;
}
void cpmOut(void*, unsigned port, unsigned) {
  trap = port & 0xFF;
  skipped += runEnd - arm.cpu.cycles;
  arm.cpu.cycles = runEnd;
}

void timerStart() {
  volatile std::uint16_t* t = reinterpret_cast<volatile std::uint16_t*>(0x04000108);
  t[1] = 0;
  t[3] = 0;
  t[0] = 0;
  t[2] = 0;
  t[3] = 0x0084;
  t[1] = 0x0080;
}
std::uint32_t timerRead() {
  volatile std::uint16_t* t = reinterpret_cast<volatile std::uint16_t*>(0x04000108);
  std::uint32_t hi = t[2], lo = t[0];
  if (t[2] != hi) {
    hi = t[2];
    lo = t[0];
  }
  return (hi << 16) | lo;
}

void runExerciser(const Inputs& in) {
  const std::uint8_t* program = reinterpret_cast<const std::uint8_t*>(&in + 1);
  std::memset(memArm, 0, sizeof memArm);
  std::memcpy(memArm + 0x100, program, in.size);
  const std::uint8_t low[] = {0xD3, kExitPort,        0x00,          0x00, 0x00,
                              0xC3, kBdosTrap & 0xFF, kBdosTrap >> 8};
  std::memcpy(memArm, low, sizeof low);
  const std::uint8_t trapCode[] = {0xD3, kBdosPort, 0xC9};
  std::memcpy(memArm + kBdosTrap, trapCode, sizeof trapCode);
  pageTables(memArm);
  sms::z80Reset(arm.cpu);
  arm.cpu.pc = 0x100;
  arm.cpu.sp = kBdosTrap;
  setUpHost(false);
  host.in = cpmIn;
  host.out = cpmOut;
  std::uint64_t tstates = 0, cycles = 0;
  for (;;) {
    trap = -1;
    skipped = 0;
    runEnd = 1 << 24;
    timerStart();
    sms::z80ArmRun(&host, runEnd);
    cycles += timerRead();
    tstates += std::uint32_t(arm.cpu.cycles - skipped);
    arm.cpu.cycles = 0;
    if (trap == kExitPort) break;
    if (trap != kBdosPort) continue;
    const unsigned function = arm.cpu.bc & 0xFF;
    if (function == 2) {
      const char t[2] = {char(arm.cpu.de & 0xFF), 0};
      say(t);
    } else if (function == 9) {
      for (unsigned a = arm.cpu.de, n = 0; memArm[a & 0xFFFF] != '$' && n < 4096; ++a, ++n) {
        const char t[2] = {char(memArm[a & 0xFFFF]), 0};
        say(t);
      }
    }
  }
  results.tstatesLow = std::uint32_t(tstates);
  results.tstatesHigh = std::uint32_t(tstates >> 32);
  results.cyclesLow = std::uint32_t(cycles);
  results.cyclesHigh = std::uint32_t(cycles >> 32);
}

}  // namespace

extern "C" void gbaMain() {
  *reinterpret_cast<volatile std::uint16_t*>(0x04000204) = 0x4317;
  const std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(__image_end) + 4095) & ~4095u;
  const Inputs& in = *reinterpret_cast<const Inputs*>(at);
  std::memset(&results, 0, sizeof results);
  std::memset(&core, 0, sizeof core);
  std::memset(&arm, 0, sizeof arm);
  if (in.magic == kInputsMagic) {
    core.mem = memCore;
    arm.mem = memArm;
    if (in.mode == kCompare) {
      shuffled = true;
      pageTables(memArm);
      runCompare(in);
    } else if (in.mode == kExerciser) {
      runExerciser(in);
    }
  } else {
    say("no inputs\n");
    results.failed = 1;
  }
  results.fallbacks = fallbacks;
  // Everything above in memory before the word the host waits for: the loop below never ends,
  // and GCC would otherwise drop stores ahead of it.
  asm volatile("" ::: "memory");
  *reinterpret_cast<volatile std::uint32_t*>(&results.magic) = kDoneMagic;
  for (;;) {
    asm volatile("");
  }
}
