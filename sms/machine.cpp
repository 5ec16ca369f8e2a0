// The Master System's memory map, Sega mapper, I/O ports and frame loop around the chips.
#include "machine.h"

#include <cstring>

#include "z80_impl.h"
#ifdef SMS_Z80_ARM
#include "z80_arm.h"
#endif

namespace sms {
namespace {

constexpr int kSlotPages = kBankSize >> kPageShift;  // 16 pages a slot
constexpr std::uint8_t kRamFill = 0xF0;              // what RAM holds when no BIOS ran
constexpr int kPowerOnLine = 208;
// Where things happen within a line, in cycles from its start, as MAME's Mark III has them
// (measured with our test ROMs against MAME): the VDP steps to the next line (V counter, flags,
// the line drawn) at 16, seen by any port access from then on; the frame interrupt is taken
// from then on too, a line interrupt one cycle later; Pause's NMI comes at 18 of the frame's
// last line.
constexpr int kVdpStepAt = 16;
constexpr int kFrameIrqAt = 16;
constexpr int kLineIrqAt = 17;
constexpr int kPauseNmiAt = 18;

// The Z80's view of the machine. It reads and writes through its own copy of the page tables,
// each entry the page's base less the page's address so that an address indexes it directly,
// with one more entry for the bytes just past FFFF. The copy lives where the Bus does (on the
// stack of machineRunFrame, fast memory on the GBA) and follows every remap. A write page of 0
// takes the slow path: ROM, and the last page, which holds the mapper registers.
struct Bus {
  Machine& m;
  std::uintptr_t readAt[kPageCount + 1];
  std::uintptr_t writeAt[kPageCount + 1];

  explicit Bus(Machine& machine) : m(machine) { refresh(0, kPageCount); }

  std::uint8_t read(unsigned address) const {
    return *reinterpret_cast<const std::uint8_t*>(readAt[address >> kPageShift] + address);
  }
  void write(unsigned address, std::uint8_t value) {
    const std::uintptr_t page = writeAt[address >> kPageShift];
    if (page != 0) {
      *reinterpret_cast<std::uint8_t*>(page + address) = value;
    } else {
      writeSlow(address & 0xFFFF, value);
    }
  }
  // Out of line: the interpreter's every write would otherwise carry it, which the GBA build
  // of the C++ interpreter has no IWRAM for.
  __attribute__((noinline)) void writeSlow(unsigned address, std::uint8_t value);
  std::uint8_t in(std::uint16_t port);
  void out(std::uint16_t port, std::uint8_t value);

  // Takes pages first .. first+count-1 over from the machine's tables: all of them at every
  // frame's start (the GBA build runs it from IWRAM). The copies' pointers in locals: the stores
  // below could alias them as far as the compiler knows.
  __attribute__((noinline)) SMS_LINE_ATTRIBUTES void refresh(int first, int count) {
    const std::uint8_t* copyOf[kFastCopies];
    const std::uint8_t* copy[kFastCopies];
    for (int k = 0; k < kFastCopies; ++k) {
      copyOf[k] = m.fastCopyOf[k];
      copy[k] = m.fastCopy[k];
    }
    for (int page = first; page < first + count; ++page) {
      const std::uintptr_t at = std::uintptr_t(page) << kPageShift;
      const std::uint8_t* readable = m.readPage[page];
      for (int k = 0; k < kFastCopies; ++k)
        if (readable == copyOf[k] && readable != nullptr) readable = copy[k];
      readAt[page] = reinterpret_cast<std::uintptr_t>(readable) - at;
      const std::uint8_t* writable = page == kPageCount - 1 ? nullptr : m.writePage[page];
      writeAt[page] = writable ? reinterpret_cast<std::uintptr_t>(writable) - at : 0;
    }
    if (first == 0) {
      readAt[kPageCount] = readAt[0] - 0x10000;
      writeAt[kPageCount] = writeAt[0] ? writeAt[0] - 0x10000 : 0;
    }
  }
};

// The page of ROM that holds byte pageInBank * 1 KiB of a bank register's value. Values wrap
// around the ROM's banks (modulo their count, also for sizes that are not a power of two), and
// a partial last bank reads zeros past the ROM's end, as MAME maps cartridges.
const std::uint8_t* romPage(const Machine& m, std::uint32_t value, int pageInBank) {
  const std::uint32_t bank = m.bankOf[value & 0xFF];
  const std::uint32_t offset =
      bank * kBankSize + (static_cast<std::uint32_t>(pageInBank) << kPageShift);
  if (offset + kPageSize <= m.romSize) return m.rom + offset;
  if (offset < m.romSize) return m.romTail;
  return m.pastEnd;
}

void mapSlot(Machine& m, int slot) {
  const int first = slot * kSlotPages;
  const std::uint8_t control = m.mapper[0];
  if (slot == 2 && (control & 0x08)) {
    std::uint8_t* base = m.cartRam + ((control & 0x04) ? kBankSize : 0);
    for (int i = 0; i < kSlotPages; ++i) {
      m.readPage[first + i] = base + (i << kPageShift);
      m.writePage[first + i] = base + (i << kPageShift);
    }
    m.cartRamUsed = 1;
    return;
  }
  const std::uint32_t bank = m.mapper[1 + slot];
  for (int i = 0; i < kSlotPages; ++i) {
    m.readPage[first + i] = romPage(m, bank, i);
    m.writePage[first + i] = nullptr;
  }
  // The first 1 KiB always shows the start of the ROM, so the reset and interrupt vectors
  // survive any bank switch.
  if (slot == 0) m.readPage[0] = romPage(m, 0, 0);
}

void mapRam(Machine& m) {
  const int first = 3 * kSlotPages;
  std::uint8_t* ram = m.ram;
  int ramPages = sizeof m.ram >> kPageShift;
  if (m.mapper[0] & 0x10) {
    // Cartridge RAM over the system RAM: rare, but a game that asks for it sees it.
    ram = m.cartRam;
    ramPages = kSlotPages;
    m.cartRamUsed = 1;
  }
  for (int i = 0; i < kSlotPages; ++i) {
    std::uint8_t* page = ram + ((i % ramPages) << kPageShift);
    m.readPage[first + i] = page;
    m.writePage[first + i] = page;
  }
}

void Bus::writeSlow(unsigned address, std::uint8_t value) {
  std::uint8_t* page = m.writePage[address >> kPageShift];
  if (page) page[address & (kPageSize - 1)] = value;
  if (address < 0xFFFC) return;
  const int index = address - 0xFFFC;
  m.mapper[index] = value;
  if (index == 0) {
    mapSlot(m, 2);
    mapRam(m);
    refresh(2 * kSlotPages, 2 * kSlotPages);
  } else {
    mapSlot(m, index - 1);
    refresh((index - 1) * kSlotPages, kSlotPages);
  }
}

void runPsgTo(Machine& m, std::int32_t cycle) {
  const std::int32_t elapsed = cycle - m.psgCycle;
  if (elapsed <= 0) return;
  if (m.psgIdle) {
    m.psgCycle = cycle;
    return;
  }
  std::int16_t* out = m.audio ? m.audio + m.audioCount : nullptr;
  const int capacity = m.audio ? m.audioCapacity - m.audioCount : 0;
  m.audioCount += psgRun(m.psg, elapsed, out, capacity);
  m.psgCycle = cycle;
}

// The VDP's step into its next line, the one that starts at m.lineStart: the line drawn (with the
// colours as they are now, so palette changes between lines show), the counters and flags moved
// on. A newly raised interrupt reaches the CPU a few cycles later, as on the machine MAME models.
void stepLine(Machine& m) {
  const int line = m.vdp.line;
  if (m.lineHook) m.lineHook(m.hookUser, m, line, 1);
  const bool draw = m.picture != nullptr && line < vdpActiveLines(m.vdp);
  // Only the line after the first below the picture sets the frame flag (looked at once there).
  const bool frameLine = line == vdpActiveLines(m.vdp) + 1 && !(m.vdp.status & 0x80);
  // Drawn straight into the picture; the colours are resolved only when a front end asks, with
  // the CRAM kept for each line, so palette changes between lines show as they would.
  if (!draw) {
    vdpLineUndrawn(m.vdp);
  } else {
    vdpLine(m.vdp, m.picture + line * kScreenWidth, m.pictureFrom);
    // By words: a copy of this size is a library call on the GBA's ARM even as a builtin.
    // Pointers, not the arrays: clang 14's alignment check crashes on an array argument.
    auto* to = static_cast<std::uint8_t*>(__builtin_assume_aligned(&m.pictureCram[line][0], 4));
    const auto* from =
        static_cast<const std::uint8_t*>(__builtin_assume_aligned(&m.vdp.cram[0], 4));
    for (unsigned k = 0; k < sizeof m.vdp.cram; k += 4) {
      std::uint32_t word;
      __builtin_memcpy(&word, from + k, 4);
      __builtin_memcpy(to + k, &word, 4);
    }
  }
  if (!vdpIrq(m.vdp)) {
    m.cpu.irq = 0;
  } else if (!m.cpu.irq) {
    const bool frame = frameLine && (m.vdp.status & 0x80);
    m.irqAt = m.lineStart + (frame ? kFrameIrqAt : kLineIrqAt);
  }
  m.lineStart += kCyclesPerLine;
  --m.linesLeft;
}

// The VDP is stepped lazily: a line's step is taken when something could see it (a port access
// of the VDP, the frame's end) or when it raises an interrupt, which the frame's clock foresees.
// Between two such moments nothing the VDP reads can change, so each line comes out as if it had
// been stepped on time. Steps every line whose step point (kVdpStepAt into it) is at or before
// cycle, as far as the frame goes.
//
// Lines that are not drawn go in runs (vdpLines): nothing runs between them, so they start with
// the same registers. A run ends at the chip's last line, and at a line that raises the
// interrupt, which must note its own cycle; while the interrupt is already raised and not yet
// taken, each line moves that cycle on, and the lines go one at a time. Returns the step point of
// the next line, or INT32_MAX when the frame has none left.
__attribute__((noinline)) SMS_LINE_ATTRIBUTES std::int32_t stepDueLines(Machine& m,
                                                                        std::int32_t cycle) {
  do {
    Vdp& v = m.vdp;
    const std::int32_t nextStep = m.lineStart + kCyclesPerLine + kVdpStepAt;
    const bool drawn = m.picture != nullptr && v.line < vdpActiveLines(v);
    if (nextStep > cycle || drawn || (vdpIrq(v) && !m.cpu.irq)) {
      stepLine(m);
      continue;
    }
    const int first = v.line;
    int limit = vdpLinesPerFrame(v) - first;
    if (limit > m.linesLeft) limit = m.linesLeft;
    int due = 1;
    for (std::int32_t at = nextStep; due < limit && at <= cycle; at += kCyclesPerLine) ++due;
    const bool frameFlag = v.status & 0x80;
    const int run = vdpLines(v, due);
    if (m.lineHook) m.lineHook(m.hookUser, m, first, run);
    const std::int32_t lastStart = m.lineStart + (run - 1) * kCyclesPerLine;
    if (!vdpIrq(v)) {
      m.cpu.irq = 0;
    } else if (!m.cpu.irq) {
      // Raised by the run's last line: by the frame flag if that line set it.
      const bool frame = !frameFlag && first + run - 1 == vdpActiveLines(v) + 1;
      m.irqAt = lastStart + (frame ? kFrameIrqAt : kLineIrqAt);
    }
    m.lineStart = lastStart + kCyclesPerLine;
    m.linesLeft = static_cast<std::uint16_t>(m.linesLeft - run);
  } while (m.linesLeft > 0 && m.lineStart + kVdpStepAt <= cycle);
  return m.linesLeft > 0 ? m.lineStart + kVdpStepAt : INT32_MAX;
}

inline void catchUpVdp(Machine& m, std::int32_t cycle) {
  if (m.linesLeft > 0 && m.lineStart + kVdpStepAt <= cycle) stepDueLines(m, cycle);
}

// A port access of the VDP sees every line stepped whose step point it is at or after, also
// when the instruction began before it. Only the control port can move the clock's next event:
// the status read that clears the flags, and writes to the registers the interrupts depend on
// (0 and 1, their enables, and 10, the line counter's reload). The data port, the counters and
// the other registers (scroll, tables, colours: raster effects write them by the hundred a
// frame) leave the interrupts alone.
inline void touchVdp(Machine& m) {
  catchUpVdp(m, m.cpu.cycles);
}
inline bool movesInterrupts(const Vdp& v, std::uint8_t controlByte) {
  if (!v.latchFull || (controlByte & 0xC0) != 0x80) return false;  // not a register write
  const unsigned r = controlByte & 0x0F;
  return r == 0 || r == 1 || r == 10;
}

std::uint8_t Bus::in(std::uint16_t port) {
  if (static_cast<std::uint8_t>(port - 0x40) < 0x80) touchVdp(m);
  switch (port & 0xC1) {
    case 0x40:
      return vdpVCounter(m.vdp);
    case 0x41:
      return m.vdp.hCounter;
    case 0x80:
      return vdpReadData(m.vdp);
    case 0x81: {
      // Only a frame flag or line interrupt it clears can bring the clock's next event forward
      // (a game that polls the status clears nothing most times).
      if ((m.vdp.status & 0x80) || m.vdp.lineIrq) m.rescheduled = 1;
      const std::uint8_t status = vdpReadControl(m.vdp);
      m.cpu.irq = vdpIrq(m.vdp);
      return status;
    }
    case 0xC0:
      return machinePortA(m);
    case 0xC1:
      return machinePortB(m);
    default:
      return 0xFF;
  }
}

void Bus::out(std::uint16_t port, std::uint8_t value) {
  if (static_cast<std::uint8_t>(port - 0x80) < 0x40) touchVdp(m);
  switch (port & 0xC1) {
    case 0x00:
      m.memoryControl = value;
      break;
    case 0x01: {
      // The H counter is latched when a TH line goes from low to high.
      const std::uint8_t rising = value & ~m.ioControl & 0xA0;
      m.ioControl = value;
      if (rising) {
        const std::int32_t inLine = m.cpu.cycles % kCyclesPerLine;
        m.vdp.hCounter = vdpHCounter(inLine < 0 ? 0 : inLine);
      }
      break;
    }
    case 0x40:
    case 0x41:
      runPsgTo(m, m.cpu.cycles);
      if (psgWrite(m.psg, value) && m.psgHook) m.psgHook(m.hookUser, m.psg);
      break;
    case 0x80:
      vdpWriteData(m.vdp, value);
      break;
    case 0x81:
      if (movesInterrupts(m.vdp, value)) m.rescheduled = 1;
      vdpWriteControl(m.vdp, value);
      m.cpu.irq = vdpIrq(m.vdp);
      break;
    default:
      break;  // no FM unit, nothing else listens
  }
}

}  // namespace

std::uint32_t romStartOffset(std::uint32_t size) {
  return size % kBankSize == kCopierHeaderSize ? kCopierHeaderSize : 0;
}

void machinePictureColours(const Machine& m, std::uint8_t* out) {
  if (m.picture == nullptr || out == nullptr) return;
  const int lines = vdpActiveLines(m.vdp);
  // A frame begun inside the picture (by a state saved there) drew only its lines from there on:
  // the ones above hold nothing of this frame and are left as they are. Every frame ends where
  // the picture does, so its first line follows from how many it ran.
  const int perFrame = vdpLinesPerFrame(m.vdp);
  int first = (lines - m.lastFrameCycles / kCyclesPerLine) % perFrame;
  if (first < 0) first += perFrame;
  if (first >= lines) first = 0;
  for (int line = first; line < lines; ++line) {
    std::uint8_t colours[64] = {};
    __builtin_memcpy(colours, m.pictureCram[line], 32);
    __builtin_memcpy(colours + kTmsColours, kTmsPalette, sizeof kTmsPalette);
    const std::uint8_t* row = m.picture + line * kScreenWidth;
    std::uint8_t* to = out + line * kScreenWidth;
    // Eight pixels a word: one load and one store for eight look-ups.
    for (int x = 0; x < kScreenWidth; x += 8) {
      std::uint64_t pixels;
      __builtin_memcpy(&pixels, row + x, 8);
      std::uint64_t word = 0;
      for (int k = 0; k < 64; k += 8) word |= std::uint64_t{colours[(pixels >> k) & 63]} << k;
      __builtin_memcpy(to + x, &word, 8);
    }
  }
}

void machineRemap(Machine& m) {
  for (int slot = 0; slot < 3; ++slot) mapSlot(m, slot);
  mapRam(m);
}

bool machinePowerOn(Machine& m, const std::uint8_t* rom, std::uint32_t size, int pal,
                    std::uint32_t sampleRate) {
  const std::uint32_t start = romStartOffset(size);
  if (rom == nullptr || size <= start || size - start > kMaxRomSize) return false;
  std::memset(&m, 0, sizeof m);
  m.rom = rom + start;
  m.romSize = size - start;
  m.romBanks = (m.romSize + kBankSize - 1) / kBankSize;
  for (std::uint32_t value = 0; value < 256; ++value)
    m.bankOf[value] = static_cast<std::uint16_t>(value % m.romBanks);
  const std::uint32_t tail = m.romSize % kPageSize;
  if (tail != 0) std::memcpy(m.romTail, m.rom + (m.romSize - tail), tail);

  std::memset(m.ram, kRamFill, sizeof m.ram);
  m.mapper[0] = 0;
  m.mapper[1] = 0;
  m.mapper[2] = 1;
  m.mapper[3] = 2;
  m.ioControl = 0xFF;
  machineRemap(m);
  m.cartRamUsed = 0;

  z80Reset(m.cpu);
  // The registers as MAME's Mark III hands them to a cartridge (measured by a test ROM that
  // stores them first thing): AF 0040, SP 0000, IX and IY FFFF, the rest 0.
  m.cpu.af = 0x0040;
  m.cpu.sp = 0x0000;
  m.cpu.ix = 0xFFFF;
  m.cpu.iy = 0xFFFF;
  m.cpu.dataBus = 0xFF;
  vdpReset(m.vdp, pal);
  // MAME's Mark III starts the CPU with the VDP at the start of this line, inside vertical
  // blank, so the first frame is that much shorter than the others.
  m.vdp.line = kPowerOnLine;
  psgReset(m.psg, sampleRate, pal ? kClockPal : kClockNtsc);
  m.frameCycles = vdpLinesPerFrame(m.vdp) * kCyclesPerLine;
  return true;
}

std::uint8_t machinePortA(const Machine& m) {
  std::uint8_t value = static_cast<std::uint8_t>(~(m.pad1 & 0x3F) & 0x3F);
  value |= static_cast<std::uint8_t>((~m.pad2 & 0x03) << 6);
  // TR of port A configured as an output reads back its output level.
  if (!(m.ioControl & 0x01)) value = (value & ~0x20) | ((m.ioControl & 0x10) << 1);
  return value;
}

std::uint8_t machinePortB(const Machine& m) {
  std::uint8_t value = static_cast<std::uint8_t>((~m.pad2 >> 2) & 0x0F);
  value |= 0x30;  // no reset button on this machine; bit 5 unused
  // TH lines: inputs read high; outputs read their level, as on an export console.
  value |= 0xC0;
  if (!(m.ioControl & 0x02)) value = (value & ~0x40) | ((m.ioControl & 0x20) << 1);
  if (!(m.ioControl & 0x08)) value = (value & ~0x80) | (m.ioControl & 0x80);
  if (!(m.ioControl & 0x04)) value = (value & ~0x08) | ((m.ioControl & 0x40) >> 3);
  return value;
}

namespace {

// The frame's timed events as a clock for z80RunClocked: the step of a line that raises an
// interrupt, a raised interrupt reaching the CPU, Pause's NMI on the last line, the frame's end.
// Lines in between are stepped lazily (catchUpVdp). next() is called when the CPU reaches the
// cycle it last gave; afterIo() after every port access, which may bring the next event forward.
struct FrameClock {
  // Nothing but the events below changes what a program waiting in a loop sees, and the V
  // counter (ports 40-7F, even) reads the same between two lines' step points.
  static constexpr bool kSkipsIdleLoops = true;
  static bool steadyInput(unsigned port) { return (port & 0xC1) == 0x40; }
  // Whole lines in `cycles`, by a multiply: a division is a library call in the GBA's Thumb
  // code. Exact for every value below 2^17 (228 = 4 * 57), which covers any cycle of a frame.
  static std::uint32_t wholeLines(std::uint32_t cycles) {
    static_assert(kCyclesPerLine == 228, "the multiplier divides by 228");
    return cycles < (1u << 17) ? ((cycles >> 2) * 36793u) >> 21 : cycles / kCyclesPerLine;
  }
  static std::int32_t inputSteadyUntil(std::int32_t at) {
    if (at < kVdpStepAt) return kVdpStepAt;
    const std::uint32_t lines = wholeLines(static_cast<std::uint32_t>(at - kVdpStepAt));
    return static_cast<std::int32_t>((lines + 1) * kCyclesPerLine + kVdpStepAt);
  }
  // What the V counter reads at `cycle` (not before the run's present cycle): the lines due by
  // then stepped, as far as the frame goes, as a read there would find them.
  std::uint8_t steadyInputAt(unsigned, std::int32_t cycle) const {
    const Vdp& v = m.vdp;
    int next = v.line;
    if (m.linesLeft > 0 && cycle >= m.lineStart + kVdpStepAt) {
      std::uint32_t due =
          wholeLines(static_cast<std::uint32_t>(cycle - m.lineStart - kVdpStepAt)) + 1;
      if (due > m.linesLeft) due = m.linesLeft;
      next += static_cast<int>(due);
      const int lines = vdpLinesPerFrame(v);
      if (next >= lines) next -= lines;
    }
    return vdpVCounterBefore(v, next);
  }
  Machine& m;
  std::int32_t frameCycles;  // where the frame ends: the end of the line before vertical blank
  std::int32_t pauseAt;      // cycle of Pause's NMI, or -1

  FrameClock(Machine& machine, bool pausePressed) : m(machine) {
    const int lines = vdpLinesPerFrame(m.vdp);
    const int first = m.vdp.line;
    int count = (vdpActiveLines(m.vdp) - first + lines) % lines;
    if (count == 0) count = lines;
    m.linesLeft = static_cast<std::uint16_t>(count);
    m.lineStart = 0;
    m.quietRetryAt = 0;
    m.irqAt = -1;
    frameCycles = count * kCyclesPerLine;
    // The last line of the chip's count, lines - 1, is (lines - 1 - first) lines in.
    const int lastIndex = (lines - 1 - first + lines) % lines;
    pauseAt = pausePressed && lastIndex < count ? lastIndex * kCyclesPerLine + kPauseNmiAt : -1;
  }

  // The step point of the first line still to step that newly raises the VDP's interrupt, as
  // things stand; -1 when none does in this frame.
  std::int32_t nextIrqStep() const {
    const Vdp& v = m.vdp;
    if (vdpIrq(v)) return -1;
    const int left = m.linesLeft;
    const int line = v.line;
    const int lines = vdpLinesPerFrame(v);
    const int active = vdpActiveLines(v);
    int best = left;  // lines from the next line to step; none is due this frame at left or past
    // The frame flag comes with the step of the line after the first below the picture.
    if ((v.reg[1] & 0x20) && !(v.status & 0x80)) {
      int ahead = active + 1 - line;
      if (ahead < 0) ahead += lines;
      if (ahead < best) best = ahead;
    }
    // The line counter counts down on lines 0..active and is reloaded on the others; it raises
    // the line interrupt on the line it is found at 0.
    if ((v.reg[0] & 0x10) && !v.lineIrq) {
      // Found at 0 that many lines on, if still counting then; otherwise reloaded from register
      // 10 until line 0 and counted from there (never, with a reload past the last it counts).
      int ahead = line <= active ? v.lineCounter : active + 1;
      if (line + ahead > active) ahead = v.reg[10] <= active ? lines - line + v.reg[10] : left;
      if (ahead < best) best = ahead;
    }
    return best < left ? m.lineStart + best * kCyclesPerLine + kVdpStepAt : -1;
  }

  // The nearest of the events still to come. Out of line, as next() is, so that the interpreter
  // they are called from stays small (a few calls a frame).
  __attribute__((noinline)) SMS_LINE_ATTRIBUTES std::int32_t nextEnd() const {
    std::int32_t end = frameCycles;
    const std::int32_t irqStep = nextIrqStep();
    if (irqStep >= 0 && irqStep < end) end = irqStep;
    if (m.irqAt >= 0 && m.irqAt < end) end = m.irqAt;
    if (pauseAt >= 0 && pauseAt < end) end = pauseAt;
    return end;
  }

  std::int32_t begin() { return nextEnd(); }

  __attribute__((noinline)) bool next(Z80& cpu, std::int32_t& end) { return advance(cpu, end); }
  // next's body, also in line in the assembly's glue (a call less at every event).
  __attribute__((always_inline)) bool advance(Z80& cpu, std::int32_t& end) {
    const std::int32_t now = cpu.cycles;
    catchUpVdp(m, now);
    if (m.irqAt >= 0 && now >= m.irqAt) {
      // Unless the CPU read the status or turned the interrupt off meanwhile.
      cpu.irq = vdpIrq(m.vdp);
      m.irqAt = -1;
    }
    if (pauseAt >= 0 && now >= pauseAt) {
      cpu.nmi = 1;
      pauseAt = -1;
    }
    m.rescheduled = 0;
    if (m.linesLeft == 0 && now >= frameCycles) return false;
    end = nextEnd();
    return true;
  }

  bool afterIo(std::int32_t& end) {
    if (!m.rescheduled) return false;
    return rescheduled(end);
  }

  __attribute__((noinline)) bool rescheduled(std::int32_t& end) { return reschedule(end); }
  __attribute__((always_inline)) bool reschedule(std::int32_t& end) {
    m.rescheduled = 0;
    const std::int32_t soonest = nextEnd();
    if (soonest >= end) return false;
    end = soonest;
    return true;
  }
};

#ifdef SMS_Z80_ARM
// For a VDP access (port and value as vdpQuietAccess has them) that changes nothing the due
// lines read: the step point of the first line from now on that must be stepped on time, the
// lines before it left for the next access that is not quiet, the clock's next event or the
// frame's end; INT32_MAX when no line left in the frame must. For any other access, or with the
// lines drawn, INT32_MIN: every due line is stepped now. Thumb code, out of IWRAM (it has no
// room left), called once for a stretch of lines that wait; where there is none, not again
// until the line that ends it is stepped (quietRetryAt: looking costs more than a line's step).
__attribute__((noinline)) std::int32_t quietUntil(Machine& m, unsigned port, unsigned value) {
  if (m.picture != nullptr) {
    m.quietRetryAt = INT32_MAX;  // for the frame
    return INT32_MIN;
  }
  if (!vdpQuietAccess(m.vdp, port, value)) return INT32_MIN;
  const int quiet = vdpQuietLines(m.vdp, m.linesLeft);
  // A few lines are not worth it: a raster effect's next interrupt is that close, and the
  // accesses around it would only step them a call later.
  if (quiet < 4) {
    // Past the line that ends the stretch, and past the lines after it that hold two sprites or
    // more as well (a sprite covers 8 or 16 lines): each of them would end it too.
    int past = quiet + 1;
    const Vdp& v = m.vdp;
    for (int line = v.line + quiet + 1; line < kVdpActiveLines && past < m.linesLeft;
         ++line, ++past) {
      if (v.spriteCacheValid != 1 || v.lineSpriteCount[line] < 2) break;
    }
    m.quietRetryAt = m.lineStart + past * kCyclesPerLine;
    return INT32_MIN;
  }
  return quiet >= m.linesLeft ? INT32_MAX : m.lineStart + quiet * kCyclesPerLine + kVdpStepAt;
}

// The bus and clock as the assembly interpreter's callbacks (a build for the GBA defines
// SMS_Z80_ARM and links payload/z80_arm.s, which runs as z80RunClocked does).
// The assembly takes data-port writes and V counter reads itself while no line's step is due
// (Z80ArmHost::vdp).
static_assert(kVdpStepAt == 16, "payload/z80_arm.s compares lineStart + 16 with the cycle");
// Its pages start at even addresses (the ROM is appended to the payload on a word boundary, and
// a copier header is 512 bytes long).
static_assert(alignof(Machine) % 2 == 0 && __builtin_offsetof(Machine, ram) % 2 == 0 &&
                  __builtin_offsetof(Machine, cartRam) % 2 == 0 &&
                  __builtin_offsetof(Machine, romTail) % 2 == 0 &&
                  __builtin_offsetof(Machine, pastEnd) % 2 == 0,
              "payload/z80_arm.s reads and writes the stack's words as halfwords");
struct ArmGlue {
  Bus& bus;
  FrameClock& clock;

  static int writeSlow(void* user, unsigned address, unsigned value) {
    static_cast<ArmGlue*>(user)->bus.writeSlow(address, static_cast<std::uint8_t>(value));
    return address >= 0xFFFC;  // a mapper register: the page tables changed
  }
  // With the bus's in and out inlined (flatten): one call less for every port access.
  __attribute__((flatten)) static unsigned in(void* user, unsigned port) {
    return static_cast<ArmGlue*>(user)->bus.in(static_cast<std::uint16_t>(port));
  }
  __attribute__((flatten)) static void out(void* user, unsigned port, unsigned value) {
    static_cast<ArmGlue*>(user)->bus.out(static_cast<std::uint16_t>(port),
                                         static_cast<std::uint8_t>(value));
  }
  // The clock's next and rescheduled in line: the assembly calls these at every event.
  static int next(void* user, std::int32_t* end) {
    ArmGlue& glue = *static_cast<ArmGlue*>(user);
    return glue.clock.advance(glue.bus.m.cpu, *end);
  }
  static int afterIo(void* user, std::int32_t* end) {
    FrameClock& clock = static_cast<ArmGlue*>(user)->clock;
    return clock.m.rescheduled && clock.reschedule(*end);
  }
  // The loop from `from` back to the jump at `jump`, judged by the C++ core's own rules, so that
  // both interpreters take the same loops whole.
  static int loopKind(void* user, unsigned from, unsigned jump) {
    return z80ArmLoopKind<FrameClock>(static_cast<ArmGlue*>(user)->bus, from, jump);
  }
  static std::int32_t steadyUntil(void*, std::int32_t at) {
    return FrameClock::inputSteadyUntil(at);
  }
  // The assembly calls it only with a step due, which is what catchUpVdp would check. ARM code,
  // as what it calls: it runs for nearly every line of a game that keeps writing the VDP. An
  // access that changes nothing the due lines read (vdpQuietAccess) leaves them due while none
  // of them is drawn or must be stepped on time (vdpQuietLines): they go later in one run.
  static SMS_LINE_ATTRIBUTES std::uint64_t catchUp(void* user, std::int32_t cycle, unsigned port,
                                                   unsigned value) {
    Machine& m = static_cast<ArmGlue*>(user)->bus.m;
    const Vdp& v = m.vdp;
    // Not even looked at (that is Thumb code in the cartridge) where a raster effect's next
    // line interrupt is a few lines on, as it mostly is when one reaches the VDP mid-picture.
    const bool irqSoon = v.line <= kVdpActiveLines && !v.lineIrq && v.lineCounter < 4;
    if (!irqSoon && m.lineStart >= m.quietRetryAt) {
      const std::int32_t until = quietUntil(m, port, value);
      if (cycle < until) return std::uint64_t{1} << 32 | static_cast<std::uint32_t>(until);
    }
    return static_cast<std::uint32_t>(stepDueLines(m, cycle));
  }
  // The assembly stored the registers in the CPU's struct for it.
  static std::uint32_t idleTurn(void* user) {
    Bus& bus = static_cast<ArmGlue*>(user)->bus;
    return z80ArmIdleTurn(bus, bus.m.cpu);
  }
  static void vcountWait(void* user, std::int32_t end) {
    ArmGlue& glue = *static_cast<ArmGlue*>(user);
    Z80& cpu = glue.bus.m.cpu;
    z80detail::LoopRegisters regs = {};
    regs.a = cpu.af >> 8;
    regs.f = cpu.af & 0xFF;
    regs.hl = cpu.hl;
    regs.sp = cpu.sp;
    unsigned rSteps = 0;
    const std::int32_t cycles = z80detail::takeVCountWait(glue.bus, glue.clock, cpu.pc, regs,
                                                          cpu.cycles, end - cpu.cycles, rSteps);
    if (!cycles) return;
    cpu.af = static_cast<std::uint16_t>(regs.a << 8 | regs.f);
    cpu.hl = static_cast<std::uint16_t>(regs.hl);
    cpu.q = 0;
    cpu.r = static_cast<std::uint8_t>((cpu.r & 0x80) | ((cpu.r + rSteps) & 0x7F));
    cpu.cycles += cycles;
  }
};
#endif

// Runs the CPU through the frame's events at full speed.
struct FastRun {
  void operator()(Z80& cpu, Bus& bus, FrameClock& clock) const {
#ifdef SMS_Z80_ARM
    ArmGlue glue{bus, clock};
    Z80ArmHost host{&cpu,
                    bus.readAt,
                    bus.writeAt,
                    &glue,
                    ArmGlue::writeSlow,
                    ArmGlue::in,
                    ArmGlue::out,
                    ArmGlue::next,
                    nullptr,
                    ArmGlue::afterIo,
                    &bus.m.rescheduled,
                    ArmGlue::loopKind,
                    ArmGlue::steadyUntil,
                    &bus.m.vdp,
                    &bus.m.lineStart,
                    &bus.m.linesLeft,
                    ArmGlue::catchUp,
                    ArmGlue::vcountWait,
                    ArmGlue::idleTurn};
    z80ArmRun(&host, clock.begin());
#else
    z80RunClocked(cpu, bus, clock.begin(), clock);
#endif
  }
};

// Runs the CPU through the same events an instruction at a time, reporting each.
struct TracedRun {
  TraceHook trace;
  void* user;
  void operator()(Z80& cpu, Bus& bus, FrameClock& clock) const {
    std::int32_t end = clock.begin();
    do {
      while (cpu.cycles < end) {
        trace(user, cpu);
        z80Step(cpu, bus);
        clock.afterIo(end);
      }
    } while (clock.next(cpu, end));
  }
};

template <class Run>
int runFrame(Machine& m, const Run& run) {
  m.audioCount = 0;
  FrameClock clock(m, m.pauseHeld && !m.pauseLatch);
  m.pauseLatch = m.pauseHeld;

  Bus bus{m};
  run(m.cpu, bus, clock);
  const std::int32_t lineEnd = clock.frameCycles;
  m.lastFrameCycles = lineEnd;
  runPsgTo(m, lineEnd);
  // Rebase the clocks so they never grow; the overshoot of the last instruction carries over,
  // for the PSG too when that instruction wrote to it past the frame's end.
  m.cpu.cycles -= lineEnd;
  m.psgCycle -= lineEnd;
  m.lineStart = 0;
  ++m.frame;
  return m.audioCount;
}

}  // namespace

int machineRunFrame(Machine& m) {
  return runFrame(m, FastRun{});
}

int machineRunFrameTraced(Machine& m, TraceHook trace, void* user) {
  return runFrame(m, TracedRun{trace, user});
}

}  // namespace sms
