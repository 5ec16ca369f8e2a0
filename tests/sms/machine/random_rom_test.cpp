// Random ROMs of many sizes run for a thousand frames with picture, sound and random input:
// whatever the program does, the machine stays within its bounds and its state round-trips.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frame_checks.h"
#include "machine.h"
#include "random_rom.h"

namespace sms {
namespace {

using test::RomContent;

constexpr int kFrames = 1000;
constexpr std::uint32_t kSampleRate = 44100;

struct RomCase {
  const char* name;
  std::uint32_t size;
  RomContent content;
  int pal;
  std::uint32_t seed;
};

void PrintTo(const RomCase& c, std::ostream* out) {
  *out << c.name << " (seed " << c.seed << ")";
}

// Runs rom for kFrames frames with random input, checking every frame, then the state's round
// trip.
void runChecked(const std::vector<std::uint8_t>& rom, int pal, std::uint32_t seed) {
  const std::uint32_t size = static_cast<std::uint32_t>(rom.size());
  auto m = std::make_unique<Machine>();
  ASSERT_TRUE(machinePowerOn(*m, rom.data(), size, pal, kSampleRate));
  test::FrameChecker checker(*m);
  std::mt19937 room(seed);
  for (int frame = 0; frame < kFrames; ++frame) {
    const test::Input in = test::inputFor(seed, m->frame);
    // Now and then too little room for the frame's sound, which must cut it off, not overrun.
    const int capacity =
        frame % 50 == 7 ? static_cast<int>(room() % 600) : test::FrameChecker::kAudioRoom;
    const std::string problem = checker.runFrame(in.pad1, in.pad2, in.pause, capacity);
    ASSERT_EQ("", problem) << "frame " << frame + 1;
  }
  EXPECT_EQ("", test::checkRoundTrip(*m, rom.data(), size, kSampleRate, seed, 3));
}

class RandomRom : public ::testing::TestWithParam<RomCase> {};

TEST_P(RandomRom, RunsAThousandFramesWithinBounds) {
  const RomCase& c = GetParam();
  SCOPED_TRACE("seed " + std::to_string(c.seed) + ", " + std::to_string(c.size) + " bytes");
  runChecked(test::randomRom(c.size, c.content, c.seed), c.pal, c.seed);
}

// Sizes from a single byte up, a copier header, and a size that is no power of two; each both
// uniformly random and biased to the instructions that matter (prefix chains, every port, the
// mapper registers, interrupts, block instructions, jumps).
const RomCase kCases[] = {
    {"OneByte", 1, RomContent::uniform, 0, 11},
    {"OneByteBiased", 1, RomContent::biased, 0, 12},
    {"Bytes300", 300, RomContent::uniform, 1, 22},
    {"Bytes300Biased", 300, RomContent::biased, 0, 21},
    {"Kib8", 8192, RomContent::uniform, 0, 31},
    {"Kib8Biased", 8192, RomContent::biased, 1, 32},
    {"Kib48", 49152, RomContent::uniform, 1, 42},
    {"Kib48Biased", 49152, RomContent::biased, 0, 41},
    {"CopierHeaderKib32", 512 + 32768, RomContent::uniform, 0, 52},
    {"CopierHeaderKib32Biased", 512 + 32768, RomContent::biased, 1, 51},
    {"Kib256", 262144, RomContent::uniform, 0, 61},
    {"Kib256Biased", 262144, RomContent::biased, 1, 62},
    {"Mib1", 1u << 20, RomContent::uniform, 1, 72},
    {"Mib1Biased", 1u << 20, RomContent::biased, 0, 71},
};

INSTANTIATE_TEST_SUITE_P(Sizes, RandomRom, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RomCase>& info) {
                           return std::string(info.param.name);
                         });

// Programs that once broke a check, run the same way.
struct ProgramCase {
  const char* name;
  std::vector<std::uint8_t> (*build)();
};

// OUT (7F),A over and over: frames end inside one whose write lands past the end, and the PSG
// once ran those cycles again in the next frame, making a sample too many every few frames.
std::vector<std::uint8_t> psgWritesAcrossFrameEnds() {
  std::vector<std::uint8_t> rom(16384, 0);
  std::size_t at = 0;
  for (int i = 0; i < 1000; ++i) {
    rom[at++] = 0xD3;
    rom[at++] = 0x7F;
  }
  rom[at] = 0xC3;  // JP 0000
  return rom;
}

void PrintTo(const ProgramCase& c, std::ostream* out) {
  *out << c.name;
}

class Program : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(Program, RunsAThousandFramesWithinBounds) {
  runChecked(GetParam().build(), 0, 1);
}

const ProgramCase kPrograms[] = {
    {"PsgWritesAcrossFrameEnds", psgWritesAcrossFrameEnds},
};

INSTANTIATE_TEST_SUITE_P(Fixed, Program, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<ProgramCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace sms
