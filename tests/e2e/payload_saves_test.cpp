// The shipped payload's save memory in mGBA: the game's cartridge RAM kept over a power cycle
// (checked against rurarior-cli run --cart-ram), save memory left alone by games without it,
// and blank or damaged saves taken as blank cartridge RAM.
#include "build_image.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_run.h"
#include "payload_gba.h"
#include "test_files.h"

extern const unsigned char kShippedPayload[];
extern const std::uint32_t kShippedPayloadSize;

namespace rurarior {
namespace {

namespace fs = std::filesystem;
using gba::Emulator;
using test::Bytes;

constexpr std::size_t kFlashSize = 0x20000;
constexpr std::size_t kCartRamSize = 0x8000;
constexpr std::uint32_t kHeaderAt = 0x8000;
constexpr std::uint32_t kCartRamWrites = gba::kRecordAddress + 64;

fs::path testRom(const std::string& name) {
  return fs::path(RURARIOR_TEST_ROM_DIR) / (name + ".sms");
}

// The first difference of two memories, or "" when they are equal.
std::string difference(const Bytes& got, const Bytes& want) {
  if (got.size() != want.size())
    return std::to_string(got.size()) + " bytes, not " + std::to_string(want.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i])
      return "first at offset " + std::to_string(i) + ": " + std::to_string(got[i]) + ", not " +
             std::to_string(want[i]);
  return "";
}

::testing::AssertionResult makeImage(const fs::path& rom, const fs::path& dir, Bytes& image) {
  const fs::path out = dir / "game.gba";
  const BuildResult built =
      buildImage(kShippedPayload, kShippedPayloadSize, out.string().c_str(), rom.string().c_str());
  if (!built.ok()) return ::testing::AssertionFailure() << built.message << " " << built.detail;
  image = test::readFile(out);
  return ::testing::AssertionSuccess();
}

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

Bytes cartRamOf(const Bytes& save) {
  return Bytes(save.begin(), save.begin() + static_cast<std::ptrdiff_t>(kCartRamSize));
}

// ---- Battery saves.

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

// cart_ram.sms writes both banks at once and one byte more 120 frames later: two write-backs,
// then none however long it runs. Powered on again with that save memory, it finds what it
// wrote, as run does with the cartridge RAM file its first run left.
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
    ASSERT_TRUE(gba.runToFrame(100));
    // mGBA sizes save memory by its use: the payload's start-up shows it 128 KiB of flash.
    EXPECT_EQ(gba.saveType(), SAVEDATA_FLASH1M);
    EXPECT_EQ(gba.read32(kCartRamWrites), 1u) << "written back once the first writes settled";
    ASSERT_TRUE(gba.runToFrame(300));
    EXPECT_EQ(gba.read32(kCartRamWrites), 2u) << "and once after the later byte";
    Bytes want;
    ASSERT_TRUE(runRam(rom, 300, {"--cart-ram", cartRam.string()}, dir.path(), want));
    EXPECT_EQ(difference(payloadRam(gba), want), "") << "RAM at frame 300";
    save = gba.saveData();
    ASSERT_EQ(save.size(), kFlashSize);
    EXPECT_EQ(difference(cartRamOf(save), test::readFile(cartRam)), "")
        << "save memory starts with cartridge RAM as run keeps it";
    EXPECT_EQ(std::string(save.begin() + kHeaderAt, save.begin() + kHeaderAt + 4), "RSMB");
    ASSERT_TRUE(gba.runToFrame(500));
    EXPECT_EQ(gba.read32(kCartRamWrites), 2u) << "nothing changed, nothing written";
  }

  Emulator gba;
  ASSERT_TRUE(gba.boot(image, 0, &save));
  ASSERT_TRUE(gba.runToFrame(300));
  Bytes want;
  ASSERT_TRUE(runRam(rom, 300, {"--cart-ram", cartRam.string()}, dir.path(), want));
  const Bytes ram = payloadRam(gba);
  EXPECT_EQ(difference(ram, want), "") << "RAM at frame 300 of the second power-on";
  EXPECT_EQ(ram[0x10], 1) << "the game found its first power-on counted";
  EXPECT_EQ(std::string(ram.begin(), ram.begin() + 16), "BATTERY RAM BANK");
  EXPECT_EQ(difference(cartRamOf(gba.saveData()), test::readFile(cartRam)), "");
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
    ASSERT_TRUE(gba.runToFrame(100));
    ASSERT_EQ(gba.read32(kCartRamWrites), 1u);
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
                               {"header checksum", good},
                               {"header version", good}};
  cases[2].save[0x7FF5] ^= 0x01;  // bank 1's pattern
  cases[3].save[kHeaderAt + 12] ^= 0x80;
  cases[4].save[kHeaderAt + 4] = 2;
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

}  // namespace
}  // namespace rurarior
