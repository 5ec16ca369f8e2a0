// rurarior-cli run: its usage errors, what it writes and in what shape, states and battery saves
// across runs, and that a failed run writes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_run.h"
#include "run_command.h"
#include "test_files.h"

namespace rurarior {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::run;
using test::TempDir;

// A game that counts frames: its frame interrupt adds pad 1's bits (inverted) to D000 and
// increments D001, and stores the sum in VRAM; on start it copies cartridge RAM's first byte
// plus one back into it, so each run leaves the battery save one higher.
Bytes countingGame() {
  Bytes rom(32768, 0);
  const unsigned char main[] = {
      0xF3, 0xED, 0x56, 0x31, 0xF0, 0xDF,              // DI; IM 1; LD SP,DFF0
      0x3E, 0x08, 0x32, 0xFC, 0xFF,                    // cartridge RAM in slot 2
      0x3A, 0x00, 0x80, 0x3C, 0x32, 0x00, 0x80,        // (8000) += 1
      0x32, 0x02, 0xD0,                                //   and a copy at D002
      0xAF, 0x32, 0xFC, 0xFF,                          // ROM in slot 2 again
      0x32, 0x00, 0xD0, 0x32, 0x01, 0xD0,              // D000 = D001 = 0
      0x3E, 0x60, 0xD3, 0xBF, 0x3E, 0x81, 0xD3, 0xBF,  // display on, frame interrupt
      0x3E, 0x00, 0xD3, 0xBF, 0x3E, 0x40, 0xD3, 0xBF,  // VRAM write address 0
      0xFB, 0x76, 0x18, 0xFD,                          // EI; loop: HALT; JR loop
  };
  std::memcpy(rom.data(), main, sizeof main);
  const unsigned char handler[] = {
      0xF5, 0xDB, 0xBF, 0xDB, 0xDC, 0x2F,  // PUSH AF; IN A,(BF); IN A,(DC); CPL
      0xE6, 0x3F, 0x21, 0x00, 0xD0, 0x86,  // AND 3F; LD HL,D000; ADD A,(HL)
      0x77, 0xD3, 0xBE, 0x23, 0x34,        // LD (HL),A; OUT (BE),A; INC HL; INC (HL)
      0xF1, 0xFB, 0xED, 0x4D,              // POP AF; EI; RETI
  };
  std::memcpy(rom.data() + 0x38, handler, sizeof handler);
  return rom;
}

struct Files {
  TempDir dir;
  std::string rom = (dir / "game.sms").string();
  Files() { test::writeFile(rom, countingGame()); }
  std::string operator/(const char* name) const { return (dir / name).string(); }
};

std::uint32_t little(const Bytes& b, std::size_t at, int size) {
  std::uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

TEST(Run, UsageErrors) {
  Files f;
  const std::vector<std::vector<std::string>> cases = {
      {"run"},
      {"run", f.rom, "--frames", "0"},
      {"run", f.rom, "--frames", "-3"},
      {"run", f.rom, "--frames", "ten"},
      {"run", f.rom, "--frames", "1.5"},
      {"run", f.rom, "--frames"},
      {"run", f.rom, "--press", "X@1-2"},
      {"run", f.rom, "--press", "R@5-2"},
      {"run", f.rom, "--press", "R1"},
      {"run", f.rom, "--press", "R@0-2"},
      {"run", f.rom, "--ram", f / "a", "--vram", f / "a"},
      {"run", f.rom, f.rom},
      {"run", f.rom, "--colour"},
  };
  for (const auto& args : cases) {
    const auto result = run(args);
    EXPECT_EQ(result.status, 2) << args.back();
    EXPECT_NE(result.err.find("Try 'rurarior-cli run --help'"), std::string::npos) << result.err;
  }
  EXPECT_TRUE(f.dir.names() == std::vector<std::string>{"game.sms"});
}

TEST(Run, WritesEveryOutputInItsShape) {
  Files f;
  const int frames = 7;
  std::vector<std::string> args = {"run",     f.rom,      "--frames", std::to_string(frames),
                                   "--ram",   f / "ram",  "--vram",   f / "vram",
                                   "--cram",  f / "cram", "--wav",    f / "wav",
                                   "--press", "R1@3-4"};
  if (runWritesPng()) args.insert(args.end(), {"--png", f / "png"});
  const auto result = run(args);
  ASSERT_EQ(result.status, 0) << result.err;
  const Bytes ram = test::readFile(f / "ram");
  ASSERT_EQ(ram.size(), 8192u);
  // One frame interrupt a frame but the first, which starts below line 193 where it comes.
  EXPECT_EQ(ram[0x1001], frames - 1);
  EXPECT_EQ(ram[0x1000], 2 * (0x08 | 0x10));  // R and 1 held for two frames
  EXPECT_EQ(test::readFile(f / "vram").size(), 16384u);
  EXPECT_EQ(test::readFile(f / "cram").size(), 32u);

  const Bytes wav = test::readFile(f / "wav");
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(little(wav, 22, 2), 1u);      // mono
  EXPECT_EQ(little(wav, 24, 4), 44100u);  // rate
  EXPECT_EQ(little(wav, 34, 2), 16u);     // bits
  // The frames' cycles at 44,100 Hz, rounded down; the first frame starts 16 lines into
  // vertical blank, where the machine powers on.
  const unsigned long long cycles = (frames * 262ull - 16) * 228;
  EXPECT_EQ(little(wav, 40, 4), cycles * 44100 / 3579545 * 2);
  EXPECT_EQ(wav.size(), 44 + little(wav, 40, 4));

  if (!runWritesPng()) {
    const auto refused = run({"run", f.rom, "--png", f / "png"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("cannot write PNG"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(f / "png"));
    return;
  }
  const Bytes png = test::readFile(f / "png");
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png[1], 'P');
  EXPECT_EQ(png[2], 'N');
  EXPECT_EQ((png[16] << 24 | png[17] << 16 | png[18] << 8 | png[19]), 256);
  EXPECT_EQ((png[20] << 24 | png[21] << 16 | png[22] << 8 | png[23]), 192);
}

TEST(Run, StateOutThenInGoesOnAsOneRun) {
  Files f;
  ASSERT_EQ(run({"run", f.rom, "--frames", "50", "--ram", f / "straight"}).status, 0);
  ASSERT_EQ(run({"run", f.rom, "--frames", "20", "--state-out", f / "state"}).status, 0);
  const auto info = run({"snapshot", "info", f / "state"});
  EXPECT_EQ(info.status, 0) << info.out;
  EXPECT_NE(info.out.find("accepted"), std::string::npos) << info.out;
  ASSERT_EQ(
      run({"run", f.rom, "--frames", "30", "--state-in", f / "state", "--ram", f / "split"}).status,
      0);
  EXPECT_EQ(test::readFile(f / "straight"), test::readFile(f / "split"));
}

TEST(Run, RefusesStatesThatDoNotFit) {
  Files f;
  ASSERT_EQ(run({"run", f.rom, "--frames", "5", "--state-out", f / "state"}).status, 0);
  Bytes other = countingGame();
  other[0x7000] = 1;
  test::writeFile(f / "other.sms", other);
  test::writeFile(f / "junk", test::randomBytes(500, 3));
  Bytes damaged = test::readFile(f / "state");
  damaged[damaged.size() / 2] ^= 0x10;
  test::writeFile(f / "damaged", damaged);
  const struct {
    std::string rom, state, says;
  } cases[] = {
      {f / "other.sms", f / "state", "another ROM"},
      {f.rom, f / "junk", "not a snapshot stream"},
      {f.rom, f / "damaged", ""},
      {f.rom, f / "missing", "could not be read"},
  };
  for (const auto& c : cases) {
    const auto result = run({"run", c.rom, "--state-in", c.state, "--ram", f / "ram"});
    EXPECT_EQ(result.status, 1) << c.state;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(f / "ram"));
  }
}

TEST(Run, BatterySaveCarriesOverRuns) {
  Files f;
  for (int runNumber = 1; runNumber <= 3; ++runNumber) {
    ASSERT_EQ(
        run({"run", f.rom, "--frames", "2", "--cart-ram", f / "save", "--ram", f / "ram"}).status,
        0);
    // Cartridge RAM starts as zeros without a save; each run adds one.
    EXPECT_EQ(test::readFile(f / "ram")[0x1002], runNumber);
    const Bytes save = test::readFile(f / "save");
    ASSERT_EQ(save.size(), 32768u);
    EXPECT_EQ(save[0], runNumber);
  }
  test::writeFile(f / "big", Bytes(40000));
  EXPECT_EQ(run({"run", f.rom, "--cart-ram", f / "big"}).status, 1);
}

TEST(Run, BadRomsWriteNothing) {
  Files f;
  test::writeFile(f / "empty.sms", {});
  test::writeFile(f / "huge.sms", Bytes((4u << 20) + 16384));
  test::writeFile(f / "ram", {1, 2, 3});
  const struct {
    std::string rom, says;
  } cases[] = {
      {f / "missing.sms", "No such file"},
      {f / "empty.sms", "empty"},
      {f / "huge.sms", "larger than 4 MiB"},
  };
  for (const auto& c : cases) {
    const auto result = run({"run", c.rom, "--ram", f / "ram", "--wav", f / "wav"});
    EXPECT_EQ(result.status, 1) << c.rom;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    EXPECT_EQ(test::readFile(f / "ram"), (Bytes{1, 2, 3}));
    EXPECT_FALSE(fs::exists(f / "wav"));
  }
  // A ROM of exactly 4 MiB plus a copier header is a ROM of 4 MiB, and runs.
  test::writeFile(f / "edge.sms", Bytes((4u << 20) + 512));
  EXPECT_EQ(run({"run", f / "edge.sms", "--frames", "1"}).status, 0);
}

TEST(Run, NeverWritesOverTheRom) {
  Files f;
  const Bytes before = test::readFile(f.rom);
  const auto result = run({"run", f.rom, "--ram", f.rom});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("ROM itself"), std::string::npos) << result.err;
  EXPECT_EQ(test::readFile(f.rom), before);
}

}  // namespace
}  // namespace rurarior
