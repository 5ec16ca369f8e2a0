// The shipped payload's save memory in mGBA: the game's cartridge RAM kept over a power cycle
// (checked against rurarior-cli run --cart-ram), save memory left alone by games without it,
// and blank or damaged saves taken as blank cartridge RAM.
#include "build_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli_run.h"
#include "machine.h"
#include "payload_gba.h"
#include "payload_images.h"
#include "test_files.h"

namespace rurarior {
namespace {

namespace fs = std::filesystem;
using gba::Emulator;
using test::Bytes;
using test::difference;
using test::makeImage;
using test::stackKeptClear;
using test::testRom;

constexpr std::size_t kFlashSize = 0x20000;
constexpr std::size_t kCartRamSize = 0x8000;
constexpr std::size_t kSectorSize = 0x1000;
constexpr std::size_t kSectors = kCartRamSize / kSectorSize;
constexpr std::uint32_t kHeaderAt[2] = {0x8000, 0x9000};  // copy A's and copy B's
constexpr std::uint32_t kSlotAt = 0x10000;
constexpr std::size_t kSlotSize = 0xE000;
constexpr std::uint32_t kCartRamWrites = gba::kRecordAddress + 64;
constexpr std::uint32_t kMenuOpen = gba::kRecordAddress + 68;
constexpr std::uint32_t kMenuItem = gba::kRecordAddress + 70;
constexpr std::uint32_t kSlotResult = gba::kRecordAddress + 72;
constexpr std::uint32_t kSlotBytes = gba::kRecordAddress + 76;
constexpr std::uint32_t kTextMap = 0x0600F800;  // the text screen's map, screen block 31

// The menu's items, top to bottom, and what a slot action did (payload/menu.h, saves.h).
enum Item : std::uint32_t { kBack, kScreen, kSave, kLoad, kSound, kReset };
enum Slot : std::uint32_t {
  kNone,
  kSaved,
  kLoaded,
  kTooLarge,
  kWriteFailed,
  kEmpty,
  kDamaged,
  kOtherGame
};

// run's RAM after `frames`, with extra arguments (--cart-ram FILE and the like).
::testing::AssertionResult runRam(const fs::path& rom, std::uint32_t frames,
                                  std::vector<std::string> extra, const fs::path& dir, Bytes& ram) {
  std::vector<std::string> args = {
      "run", rom.string(), "--frames", std::to_string(frames), "--ram", (dir / "run.ram").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  const test::CliRun run = test::run(args);
  if (run.status != 0) return ::testing::AssertionFailure() << "run failed: " << run.err;
  ram = test::readFile(dir / "run.ram");
  return ::testing::AssertionSuccess();
}

Bytes payloadRam(Emulator& gba) {
  return gba.readBlock(gba.record().ram, 8192);
}

// Where sector `sector` of cartridge RAM's copy A (0) or B (1) lies in save memory.
std::size_t sectorAt(int copy, std::size_t sector) {
  if (copy == 0) return sector * kSectorSize;
  return sector < 6 ? 0xA000 + sector * kSectorSize : 0x1E000 + (sector - 6) * kSectorSize;
}

Bytes copyOf(const Bytes& save, int copy) {
  Bytes ram;
  for (std::size_t i = 0; i < kSectors; ++i) {
    const auto at = save.begin() + static_cast<std::ptrdiff_t>(sectorAt(copy, i));
    ram.insert(ram.end(), at, at + static_cast<std::ptrdiff_t>(kSectorSize));
  }
  return ram;
}

std::uint32_t word(const Bytes& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

// A copy's header: its version and its number (words 1 and 3).
std::uint32_t versionOf(const Bytes& save, int copy) {
  return word(save, kHeaderAt[copy] + 4);
}
std::uint32_t numberOf(const Bytes& save, int copy) {
  return word(save, kHeaderAt[copy] + 12);
}

// ---- Battery saves.

// Runs on, ten frames at a time, until cartridge RAM has been written back `count` times since
// start-up: the frame it stands at then, or 0 when that did not happen by frame 2,000.
std::uint32_t runUntilWritten(Emulator& gba, std::uint32_t count) {
  for (std::uint32_t frame = gba.frames() + 10; frame <= 2000; frame += 10) {
    if (!gba.runToFrame(frame)) return 0;
    if (gba.read32(kCartRamWrites) >= count) return frame;
  }
  return 0;
}

// Flash carts and emulators that read the image find the save memory it wants in a marker:
// "FLASH1M_V" and three digits, on a word boundary, once.
TEST(PayloadBattery, ImageNamesItsSaveMemory) {
  const std::string payload(reinterpret_cast<const char*>(kShippedPayload), kShippedPayloadSize);
  const std::size_t at = payload.find("FLASH1M_V");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(at % 4, 0u);
  ASSERT_LE(at + 12, payload.size());
  for (std::size_t i = at + 9; i < at + 12; ++i) EXPECT_TRUE(std::isdigit(payload[i])) << i;
  EXPECT_EQ(payload.find("FLASH1M_V", at + 1), std::string::npos);
  for (const char* other : {"SRAM_V", "EEPROM_V", "FLASH_V", "FLASH512_V"})
    EXPECT_EQ(payload.find(other), std::string::npos) << other;
}

// cart_ram.sms writes both banks at once and one byte more 120 frames later, while the first
// write-back is under way: two write-backs, then none however long it runs. Powered on again
// with that save memory, it finds what it wrote, as run does with the cartridge RAM file its
// first run left.
TEST(PayloadBattery, GameFindsItsCartRamAfterAPowerCycle) {
  test::TempDir dir;
  const fs::path rom = testRom("cart_ram");
  Bytes image;
  ASSERT_TRUE(makeImage(rom, dir.path(), image));
  const fs::path cartRam = dir / "cart.ram";

  Bytes save;
  {
    Emulator gba;
    ASSERT_TRUE(gba.boot(image));
    ASSERT_TRUE(gba.runToFrame(1));
    // mGBA sizes save memory by its use: the payload's start-up shows it 128 KiB of flash.
    EXPECT_EQ(gba.saveType(), SAVEDATA_FLASH1M);
    const Bytes blank = gba.saveData();
    ASSERT_TRUE(gba.runToFrame(60));
    EXPECT_EQ(difference(gba.saveData(), blank), "") << "nothing written while the game writes";
    const std::uint32_t written = runUntilWritten(gba, 2);
    ASSERT_NE(written, 0u) << "cartridge RAM was not written back twice";
    RecordProperty("writtenBackTwiceBy", static_cast<int>(written));
    Bytes want;
    ASSERT_TRUE(runRam(rom, written, {"--cart-ram", cartRam.string()}, dir.path(), want));
    EXPECT_EQ(difference(payloadRam(gba), want), "") << "RAM at frame " << written;
    save = gba.saveData();
    ASSERT_EQ(save.size(), kFlashSize);
    // The first write-back went to copy A, the second to copy B: both whole, B the newer.
    for (int copy : {0, 1}) {
      EXPECT_EQ(std::string(save.begin() + kHeaderAt[copy], save.begin() + kHeaderAt[copy] + 4),
                "RSMB");
      EXPECT_EQ(versionOf(save, copy), 2u);
      EXPECT_EQ(numberOf(save, copy), copy + 1u);
    }
    EXPECT_EQ(difference(copyOf(save, 1), test::readFile(cartRam)), "")
        << "the newer copy is cartridge RAM as run keeps it";
    ASSERT_TRUE(gba.runToFrame(written + 300));
    EXPECT_EQ(gba.read32(kCartRamWrites), 2u) << "nothing changed, nothing written";
  }

  // The second power-on changes the count alone (in three sectors): those, and the one the
  // first copy lacks, are written back to copy A; copy B, the save the game found, stays.
  Emulator gba;
  ASSERT_TRUE(gba.boot(image, 0, &save));
  const std::uint32_t written = runUntilWritten(gba, 1);
  ASSERT_NE(written, 0u);
  Bytes want;
  ASSERT_TRUE(runRam(rom, written, {"--cart-ram", cartRam.string()}, dir.path(), want));
  const Bytes ram = payloadRam(gba);
  EXPECT_EQ(difference(ram, want), "") << "RAM at frame " << written << " of the second power-on";
  EXPECT_EQ(ram[0x10], 1) << "the game found its first power-on counted";
  EXPECT_EQ(std::string(ram.begin(), ram.begin() + 16), "BATTERY RAM BANK");
  EXPECT_EQ(ram[0x12], 1);
  EXPECT_EQ(ram[0x13], 1);
  const Bytes again = gba.saveData();
  EXPECT_EQ(numberOf(again, 0), 3u);
  EXPECT_EQ(difference(copyOf(again, 0), test::readFile(cartRam)), "");
  EXPECT_EQ(difference(copyOf(again, 1), copyOf(save, 1)), "") << "copy B";
  const Bytes before = copyOf(save, 0), after = copyOf(again, 0);
  for (std::size_t sector : {1, 2, 3, 5, 6})
    EXPECT_TRUE(std::equal(after.begin() + sector * kSectorSize,
                           after.begin() + (sector + 1) * kSectorSize,
                           before.begin() + sector * kSectorSize))
        << "sector " << sector << " of copy A, which nothing changed, is as it was";
}

// Powering on again (L, R, Start and Select) first writes back what the game changed, so the game
// finds it at once, as after a power cycle.
TEST(PayloadBattery, PowerOnAgainWritesBackFirst) {
  test::TempDir dir;
  Bytes image;
  ASSERT_TRUE(makeImage(testRom("cart_ram"), dir.path(), image));
  Emulator gba;
  ASSERT_TRUE(gba.boot(image));
  ASSERT_TRUE(gba.runToFrame(20));
  ASSERT_EQ(gba.read32(kCartRamWrites), 0u) << "the change is not written back yet";
  gba.setKeys(gba::kKeyL | gba::kKeyR | gba::kKeyStart | gba::kKeySelect);
  ASSERT_TRUE(gba.stepToNextFrame(600));
  ASSERT_EQ(gba.frames(), 0u);
  gba.setKeys(0);
  EXPECT_EQ(gba.read32(kCartRamWrites), 1u);
  ASSERT_TRUE(gba.runToFrame(5));
  const Bytes ram = payloadRam(gba);
  EXPECT_EQ(ram[0x10], 1) << "the game found its first power-on counted";
  EXPECT_EQ(std::string(ram.begin(), ram.begin() + 16), "BATTERY RAM BANK");
}

// Save memory that holds no valid save gives the blank cartridge RAM of a first power-on, and is
// not written until the game writes.
TEST(PayloadBattery, BlankOrDamagedSaveMemoryGivesBlankCartRam) {
  test::TempDir dir;
  const fs::path rom = testRom("cart_ram");
  Bytes image;
  ASSERT_TRUE(makeImage(rom, dir.path(), image));
  Bytes good;
  {
    Emulator gba;
    ASSERT_TRUE(gba.boot(image));
    ASSERT_NE(runUntilWritten(gba, 1), 0u);
    good = gba.saveData();
  }
  Bytes fresh;
  ASSERT_TRUE(runRam(rom, 10, {}, dir.path(), fresh));

  struct Damage {
    const char* name;
    Bytes save;
  };
  std::vector<Damage> cases = {{"blank", Bytes(kFlashSize, 0xFF)},
                               {"random", test::randomBytes(kFlashSize, 7)},
                               {"data byte", good},
                               {"header number", good},
                               {"sector sum", good},
                               {"header version", good}};
  cases[2].save[0x7FF5] ^= 0x01;             // bank 1's pattern
  cases[3].save[kHeaderAt[0] + 12] ^= 0x80;  // caught by the header's own sum
  cases[4].save[kHeaderAt[0] + 16] ^= 0x01;
  cases[5].save[kHeaderAt[0] + 4] = 3;
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    Emulator gba;
    ASSERT_TRUE(gba.boot(image, 0, &c.save));
    ASSERT_TRUE(gba.runToFrame(10));
    EXPECT_EQ(difference(payloadRam(gba), fresh), "") << "RAM at frame 10";
    EXPECT_EQ(gba.saveData(), c.save) << "save memory changed before the write-back";
  }
}

// A game that never maps cartridge RAM leaves save memory as it was, byte for byte.
TEST(PayloadBattery, GameWithoutCartRamLeavesSaveMemoryAlone) {
  test::TempDir dir;
  Bytes image;
  ASSERT_TRUE(makeImage(testRom("cpu_heavy"), dir.path(), image));
  const Bytes save = test::randomBytes(kFlashSize, 11);
  Emulator gba;
  ASSERT_TRUE(gba.boot(image, 0, &save));
  ASSERT_TRUE(gba.runToFrame(200));
  EXPECT_EQ(gba.read32(kCartRamWrites), 0u);
  EXPECT_EQ(gba.saveData(), save);
}

// What a game found at power-on in save memory `save`: cart_ram.sms's copies of it in RAM
// (C000-C03F) at frame 2 (it reads its save in frame 1).
::testing::AssertionResult foundAtPowerOn(const Bytes& image, const Bytes& save, Bytes& found) {
  Emulator gba;
  if (!gba.boot(image, 0, &save)) return ::testing::AssertionFailure() << "no boot";
  if (!gba.runToFrame(2)) return ::testing::AssertionFailure() << "frame 2 not reached";
  found = gba.readBlock(gba.record().ram, 0x40);
  return ::testing::AssertionSuccess();
}

// The power goes at any frame of a write-back: the next power-on finds the save the game had
// before it or the one it writes, whole. Save memory is taken every few frames of the third
// power-on's write-back, which changes three sectors of a save whose two copies are both whole,
// and each is powered on afresh.
TEST(PayloadBattery, PowerCutDuringAWriteBackLeavesAWholeSave) {
  test::TempDir dir;
  Bytes image;
  ASSERT_TRUE(makeImage(testRom("cart_ram"), dir.path(), image));
  Bytes save;
  {
    Emulator gba;
    ASSERT_TRUE(gba.boot(image));
    ASSERT_NE(runUntilWritten(gba, 2), 0u);
    save = gba.saveData();
  }
  Bytes before;
  ASSERT_TRUE(foundAtPowerOn(image, save, before));
  ASSERT_EQ(before[0x10], 1) << "the second power-on found the first one's save";

  std::vector<Bytes> taken;
  Bytes last;
  {
    Emulator gba;
    ASSERT_TRUE(gba.boot(image, 0, &save));
    for (int frame = 0; frame < 900 && gba.read32(kCartRamWrites) == 0; frame += 4) {
      for (int i = 0; i < 4; ++i) gba.runFrame();
      taken.push_back(gba.saveData());
    }
    ASSERT_EQ(gba.read32(kCartRamWrites), 1u) << "no write-back within 900 GBA frames";
    last = taken.back();
  }
  Bytes after;
  ASSERT_TRUE(foundAtPowerOn(image, last, after));
  ASSERT_EQ(after[0x10], 2) << "the third power-on found the second one's save";

  // A sector of copy A in a cut is part-written when it is neither erased nor either save's.
  auto partWritten = [&](const Bytes& cut, std::size_t sector) {
    const auto of = [&](const Bytes& save) {
      return Bytes(save.begin() + sectorAt(0, sector),
                   save.begin() + sectorAt(0, sector) + kSectorSize);
    };
    const Bytes now = of(cut);
    return now != Bytes(kSectorSize, 0xFF) && now != of(save) && now != of(last);
  };
  int cut = 0, older = 0, headerErased = 0;
  std::vector<int> partly(kSectors);
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (i > 0 && taken[i] == taken[i - 1]) continue;  // nothing written meanwhile
    SCOPED_TRACE("save memory after " + std::to_string(4 * (i + 1)) + " GBA frames");
    Bytes found;
    ASSERT_TRUE(foundAtPowerOn(image, taken[i], found));
    const bool isBefore = found == before, isAfter = found == after;
    EXPECT_TRUE(isBefore || isAfter)
        << "neither save: " << difference(found, before) << "; " << difference(found, after);
    if (taken[i] == save || taken[i] == last) continue;
    ++cut;
    older += isBefore;
    headerErased +=
        std::all_of(taken[i].begin() + kHeaderAt[0], taken[i].begin() + kHeaderAt[0] + 52,
                    [](unsigned char byte) { return byte == 0xFF; });
    for (std::size_t sector = 0; sector < kSectors; ++sector)
      partly[sector] += partWritten(taken[i], sector);
  }
  // The cuts fell after the header's erase, the write-back's first step, and inside each of the
  // three sectors it writes (0, 4 and 7: the count's), none in another.
  RecordProperty("cutsDuringTheWriteBack", cut);
  EXPECT_GE(cut, 40);
  EXPECT_EQ(headerErased, cut);
  for (std::size_t sector = 0; sector < kSectors; ++sector)
    EXPECT_EQ(partly[sector] > 0, sector == 0 || sector == 4 || sector == 7) << "sector " << sector;
  EXPECT_EQ(older, cut) << "the new copy counts only once its header is written, last";

  // The newer copy (A, numbered 3) damaged afterwards: power-on falls back on the older one.
  ASSERT_EQ(numberOf(last, 0), 3u);
  Bytes damaged = last;
  damaged[sectorAt(0, 4) + 0x10] ^= 0x01;  // bank 1's count
  Bytes fallback;
  ASSERT_TRUE(foundAtPowerOn(image, damaged, fallback));
  EXPECT_EQ(difference(fallback, before), "") << "copy A damaged";
}

// A save of the first layout (version 1: copy A alone) is the game's save: the first write-back
// goes to copy B, the second to copy A in the new layout, and no power-on loses a count.
TEST(PayloadBattery, FirstLayoutSaveIsReadAndCarriedOver) {
  test::TempDir dir;
  Bytes image;
  ASSERT_TRUE(makeImage(testRom("cart_ram"), dir.path(), image));
  // Copy A as the payload writes it, under a header of the first layout: "RSMB", 1, 32768 and
  // the sectors' sums, nothing else in the chip.
  Bytes save(kFlashSize, 0xFF);
  {
    Emulator gba;
    ASSERT_TRUE(gba.boot(image));
    ASSERT_NE(runUntilWritten(gba, 1), 0u);
    const Bytes written = gba.saveData();
    std::copy(written.begin(), written.begin() + kCartRamSize, save.begin());
    std::copy(written.begin() + kHeaderAt[0], written.begin() + kHeaderAt[0] + 12,
              save.begin() + kHeaderAt[0]);
    std::copy(written.begin() + kHeaderAt[0] + 16, written.begin() + kHeaderAt[0] + 48,
              save.begin() + kHeaderAt[0] + 12);
    save[kHeaderAt[0] + 4] = 1;
  }
  for (std::uint8_t count = 1; count <= 3; ++count) {
    SCOPED_TRACE("power-on " + std::to_string(count + 1));
    Emulator gba;
    ASSERT_TRUE(gba.boot(image, 0, &save));
    ASSERT_TRUE(gba.runToFrame(5));
    const Bytes ram = payloadRam(gba);
    EXPECT_EQ(ram[0x10], count);
    EXPECT_EQ(ram[0x12], count);
    EXPECT_EQ(ram[0x13], count);
    EXPECT_EQ(std::string(ram.begin() + 0x20, ram.begin() + 0x30), "SECOND BANK HERE");
    if (count == 3) break;
    ASSERT_NE(runUntilWritten(gba, 1), 0u);
    save = gba.saveData();
    EXPECT_EQ(versionOf(save, 0), count == 1 ? 1u : 2u)
        << "copy A keeps the first layout's header until it is written";
    EXPECT_EQ(versionOf(save, 1), 2u);
    EXPECT_EQ(numberOf(save, count == 1 ? 1 : 0), count);
  }
}

// ---- The menu and the save-state slot.

// One row of the text screen, trailing blanks cut.
std::string textRow(Emulator& gba, int row) {
  std::string text;
  for (std::uint32_t column = 0; column < 30; ++column) {
    const std::uint32_t tile = gba.read16(kTextMap + 2 * (row * 32 + column)) & 0x3FF;
    text += tile >= 0x20 && tile < 0x60 ? static_cast<char>(tile) : ' ';
  }
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Holds keys for two GBA frames, then none for two: the menu looks at the keys once a frame.
void tap(Emulator& gba, std::uint32_t keys) {
  gba.setKeys(keys);
  gba.runFrame();
  gba.runFrame();
  gba.setKeys(0);
  gba.runFrame();
  gba.runFrame();
}

// Opens the menu between two Master System frames (L and R together).
::testing::AssertionResult openMenu(Emulator& gba) {
  const std::uint32_t frame = gba.frames();
  tap(gba, gba::kKeyL | gba::kKeyR);
  if (gba.read16(kMenuOpen) != 1) return ::testing::AssertionFailure() << "the menu is not open";
  if (gba.frames() != frame)
    return ::testing::AssertionFailure() << "the game ran on to frame " << gba.frames();
  return ::testing::AssertionSuccess();
}

// Presses B, which closes the menu, and stops as the record says it closed: before the game has
// had time for a frame, whatever its speed. The key is released after.
::testing::AssertionResult closeMenu(Emulator& gba) {
  gba.setKeys(gba::kKeyB);
  const std::uint64_t limit = gba.now() + 8 * std::uint64_t(gba::kCyclesPerFrame);
  while (gba.read16(kMenuOpen) != 0 && gba.now() < limit) gba.step();
  gba.setKeys(0);
  if (gba.read16(kMenuOpen) != 0) return ::testing::AssertionFailure() << "the menu stays open";
  return ::testing::AssertionSuccess();
}

// Moves down to `item` and presses A on it.
::testing::AssertionResult choose(Emulator& gba, Item item) {
  for (int i = 0; i < 6 && gba.read16(kMenuItem) != item; ++i) tap(gba, gba::kKeyDown);
  if (gba.read16(kMenuItem) != item) return ::testing::AssertionFailure() << "item " << item;
  tap(gba, gba::kKeyA);
  return ::testing::AssertionSuccess();
}

// Lets a slot action finish: the record names its result.
std::uint32_t slotResult(Emulator& gba) {
  // A state that does not fit (00 and FF in turn everywhere) takes the encoder some 300 GBA
  // frames to measure.
  for (int i = 0; i < 900 && gba.read32(kSlotResult) == kNone; ++i) gba.runFrame();
  return gba.read32(kSlotResult);
}

// The stream in the slot of save memory, as long as its container says.
Bytes slotStream(const Bytes& save) {
  const auto at = save.begin() + kSlotAt;
  const std::size_t length = 8 + (std::size_t{at[4]} << 24 | at[5] << 16 | at[6] << 8 | at[7]);
  return Bytes(at, at + static_cast<std::ptrdiff_t>(std::min(length, kSlotSize)));
}

// Save memory whose slot holds `stream`, the rest blank.
Bytes withSlot(const Bytes& stream) {
  Bytes save(kFlashSize, 0xFF);
  std::copy(stream.begin(), stream.end(), save.begin() + kSlotAt);
  return save;
}

struct Machine {
  Bytes ram, vram, cram;
};

Machine payloadMachine(Emulator& gba) {
  const gba::Record r = gba.record();
  return {gba.readBlock(r.ram, 8192), gba.readBlock(r.vram, 16384), gba.readBlock(r.cram, 32)};
}

::testing::AssertionResult runMachine(const fs::path& rom, std::uint32_t frames,
                                      std::vector<std::string> extra, const fs::path& dir,
                                      Machine& machine) {
  extra.insert(extra.end(),
               {"--vram", (dir / "run.vram").string(), "--cram", (dir / "run.cram").string()});
  const ::testing::AssertionResult ran = runRam(rom, frames, extra, dir, machine.ram);
  machine.vram = test::readFile(dir / "run.vram");
  machine.cram = test::readFile(dir / "run.cram");
  return ran;
}

// The VDP registers of the same core run natively for `frames` frames from power-on.
Bytes coreRegisters(const fs::path& rom, std::uint32_t frames) {
  const Bytes bytes = test::readFile(rom);
  auto machine = std::make_unique<sms::Machine>();
  if (!sms::machinePowerOn(*machine, bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0, 0))
    return {};
  while (machine->frame < frames) sms::machineRunFrame(*machine);
  return Bytes(machine->vdp.reg, machine->vdp.reg + 11);
}

Bytes payloadRegisters(Emulator& gba) {
  return gba.readBlock(gba.record().registers, 11);
}

void expectSame(const Machine& got, const Machine& want, const std::string& what) {
  EXPECT_EQ(difference(got.ram, want.ram), "") << "RAM, " << what;
  EXPECT_EQ(difference(got.vram, want.vram), "") << "VRAM, " << what;
  EXPECT_EQ(difference(got.cram, want.cram), "") << "CRAM, " << what;
}

// The Mandelbrot ROM draws all the while: a menu opened at frame 60 that changes the screen
// mode to and fro, toggles the sound twice and saves the state leaves the game to go on as if
// it had never paused. The state it saved is the one run writes: run goes on from it to the
// same machine.
TEST(PayloadMenu, PausesWithoutATraceAndSavesAStateRunContinues) {
  test::TempDir dir;
  const fs::path rom = testRom("cpu_heavy");
  Bytes image;
  ASSERT_TRUE(makeImage(rom, dir.path(), image));
  Machine straight;
  ASSERT_TRUE(runMachine(rom, 120, {}, dir.path(), straight));

  Emulator gba;
  ASSERT_TRUE(gba.boot(image));
  ASSERT_TRUE(gba.runToFrame(60));
  ASSERT_TRUE(openMenu(gba));
  EXPECT_EQ(textRow(gba, 3), "   PAUSED");
  EXPECT_EQ(textRow(gba, 6), "    SCREEN  SCALED");
  ASSERT_TRUE(choose(gba, kScreen));
  EXPECT_EQ(textRow(gba, 6), "  > SCREEN  UNSCALED");
  tap(gba, gba::kKeyRight);
  EXPECT_EQ(textRow(gba, 6), "  > SCREEN  SCALED");
  ASSERT_TRUE(choose(gba, kSound));
  EXPECT_EQ(textRow(gba, 9), "  > SOUND   OFF");
  tap(gba, gba::kKeyLeft);
  EXPECT_EQ(textRow(gba, 9), "  > SOUND   ON");
  tap(gba, gba::kKeyUp);
  tap(gba, gba::kKeyUp);
  const std::uint32_t before = gba.gbaFrame();
  ASSERT_TRUE(choose(gba, kSave));
  ASSERT_EQ(slotResult(gba), kSaved);
  RecordProperty("saveGbaFrames", static_cast<int>(gba.gbaFrame() - before));
  const std::uint32_t bytes = gba.read32(kSlotBytes);
  EXPECT_EQ(textRow(gba, 12), "  STATE SAVED: " + std::to_string(bytes));
  ASSERT_TRUE(closeMenu(gba));
  EXPECT_EQ(gba.frames(), 60u) << "no frame ran while the menu was open";
  EXPECT_EQ(gba.record().mode, 0);
  ASSERT_TRUE(gba.runToFrame(120));
  expectSame(payloadMachine(gba), straight, "the payload at frame 120");
  EXPECT_EQ(difference(payloadRegisters(gba), coreRegisters(rom, 120)), "") << "VDP registers";
  EXPECT_TRUE(stackKeptClear(gba));

  const Bytes stream = slotStream(gba.saveData());
  ASSERT_EQ(stream.size(), bytes);
  test::writeFile(dir / "gba.state", stream);
  Machine resumed;
  ASSERT_TRUE(
      runMachine(rom, 60, {"--state-in", (dir / "gba.state").string()}, dir.path(), resumed));
  expectSame(resumed, straight, "run from the payload's state at frame 60, 60 frames on");
}

// A state run saved loads from the slot: the game goes on from run's frame 60 to what run has at
// frame 120.
TEST(PayloadMenu, LoadsAStateRunSaved) {
  test::TempDir dir;
  const fs::path rom = testRom("cpu_heavy");
  Bytes image;
  ASSERT_TRUE(makeImage(rom, dir.path(), image));
  Machine straight;
  ASSERT_TRUE(runMachine(rom, 120, {}, dir.path(), straight));
  Bytes ignored;
  ASSERT_TRUE(runRam(rom, 60, {"--state-out", (dir / "run.state").string()}, dir.path(), ignored));
  const Bytes save = withSlot(test::readFile(dir / "run.state"));

  Emulator gba;
  ASSERT_TRUE(gba.boot(image, 0, &save));
  ASSERT_TRUE(gba.runToFrame(5));
  ASSERT_TRUE(openMenu(gba));
  const std::uint32_t before = gba.gbaFrame();
  ASSERT_TRUE(choose(gba, kLoad));
  ASSERT_EQ(slotResult(gba), kLoaded);
  RecordProperty("loadGbaFrames", static_cast<int>(gba.gbaFrame() - before));
  EXPECT_EQ(gba.read16(kMenuOpen), 0) << "a loaded state goes straight back to the game";
  EXPECT_EQ(gba.frames(), 60u);
  ASSERT_TRUE(gba.runToFrame(120));
  expectSame(payloadMachine(gba), straight, "the payload at frame 120");
  EXPECT_EQ(difference(payloadRegisters(gba), coreRegisters(rom, 120)), "") << "VDP registers";
  EXPECT_TRUE(stackKeptClear(gba));
}

// What the slot cannot give is refused on the menu's page, and the game goes on untouched.
TEST(PayloadMenu, RefusesAStateItCannotLoad) {
  test::TempDir dir;
  const fs::path rom = testRom("cpu_heavy");
  Bytes image;
  ASSERT_TRUE(makeImage(rom, dir.path(), image));
  Machine straight;
  ASSERT_TRUE(runMachine(rom, 40, {}, dir.path(), straight));
  Bytes ignored;
  ASSERT_TRUE(runRam(rom, 30, {"--state-out", (dir / "own.state").string()}, dir.path(), ignored));
  ASSERT_TRUE(runRam(testRom("picture"), 30, {"--state-out", (dir / "other.state").string()},
                     dir.path(), ignored));
  Bytes damaged = test::readFile(dir / "own.state");
  damaged[damaged.size() / 2] ^= 0x10;

  struct Refusal {
    const char* name;
    Bytes save;
    Slot result;
    std::string message;
  };
  const Refusal cases[] = {
      {"empty", Bytes(kFlashSize, 0xFF), kEmpty, "  NO STATE SAVED YET"},
      {"damaged", withSlot(damaged), kDamaged, "  THE SAVED STATE IS DAMAGED"},
      {"cut short", withSlot(Bytes(damaged.begin(), damaged.begin() + 100)), kDamaged,
       "  THE SAVED STATE IS DAMAGED"},
      {"another game's", withSlot(test::readFile(dir / "other.state")), kOtherGame,
       "  STATE OF ANOTHER GAME"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    Emulator gba;
    ASSERT_TRUE(gba.boot(image, 0, &c.save));
    ASSERT_TRUE(gba.runToFrame(20));
    ASSERT_TRUE(openMenu(gba));
    ASSERT_TRUE(choose(gba, kLoad));
    EXPECT_EQ(slotResult(gba), c.result);
    EXPECT_EQ(textRow(gba, 12), c.message);
    EXPECT_EQ(gba.read16(kMenuOpen), 1);
    ASSERT_TRUE(closeMenu(gba));
    EXPECT_EQ(gba.frames(), 20u);
    ASSERT_TRUE(gba.runToFrame(40));
    expectSame(payloadMachine(gba), straight, "frame 40");
    EXPECT_EQ(gba.saveData(), c.save) << "a load writes nothing";
  }
}

// state_fill.sms fills VRAM and cartridge RAM with what run-length code cannot shrink: its state
// is larger than the slot, is refused with its size, and the slot keeps what it held.
// (The payload's stream is not run's to the byte: the PSG's counters are not stepped there.)
TEST(PayloadMenu, RefusesAStateLargerThanTheSlot) {
  test::TempDir dir;
  const fs::path rom = testRom("state_fill");
  Bytes image;
  ASSERT_TRUE(makeImage(rom, dir.path(), image));
  Emulator gba;
  ASSERT_TRUE(gba.boot(image));
  ASSERT_TRUE(gba.runToFrame(30));
  ASSERT_EQ(gba.read8(gba.record().ram), 1) << "the fill is done";
  const Bytes before = gba.saveData();
  ASSERT_TRUE(openMenu(gba));
  ASSERT_TRUE(choose(gba, kSave));
  ASSERT_EQ(slotResult(gba), kTooLarge);
  const std::uint32_t length = gba.read32(kSlotBytes);
  EXPECT_GT(length, kSlotSize);
  EXPECT_LT(length, 4 * 0x4000 * 3 / 2) << "four pages, none more than half as long again";
  EXPECT_EQ(textRow(gba, 12), "  STATE TOO LARGE: " + std::to_string(length));
  EXPECT_EQ(textRow(gba, 13), "  SLOT HOLDS 57344: NOT SAVED");
  const Bytes after = gba.saveData();
  EXPECT_TRUE(std::equal(after.begin() + kSlotAt, after.begin() + kSlotAt + kSlotSize,
                         before.begin() + kSlotAt));
  tap(gba, gba::kKeyB);
  EXPECT_TRUE(gba.runToFrame(40)) << "the game goes on";
}

// The GBA's screen two frames after Master System frame `frame` of a run without the menu: the
// picture ROM's still picture.
::testing::AssertionResult stillPicture(const Bytes& image, std::uint32_t frame,
                                        std::vector<color_t>& pixels) {
  Emulator gba;
  if (!gba.boot(image)) return ::testing::AssertionFailure() << "the image does not boot";
  if (!gba.runToFrame(frame)) return ::testing::AssertionFailure() << "no frame " << frame;
  gba.runFrame();
  gba.runFrame();
  pixels = gba.pixels();
  return ::testing::AssertionSuccess();
}

// The picture comes back whole: a still picture after the menu is the one a run without it shows.
TEST(PayloadMenu, GivesThePictureBack) {
  test::TempDir dir;
  Bytes image;
  ASSERT_TRUE(makeImage(testRom("picture"), dir.path(), image));
  std::vector<color_t> plain;
  ASSERT_TRUE(stillPicture(image, 60, plain));
  Emulator gba;
  ASSERT_TRUE(gba.boot(image));
  ASSERT_TRUE(gba.runToFrame(30));
  ASSERT_TRUE(openMenu(gba));
  tap(gba, gba::kKeyDown);
  tap(gba, gba::kKeyB);
  ASSERT_TRUE(gba.runToFrame(60));
  gba.runFrame();
  gba.runFrame();
  EXPECT_TRUE(gba.pixels() == plain) << "the screen differs from the run without the menu";
}

// Nor does the screen go blank as the menu closes: the first whole frame the GBA shows after it,
// before the game has had time for a frame of its own, is the game's still picture.
TEST(PayloadMenu, ShowsTheGameAgainAsItCloses) {
  test::TempDir dir;
  Bytes image;
  ASSERT_TRUE(makeImage(testRom("picture"), dir.path(), image));
  std::vector<color_t> plain;
  ASSERT_TRUE(stillPicture(image, 30, plain));
  Emulator gba;
  ASSERT_TRUE(gba.boot(image));
  ASSERT_TRUE(gba.runToFrame(30));
  ASSERT_TRUE(openMenu(gba));
  ASSERT_TRUE(closeMenu(gba));
  gba.runFrame();
  EXPECT_TRUE(gba.pixels() == plain) << "the first frame after the menu is not the game's";
}

}  // namespace
}  // namespace rurarior
