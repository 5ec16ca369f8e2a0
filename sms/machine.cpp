// The Master System's memory map, Sega mapper, I/O ports and frame loop around the chips.
#include "machine.h"

#include <cstring>

#include "z80_impl.h"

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

// The Z80's view of the machine; everything inline so the interpreter's hot path is a table
// lookup.
struct Bus {
  Machine& m;

  std::uint8_t read(std::uint16_t address) {
    return m.readPage[address >> kPageShift][address & (kPageSize - 1)];
  }
  void write(std::uint16_t address, std::uint8_t value);
  std::uint8_t in(std::uint16_t port);
  void out(std::uint16_t port, std::uint8_t value);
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

void Bus::write(std::uint16_t address, std::uint8_t value) {
  std::uint8_t* page = m.writePage[address >> kPageShift];
  if (page) page[address & (kPageSize - 1)] = value;
  if (address < 0xFFFC) return;
  const int index = address - 0xFFFC;
  m.mapper[index] = value;
  if (index == 0) {
    mapSlot(m, 2);
    mapRam(m);
  } else {
    mapSlot(m, index - 1);
  }
}

void runPsgTo(Machine& m, std::int32_t cycle) {
  const std::int32_t elapsed = cycle - m.psgCycle;
  if (elapsed <= 0) return;
  std::int16_t* out = m.audio ? m.audio + m.audioCount : nullptr;
  const int capacity = m.audio ? m.audioCapacity - m.audioCount : 0;
  m.audioCount += psgRun(m.psg, elapsed, out, capacity);
  m.psgCycle = cycle;
}

// The VDP's step into its next line: the line drawn (with the colours as they are now, so
// palette changes between lines show), the counters and flags moved on. A newly raised
// interrupt reaches the CPU a few cycles later, as on the machine MAME models.
void stepLine(Machine& m) {
  m.stepPending = 0;
  const int line = m.vdp.line;
  if (m.lineHook) m.lineHook(m.hookUser, m, line);
  const bool draw = m.picture != nullptr && line < vdpActiveLines(m.vdp);
  const std::uint8_t frameFlag = m.vdp.status & 0x80;
  // Drawn straight into the picture; the colours are resolved only when a front end asks, with
  // the CRAM kept for each line, so palette changes between lines show as they would.
  vdpLine(m.vdp, draw ? m.picture + line * kScreenWidth : nullptr);
  // The builtin inlines the copy, which in this freestanding build is otherwise a library call.
  if (draw) __builtin_memcpy(m.pictureCram[line], m.vdp.cram, sizeof m.vdp.cram);
  if (!vdpIrq(m.vdp)) {
    m.cpu.irq = 0;
  } else if (!m.cpu.irq) {
    const bool frame = !frameFlag && (m.vdp.status & 0x80);
    m.irqAt = m.lineStart + (frame ? kFrameIrqAt : kLineIrqAt);
  }
}

// A port access of the VDP at or after the step point sees the new line, also when the
// instruction began before it.
inline void catchUpVdp(Machine& m) {
  if (m.stepPending && m.cpu.cycles >= m.lineStart + kVdpStepAt) stepLine(m);
}

std::uint8_t Bus::in(std::uint16_t port) {
  if (static_cast<std::uint8_t>(port - 0x40) < 0x80) catchUpVdp(m);
  switch (port & 0xC1) {
    case 0x40:
      return vdpVCounter(m.vdp);
    case 0x41:
      return m.vdp.hCounter;
    case 0x80:
      return vdpReadData(m.vdp);
    case 0x81: {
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
  if (static_cast<std::uint8_t>(port - 0x80) < 0x40) catchUpVdp(m);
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
      psgWrite(m.psg, value);
      break;
    case 0x80:
      vdpWriteData(m.vdp, value);
      break;
    case 0x81:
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
  for (int line = 0; line < lines; ++line) {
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

// Runs the CPU to endCycle at full speed.
struct FastRun {
  void operator()(Z80& cpu, Bus& bus, std::int32_t endCycle) const { z80Run(cpu, bus, endCycle); }
};

// Runs the CPU to endCycle an instruction at a time, reporting each.
struct TracedRun {
  TraceHook trace;
  void* user;
  void operator()(Z80& cpu, Bus& bus, std::int32_t endCycle) const {
    while (cpu.cycles < endCycle) {
      trace(user, cpu);
      z80Step(cpu, bus);
    }
  }
};

template <class Run>
int runFrame(Machine& m, const Run& run) {
  m.audioCount = 0;
  const bool pausePressed = m.pauseHeld && !m.pauseLatch;
  m.pauseLatch = m.pauseHeld;

  Bus bus{m};
  const int frameEnd = vdpActiveLines(m.vdp);
  const int lastLine = vdpLinesPerFrame(m.vdp) - 1;
  std::int32_t lineEnd = 0;
  do {
    m.lineStart = lineEnd;
    lineEnd += kCyclesPerLine;
    m.irqAt = -1;
    m.stepPending = 1;
    run(m.cpu, bus, m.lineStart + kVdpStepAt);
    const int line = m.vdp.line;
    if (m.stepPending) stepLine(m);
    if (pausePressed && line == lastLine) {
      run(m.cpu, bus, m.lineStart + kPauseNmiAt);
      m.cpu.nmi = 1;
    }
    if (m.irqAt >= 0) {
      run(m.cpu, bus, m.irqAt);
      // Unless the CPU read the status or turned the interrupt off meanwhile.
      m.cpu.irq = vdpIrq(m.vdp);
    }
    run(m.cpu, bus, lineEnd);
  } while (m.vdp.line != frameEnd);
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
