// The machine around the chips, driven through its CPU: the Sega mapper and memory map, the
// pads and Pause, the frame's length, and copier headers.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "machine.h"
#include "z80_program.h"

namespace sms {
namespace {

using test::Program;
using test::romWith;

struct Booted {
  std::vector<std::uint8_t> rom;
  std::unique_ptr<Machine> machine = std::make_unique<Machine>();
};

// Powers a machine on with rom and runs frames frames.
Booted boot(std::vector<std::uint8_t> rom, int frames = 1) {
  Booted booted;
  booted.rom = std::move(rom);
  EXPECT_TRUE(machinePowerOn(*booted.machine, booted.rom.data(),
                             static_cast<std::uint32_t>(booted.rom.size()), 0, 0));
  for (int i = 0; i < frames; ++i) machineRunFrame(*booted.machine);
  return booted;
}

std::uint8_t ramAt(const Machine& m, std::uint16_t address) {
  return m.ram[address & 0x1FFF];
}

struct MapperCase {
  const char* name;
  int banks;
  std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
  std::vector<std::uint16_t> reads;
  std::vector<std::uint8_t> expected;
};

// Each read lands in RAM at D000 + its index, after all writes.
TEST(Mapper, BanksRamAndMirrors) {
  const MapperCase cases[] = {
      {"power-on banks 0, 1, 2", 4, {}, {0x0400, 0x4000, 0x8000}, {0, 1, 2}},
      {"slot 2 select, read back through the RAM mirror",
       4,
       {{0xFFFF, 3}},
       {0x8000, 0xBFFF, 0xFFFF, 0xDFFF},
       {3, 3, 3, 3}},
      {"slot 1 select", 4, {{0xFFFE, 2}}, {0x4000, 0x7FFF}, {2, 2}},
      {"slot 0 select keeps its first KiB",
       4,
       {{0xFFFD, 3}},
       {0x0000, 0x03FF, 0x0400, 0x3FFF},
       {0x3E, 0, 3, 3}},
      {"a bank past the end wraps", 4, {{0xFFFF, 6}, {0xFFFE, 0x83}}, {0x8000, 0x4000}, {2, 3}},
      {"16 banks wrap at 16", 16, {{0xFFFF, 0x13}}, {0x8000}, {3}},
      // Sizes that are not a power of two wrap modulo the bank count, as MAME maps them.
      {"3 banks wrap at 3", 3, {{0xFFFF, 4}, {0xFFFE, 0xFF}}, {0x8000, 0x4400}, {1, 0}},
      {"10 banks wrap at 10", 10, {{0xFFFF, 17}, {0xFFFE, 127}}, {0x8000, 0x4000}, {7, 7}},
      {"RAM mirrored at E000", 4, {{0xC123, 0x5A}, {0xFE01, 0xA5}}, {0xE123, 0xDE01}, {0x5A, 0xA5}},
      {"ROM ignores writes", 4, {{0x4000, 0x99}, {0x0010, 0x99}}, {0x4000}, {1}},
      {"cartridge RAM in slot 2",
       4,
       {{0xFFFC, 0x08}, {0x8000, 0xAB}, {0xFFFC, 0x0C}, {0x8000, 0xCD}, {0xFFFC, 0x08}},
       {0x8000},
       {0xAB}},
      {"cartridge RAM off again shows the bank",
       4,
       {{0xFFFC, 0x08}, {0x8000, 0xAB}, {0xFFFC, 0x00}},
       {0x8000, 0xFFFC},
       {2, 0}},
  };
  for (const MapperCase& c : cases) {
    SCOPED_TRACE(c.name);
    Program program;
    for (const auto& write : c.writes) program.poke(write.first, write.second);
    for (std::size_t i = 0; i < c.reads.size(); ++i)
      program.copy(c.reads[i], static_cast<std::uint16_t>(0xD000 + i));
    program.stop();
    const Booted booted = boot(romWith(program, c.banks));
    for (std::size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_EQ(ramAt(*booted.machine, static_cast<std::uint16_t>(0xD000 + i)), c.expected[i])
          << "read of " << std::hex << c.reads[i];
  }
}

TEST(Mapper, CartridgeRamBanksAndUse) {
  Program program;
  program.poke(0xFFFC, 0x08).poke(0x8000, 0x11).poke(0xBFFF, 0x22);
  program.poke(0xFFFC, 0x0C).poke(0x8000, 0x33).stop();
  const Booted booted = boot(romWith(program, 4));
  const Machine& m = *booted.machine;
  EXPECT_EQ(m.cartRam[0], 0x11);
  EXPECT_EQ(m.cartRam[0x3FFF], 0x22);
  EXPECT_EQ(m.cartRam[0x4000], 0x33);
  EXPECT_TRUE(m.cartRamUsed);

  Program quiet;
  quiet.poke(0xFFFF, 3).stop();
  EXPECT_FALSE(boot(romWith(quiet, 4)).machine->cartRamUsed);
}

// A front end's copies of ROM pages (the GBA's, in fast memory) are read wherever those pages
// are mapped, in either slot, as the bank registers move; their neighbours are not. The copies
// here differ from the pages, to tell them apart.
TEST(Memory, CopiesOfRomPagesAreReadWhereverThePagesAreMapped) {
  Program program;
  program.copy(0x8400, 0xD000).copy(0x8000, 0xD001).copy(0x8800, 0xD002);
  program.poke(0xFFFE, 2).copy(0x4400, 0xD003).copy(0x4000, 0xD004);
  program.poke(0xFFFF, 3).copy(0x8400, 0xD005).copy(0x4400, 0xD006).copy(0x8800, 0xD007).stop();
  const std::vector<std::uint8_t> rom = romWith(program, 4);
  auto machine = std::make_unique<Machine>();
  ASSERT_TRUE(machinePowerOn(*machine, rom.data(), static_cast<std::uint32_t>(rom.size()), 0, 0));
  std::vector<std::uint8_t> copy(kPageSize, 0xEE), other(kPageSize, 0xDD);
  machine->fastCopyOf[0] = rom.data() + 2 * 16384 + kPageSize;  // bank 2's second page
  machine->fastCopy[0] = copy.data();
  machine->fastCopyOf[1] = rom.data() + 3 * 16384 + 2 * kPageSize;  // bank 3's third
  machine->fastCopy[1] = other.data();
  machineRunFrame(*machine);
  const std::uint8_t expected[] = {0xEE, 2, 2, 0xEE, 2, 3, 0xEE, 0xDD};
  for (std::size_t i = 0; i < sizeof expected; ++i)
    EXPECT_EQ(ramAt(*machine, static_cast<std::uint16_t>(0xD000 + i)), expected[i]) << i;
}

TEST(Memory, PowerOnFillAndRegisters) {
  Program program;
  program.stop();
  const Booted booted = boot(romWith(program, 2), 0);
  const Machine& m = *booted.machine;
  for (int i = 0; i < 8192; ++i) ASSERT_EQ(m.ram[i], 0xF0) << i;
  EXPECT_EQ(m.mapper[1], 0);
  EXPECT_EQ(m.mapper[2], 1);
  EXPECT_EQ(m.mapper[3], 2);
  EXPECT_EQ(m.cpu.pc, 0);
  EXPECT_EQ(m.cpu.af, 0x0040);
  EXPECT_EQ(m.cpu.sp, 0x0000);
  EXPECT_EQ(m.cpu.ix, 0xFFFF);
  EXPECT_EQ(m.cpu.iy, 0xFFFF);
}

TEST(Memory, RomSmallerThanABankReadsZerosPastItsEnd) {
  Program program;
  program.copy(0x0123, 0xD000).copy(0x0FFF, 0xD001).copy(0x4000, 0xD002).stop();
  std::vector<std::uint8_t> rom = program.bytes;
  rom.resize(0x124, 0);
  rom[0x123] = 0x77;  // the ROM's last byte, inside a partial page
  const Booted booted = boot(rom);
  EXPECT_EQ(ramAt(*booted.machine, 0xD000), 0x77);
  EXPECT_EQ(ramAt(*booted.machine, 0xD001), 0x00);
  EXPECT_EQ(ramAt(*booted.machine, 0xD002), 0x3A);  // slot 1's bank 1 wraps to bank 0
}

// An operand, a stack byte or a word that lies past FFFF comes from 0000 (ROM, where writes are
// ignored): an instruction run at FFFF (the RAM mirror of DFFF), a POP with SP at FFFF and a word
// stored at FFFF.
TEST(Memory, AccessesPastTheTopWrapToZero) {
  Program program;
  program.raw({0xF3,                  // 0000 DI, the byte the wrapped reads find
               0x3A, 0x00, 0xD1,      // 0001 LD A,(D100): set once the code at FFFF has run
               0xFE, 0x01,            // 0004 CP 1
               0x28, 0x0D,            // 0006 JR Z,0015
               0x3E, 0x01,            // 0008 LD A,1
               0x32, 0x00, 0xD1,      // 000A LD (D100),A
               0x3E, 0x06,            // 000D LD A,06h: LD B,n
               0x32, 0xFF, 0xDF,      // 000F LD (DFFF),A
               0xC3, 0xFF, 0xFF});    // 0012 JP FFFF: LD B,(0000), then on at 0001
  program.raw({0x78}).store(0xD000);  // 0015 LD A,B
  program.raw({0x31, 0xFF, 0xFF, 0xE1, 0x22, 0x02, 0xD0});  // LD SP,FFFF; POP HL; LD (D002),HL
  program.raw({0x21, 0x34, 0x5A, 0x22, 0xFF, 0xFF});        // LD HL,5A34h; LD (FFFF),HL
  program.copy(0xDFFF, 0xD004).copy(0x0000, 0xD005).stop();
  const Booted booted = boot(romWith(program, 2));
  const Machine& m = *booted.machine;
  EXPECT_EQ(ramAt(m, 0xD000), 0xF3);  // the operand of LD B,n at FFFF
  EXPECT_EQ(ramAt(m, 0xD002), 0x06);  // POP: low byte from FFFF
  EXPECT_EQ(ramAt(m, 0xD003), 0xF3);  // and high byte from 0000
  EXPECT_EQ(ramAt(m, 0xD004), 0x34);  // the word's low byte in RAM at FFFF
  EXPECT_EQ(ramAt(m, 0xD005), 0xF3);  // its high byte not written over the ROM
  EXPECT_EQ(booted.rom[0], 0xF3);
}

TEST(Rom, CopierHeaderIsSkipped) {
  Program program;
  program.poke(0xD000, 0x42).stop();
  std::vector<std::uint8_t> rom(512, 0x76);  // a header of HALTs: running it would stop at once
  const std::vector<std::uint8_t> game = romWith(program, 2);
  rom.insert(rom.end(), game.begin(), game.end());
  EXPECT_EQ(romStartOffset(static_cast<std::uint32_t>(rom.size())), 512u);
  EXPECT_EQ(romStartOffset(32768), 0u);
  const Booted booted = boot(rom);
  EXPECT_EQ(ramAt(*booted.machine, 0xD000), 0x42);
}

TEST(Rom, EmptyAndOversizedAreRefused) {
  auto m = std::make_unique<Machine>();
  const std::uint8_t byte = 0;
  EXPECT_FALSE(machinePowerOn(*m, &byte, 0, 0, 0));
  EXPECT_FALSE(machinePowerOn(*m, nullptr, 16, 0, 0));
  std::vector<std::uint8_t> big(kMaxRomSize + 16384);
  EXPECT_FALSE(machinePowerOn(*m, big.data(), static_cast<std::uint32_t>(big.size()), 0, 0));
  big.resize(kMaxRomSize + kCopierHeaderSize);
  EXPECT_TRUE(machinePowerOn(*m, big.data(), static_cast<std::uint32_t>(big.size()), 0, 0));
}

TEST(Ports, PadsReadActiveLow) {
  struct Case {
    std::uint8_t pad1, pad2, portA, portB;
  };
  const Case cases[] = {
      {0, 0, 0xFF, 0xFF},
      {kUp | kButton1, 0, 0xEE, 0xFF},
      {kDown | kLeft | kRight | kButton2, 0, 0xD1, 0xFF},
      {0, kUp | kDown, 0x3F, 0xFF},
      {0, kLeft | kRight | kButton1 | kButton2, 0xFF, 0xF0},
  };
  for (const Case& c : cases) {
    Program program;
    program.in(0xDC).store(0xD000).in(0xDD).store(0xD001).stop();
    Booted booted;
    booted.rom = romWith(program, 2);
    Machine& m = *booted.machine;
    ASSERT_TRUE(
        machinePowerOn(m, booted.rom.data(), static_cast<std::uint32_t>(booted.rom.size()), 0, 0));
    m.pad1 = c.pad1;
    m.pad2 = c.pad2;
    machineRunFrame(m);
    EXPECT_EQ(ramAt(m, 0xD000), c.portA) << int(c.pad1) << " " << int(c.pad2);
    EXPECT_EQ(ramAt(m, 0xD001), c.portB) << int(c.pad1) << " " << int(c.pad2);
  }
}

TEST(Ports, PauseRaisesOneNmiPerPress) {
  // Main loop spins; the NMI handler at 0x66 counts into D000.
  Program program;
  program.poke(0xD000, 0).raw({0x18, 0xFE});  // JR $
  std::vector<std::uint8_t> rom = romWith(program, 2);
  const std::uint8_t handler[] = {0xF5, 0x3A, 0x00, 0xD0, 0x3C, 0x32, 0x00, 0xD0, 0xF1, 0xED, 0x45};
  std::copy(std::begin(handler), std::end(handler), rom.begin() + 0x66);
  Booted booted;
  booted.rom = rom;
  Machine& m = *booted.machine;
  ASSERT_TRUE(machinePowerOn(m, booted.rom.data(), static_cast<std::uint32_t>(rom.size()), 0, 0));
  const bool held[] = {false, true, true, true, false, true, false};
  for (bool h : held) {
    m.pauseHeld = h;
    machineRunFrame(m);
  }
  EXPECT_EQ(ramAt(m, 0xD000), 2);
}

TEST(Frames, LengthInCyclesAndLines) {
  Program program;
  program.raw({0x18, 0xFE});
  const std::vector<std::uint8_t> rom = romWith(program, 2);
  for (int pal = 0; pal < 2; ++pal) {
    auto m = std::make_unique<Machine>();
    ASSERT_TRUE(machinePowerOn(*m, rom.data(), static_cast<std::uint32_t>(rom.size()), pal, 0));
    EXPECT_EQ(m->frameCycles, pal ? 71364 : 59736);
    // A JR $ loop takes 12 T-states, so after any number of frames the overshoot stays below it.
    // The first frame starts where MAME's Mark III powers on, 16 lines into vertical blank.
    machineRunFrame(*m);
    EXPECT_EQ(m->lastFrameCycles, (pal ? 313 - 16 : 262 - 16) * 228);
    for (int i = 1; i < 5; ++i) {
      machineRunFrame(*m);
      EXPECT_EQ(m->lastFrameCycles, m->frameCycles);
    }
    EXPECT_GE(m->cpu.cycles, 0);
    EXPECT_LT(m->cpu.cycles, 12);
    EXPECT_EQ(m->frame, 5u);
  }
}

}  // namespace
}  // namespace sms
