// The GBA side of the core benchmark: runs the machine on the inputs the host appended to the
// image and leaves T-states and ARM cycles (timers 2 and 3 cascaded) where the host reads them.
#include <cstdint>
#include <cstring>

#include "machine.h"

extern "C" const std::uint8_t __image_end[];

namespace {

#define REG16(address) (*reinterpret_cast<volatile std::uint16_t*>(address))

// What the host appends after the image, at the next 4 KiB boundary.
struct Inputs {
  std::uint32_t magic;  // kInputsMagic
  std::uint32_t romSize;
  std::uint32_t zexSize;  // 0 without zexdoc
  std::uint32_t reserved;
  // the ROM, then zexdoc at the next multiple of 4
};
constexpr std::uint32_t kInputsMagic = 0x49425A52;   // "RZBI"
constexpr std::uint32_t kResultsMagic = 0x52425A52;  // "RZBR"

// Read by the host once results[0] holds kResultsMagic: results[1] the number of measurements,
// then for each its Measure, T-states and ARM cycles.
volatile std::uint32_t* const results = reinterpret_cast<volatile std::uint32_t*>(0x0203FF00);

enum Measure : std::uint32_t { kRom, kZexdoc, kPsgAlone, kVdpAlone };

constexpr int kWarmFrames = 60;
constexpr int kRomFrames = 600;
constexpr int kZexFrames = 300;

__attribute__((section(".ewram"))) sms::Machine machine;
__attribute__((section(".ewram"))) std::uint8_t flatMemory[65536];

void timerStart() {
  REG16(0x0400010A) = 0;
  REG16(0x0400010E) = 0;
  REG16(0x04000108) = 0;
  REG16(0x0400010C) = 0;
  REG16(0x0400010E) = 0x0084;  // timer 3 counts timer 2's overflows
  REG16(0x0400010A) = 0x0080;  // timer 2 counts every cycle
}

std::uint32_t timerStop() {
  REG16(0x0400010A) = 0;
  return REG16(0x04000108) | (std::uint32_t(REG16(0x0400010C)) << 16);
}

// Frames of whatever the machine holds, timed; returns the T-states they ran.
std::uint32_t runFrames(int frames, std::uint32_t& cycles) {
  std::uint32_t states = 0;
  timerStart();
  for (int i = 0; i < frames; ++i) {
    sms::machineRunFrame(machine);
    states += std::uint32_t(machine.lastFrameCycles);
  }
  cycles = timerStop();
  return states;
}

int count = 0;

void record(Measure what, std::uint32_t states, std::uint32_t cycles) {
  results[2 + 3 * count] = what;
  results[3 + 3 * count] = states;
  results[4 + 3 * count] = cycles;
  ++count;
}

}  // namespace

extern "C" void gbaMain() {
  REG16(0x04000204) = 0x4317;  // WAITCNT as the payload sets it: ROM 4/2 cycles, prefetch on
  const std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(__image_end) + 4095) & ~4095u;
  const Inputs* inputs = reinterpret_cast<const Inputs*>(at);
  results[1] = 0;
  if (inputs->magic != kInputsMagic) {
    results[0] = kResultsMagic;
    for (;;) {
    }
  }
  const std::uint8_t* rom = reinterpret_cast<const std::uint8_t*>(inputs + 1);

  // The CPU-heavy test ROM, read in place from the cartridge, no picture and no sound.
  sms::machinePowerOn(machine, rom, inputs->romSize, 0, 0);
  for (int i = 0; i < kWarmFrames; ++i) sms::machineRunFrame(machine);
  std::uint32_t cycles;
  std::uint32_t states = runFrames(kRomFrames, cycles);
  record(kRom, states, cycles);

  // zexdoc in 64 KiB of RAM seen through the machine's pages, BDOS calls returning at once.
  if (inputs->zexSize != 0 && inputs->zexSize <= sizeof flatMemory - 0x100) {
    const std::uint8_t* zex = rom + ((inputs->romSize + 3) & ~3u);
    std::memset(flatMemory, 0, sizeof flatMemory);
    std::memcpy(flatMemory + 0x100, zex, inputs->zexSize);
    flatMemory[0] = 0x76;  // HALT when it is done
    flatMemory[5] = 0xC9;  // BDOS: RET
    flatMemory[6] = 0x00;  // the top of memory at 6: F000
    flatMemory[7] = 0xF0;
    sms::machinePowerOn(machine, rom, inputs->romSize, 0, 0);
    for (int page = 0; page < sms::kPageCount; ++page) {
      machine.readPage[page] = flatMemory + page * sms::kPageSize;
      machine.writePage[page] = flatMemory + page * sms::kPageSize;
    }
    machine.cpu.pc = 0x100;
    machine.cpu.sp = 0xF000;
    states = runFrames(kZexFrames, cycles);
    record(kZexdoc, states, cycles);
  }
  // The chips' own shares of a frame, run alone for as many T-states as the ROM's frames: the
  // PSG with no samples, and the VDP's lines with no picture (on the ROM's last VDP state).
  {
    sms::machinePowerOn(machine, rom, inputs->romSize, 0, 0);
    timerStart();
    for (int i = 0; i < kRomFrames; ++i) sms::psgRun(machine.psg, machine.frameCycles, nullptr, 0);
    cycles = timerStop();
    record(kPsgAlone, std::uint32_t(kRomFrames) * std::uint32_t(machine.frameCycles), cycles);
    for (int i = 0; i < kWarmFrames; ++i) sms::machineRunFrame(machine);
    const int lines = sms::vdpLinesPerFrame(machine.vdp);
    timerStart();
    for (int i = 0; i < kRomFrames * lines; ++i) sms::vdpLine(machine.vdp, nullptr);
    cycles = timerStop();
    record(kVdpAlone, std::uint32_t(kRomFrames) * std::uint32_t(machine.frameCycles), cycles);
  }
  results[1] = count;
  results[0] = kResultsMagic;
  for (;;) {
  }
}
