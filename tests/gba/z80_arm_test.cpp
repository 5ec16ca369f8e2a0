// The assembly Z80 interpreter of the payload, proven on the GBA itself: the test image runs in
// mGBA (Debian's libmgba, headless) and compares payload/z80_arm.s with the C++ core after every
// instruction of random cases, or runs zexdoc and zexall on it.
#include <gtest/gtest.h>

#include <mgba-util/vfs.h>
#include <mgba/core/core.h>
#include <mgba/core/log.h>
#include <mgba/gba/core.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr std::uint32_t kInputsMagic = 0x54415A52;
constexpr std::uint32_t kDoneMagic = 0x44415A52;
constexpr std::uint32_t kCompare = 1, kExerciser = 2;

void quiet(mLogger*, int, mLogLevel, const char*, va_list) {}

std::vector<unsigned char> readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
}

void put32(std::vector<unsigned char>& bytes, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

struct Outcome {
  bool done = false;
  std::uint32_t failed = 0, cases = 0, steps = 0, fallbacks = 0;
  std::uint32_t vdpAccesses = 0, vdpHostCalls = 0, deferrals = 0;
  std::uint64_t tstates = 0, cycles = 0;
  std::string text;
};

// Runs the test image with the inputs appended; frameLimit GBA frames at most.
Outcome run(std::uint32_t mode, std::uint32_t cases, std::uint32_t seed,
            const std::vector<unsigned char>& program, long frameLimit) {
  std::vector<unsigned char> image = readFile(RURARIOR_Z80_ARM_IMAGE);
  Outcome out;
  if (image.empty()) {
    out.text = "cannot read " RURARIOR_Z80_ARM_IMAGE;
    return out;
  }
  image.resize((image.size() + 4095) & ~std::size_t(4095), 0);
  put32(image, kInputsMagic);
  put32(image, mode);
  put32(image, cases);
  put32(image, seed);
  put32(image, static_cast<std::uint32_t>(program.size()));
  image.insert(image.end(), program.begin(), program.end());

  static mLogger logger = {quiet, nullptr};
  mLogSetDefaultLogger(&logger);
  mCore* core = GBACoreCreate();
  core->init(core);
  mCoreInitConfig(core, nullptr);
  unsigned width, height;
  core->desiredVideoDimensions(core, &width, &height);
  std::vector<color_t> pixels(width * height);
  core->setVideoBuffer(core, pixels.data(), width);
  core->loadROM(core, VFileFromConstMemory(image.data(), image.size()));
  core->reset(core);
  constexpr std::uint32_t at = 0x0203C000;
  for (long frame = 0; frame < frameLimit; ++frame) {
    core->runFrame(core);
    if (core->busRead32(core, at) != kDoneMagic) continue;
    out.done = true;
    out.failed = core->busRead32(core, at + 4);
    out.cases = core->busRead32(core, at + 8);
    out.steps = core->busRead32(core, at + 12);
    out.fallbacks = core->busRead32(core, at + 16);
    const std::uint32_t length = core->busRead32(core, at + 20);
    out.tstates =
        core->busRead32(core, at + 24) | (std::uint64_t(core->busRead32(core, at + 28)) << 32);
    out.cycles =
        core->busRead32(core, at + 32) | (std::uint64_t(core->busRead32(core, at + 36)) << 32);
    out.vdpAccesses = core->busRead32(core, at + 40);
    out.vdpHostCalls = core->busRead32(core, at + 44);
    out.deferrals = core->busRead32(core, at + 48);
    for (std::uint32_t i = 0; i < length && i < 8192; ++i)
      out.text += char(core->busRead8(core, at + 52 + i));
    break;
  }
  mCoreConfigDeinit(&core->config);  // the config's tables, which deinit leaves
  core->deinit(core);
  return out;
}

TEST(Z80Arm, AgreesWithTheCoreOnEveryOpcodeAndInterrupt) {
  // Eight groups (plain, CB, ED, DD, FD, DDCB, FDCB, random bytes) times 256 opcodes, sixteen
  // rounds, each case one to four steps or clocked runs from a random state, half of them with
  // a VDP on ports 40h-BFh.
  const Outcome out = run(kCompare, 8 * 256 * 16, 0x2468ACE1u, {}, 60L * 60 * 20);
  ASSERT_TRUE(out.done) << "the test image did not finish: " << out.text;
  std::printf("%u cases, %u steps compared, %u instructions handed to the C++ core\n", out.cases,
              out.steps, out.fallbacks);
  std::printf(
      "%u VDP port accesses, %u of them through the assembly's host; %u times due lines "
      "were left due\n",
      out.vdpAccesses, out.vdpHostCalls, out.deferrals);
  EXPECT_EQ(out.failed, 0u) << out.text;
  // The VDP's accesses went both ways, the assembly's own and its host's: had either none, the
  // comparison above would not have covered it.
  EXPECT_GT(out.vdpHostCalls, 0u);
  EXPECT_GT(out.vdpAccesses, out.vdpHostCalls);
  // And the host that leaves due lines due did so: the assembly's paths for them were run.
  EXPECT_GT(out.deferrals, 0u);
  if (getenv("Z80ARM_TEXT")) std::printf("%s\n", out.text.c_str());
  EXPECT_EQ(out.cases, 8u * 256 * 16);
}

// The exercisers take hours of GBA time, so each runs in RURARIOR_ZEX_SHARDS parts: part k keeps
// the k-th, (k + shards)-th, ... entries of the program's list of tests (rewritten in place at
// the front of the list, ended by 0) and every part runs as a test of its own. The list is found
// through the start of the program: LD HL,(6) / LD SP,HL / LD DE,msg / LD C,9 / CALL print /
// LD HL,tests. Returns the number of tests kept, 0 when the program is not laid out so.
int keepShard(std::vector<unsigned char>& program, int shard, int shards) {
  auto at = [&](std::size_t address) -> std::size_t { return address - 0x100; };
  if (program.size() < 3 || program[0] != 0xC3) return 0;
  const std::size_t start = at(program[1] | (program[2] << 8));
  static const int pattern[] = {0x2A, 0x06, 0x00, 0xF9, 0x11, -1,  -1,
                                0x0E, 0x09, 0xCD, -1,   -1,   0x21};
  const std::size_t length = sizeof pattern / sizeof pattern[0];
  if (start + length + 2 > program.size()) return 0;
  for (std::size_t i = 0; i < length; ++i)
    if (pattern[i] >= 0 && program[start + i] != pattern[i]) return 0;
  const std::size_t list = at(program[start + length] | (program[start + length + 1] << 8));
  std::vector<unsigned> entries;
  for (std::size_t i = list; i + 1 < program.size(); i += 2) {
    const unsigned entry = program[i] | (program[i + 1] << 8);
    if (entry == 0) break;
    entries.push_back(entry);
  }
  std::size_t out = list;
  for (std::size_t i = std::size_t(shard); i < entries.size(); i += std::size_t(shards)) {
    program[out++] = static_cast<unsigned char>(entries[i]);
    program[out++] = static_cast<unsigned char>(entries[i] >> 8);
  }
  const int kept = int((out - list) / 2);
  program[out++] = 0;
  program[out++] = 0;
  return kept;
}

class Exerciser : public testing::TestWithParam<std::tuple<const char*, int>> {};

TEST_P(Exerciser, RunsWithoutError) {
  const char* name = std::get<0>(GetParam());
  const int shard = std::get<1>(GetParam());
  const std::string path = std::string(RURARIOR_Z80_TESTS) + "/" + name + ".com";
  std::vector<unsigned char> program = readFile(path);
  if (program.empty()) GTEST_SKIP() << "no " << path;
  const int kept = keepShard(program, shard, RURARIOR_ZEX_SHARDS);
  ASSERT_GT(kept, 0) << path << ": no list of tests where the exerciser keeps it";
  const Outcome out = run(kExerciser, 0, 0, program, 60L * 60 * 60 * 8);
  ASSERT_TRUE(out.done) << "the test image did not finish";
  std::printf(
      "%s\n%s part %d on the GBA: %llu T-states, %llu ARM cycles, %.2f cycles per T-state\n",
      out.text.c_str(), name, shard, static_cast<unsigned long long>(out.tstates),
      static_cast<unsigned long long>(out.cycles),
      out.tstates ? double(out.cycles) / double(out.tstates) : 0.0);
  EXPECT_EQ(out.text.find("ERROR"), std::string::npos) << out.text;
  EXPECT_NE(out.text.find("Tests complete"), std::string::npos) << out.text;
  // Every test kept reported OK: none was skipped by a run that went astray.
  int passed = 0;
  for (std::size_t at = out.text.find("OK"); at != std::string::npos;
       at = out.text.find("OK", at + 2))
    ++passed;
  EXPECT_EQ(passed, kept) << out.text;
}

INSTANTIATE_TEST_SUITE_P(Z80Arm, Exerciser,
                         testing::Combine(testing::Values("zexdoc", "zexall"),
                                          testing::Range(0, RURARIOR_ZEX_SHARDS)),
                         [](const testing::TestParamInfo<Exerciser::ParamType>& info) {
                           return std::string(std::get<0>(info.param)) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
