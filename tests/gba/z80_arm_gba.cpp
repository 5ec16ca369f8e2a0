// The GBA side of the assembly interpreter's tests: the C++ core and payload/z80_arm.s run the
// same random instructions from the same state and are compared after each one, or zexdoc /
// zexall runs on the assembly alone; the outcome is left in EWRAM for the host to read.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vdp.h"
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
  std::uint32_t vdpAccesses;              // VDP port accesses of the C++ core
  std::uint32_t vdpHostCalls;  // and those of the assembly that reached its host's in and out
  std::uint32_t deferrals;     // catchUp calls that left the due lines due
  char text[8192];             // the first mismatch, or what the exerciser printed
};
Results& results = *reinterpret_cast<Results*>(0x0203C000);

__attribute__((section(".ewram"))) std::uint8_t memCore[65536];
// The assembly reads the stack's words as halfwords: its pages start at even addresses.
__attribute__((section(".ewram"), aligned(4))) std::uint8_t memArm[65536];
// Where the long slide's fetches land if the assembly let PC run past its mirrored read table.
__attribute__((section(".ewram"))) std::uint8_t slideTrap[1024];
// Each side's VDP, some 50 KiB each (most of it the drawing path's tileRows, which nothing here
// uses): with the two memories they fill EWRAM up to the results but for some 7 KiB.
__attribute__((section(".ewram"))) sms::Vdp vdpCore, vdpArm;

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

std::uint32_t xorshift(std::uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}
// The VDP's choices have a generator of their own: the cases are otherwise the same as without it.
std::uint32_t rng, vdpRng;
std::uint32_t next32() {
  return xorshift(rng);
}
std::uint32_t vdpNext() {
  return xorshift(vdpRng);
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
// A line's step is due kVdpStepAt T-states into it (sms/machine.cpp's, which z80_arm.s knows).
constexpr std::int32_t kVdpStepAt = 16;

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

  // The case's VDP, or null: ports 40h-BFh reach it as the machine's Bus sends them, unlogged
  // (the assembly takes some of them without calling its host). Its lines are stepped lazily as
  // the machine's are: the next step at lineStart + kVdpStepAt, linesLeft of them left.
  sms::Vdp* vdp;
  std::int32_t lineStart;
  std::uint16_t linesLeft;
  std::uint16_t vramWritten[kMaxWrites];  // the VRAM addresses the data port wrote
  int vramWriteCount;
  std::uint32_t vdpAccesses;
  // Every line step due by `cycle`, as machine.cpp's catchUpVdp. The CPU's /INT is left to the
  // test's clocks: the lines only set the VDP's flags.
  void catchUp(std::int32_t cycle) {
    while (vdp != nullptr && linesLeft > 0 && lineStart + kVdpStepAt <= cycle) {
      sms::vdpLine(*vdp, nullptr);
      lineStart += sms::kCyclesPerLine;
      --linesLeft;
    }
  }
  bool vdpIn(unsigned p, unsigned& value) {
    if (vdp == nullptr || std::uint8_t(p - 0x40) >= 0x80) return false;
    ++vdpAccesses;
    catchUp(cpu.cycles);
    switch (p & 0xC1) {
      case 0x40:
        value = sms::vdpVCounter(*vdp);
        break;
      case 0x41:
        value = vdp->hCounter;
        break;
      case 0x80:
        value = sms::vdpReadData(*vdp);
        break;
      default:
        // The status read clears the flags: the clock looks at its events again if that cleared
        // the frame flag or the line interrupt, as the machine's.
        if ((vdp->status & 0x80) || vdp->lineIrq) rescheduled = true;
        value = sms::vdpReadControl(*vdp);
        cpu.irq = sms::vdpIrq(*vdp);
        break;
    }
    return true;
  }
  bool vdpOut(unsigned p, unsigned value) {
    if (vdp == nullptr || std::uint8_t(p - 0x80) >= 0x40) return false;
    ++vdpAccesses;
    catchUp(cpu.cycles);
    if ((p & 1) == 0) {
      if (vdp->code != 3 && vramWriteCount < kMaxWrites)
        vramWritten[vramWriteCount++] = vdp->address;
      sms::vdpWriteData(*vdp, std::uint8_t(value));
      return true;
    }
    // Registers 0, 1 and 10, which the interrupts depend on, move the clock's events.
    const unsigned r = value & 0x0F;
    if (vdp->latchFull && (value & 0xC0) == 0x80 && (r == 0 || r == 1 || r == 10))
      rescheduled = true;
    sms::vdpWriteControl(*vdp, std::uint8_t(value));
    cpu.irq = sms::vdpIrq(*vdp);
    return true;
  }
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
    unsigned v;
    if (s.vdpIn(p, v)) return std::uint8_t(v);
    v = s.inValue(p);
    s.port(false, p, v);
    return std::uint8_t(v);
  }
  void out(std::uint16_t p, std::uint8_t v) {
    if (!s.vdpOut(p, v)) s.port(true, p, v);
  }
};

__attribute__((section(".ewram"))) Side core, arm;  // cleared by gbaMain
std::uintptr_t readAt[65], writeAtFast[65], writeAtSlow[65];
std::uint32_t fallbacks, deferrals;

int armWriteSlow(void* user, unsigned address, unsigned value) {
  static_cast<Side*>(user)->at(address) = std::uint8_t(value);
  return 0;
}
// The assembly's host: the same bus as the C++ core's, VDP and all.
unsigned armIn(void* user, unsigned port) {
  Side& s = *static_cast<Side*>(user);
  if (isSteady(port)) return s.steady();
  unsigned v;
  if (s.vdpIn(port, v)) return v;
  v = s.inValue(port);
  s.port(false, port, v);
  return v;
}
void armOut(void* user, unsigned port, unsigned value) {
  Side& s = *static_cast<Side*>(user);
  if (!s.vdpOut(port, value)) s.port(true, port, value);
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

void mismatch(const char* what, std::uint32_t want, std::uint32_t got);
// The assembly's catchUp: the machine's contract calls it only with a step due by the cycle.
// With armDefers, as the machine's: an access that changes nothing the due lines read leaves
// them due as far as they may wait.
bool armDefers;
std::uint64_t armCatchUp(void* user, std::int32_t cycle, unsigned port, unsigned value) {
  Side& s = *static_cast<Side*>(user);
  if (s.linesLeft == 0 || s.lineStart + kVdpStepAt > cycle)
    mismatch("catchUp with no line's step due: its cycle", 0, std::uint32_t(cycle));
  if (armDefers && sms::vdpQuietAccess(*s.vdp, port, value)) {
    const int quiet = sms::vdpQuietLines(*s.vdp, s.linesLeft);
    const std::int32_t until =
        quiet >= s.linesLeft ? INT32_MAX : s.lineStart + quiet * sms::kCyclesPerLine + kVdpStepAt;
    if (cycle < until) {
      ++deferrals;
      return std::uint64_t{1} << 32 | std::uint32_t(until);
    }
  }
  s.catchUp(cycle);
  return std::uint32_t(s.linesLeft > 0 ? s.lineStart + kVdpStepAt : INT32_MAX);
}

sms::Z80ArmHost host;

// catchUp: the VDP's accesses that find a line's step due stepped through the host's catchUp and
// taken in the assembly, rather than handed to in and out; kDeferring, catchUp leaving them due
// where it may.
enum CatchUp { kNoCatchUp, kCatchUp, kDeferring };
void setUpHost(bool slowWrites, int catchUp = kNoCatchUp) {
  armDefers = catchUp == kDeferring;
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
  host.idleTurn = nullptr;
  host.vdp = arm.vdp;
  host.lineStart = &arm.lineStart;
  host.linesLeft = &arm.linesLeft;
  host.catchUp = catchUp != kNoCatchUp ? armCatchUp : nullptr;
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

// Whether two runs of words are the same, in IWRAM: it runs after every step of a case with a
// VDP, some 40 words each time, which the cartridge's wait states would make a good part of the
// test's time.
__attribute__((section(".iwram"), noinline)) bool sameWords(const void* a, const void* b,
                                                            unsigned bytes) {
  const std::uint32_t* x = static_cast<const std::uint32_t*>(a);
  const std::uint32_t* y = static_cast<const std::uint32_t*>(b);
  std::uint32_t diff = 0;
  for (unsigned i = 0; i < bytes / 4; ++i) diff |= x[i] ^ y[i];
  return diff == 0;
}

// The two VDPs, their lines stepped first as far as each side's cycles reach (the assembly leaves
// the steps a V counter read was due to for later): the small fields and CRAM, then the VRAM bytes
// the C++ core wrote, or all of VRAM.
#define V_SAME(field) \
  if (a.field != b.field) mismatch("vdp " #field, a.field, b.field)

void compareVdps(bool wholeVram) {
  core.catchUp(core.cpu.cycles);
  arm.catchUp(arm.cpu.cycles);
  const sms::Vdp& a = vdpCore;
  const sms::Vdp& b = vdpArm;
  if (core.lineStart != arm.lineStart) mismatch("lineStart", core.lineStart, arm.lineStart);
  if (core.linesLeft != arm.linesLeft) mismatch("linesLeft", core.linesLeft, arm.linesLeft);
  // Word by word first; the padding between the fields is the same on both sides, copied with
  // them. Field by field only where they differ.
  const bool same = fail || (sameWords(&a, &b, offsetof(sms::Vdp, vram)) &&
                             sameWords(a.cram, b.cram, sizeof a.cram));
  for (int r = 0; r < 11 && !same; ++r) {
    if (a.reg[r] == b.reg[r] || fail) continue;
    say("vdp register ");
    sayDec(r);
    mismatch("", a.reg[r], b.reg[r]);
  }
  if (!same) {
    V_SAME(status);
    V_SAME(address);
    V_SAME(code);
    V_SAME(latchFull);
    V_SAME(latch);
    V_SAME(readBuffer);
    V_SAME(lineIrq);
    V_SAME(lineCounter);
    V_SAME(hCounter);
    V_SAME(pal);
    V_SAME(line);
    V_SAME(vScrollLatch);
    V_SAME(spriteCacheValid);
    V_SAME(tilesDirty);
  }
  for (int i = 0; i < 16 && !same && !fail; ++i) {
    if (a.tileChanged[i] == b.tileChanged[i] && a.tileDirty[i] == b.tileDirty[i]) continue;
    say("tile bits, word ");
    sayDec(i);
    say(": ");
    V_SAME(tileChanged[i]);
    V_SAME(tileDirty[i]);
  }
  for (int i = 0; i < 32 && !same && !fail; ++i) {
    if (a.cram[i] == b.cram[i]) continue;
    say("CRAM at ");
    sayDec(i);
    mismatch("", a.cram[i], b.cram[i]);
  }
  // A stray write of the assembly between the fields.
  if (!same && !fail) mismatch("vdp padding", 0, 0);
  if (fail) return;
  auto vramAt = [&](unsigned at) {
    if (a.vram[at] == b.vram[at]) return false;
    say("VRAM at ");
    sayHex(at, 4);
    mismatch("", a.vram[at], b.vram[at]);
    return true;
  };
  if (!wholeVram) {
    for (int i = 0; i < core.vramWriteCount; ++i)
      if (vramAt(core.vramWritten[i])) return;
    return;
  }
  // A kilobyte at a time, byte by byte where one differs.
  for (unsigned at = 0; at < sizeof a.vram; at += 1024) {
    if (sameWords(a.vram + at, b.vram + at, 1024)) continue;
    for (unsigned i = at;; ++i)
      if (vramAt(i)) return;
  }
}

// What a failed case's VDP was before the step.
struct VdpBefore {
  std::uint8_t reg[11], status, code, latchFull, latch, readBuffer, lineIrq, pal, cache, at;
  std::uint16_t address, line, linesLeft;
  std::int32_t lineStart;
};
VdpBefore vdpBefore(const Side& s) {
  const sms::Vdp& v = *s.vdp;
  VdpBefore b;
  std::memcpy(b.reg, v.reg, sizeof b.reg);
  b.status = v.status;
  b.code = v.code;
  b.latchFull = v.latchFull;
  b.latch = v.latch;
  b.readBuffer = v.readBuffer;
  b.lineIrq = v.lineIrq;
  b.pal = v.pal;
  b.cache = v.spriteCacheValid;
  b.at = v.vram[v.address];
  b.address = v.address;
  b.line = v.line;
  b.linesLeft = s.linesLeft;
  b.lineStart = s.lineStart;
  return b;
}
void describeVdp(const VdpBefore& b) {
  say("  VDP: regs");
  for (int r = 0; r < 11; ++r) {
    say(" ");
    sayHex(b.reg[r], 2);
  }
  say(" status ");
  sayHex(b.status, 2);
  say(" address ");
  sayHex(b.address, 4);
  say(" (holding ");
  sayHex(b.at, 2);
  say(") code ");
  sayDec(b.code);
  say(" latch ");
  sayDec(b.latchFull);
  say(":");
  sayHex(b.latch, 2);
  say(" buffer ");
  sayHex(b.readBuffer, 2);
  say(" lineIrq ");
  sayDec(b.lineIrq);
  say(b.pal ? " PAL" : " NTSC");
  say(" line ");
  sayDec(b.line);
  say(" sprite cache ");
  sayDec(b.cache);
  say("\n  next line step at ");
  if (b.lineStart < 0) say("-");
  sayDec(std::uint32_t(b.lineStart < 0 ? -b.lineStart : b.lineStart));
  say(" + 16, ");
  sayDec(b.linesLeft);
  say(" lines left\n");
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

// 0..n-1 from 16 random bits, without a division (the GBA has none, and this runs every case).
unsigned below(std::uint32_t bits, unsigned n) {
  return ((bits & 0xFFFF) * n) >> 16;
}

// A case's VDP, the same on both sides: its small fields at random (an interrupt pending or not,
// the latch full or not, any code, any line), VRAM as earlier cases left it but where the port
// will write now and then (the sprite Y table, a byte a register holds), and the next line's step
// before, within or after the case's instructions, or none left in the frame.
void randomVdp(const sms::Z80& c) {
  sms::Vdp& v = vdpCore;
  std::uint32_t x = 0;
  for (int r = 0; r < 11; ++r) {
    if (r % 4 == 0) x = vdpNext();
    v.reg[r] = std::uint8_t(x >> (8 * (r % 4)));
  }
  x = vdpNext();
  v.status = std::uint8_t(x & 0xE0);
  v.code = (x >> 8) & 3;
  v.latchFull = (x >> 10) & 1;
  v.lineIrq = (x >> 11) & 1;
  v.pal = ((x >> 12) & 3) == 0;
  v.spriteCacheValid = std::uint8_t(below(x >> 14, 3));
  v.latch = std::uint8_t(x >> 24);
  x = vdpNext();
  v.address = x & 0x3FFF;
  v.tilesDirty = (x >> 14) & 1;
  const int perFrame = sms::vdpLinesPerFrame(v);
  v.line = std::uint16_t(below(x >> 16, perFrame));
  x = vdpNext();
  v.readBuffer = std::uint8_t(x);
  v.lineCounter = std::uint8_t(x >> 8);
  v.hCounter = std::uint8_t(x >> 16);
  v.vScrollLatch = std::uint8_t(x >> 24);
  // Sparse bits, so that a bit the data port sets shows.
  for (int i = 0; i < 16; ++i) {
    x = vdpNext();
    v.tileChanged[i] = x & (x >> 16 | x << 16) & (x >> 8 | x << 24);
    v.tileDirty[i] = x & (x >> 12 | x << 20) & (x >> 4 | x << 28);
  }
  for (int i = 0; i < 32; i += 4) {
    x = vdpNext();
    for (int b = 0; b < 4; ++b) v.cram[i + b] = (x >> (8 * b)) & 0x3F;
  }
  // A sprite table ended after a few sprites, mostly: the lines stepped look at every sprite up
  // to the end, which is none of the assembly's business but takes time. The address now and then
  // a few bytes from either end of the sprite Y table, or below the top, where it wraps.
  x = vdpNext();
  const unsigned sat = (v.reg[5] & 0x7Eu) << 7;
  if ((x & 7) != 0) v.vram[sat + ((x >> 3) & 7)] = vdpArm.vram[sat + ((x >> 3) & 7)] = 0xD0;
  if (((x >> 6) & 7) == 0)
    v.address = std::uint16_t((sat + ((x >> 9) & 1 ? 60 : -4) + below(x >> 16, 8)) & 0x3FFF);
  else if (((x >> 6) & 7) == 1)
    v.address = std::uint16_t(0x3FFC + ((x >> 9) & 3));
  // The byte already there now and then, one a register holds: a write that changes nothing.
  if (((x >> 11) & 3) == 0) {
    const std::uint16_t pairs[] = {c.af, c.bc, c.de, c.hl};
    const std::uint8_t b = std::uint8_t(pairs[(x >> 13) & 3] >> ((x >> 12) & 8));
    for (unsigned i = 0; i < 8; ++i) vdpArm.vram[(v.address + i) & 0x3FFF] = b;
    for (unsigned i = 0; i < 8; ++i) v.vram[(v.address + i) & 0x3FFF] = b;
  }
  std::memcpy(&vdpArm, &vdpCore, offsetof(sms::Vdp, vram));
  std::memcpy(vdpArm.cram, vdpCore.cram, sizeof vdpCore.cram);

  x = vdpNext();
  const std::int32_t near = c.cycles - 48 + std::int32_t(below(x >> 16, 160));
  switch (x & 3) {
    case 0:  // no line left: the assembly's own whatever the cycle
      core.linesLeft = 0;
      core.lineStart = c.cycles - 2000 + std::int32_t(below(x >> 16, 4000));
      break;
    case 1:
      core.linesLeft = std::uint16_t(1 + below(x >> 2, 3));
      core.lineStart = near;
      break;
    case 2:
      core.linesLeft = std::uint16_t(1 + below(x >> 2, perFrame));
      core.lineStart = near;
      break;
    default:  // a few lines due, or fewer left than that
      core.linesLeft = std::uint16_t(1 + below(x >> 3, (x >> 2) & 1 ? 4 : perFrame));
      core.lineStart = c.cycles - std::int32_t(below(x >> 16, 1200));
      break;
  }
  arm.linesLeft = core.linesLeft;
  arm.lineStart = core.lineStart;
}

// Now and then, in a case with a VDP, the instruction is one that reaches it: an IN or OUT, or
// a block of them, on a port of 40h-BFh.
std::uint8_t vdpInstruction(std::uint8_t* code) {
  static const std::uint8_t kIo[][2] = {
      {0xED, 0xB3}, {0xED, 0xB2}, {0xED, 0xBB}, {0xED, 0xBA},  // OTIR, INIR, OTDR, INDR
      {0xED, 0xA3}, {0xED, 0xA2}, {0xED, 0xAB}, {0xED, 0xAA},  // OUTI, INI, OUTD, IND
      {0xDB, 0x00}, {0xD3, 0x00},                              // IN A,(n), OUT (n),A
      {0xED, 0x40}, {0xED, 0x41},                              // IN r,(C), OUT (C),r
  };
  const std::uint32_t x = vdpNext();
  const unsigned pick = (x & 0xFF) % (sizeof kIo / sizeof kIo[0]);
  code[0] = kIo[pick][0];
  code[1] = kIo[pick][1];
  // Writes to the VDP's ports (80h-BFh), reads of any of its (40h-BFh).
  const bool writes = code[0] == 0xD3 || (code[0] == 0xED && (code[1] & 1));
  const std::uint8_t port =
      std::uint8_t(writes ? 0x80 + ((x >> 8) & 0x3F) : 0x40 + ((x >> 8) & 0x7F));
  if (code[0] != 0xED) code[1] = port;
  if (code[1] == 0x40 || code[1] == 0x41) code[1] = std::uint8_t(code[1] | ((x >> 16) & 0x38));
  return port;  // for (C) too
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

// The clock of the long runs: every few thousand T-states an event that raises /INT, the VDP's
// due lines stepped first as the machine's clock steps them at its events. It takes idle loops
// whole, as the machine's does, port 0xF7 its steady input.
struct SlowClock {
  static constexpr bool kSkipsIdleLoops = true;
  static bool steadyInput(unsigned port) { return isSteady(port); }
  static std::int32_t inputSteadyUntil(std::int32_t at) {
    return (at / Side::kSteadySpan + 1) * Side::kSteadySpan;
  }
  static std::uint8_t steadyInputAt(unsigned, std::int32_t at) {
    return std::uint8_t(at / Side::kSteadySpan);
  }
  Side* side;
  int left;
  std::uint32_t seed;
  bool next(sms::Z80& cpu, std::int32_t& end) {
    side->catchUp(cpu.cycles);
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
// The trial of a loop's turn, as the machine's host makes it, on the assembly's memory.
std::uint32_t armIdleTurn(void*) {
  ArmReadBus bus;
  return sms::z80ArmIdleTurn(bus, arm.cpu);
}

// One run of a given program over memory filled with `fill`, from PC 0 (or `pc`) with the
// interrupts off, for `length` T-states in one go: longer than the assembly runs before it
// wraps PC and looks at the lines again. With events, or takesLoops, through the clock that
// takes waiting loops whole, its events (raising /INT) from `length` on. catchUp as setUpHost's.
void longRun(const std::uint8_t* code, unsigned size, std::uint8_t fill, std::uint16_t pc,
             std::int32_t length, const char* what, int events = 0, bool takesLoops = false,
             int catchUp = kNoCatchUp) {
  std::memset(memCore, fill, sizeof memCore);
  std::memcpy(memCore, code, size);
  for (unsigned a = 0; a < 65536; ++a) armByte(a) = memCore[a];
  sms::Z80 start{};
  start.pc = pc;
  start.sp = 0x8000;
  core.cpu = arm.cpu = start;
  core.logCount = arm.logCount = 0;
  core.writeCount = 0;
  setUpHost(false, catchUp);
  CoreBus bus{core};
  if (events > 0 || takesLoops) {
    // Through a clock's events, the first at `length`.
    coreSlow = {&core, events, 0x1234567u};
    armSlow = {&arm, events, 0x1234567u};
    sms::z80RunClocked(core.cpu, bus, length, coreSlow);
    host.next = armSlowNext;
    host.loopKind = armLoopKind;
    host.idleTurn = armIdleTurn;
    host.steadyUntil = armSteadyUntil;
    sms::z80ArmRun(&host, length);
  } else {
    sms::z80Run(core.cpu, bus, length);
    sms::z80ArmRun(&host, length);
  }
  ++results.steps;
  compareStates();
  if (!fail) compareMemory();
  if (!fail && core.vdp) compareVdps(true);
  if (fail) say(what);
}

// A program that writes VRAM and CRAM, reads VRAM back and waits on the V counter to the frame's
// end and on into the next, counting the reads of each count at 9000-90FF (the assembly steps no
// line for them), with every kind of register write and the frame interrupt. It runs for more
// lines than the frame has left, the VDP's lines stepped as they come due: the assembly's own
// accesses and its host's take turns as the steps come and go, and past the frame's last line
// the counter stands still. NTSC or PAL, from `line`; with `events`, through the clock that
// raises /INT; with catchUp, the due lines of the assembly's own accesses stepped through it.
void vdpRun(int pal, int line, int events, int catchUp) {
  static const std::uint8_t setup[] = {
      0xF3, 0x31, 0x00, 0xF0, 0xED, 0x56,  // DI; LD SP,F000; IM 1
      0x21, 0x00, 0x02, 0x22, 0x00, 0x80,  // LD HL,0200; LD (8000),HL
      0xFB, 0xC3, 0x00, 0x01,              // EI; JP 0100
  };
  static const std::uint8_t handler[] = {
      0xF5, 0xDB, 0xBF,        // PUSH AF; IN A,(BF): the frame flag read, /INT released
      0xF1, 0xFB, 0xED, 0x4D,  // POP AF; EI; RETI
  };
  static const std::uint8_t pass[] = {
      0x2A, 0x04, 0x80,              // LD HL,(8004): where this pass writes VRAM
      0x7D, 0xD3, 0xBF,              // LD A,L; OUT (BF),A
      0x7C, 0xE6, 0x3F, 0xF6, 0x40,  // LD A,H; AND 3F; OR 40
      0xD3, 0xBF,                    // OUT (BF),A: code 1
      0x11, 0xC8, 0x00, 0x19,        // LD DE,00C8; ADD HL,DE: the next pass 200 bytes on
      0x22, 0x04, 0x80,              // LD (8004),HL
      0x2A, 0x00, 0x80,              // LD HL,(8000)
      0x01, 0xBE, 0x00, 0xED, 0xB3,  // LD BC,00BE; OTIR: 256 bytes from where the last left off
      0x22, 0x00, 0x80,              // LD (8000),HL
      0x26, 0x90,                    // LD H,90
      0xDB, 0x7E, 0x6F, 0x34,        // w1: IN A,(7E); LD L,A; INC (HL): reads of each count
      0xFE, 0xFF, 0x20, 0xF8,        // CP FF; JR NZ,w1: up to the frame's last line
      0xDB, 0x7E, 0x6F, 0x34,        // w2: IN A,(7E); LD L,A; INC (HL)
      0xFE, 0x10, 0x20, 0xF8,        // CP 10; JR NZ,w2: into the next frame
      0x3A, 0x02, 0x80, 0x3C,        // LD A,(8002); INC A
      0x32, 0x02, 0x80,              // LD (8002),A: a count of the passes
      0xD3, 0xBF, 0x3E, 0x87,        // OUT (BF),A; LD A,87
      0xD3, 0xBF,                    // OUT (BF),A: into register 7
      0xD3, 0xBF, 0x3E, 0x85,        // OUT (BF),A; LD A,85
      0xD3, 0xBF,                    // OUT (BF),A: 87 into register 5, the sprite table's
      0x3E, 0xE2, 0xD3, 0xBF,        // LD A,E2; OUT (BF),A
      0x3E, 0x81, 0xD3, 0xBF,        // LD A,81; OUT (BF),A: register 1, the frame interrupt on
      0x3E, 0x9C, 0xD3, 0xBF,        // LD A,9C; OUT (BF),A
      0x3E, 0x8E, 0xD3, 0xBF,        // LD A,8E; OUT (BF),A: no register 14
      0x3E, 0x80, 0xD3, 0xBF,        // LD A,80; OUT (BF),A
      0xAF, 0xD3, 0xBF,              // XOR A; OUT (BF),A: code 0, reads from 0080
      0x21, 0x00, 0x20,              // LD HL,2000
      0x01, 0xBE, 0x40, 0xED, 0xB2,  // LD BC,40BE; INIR: 64 bytes read back
      0xAF, 0xD3, 0xBF,              // XOR A; OUT (BF),A
      0x3E, 0xC0, 0xD3, 0xBF,        // LD A,C0; OUT (BF),A: CRAM
      0x21, 0x00, 0x20,              // LD HL,2000
      0x01, 0xBE, 0x24, 0xED, 0xB3,  // LD BC,24BE; OTIR: 36 bytes of what was read back
      0xC3, 0x00, 0x01,              // JP 0100
  };
  static std::uint8_t code[0x700];
  std::memset(code, 0, sizeof code);
  std::memcpy(code, setup, sizeof setup);
  std::memcpy(code + 0x38, handler, sizeof handler);
  std::memcpy(code + 0x100, pass, sizeof pass);
  // What OTIR writes, from 0200 on: a pass writes its first 56 bytes over the last 56 of the
  // pass before, and in a period of 56 they are mostly the bytes already there.
  for (unsigned a = 0x200; a < sizeof code; ++a)
    code[a] = std::uint8_t((a % 56) * 37 ^ (a % 97 == 5 ? 0x5A : 0));
  core.vdp = &vdpCore;
  arm.vdp = &vdpArm;
  sms::vdpReset(vdpCore, pal);
  vdpCore.line = std::uint16_t(line);
  std::memcpy(&vdpArm, &vdpCore, offsetof(sms::Vdp, vram));
  std::memcpy(vdpArm.cram, vdpCore.cram, sizeof vdpCore.cram);
  std::memcpy(vdpArm.vram, vdpCore.vram, sizeof vdpCore.vram);
  core.lineStart = arm.lineStart = 0;
  core.linesLeft = arm.linesLeft = std::uint16_t(sms::vdpLinesPerFrame(vdpCore));
  core.vramWriteCount = 0;
  longRun(code, sizeof code, 0x00, 0, 75000,
          pal ? "(VDP accesses, PAL)\n" : "(VDP accesses, NTSC)\n", events, false, catchUp);
  if (fail && catchUp)
    say(catchUp == kDeferring ? "  through catchUp, deferring\n" : "  through catchUp\n");
  core.vdp = arm.vdp = nullptr;
}

// A line's step at every cycle around a VDP access, from well before it to well after: the
// access must find the step taken when it is at or before the access's cycle, and not taken
// after. What the order changes shows: a data-port write into the sprite Y table marks the
// sprite lines stale after the step built them, or before it (and the step builds them again),
// and one just past the table must leave them be; a control-port write sets /INT from the line
// interrupt the step raises, or from none, also when a write just before it set /INT from none,
// and again after a port of the host's moved /INT between two writes; of two V counter reads the
// step comes before both, between them or after.
void vdpStepBoundaries() {
  struct Boundary {
    std::uint8_t code[8];
    std::uint8_t port;  // in C
    std::uint8_t a;
    std::uint8_t reg0;  // 04 mode 4, 14 with the line interrupt
    std::uint8_t latchFull, latch;
    std::uint16_t address;
    const char* what;
  };
  static const Boundary kCases[] = {
      // OUT (C),A of a byte the sprite table does not hold; and of one just past the Y table,
      // which leaves the sprite lines as they are.
      {{0xED, 0x79, 0x76}, 0xBE, 0x40, 0x04, 0, 0, 0x3F00, "(a line's step, data port)\n"},
      {{0xED, 0x79, 0x76}, 0xBE, 0x40, 0x04, 0, 0, 0x3F40, "(a line's step, past the Y table)\n"},
      // OUT (C),A of the second byte: code 0 at 3FFF, whose read ahead wraps to 0000.
      {{0xED, 0x79, 0x76}, 0xBF, 0x3F, 0x14, 1, 0xFF, 0, "(a line's step, control port)\n"},
      // Both bytes by OUT (C),A: the step before the first, between them or after the second.
      {{0xED, 0x79, 0xED, 0x79, 0x76},
       0xBF,
       0x3F,
       0x14,
       0,
       0,
       0,
       "(a line's step, two control-port writes)\n"},
      // The same with OUT (F0),A between them, which raises /INT: the second write lowers it.
      {{0xED, 0x79, 0xD3, 0xF0, 0xED, 0x79, 0x76},
       0xBF,
       0x3F,
       0x04,
       0,
       0,
       0,
       "(a line's step, /INT raised between two control-port writes)\n"},
      // IN A,(7E); LD B,A; IN A,(7E).
      {{0xDB, 0x7E, 0x47, 0xDB, 0x7E, 0x76}, 0, 0, 0x04, 0, 0, 0, "(a line's step, V counter)\n"},
      // IN A,(C) of the data port: the step is taken by the read, or left for later.
      {{0xED, 0x78, 0x76}, 0xBE, 0, 0x04, 0, 0, 0x3F00, "(a line's step, data port read)\n"},
  };
  core.vdp = &vdpCore;
  arm.vdp = &vdpArm;
  // Each case with the due steps handed to in and out, taken through catchUp, and left due by
  // it where they may wait.
  for (int through = 0; through < 3 * int(sizeof kCases / sizeof kCases[0]); ++through) {
    const Boundary& b = kCases[through / 3];
    const int catchUp = through % 3;
    for (std::int32_t d = -24; d <= 40 && !fail; ++d) {
      for (unsigned i = 0; i < sizeof b.code; ++i) memCore[i] = armByte(i) = b.code[i];
      sms::Z80 start{};
      start.af = std::uint16_t(b.a << 8);
      start.bc = b.port;
      core.cpu = arm.cpu = start;
      // Mode 4, the display on, one sprite above line 50 in the table at 3F00. Line 49 stepped
      // first, which builds the sprite lines; then line 50 is the one due, whose counter runs out.
      sms::Vdp& v = vdpCore;
      std::memset(&v, 0, offsetof(sms::Vdp, vram));
      v.reg[0] = b.reg0;
      v.reg[1] = 0x40;
      v.reg[5] = 0x7F;
      v.vram[b.address] = vdpArm.vram[b.address] = 0;  // what the data port changes
      v.vram[0x3F00] = vdpArm.vram[0x3F00] = 40;
      v.vram[0x3F01] = vdpArm.vram[0x3F01] = 0xD0;
      v.line = 49;
      sms::vdpLine(v, nullptr);
      v.lineCounter = 0;
      v.lineIrq = 0;
      v.latchFull = b.latchFull;
      v.latch = b.latch;
      v.address = b.address;
      std::memcpy(&vdpArm, &vdpCore, offsetof(sms::Vdp, vram));
      std::memcpy(vdpArm.cram, vdpCore.cram,
                  offsetof(sms::Vdp, tileRows) - offsetof(sms::Vdp, cram));
      core.lineStart = arm.lineStart = d;
      core.linesLeft = arm.linesLeft = 2;
      core.logCount = arm.logCount = 0;
      core.writeCount = core.vramWriteCount = 0;
      setUpHost(false, catchUp);
      CoreBus bus{core};
      sms::z80Run(core.cpu, bus, 40);
      sms::z80ArmRun(&host, 40);
      ++results.steps;
      compareStates();
      if (!fail) compareVdps(false);
      if (fail) {
        say(b.what);
        if (catchUp)
          say(catchUp == kDeferring ? "  through catchUp, deferring\n" : "  through catchUp\n");
        say("  the line's step at ");
        if (d + kVdpStepAt < 0) say("-");
        sayDec(std::uint32_t(d + kVdpStepAt < 0 ? -(d + kVdpStepAt) : d + kVdpStepAt));
        say("\n");
      }
    }
  }
  core.vdp = arm.vdp = nullptr;
}

// Lines stepped where the assembly does not see it, by its host's in (an H counter read) or by
// the clock's event: after a data-port write stepped the first line through catchUp, a wait
// takes the second line's step point past, the host or the clock steps it, and the next write
// must find no step due (catchUp is called only with one due). The wait's length moves the
// second write about the third step point.
void vdpStepsElsewhere() {
  static const std::uint8_t kCode[] = {
      0xD3, 0xBE,              // OUT (BE),A: the first line's step, through catchUp
      0x06, 0x00, 0x10, 0xFE,  // LD B,n; DJNZ $: past the second line's step point
      0xDB, 0x7F,              // IN A,(7F): the H counter, the host's (or two NOPs)
      0xD3, 0xBE,              // OUT (BE),A
      0x76,                    // HALT
  };
  core.vdp = &vdpCore;
  arm.vdp = &vdpArm;
  for (int pass = 0; pass < 4 && !fail; ++pass) {
    const int byClock = pass & 1;
    for (std::uint8_t n = 16; n <= 36 && !fail; ++n) {
      for (unsigned i = 0; i < sizeof kCode; ++i) memCore[i] = armByte(i) = kCode[i];
      memCore[3] = armByte(3) = n;
      if (byClock) memCore[6] = armByte(6) = memCore[7] = armByte(7) = 0x00;
      sms::Z80 start{};
      core.cpu = arm.cpu = start;
      sms::Vdp& v = vdpCore;
      std::memset(&v, 0, offsetof(sms::Vdp, vram));
      v.reg[0] = 0x04;
      v.reg[5] = 0x7F;
      v.vram[0x3F00] = vdpArm.vram[0x3F00] = 0xD0;
      v.line = 60;
      std::memcpy(&vdpArm, &vdpCore, offsetof(sms::Vdp, vram));
      core.lineStart = arm.lineStart = -10;
      core.linesLeft = arm.linesLeft = 4;
      core.logCount = arm.logCount = 0;
      core.writeCount = core.vramWriteCount = 0;
      setUpHost(false, pass < 2 ? kCatchUp : kDeferring);
      CoreBus bus{core};
      if (byClock) {
        // One event, just past the second line's step point (234), which the clock steps.
        coreSlow = {&core, 1, 0x9E3779B9u};
        armSlow = {&arm, 1, 0x9E3779B9u};
        host.next = armSlowNext;
        sms::z80RunClocked(core.cpu, bus, 240, coreSlow);
        sms::z80ArmRun(&host, 240);
      } else {
        sms::z80Run(core.cpu, bus, 700);
        sms::z80ArmRun(&host, 700);
      }
      ++results.steps;
      compareStates();
      if (!fail) compareVdps(false);
      if (fail) {
        say(byClock ? "(a line stepped by the clock" : "(a line stepped by the host's in");
        say(" between two data-port writes)\n  wait ");
        if (pass >= 2) say("(deferring) ");
        sayDec(n);
        say("\n");
      }
    }
  }
  core.vdp = arm.vdp = nullptr;
}

// Lines left due past quiet accesses (the deferring host), then an access that must see them
// stepped as they would have been on time: a VRAM fill from 1000h over some twenty lines, then
// the case's probe, a fill of two bytes more and a status read. Each case's lines 60-67 hold a
// sprite that the probe's change would turn into something else for lines stepped after it, and
// the fill's length moves the probe from before those lines' steps to well past them.
std::uint8_t keptEndFlag;
int keepEnd(void*, std::int32_t*) {
  keptEndFlag = 0;
  return 0;
}
void vdpLinesLeftDue() {
  struct Probe {
    std::uint8_t code[12];
    std::uint8_t reg1;     // 00 the display off, 40 on
    std::uint8_t sprites;  // in the table at 3F00, from Y 59 (lines 60-67), at X 100
    const char* what;
  };
  static const Probe kProbes[] = {
      // Nine sprites with the display off: the overflow flag, which the status read must see.
      {{0xDB, 0xBF}, 0x00, 9, "(lines left due, then a status read)\n"},
      // One sprite; the second's Y written to 59 as well: collision if they were stepped after.
      {{0x3E, 0x01, 0xD3, 0xBF, 0x3E, 0x7F, 0xD3, 0xBF, 0x3E, 59, 0xD3, 0xBE},
       0x40,
       1,
       "(lines left due, then a write into the sprite Y table)\n"},
      // One sprite; register 5 moved to the table at 3E00, which holds two on those lines.
      {{0x3E, 0x7D, 0xD3, 0xBF, 0x3E, 0x85, 0xD3, 0xBF},
       0x40,
       1,
       "(lines left due, then a register write)\n"},
      // The H counter, the host's, which steps them; then the V counter, the assembly's.
      {{0xDB, 0x7F, 0x47, 0xDB, 0x7E}, 0x40, 2, "(lines left due, then the H and V counters)\n"},
      // Into CRAM, which leaves them due.
      {{0x3E, 0x00, 0xD3, 0xBF, 0x3E, 0xC0, 0xD3, 0xBF, 0x3E, 0x15, 0xD3, 0xBE},
       0x40,
       9,
       "(lines left due, then CRAM)\n"},
  };
  static const std::uint8_t kFill[] = {
      0x3E, 0x00, 0xD3, 0xBF, 0x3E, 0x50, 0xD3, 0xBF,  // the write address 1000h
      0x06, 0x00,                                      // LD B,n
      0xD3, 0xBE, 0x3C, 0x10, 0xFB,                    // OUT (BE),A; INC A; DJNZ: 28 T a byte
  };
  static const std::uint8_t kAfter[] = {
      0x3E, 0x00, 0xD3, 0xBF, 0x3E, 0x50, 0xD3, 0xBF,  // 1000h again
      0xD3, 0xBE, 0xD3, 0xBE, 0xDB, 0xBF, 0x76,        // two bytes, the status, HALT
  };
  core.vdp = &vdpCore;
  arm.vdp = &vdpArm;
  const std::uint32_t deferredBefore = deferrals;
  // Unclocked, and through a clock whose events (which step the lines due) fall in the fill.
  for (int run = 0; run < 2 * int(sizeof kProbes / sizeof kProbes[0]) && !fail; ++run) {
    const Probe& p = kProbes[run / 2];
    const bool clocked = run & 1;
    for (int n = 90; n <= 255 && !fail; n += 5) {
      unsigned at = 0;
      auto put = [&](const std::uint8_t* bytes, unsigned size) {
        for (unsigned i = 0; i < size; ++i, ++at) memCore[at] = armByte(at) = bytes[i];
      };
      put(kFill, sizeof kFill);
      memCore[9] = armByte(9) = std::uint8_t(n);
      put(p.code, sizeof p.code);  // zeros past the probe: NOPs
      put(kAfter, sizeof kAfter);
      sms::Z80 start{};
      core.cpu = arm.cpu = start;
      sms::Vdp& v = vdpCore;
      std::memset(&v, 0, offsetof(sms::Vdp, vram));
      v.reg[0] = 0x04;
      v.reg[1] = p.reg1;
      v.reg[5] = 0x7F;
      v.reg[10] = 0xFF;
      v.lineCounter = 0xFF;
      // Tile 1 opaque; the tables at 3F00 and 3E00, sprites of tile 1 at X 100: the first with
      // the case's sprites from Y 59, the second with two there.
      std::memset(v.vram, 0, sizeof v.vram);
      std::memset(v.vram + 0x20, 0xFF, 32);
      for (int i = 0; i < 64; ++i) {
        v.vram[0x3F00 + i] = i < p.sprites ? 59 : i == p.sprites ? 149 : 0xD0;
        v.vram[0x3E00 + i] = i < 2 ? 59 : 0xD0;
        v.vram[0x3F80 + 2 * i] = v.vram[0x3E80 + 2 * i] = 100;
        v.vram[0x3F81 + 2 * i] = v.vram[0x3E81 + 2 * i] = 1;
      }
      // Line 49 stepped, which builds the sprite lines; line 50's step due at cycle 0.
      v.line = 49;
      sms::vdpLine(v, nullptr);
      std::memcpy(&vdpArm, &vdpCore, offsetof(sms::Vdp, tileRows));
      core.lineStart = arm.lineStart = -kVdpStepAt;
      core.linesLeft = arm.linesLeft = 100;
      core.logCount = arm.logCount = 0;
      core.writeCount = core.vramWriteCount = 0;
      setUpHost(false, kDeferring);
      // A flag for afterIo, so that the assembly takes status reads itself; no clock to move.
      host.afterIo = keepEnd;
      host.ioFlag = &keptEndFlag;
      CoreBus bus{core};
      if (clocked) {
        const std::int32_t first = 1000 + 13 * n;
        coreSlow = {&core, 3, 0x2545F491u};
        armSlow = {&arm, 3, 0x2545F491u};
        host.next = armSlowNext;
        host.loopKind = armLoopKind;
        host.idleTurn = armIdleTurn;
        host.steadyUntil = armSteadyUntil;
        sms::z80RunClocked(core.cpu, bus, first, coreSlow);
        sms::z80ArmRun(&host, first);
      } else {
        sms::z80Run(core.cpu, bus, 9000);
        sms::z80ArmRun(&host, 9000);
      }
      ++results.steps;
      compareStates();
      if (!fail) compareVdps(true);
      if (fail) {
        say(p.what);
        if (clocked) say("  through a clock's events\n");
        say("  fill of ");
        sayDec(std::uint32_t(n));
        say(" bytes\n");
      }
    }
  }
  // Had no line been left due, the cases would show nothing of it.
  if (!fail && deferrals == deferredBefore) {
    say("(lines left due) the host never left a line due\n");
    fail = true;
  }
  core.vdp = arm.vdp = nullptr;
}

// Loops that fill VRAM (LD A,n or LD A,r; OUT (n),A to the data port; DEC BC; LD A,B; OR C;
// JP NZ or JR NZ) or copy memory to it (LD A,(HL); OUT; INC HL; ..., from HL FFF0 on, across the
// end of memory), which the assembly takes many turns at once: each value source, either jump,
// a mirror of the port, counts from one turn to 65,536, into the sprite Y table and across the
// end of VRAM, over bytes that partly hold the value already, with the run's end, the clock's
// events and the lines' steps falling anywhere in them.
// The end of a failed case's account in vdpFillLoops: its count, VRAM address and number.
void sayCase(unsigned count, unsigned address, int variant) {
  say(", count ");
  sayDec(count);
  say(", address ");
  sayDec(address);
  say(", case ");
  sayDec(std::uint32_t(variant));
  say("\n");
}

// One of vdpFillLoops' cases: `code` over memory filled with `fill`, from a VDP whose VRAM holds
// bytes of which some already hold what the loops write, with sprites on lines 41-48 and no
// tile marked yet (so that the marks the loops make show), the display on (lines that look for
// collisions are not quiet), and the line, its start, catchUp and the clock's events as
// `variant` picks them.
void fillLoopRun(const std::uint8_t* code, unsigned size, int variant, std::uint8_t fill,
                 const char* what) {
  sms::vdpReset(vdpCore, 0);
  vdpCore.reg[1] = 0x40;
  vdpCore.reg[5] = 0x7F;
  for (unsigned i = 0; i < sizeof vdpCore.vram; ++i)
    vdpCore.vram[i] = std::uint8_t(i % 5 == 0 ? 0x5A : i * 7);
  for (int i = 0; i < 8; ++i) vdpCore.vram[0x3F00 + i] = 40;
  vdpCore.vram[0x3F08] = 0xD0;
  vdpCore.line = std::uint16_t(variant * 7 % 200);
  std::memset(vdpCore.tileChanged, 0, sizeof vdpCore.tileChanged);
  std::memset(vdpCore.tileDirty, 0, sizeof vdpCore.tileDirty);
  vdpCore.tilesDirty = 0;
  std::memcpy(&vdpArm, &vdpCore, offsetof(sms::Vdp, tileRows));
  std::memcpy(vdpArm.cram, vdpCore.cram, sizeof vdpCore.cram);
  core.lineStart = arm.lineStart = -(variant % 228);
  core.linesLeft = arm.linesLeft = 262;
  core.vramWriteCount = 0;
  const int catchUp = variant % 3 == 0 ? kNoCatchUp : variant % 3 == 1 ? kCatchUp : kDeferring;
  longRun(code, size, fill, 0, 9000 + 37 * variant, what, variant % 4 == 3 ? 2 : 0, true, catchUp);
}

void vdpFillLoops() {
  static const std::uint8_t kSources[][2] = {{0x3E, 0x5A}, {0x78, 0}, {0x79, 0}, {0x7A, 0},
                                             {0x7B, 0},    {0x7C, 0}, {0x7D, 0}, {0x7E, 0}};
  static const std::uint16_t kCounts[] = {1, 2, 3, 37, 700, 0};
  static const std::uint16_t kAddresses[] = {0x1000, 0x3EF6, 0x3FF0};
  core.vdp = &vdpCore;
  arm.vdp = &vdpArm;
  int variant = 0;
  for (const auto& source : kSources) {
    for (std::uint16_t count : kCounts) {
      for (std::uint16_t address : kAddresses) {
        if (fail) break;
        ++variant;
        const bool jr = variant & 1;
        const bool copy = source[0] == 0x7E;
        std::uint8_t code[40];
        unsigned at = 0;
        auto put = [&](const std::uint8_t* bytes, unsigned size) {
          for (unsigned i = 0; i < size; ++i) code[at++] = bytes[i];
        };
        // DI; the write address; LD BC,count; LD DE,3BC4; LD HL,E907 (FFF0 for the copy).
        std::uint8_t setup[] = {0xF3, 0x3E, 0, 0xD3, 0xBF, 0x3E, 0,    0xD3, 0xBF,
                                0x01, 0,    0, 0x11, 0xC4, 0x3B, 0x21, 0x07, 0xE9};
        setup[2] = std::uint8_t(address);
        setup[6] = std::uint8_t((address >> 8) | 0x40);
        setup[10] = std::uint8_t(count);
        setup[11] = std::uint8_t(count >> 8);
        if (copy) setup[16] = 0xF0, setup[17] = 0xFF;
        put(setup, sizeof setup);
        const unsigned head = at;
        put(source, source[0] == 0x3E ? 2 : 1);
        const std::uint8_t out[] = {0xD3, std::uint8_t(variant & 2 ? 0xBE : 0x80)};
        put(out, sizeof out);
        const std::uint8_t incHl = 0x23;
        if (copy) put(&incHl, 1);
        const std::uint8_t count16[] = {0x0B, 0x78, 0xB1};  // DEC BC; LD A,B; OR C
        put(count16, sizeof count16);
        const std::uint8_t jump[] = {std::uint8_t(jr ? 0x20 : 0xC2),
                                     std::uint8_t(jr ? head - (at + 2) : head), 0x00};
        put(jump, jr ? 2 : 3);
        const std::uint8_t after[] = {0xDB, 0xBF, 0x76};  // the status; HALT
        put(after, sizeof after);
        fillLoopRun(code, at, variant, 0x00, "(a loop that fills VRAM)\n");
        if (fail) {
          say("  opcode ");
          sayDec(source[0]);
          say(jr ? ", JR" : ", JP");
          sayCase(count, address, variant);
        }
      }
    }
  }
  // The copy with its turns counted in B, C, D or E (DEC r; JP NZ or JR NZ) and 1, 2, 3 or 4
  // bytes a turn (LD A,(HL); OUT (n),A; INC HL each): 3 is not a shape the assembly takes at
  // once, the others are, up to the count's last turn (0 counts 256).
  static const std::uint8_t kCounters[] = {0x05, 0x0D, 0x15, 0x1D};
  static const std::uint8_t kByteCounts[] = {1, 0, 3, 40};
  for (int bytes = 1; bytes <= 4 && !fail; ++bytes) {
    for (std::uint8_t counter : kCounters) {
      for (std::uint8_t count : kByteCounts) {
        for (std::uint16_t address : kAddresses) {
          if (fail) break;
          ++variant;
          const bool jr = variant & 1;
          std::uint8_t code[48];
          unsigned at = 0;
          auto put = [&](const std::uint8_t* b, unsigned size) {
            for (unsigned i = 0; i < size; ++i) code[at++] = b[i];
          };
          // DI; the write address; LD BC,4D4D; LD DE,4D4D; the counter; LD HL (FFF0: the
          // reads run past the end of memory).
          std::uint8_t setup[] = {0xF3, 0x3E, 0,    0xD3, 0xBF, 0x3E, 0, 0xD3, 0xBF, 0x01,
                                  0x4D, 0x4D, 0x11, 0x4D, 0x4D, 0x06, 0, 0x21, 0x10, 0xC1};
          setup[2] = std::uint8_t(address);
          setup[6] = std::uint8_t((address >> 8) | 0x40);
          setup[15] = std::uint8_t((counter & 0x38) | 0x06);  // LD r,count for DEC r
          setup[16] = count;
          if (variant & 2) setup[18] = 0xF0, setup[19] = 0xFF;
          put(setup, sizeof setup);
          const std::uint8_t scf = 0x37;  // a carry for the DECs to keep
          if (variant & 4) put(&scf, 1);
          const unsigned head = at;
          for (int k = 0; k < bytes; ++k) {
            const std::uint8_t one[] = {0x7E, 0xD3, std::uint8_t(k & 1 ? 0x80 : 0xBE), 0x23};
            put(one, sizeof one);
          }
          put(&counter, 1);
          const std::uint8_t jump[] = {std::uint8_t(jr ? 0x20 : 0xC2),
                                       std::uint8_t(jr ? head - (at + 2) : head), 0x00};
          put(jump, jr ? 2 : 3);
          const std::uint8_t after[] = {0xDB, 0xBF, 0x76};  // the status; HALT
          put(after, sizeof after);
          fillLoopRun(code, at, variant, 0x00, "(a copy counted in one register)\n");
          if (fail) {
            say("  bytes a turn ");
            sayDec(std::uint32_t(bytes));
            say(", DEC opcode ");
            sayDec(counter);
            say(jr ? ", JR" : ", JP");
            sayCase(count, address, variant);
          }
        }
      }
    }
  }
  // The pattern loader of devkitSMS-style libraries: LD E,D; LD A,(IX+d); OUT (n),A; DEC E;
  // INC IX; JP NZ to the LD A; LD E,D; INC E; LD A,E; CP k; JP Z,next; JP next; next: DEC BC;
  // LD A,B; OR C; JP NZ to the head. D bytes a turn, D from 1 to 5, with k = D + 1 (the shape
  // the assembly takes at once) or not, and displacements 0, -3 and 5.
  static const std::uint8_t kLoaderD[] = {1, 2, 4, 5};
  static const std::uint16_t kLoaderCounts[] = {1, 3, 40, 0};
  static const std::int8_t kDisplacements[] = {0, -3, 5};
  for (std::uint8_t d : kLoaderD) {
    for (std::uint16_t count : kLoaderCounts) {
      for (std::uint16_t address : kAddresses) {
        if (fail) break;
        ++variant;
        const std::int8_t disp = kDisplacements[variant % 3];
        const bool matching = variant % 5 != 0;
        std::uint8_t code[64];
        unsigned at = 0;
        auto put = [&](const std::uint8_t* b, unsigned size) {
          for (unsigned i = 0; i < size; ++i) code[at++] = b[i];
        };
        // DI; the write address; LD BC,count; LD D,d; LD IX,C110 (FFF0: past the end of memory).
        std::uint8_t setup[] = {0xF3, 0x3E, 0, 0xD3, 0xBF, 0x3E, 0,    0xD3, 0xBF,
                                0x01, 0,    0, 0x16, d,    0xDD, 0x21, 0x10, 0xC1};
        setup[2] = std::uint8_t(address);
        setup[6] = std::uint8_t((address >> 8) | 0x40);
        setup[10] = std::uint8_t(count);
        setup[11] = std::uint8_t(count >> 8);
        if (variant & 2) setup[16] = 0xF0, setup[17] = 0xFF;
        put(setup, sizeof setup);
        const unsigned head = at;
        const unsigned next = head + 23;
        const std::uint8_t loader[] = {
            0x5A,
            0xDD,
            0x7E,
            std::uint8_t(disp),
            0xD3,
            std::uint8_t(variant & 4 ? 0x80 : 0xBE),
            0x1D,
            0xDD,
            0x23,
            0xC2,
            std::uint8_t(head + 1),
            0x00,
            0x5A,
            0x1C,
            0x7B,
            0xFE,
            std::uint8_t(matching ? d + 1 : d + 2),
            0xCA,
            std::uint8_t(next),
            0x00,
            0xC3,
            std::uint8_t(next),
            0x00,  // the code JP Z passes over
            0x0B,
            0x78,
            0xB1,
            0xC2,
            std::uint8_t(head),
            0x00,
            0xDB,
            0xBF,
            0x76,  // the status; HALT
        };
        put(loader, sizeof loader);
        fillLoopRun(code, at, variant, std::uint8_t(0x11 * (variant & 7)), "(a pattern loader)\n");
        if (fail) {
          say("  D ");
          sayDec(d);
          say(matching ? ", k = D + 1" : ", k = D + 2");
          sayCase(count, address, variant);
        }
      }
    }
  }
  // A line's step due on each cycle of the turns around the one whose write clears the last
  // opaque byte of the top row of sprite 0's pattern, which sprite 1 overlaps on that line: the
  // step must come before a write at its own cycle (the collision flag set) and after those
  // past it. The fill from 1000h clears the pattern faster than the lines go down it.
  static const std::uint8_t kClear[] = {
      0xF3, 0x3E, 0x00, 0xD3, 0xBF, 0x3E, 0x50, 0xD3, 0xBF,  // DI; the write address 1000h
      0x01, 0x32, 0x00,                                      // LD BC,50
      0x3E, 0x00, 0xD3, 0xBE, 0x0B, 0x78, 0xB1,              // LD A,0; OUT (BE),A; DEC BC; ...
      0xC2, 0x0C, 0x00,                                      // JP NZ
      0xDB, 0xBF, 0x76,                                      // the status; HALT
  };
  // The same with the copy counted in C, two bytes a turn, from zeros at C000h: from 16 bytes
  // before the pattern, so that the write in question (the second of its turn) falls in the
  // turns taken at once, 671 T-states in.
  static const std::uint8_t kClearCopy[] = {
      0xF3, 0x3E, 0xF0, 0xD3, 0xBF, 0x3E, 0x4F, 0xD3, 0xBF,  // DI; the write address 0FF0h
      0x0E, 0x21, 0x21, 0x00, 0xC0,                          // LD C,33; LD HL,C000
      0x7E, 0xD3, 0xBE, 0x23, 0x7E, 0xD3, 0xBE, 0x23,        // LD A,(HL); OUT (BE),A; INC HL x2
      0x0D, 0x20, 0xF5,                                      // DEC C; JR NZ
      0xDB, 0xBF, 0x76,                                      // the status; HALT
  };
  // And the pattern loader, two bytes a turn from zeros at C000h (D 2, k 3; its turn 165
  // T-states), from 0FF0h: the write in question 1,640 T-states in. It clears a byte in 54
  // T-states, slower than the lines go down the pattern: only the pattern's top row is opaque.
  static const std::uint8_t kClearLoader[] = {
      0xF3, 0x3E, 0xF0, 0xD3, 0xBF, 0x3E, 0x4F, 0xD3, 0xBF,  // DI; the write address 0FF0h
      0x01, 0x0C, 0x00, 0x16, 0x02,                          // LD BC,12; LD D,2
      0xDD, 0x21, 0x00, 0xC0,                                // LD IX,C000
      0x5A, 0xDD, 0x7E, 0x00, 0xD3, 0xBE, 0x1D, 0xDD, 0x23,  // LD E,D; LD A,(IX+0); ...
      0xC2, 0x13, 0x00, 0x5A, 0x1C, 0x7B, 0xFE, 0x03,        // JP NZ; LD E,D; INC E; CP 3
      0xCA, 0x26, 0x00, 0x0B, 0x78, 0xB1, 0xC2, 0x12, 0x00,  // JP Z; DEC BC; ...; JP NZ
      0xDB, 0xBF, 0x76,                                      // the status; HALT
  };
  struct Sweep {
    const std::uint8_t* code;
    unsigned size;
    std::int32_t lineStart;
    unsigned opaque;  // bytes of tile 128 opaque from its top
    const char* what;
  };
  static const Sweep kSweeps[] = {
      {kClear, sizeof kClear, 170, 32, "(a VRAM fill past a line's step)\n"},
      {kClearCopy, sizeof kClearCopy, 655, 32, "(a VRAM copy counted in C past a line's step)\n"},
      {kClearLoader, sizeof kClearLoader, 1624, 4, "(a pattern loader past a line's step)\n"},
  };
  for (const Sweep& sweep : kSweeps) {
    bool collided = false, missed = false;
    for (int start = -60; start < 60 && !fail; ++start) {
      sms::vdpReset(vdpCore, 0);
      vdpCore.reg[0] = 0x04;
      vdpCore.reg[1] = 0x40;
      vdpCore.reg[5] = 0x7F;
      vdpCore.reg[6] = 0xFB;
      std::memset(vdpCore.vram, 0, sizeof vdpCore.vram);
      std::memset(vdpCore.vram + 0x1000, 0xFF, 64);  // tiles 128 and 129 opaque
      std::memset(vdpCore.vram + 0x1000 + sweep.opaque, 0, 32 - sweep.opaque);
      const std::uint8_t sprites[] = {40, 40, 0xD0};
      std::memcpy(vdpCore.vram + 0x3F00, sprites, sizeof sprites);
      const std::uint8_t xt[] = {100, 128, 100, 129};
      std::memcpy(vdpCore.vram + 0x3F80, xt, sizeof xt);
      vdpCore.line = 41;
      std::memcpy(&vdpArm, &vdpCore, offsetof(sms::Vdp, tileRows));
      std::memcpy(vdpArm.cram, vdpCore.cram, sizeof vdpCore.cram);
      std::memcpy(vdpArm.vram, vdpCore.vram, sizeof vdpCore.vram);
      core.lineStart = arm.lineStart = sweep.lineStart + start;
      core.linesLeft = arm.linesLeft = 262;
      core.vramWriteCount = 0;
      longRun(sweep.code, sweep.size, 0x00, 0, 3000, sweep.what, 0, true,
              start & 1 ? kCatchUp : kNoCatchUp);
      (core.cpu.af & 0x2000 ? collided : missed) = true;  // the status read into A
      if (fail) {
        say("  the line's start ");
        sayDec(std::uint32_t(sweep.lineStart + start));
        say("\n");
      }
    }
    if (fail) break;
    if (!(collided && missed)) {
      say(sweep.what);
      say("  the steps never fell on both sides of the write\n");
      fail = true;
    }
  }
  core.vdp = arm.vdp = nullptr;
}

// The copy from VRAM to VRAM through the ports that z88dk's console scrolls with (OUT (C),L;
// OUT (C),H; INC HL; XOR A; RET NZ; IN A,(BE); EI; CP 0; DI; OUT (C),E; OUT (C),D; OUT (BE),A;
// INC DE; DJNZ), which the assembly takes many turns at once from its EI: B from 1 to 256, reads
// that run into 4000h (code 1), writes into the sprite Y table and into 8000h (a register
// write), the loop entered at its EI with other A and F, the VDP's frame interrupt up (taken at
// the EI), with the run's end, the clock's events and the lines' steps anywhere.
void vdpScrollLoops() {
  static const std::uint8_t kLoop[] = {0xED, 0x69, 0xED, 0x61, 0x23, 0xAF, 0xC0, 0xDB,
                                       0xBE, 0xFB, 0xFE, 0x00, 0xF3, 0xED, 0x59, 0xED,
                                       0x51, 0xD3, 0xBE, 0x13, 0x10, 0xEA};
  static const std::uint8_t kHandler[] = {0xF5, 0xDB, 0xBF, 0xF1, 0xFB, 0xED, 0x4D};
  core.vdp = &vdpCore;
  arm.vdp = &vdpArm;
  int variant = 0;
  // DI; IM 1; LD SP,DFF0; LD HL,from; LD DE,to; LD BC,count BF; IN A,(BE) (a quiet access past
  // a line's step); then the loop from its head, or from its EI with A 77 and the carry set
  // (entry 1), or with the VDP's frame interrupt up and enabled (entry 2). Quiet: catchUp
  // deferring, with the display off (1), every line quiet, or on from line 100 (2), away from
  // the lines that look for collisions, so that many turns at once fit before a step is due.
  auto run = [&](std::uint8_t count, std::uint16_t from, std::uint16_t to, int entry, int quiet,
                 std::int32_t length) {
    ++variant;
    std::uint8_t code[0x80] = {0xF3, 0xED, 0x56, 0x31, 0xF0, 0xDF, 0x21, 0,    0,    0x11, 0, 0,
                               0x01, 0xBF, 0,    0xDB, 0xBE, 0x3E, 0x77, 0x37, 0xC3, 0,    0};
    code[7] = std::uint8_t(from);
    code[8] = std::uint8_t(from >> 8);
    code[10] = std::uint8_t(to);
    code[11] = std::uint8_t(to >> 8);
    code[14] = count;
    const unsigned head = 0x40;
    code[21] = std::uint8_t(entry == 1 ? head + 9 : head);
    std::memcpy(code + 0x38, kHandler, sizeof kHandler);
    std::memcpy(code + head, kLoop, sizeof kLoop);
    const std::uint8_t after[] = {0xDB, 0xBF, 0x76};  // the status; HALT
    std::memcpy(code + head + sizeof kLoop, after, sizeof after);
    sms::vdpReset(vdpCore, 0);
    vdpCore.reg[1] = std::uint8_t((quiet == 1 ? 0x00 : 0x40) | (entry == 2 ? 0x20 : 0));
    vdpCore.reg[5] = 0x7F;
    vdpCore.reg[10] = vdpCore.lineCounter = 0xFF;  // no line interrupt to cut the quiet lines
    if (entry == 2) vdpCore.status = 0x80;
    for (unsigned i = 0; i < sizeof vdpCore.vram; ++i)
      vdpCore.vram[i] = std::uint8_t(i % 3 == 0 ? i >> 3 : i * 13);
    for (int i = 0; i < 8; ++i) vdpCore.vram[0x3F00 + i] = 40;  // sprites on lines 41-48
    vdpCore.vram[0x3F08] = 0xD0;
    vdpCore.line = std::uint16_t(quiet == 2 ? 100 : variant * 11 % 180);
    std::memset(vdpCore.tileChanged, 0, sizeof vdpCore.tileChanged);
    std::memset(vdpCore.tileDirty, 0, sizeof vdpCore.tileDirty);
    vdpCore.tilesDirty = 0;
    // A line stepped: the sprite lines built, which writes into the Y table make stale.
    sms::vdpLine(vdpCore, nullptr);
    std::memcpy(&vdpArm, &vdpCore, offsetof(sms::Vdp, tileRows));
    std::memcpy(vdpArm.cram, vdpCore.cram, sizeof vdpCore.cram);
    core.lineStart = arm.lineStart = -(variant * 7 % 228);
    core.linesLeft = arm.linesLeft = 262;
    core.vramWriteCount = 0;
    const int catchUp = quiet ? kDeferring : variant % 2 ? kNoCatchUp : kCatchUp;
    longRun(code, sizeof code, 0x00, 0, length, "(the scroll through the ports)\n",
            variant % 4 == 3 ? 2 : 0, true, catchUp);
    if (fail) {
      say("  B ");
      sayDec(count);
      say(", from ");
      sayDec(from);
      say(", to ");
      sayDec(to);
      say(", entry ");
      sayDec(std::uint32_t(entry));
      say(quiet == 1 ? ", quiet" : quiet == 2 ? ", quiet from line 100" : "");
      say(", length ");
      sayDec(std::uint32_t(length));
      say("\n");
    }
  };
  static const std::uint8_t kCounts[] = {1, 2, 3, 50, 0};
  static const std::uint16_t kReads[] = {0x1000, 0x3FF0};
  static const std::uint16_t kWrites[] = {0x5000, 0x7EF0, 0x7FF8};
  for (std::uint8_t count : kCounts)
    for (std::uint16_t from : kReads)
      for (std::uint16_t to : kWrites)
        for (int entry = 0; entry < 3 && !fail; ++entry)
          for (int quiet = 0; quiet < 3 && !fail; ++quiet)
            run(count, from, to, entry, quiet, 9000 + 53 * variant);
  // Entered at its EI with 256 turns to go, runs that end at every fifth T-state over a turn's:
  // some just after the turns taken at once, before the next IN sets WZ.
  for (int cut = 0; cut < 24 && !fail; ++cut) run(0, 0x1000, 0x5000, 1, 1, 6000 + 5 * cut);
  core.vdp = arm.vdp = nullptr;
}

// An IM 1 handler for the loops that wait: it sets the flag at 8000 they wait for.
const std::uint8_t flagHandler[] = {
    0xF5, 0x3E, 0x01, 0x32, 0x00, 0x80,  // PUSH AF; LD A,1; LD (8000),A
    0xD3, 0xF1, 0xF1, 0xFB, 0xED, 0x4D,  // OUT (F1),A: /INT released; POP AF; EI; RETI
};

// Code read from an IWRAM copy of a page (z80ArmFastPages, where the payload keeps the game's
// hottest ROM pages): its loops are judged once and the verdict kept by address, as in the
// cartridge. The copy then changes to a loop of the same shape at the same place that writes a
// port every turn: told so (z80ArmFastPageChanged), the assembly judges it anew; on the old
// verdict it would skip turns, and their port writes with them.
void fastPageLoops() {
  static const std::uint8_t setup[] = {
      0xF3, 0xED, 0x56, 0x31, 0x00, 0xF0,  // DI, IM 1, LD SP,F000
      0xFB, 0xC3, 0x00, 0x04,              // EI, JP 0400
  };
  static const std::uint8_t waits[] = {
      0x3A, 0x00, 0x80, 0xB7, 0x28, 0xFA,  // w: LD A,(8000); OR A; JR Z,w
      0xAF, 0x32, 0x00, 0x80, 0x1C,        // XOR A; LD (8000),A; INC E
      0xC3, 0x00, 0x04,                    // JP w
  };
  static const std::uint8_t writes[] = {
      0xD3, 0xF5, 0x00, 0x00, 0x18, 0xFA,  // w: OUT (F5),A; NOP; NOP; JR w
  };
  core.vdp = arm.vdp = nullptr;
  std::memset(memCore, 0, sizeof memCore);
  std::memcpy(memCore, setup, sizeof setup);
  std::memcpy(memCore + 0x38, flagHandler, sizeof flagHandler);
  std::memcpy(memCore + 0x400, waits, sizeof waits);
  sms::Z80 start{};
  core.cpu = arm.cpu = start;
  for (int pass = 0; pass < 2 && !fail; ++pass) {
    if (pass == 1) std::memcpy(memCore + 0x400, writes, sizeof writes);
    for (unsigned a = 0; a < 65536; ++a) armByte(a) = memCore[a];
    std::memcpy(sms::z80ArmFastPages[1], memCore + 0x400, sms::kZ80ArmFastPageSize);
    sms::z80ArmFastPageChanged();
    core.logCount = arm.logCount = 0;
    setUpHost(false);
    const std::uintptr_t inMemory = readAt[1];
    readAt[1] = reinterpret_cast<std::uintptr_t>(sms::z80ArmFastPages[1]) - 0x400;
    coreSlow = {&core, 30, 0x2468ACEu + unsigned(pass)};
    armSlow = {&arm, 30, 0x2468ACEu + unsigned(pass)};
    const std::int32_t end = core.cpu.cycles + 3000;
    CoreBus bus{core};
    sms::z80RunClocked(core.cpu, bus, end, coreSlow);
    host.next = armSlowNext;
    host.loopKind = armLoopKind;
    host.idleTurn = armIdleTurn;
    host.steadyUntil = armSteadyUntil;
    sms::z80ArmRun(&host, end);
    readAt[1] = inMemory;
    ++results.steps;
    compareStates();
    if (!fail) compareMemory();
    if (fail)
      say(pass == 0 ? "(a loop that waits, read from the page's copy)\n"
                    : "(the copy changed to a loop that writes a port)\n");
  }
}

void longRuns() {
  core.vdp = arm.vdp = nullptr;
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
      0xC3, 0x80, 0x01,                          // JP 0180: the waits no rule reads as such
  };
  static_assert(sizeof waits == 0x166 - 0x100, "w9 is at 0146");
  // Waits that only a trial of their turn takes whole: through a routine at 0200 (LD A,(8000);
  // RET), with a write of what a byte holds (LD (8002),A), with PUSH BC; POP BC, one 38 bytes
  // long (JR over 32 NOPs), and one that writes a port each turn (which no trial passes).
  static const std::uint8_t trialWaits[] = {
      0xCD, 0x00, 0x02, 0xB7, 0x28, 0xFA,  // t1: CALL 0200; OR A; JR Z,t1
      0xAF, 0x32, 0x00, 0x80, 0x1C,        // XOR A; LD (8000),A; INC E
      0x3A, 0x00, 0x80, 0x32, 0x02, 0x80,  // t2: LD A,(8000); LD (8002),A
      0xB7, 0x28, 0xF7,                    // OR A; JR Z,t2
      0xAF, 0x32, 0x00, 0x80,              // XOR A; LD (8000),A
      0xC5, 0xC1, 0x3A, 0x00, 0x80,        // t3: PUSH BC; POP BC; LD A,(8000)
      0xB7, 0x28, 0xF8,                    // OR A; JR Z,t3
      0xAF, 0x32, 0x00, 0x80,              // XOR A; LD (8000),A
      0x18, 0x20,                          // t4: JR over 32 NOPs
  };
  static const std::uint8_t trialTail[] = {
      0x3A, 0x00, 0x80, 0xB7, 0x28, 0xD8,  // LD A,(8000); OR A; JR Z,t4
      0xAF, 0x32, 0x00, 0x80,              // XOR A; LD (8000),A
      0xD3, 0xF5, 0xCD, 0x00, 0x02,        // t5: OUT (F5),A; CALL 0200
      0xB7, 0x28, 0xF8,                    // OR A; JR Z,t5
      0xAF, 0x32, 0x00, 0x80,              // XOR A; LD (8000),A
      0xC3, 0x00, 0x01,                    // JP 0100
  };
  static const std::uint8_t routine[] = {0x3A, 0x00, 0x80, 0xC9};  // LD A,(8000); RET
  std::uint8_t idle[0x204];
  std::memset(idle, 0, sizeof idle);
  std::memcpy(idle, setup, sizeof setup);
  std::memcpy(idle + 0x38, flagHandler, sizeof flagHandler);
  std::memcpy(idle + 0x100, waits, sizeof waits);
  std::memcpy(idle + 0x180, trialWaits, sizeof trialWaits);
  std::memcpy(idle + 0x180 + sizeof trialWaits + 32, trialTail, sizeof trialTail);
  std::memcpy(idle + 0x200, routine, sizeof routine);
  longRun(idle, sizeof idle, 0x00, 0, 5000, "(loops that wait for an interrupt)\n", 120);
  if (fail) return;

  for (int catchUp = kNoCatchUp; catchUp <= kDeferring && !fail; ++catchUp) {
    vdpRun(0, 150, 0, catchUp);
    if (!fail) vdpRun(1, 100, 0, catchUp);
    if (!fail) vdpRun(0, 20, 10, catchUp);
  }
  if (!fail) fastPageLoops();
  if (!fail) vdpFillLoops();
  if (!fail) vdpScrollLoops();
  if (!fail) vdpStepBoundaries();
  if (!fail) vdpStepsElsewhere();
  if (!fail) vdpLinesLeftDue();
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
  // VRAM at random, kept from case to case as memory is.
  vdpRng = in.seed ^ 0x5DEECE66u;
  for (auto& b : vdpCore.vram) b = std::uint8_t(vdpNext());
  std::memcpy(vdpArm.vram, vdpCore.vram, sizeof vdpCore.vram);
  for (std::uint32_t k = 0; k < in.cases && !fail; ++k) {
    sms::Z80 start{};
    randomState(start);
    // PC anywhere, now and then right at the top of memory.
    if ((next32() & 15) == 0) start.pc = std::uint16_t(0xFFFA + (next32() & 7));
    std::uint8_t code[8];
    instruction(k, code);
    // Half the cases have a VDP on ports 40h-BFh; in some of those of random bytes the
    // instruction is one that reaches it, in others (C) is one of its ports.
    const bool withVdp = vdpNext() & 1;
    const bool vdpIo = withVdp && (k & 7) == 7 && (vdpNext() & 3) != 0;
    const std::uint8_t vdpPort =
        vdpIo ? vdpInstruction(code) : std::uint8_t(0x40 + (vdpNext() & 0x7F));
    // Some cases start an instruction or two before the interesting one.
    for (int i = 0; i < 8; ++i) memCore[(start.pc + i) & 0xFFFF] = armByte(start.pc + i) = code[i];
    // A few ports that move the lines, and an IM 2 vector, where the registers point.
    if ((next32() & 3) == 0) {
      const std::uint8_t lo = std::uint8_t(0xF0 + (next32() % 5));
      start.bc = std::uint16_t((start.bc & 0xFF00) | lo);
    }
    if (vdpIo || (withVdp && (vdpNext() & 3) == 0))
      start.bc = std::uint16_t((start.bc & 0xFF00) | vdpPort);
    core.vdp = withVdp ? &vdpCore : nullptr;
    arm.vdp = withVdp ? &vdpArm : nullptr;
    if (withVdp) randomVdp(start);
    core.cpu = start;
    arm.cpu = start;
    core.rescheduled = arm.rescheduled = false;
    const bool slow = next32() & 1;
    const bool catchUp = next32() & 1;
    const bool clocked = (next32() & 3) == 0;
    const int steps = 1 + int(next32() & 3);
    // Now and then a long clocked run, past the longest stretch the assembly runs in one go.
    const bool longRun = clocked && (k & 511) == 511;
    for (int s = 0; s < steps && !fail; ++s) {
      const sms::Z80 before = core.cpu;
      VdpBefore vdpWas{};
      if (withVdp) vdpWas = vdpBefore(core);
      const std::uint32_t vdpAccessesBefore = core.vdpAccesses;
      core.logCount = arm.logCount = 0;
      core.writeCount = 0;
      core.vramWriteCount = 0;
      setUpHost(slow, catchUp);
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
      // The VDPs after every step that reached them and after the case's last (which finds a
      // stray write of the assembly in the steps before).
      if (!fail && withVdp && (core.vdpAccesses != vdpAccessesBefore || s + 1 == steps || longRun))
        compareVdps(longRun);
      if (fail) {
        say(longRun   ? "(a long clocked run)\n"
            : clocked ? "(a clocked run)\n"
                      : "(one instruction)\n");
        if (catchUp) say("(the due steps through catchUp)\n");
        describe(before, memCore, k, s);
        if (withVdp) describeVdp(vdpWas);
      }
      // Between steps, now and then, a line moves.
      const std::uint32_t v = next32();
      if ((v & 7) == 0) core.cpu.irq = arm.cpu.irq = std::uint8_t(!core.cpu.irq);
      if ((v & 63) == 1) core.cpu.nmi = arm.cpu.nmi = 1;
    }
    if (!fail && ((k & 255) == 255 || k + 1 == in.cases)) {
      compareMemory();
      if (!fail) compareVdps(true);
      if (fail) {
        say("found by the whole-memory (and VRAM) compare after case ");
        sayDec(k);
        say(" (a stray write since the one before, 256 cases back)\n");
      }
    }
    results.cases = k + 1;
  }
  if (!fail) longRuns();
  results.failed = fail;
  results.vdpAccesses = core.vdpAccesses;
  results.vdpHostCalls = arm.vdpAccesses;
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
  results.deferrals = deferrals;
  // Everything above in memory before the word the host waits for: the loop below never ends,
  // and GCC would otherwise drop stores ahead of it.
  asm volatile("" ::: "memory");
  *reinterpret_cast<volatile std::uint32_t*>(&results.magic) = kDoneMagic;
  for (;;) {
    asm volatile("");
  }
}
