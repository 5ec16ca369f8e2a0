// The frame loop at full speed steps the VDP's lines only when something can see them, in runs
// when they are not drawn, and takes the whole turns of an idle loop at once; the traced run
// here steps every instruction and draws, so steps each line by itself. Both must leave each
// frame in the same state, to the cycle and the R register, with the line hook told of every
// line once with the registers it started with.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "frame_checks.h"
#include "kept_lines.h"
#include "machine.h"
#include "test_files.h"

namespace sms {
namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 60;

void countInstruction(void* user, const Z80&) {
  ++*static_cast<std::uint64_t*>(user);
}

// What the line hook saw of each line of a frame: the registers that steer a line's picture,
// and how often it was told of the line.
struct LinesSeen {
  std::array<std::array<std::uint8_t, 5>, 262> registers{};
  std::array<int, 262> times{};
};
void noteLines(void* user, Machine& m, int line, int count) {
  auto& seen = *static_cast<LinesSeen*>(user);
  for (int y = line; y < line + count; ++y) {
    seen.registers.at(static_cast<std::size_t>(y)) = {m.vdp.reg[0], m.vdp.reg[1], m.vdp.reg[2],
                                                      m.vdp.reg[8], m.vdp.reg[9]};
    ++seen.times.at(static_cast<std::size_t>(y));
  }
}

std::vector<std::string> testRoms() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(RURARIOR_TEST_ROM_DIR))
    if (entry.path().extension() == ".sms") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

class FastRun : public ::testing::TestWithParam<std::string> {};

TEST_P(FastRun, LeavesEveryFrameAsTheTracedRunDoes) {
  const auto rom =
      rurarior::test::readFile(fs::path(RURARIOR_TEST_ROM_DIR) / (GetParam() + ".sms"));
  ASSERT_FALSE(rom.empty());
  const auto size = static_cast<std::uint32_t>(rom.size());
  auto fast = std::make_unique<Machine>();
  auto traced = std::make_unique<Machine>();
  ASSERT_TRUE(machinePowerOn(*fast, rom.data(), size, 0, 0));
  ASSERT_TRUE(machinePowerOn(*traced, rom.data(), size, 0, 0));
  std::vector<std::uint8_t> picture(kScreenWidth * kVdpActiveLines);
  traced->picture = picture.data();
  LinesSeen fastLines, tracedLines;
  fast->lineHook = noteLines;
  fast->hookUser = &fastLines;
  traced->lineHook = noteLines;
  traced->hookUser = &tracedLines;
  std::uint64_t instructions = 0;
  for (int frame = 1; frame <= kFrames; ++frame) {
    fastLines = {};
    tracedLines = {};
    // Pause from frame 20 (a program waiting with interrupts off is let go by its NMI), and the
    // pads changing now and then.
    const bool pause = frame >= 20 && frame <= 22;
    const std::uint8_t pad = static_cast<std::uint8_t>((frame / 7) & 0x3F);
    for (Machine* m : {fast.get(), traced.get()}) {
      m->pad1 = pad;
      m->pauseHeld = pause ? 1 : 0;
    }
    machineRunFrame(*fast);
    machineRunFrameTraced(*traced, countInstruction, &instructions);
    ASSERT_TRUE(test::saveStream(*fast) == test::saveStream(*traced))
        << "the states differ after frame " << frame;
    ASSERT_EQ(fast->cpu.cycles, traced->cpu.cycles) << "frame " << frame;
    ASSERT_EQ(fast->cpu.r, traced->cpu.r) << "frame " << frame;
    // Frame 1 starts at line 208 (power-on), the others at the first line below the picture.
    for (int line = 0; line < vdpLinesPerFrame(fast->vdp); ++line) {
      const auto y = static_cast<std::size_t>(line);
      ASSERT_EQ(fastLines.times[y], frame == 1 && line >= kVdpActiveLines && line < 208 ? 0 : 1)
          << "line " << line << " of frame " << frame;
      ASSERT_EQ(fastLines.registers[y], tracedLines.registers[y])
          << "line " << line << " of frame " << frame;
    }
  }
  EXPECT_GT(instructions, 0u);
}

// A front end that keeps the lines that come out as the frame before left them (KeptLines),
// clearing tileChanged at each frame's end as it converts patterns.
struct Keeper {
  KeptLines kept;
  int keptLines = 0;
};
void keepLines(void* user, Machine& m, int line, int count) {
  auto& keeper = *static_cast<Keeper*>(user);
  if (count != 1 || line >= kVdpActiveLines) return;  // a drawn picture's lines come one by one
  const bool keep = keptLineUnchanged(keeper.kept, m.vdp, line);
  keeper.keptLines += keep;
  m.pictureFrom = keep ? kScreenWidth : 0;
}

// Lines kept from the frame before are every frame what drawing them would give, and so are the
// flags and everything else the machine holds: picture_changes moves register 8 and writes a
// pattern at line 100, every few frames.
TEST_P(FastRun, KeepsOnlyLinesThatComeOutAsTheyStand) {
  const auto rom =
      rurarior::test::readFile(fs::path(RURARIOR_TEST_ROM_DIR) / (GetParam() + ".sms"));
  ASSERT_FALSE(rom.empty());
  const auto size = static_cast<std::uint32_t>(rom.size());
  auto keeping = std::make_unique<Machine>();
  auto drawing = std::make_unique<Machine>();
  ASSERT_TRUE(machinePowerOn(*keeping, rom.data(), size, 0, 0));
  ASSERT_TRUE(machinePowerOn(*drawing, rom.data(), size, 0, 0));
  std::vector<std::uint8_t> kept(kScreenWidth * kVdpActiveLines);
  std::vector<std::uint8_t> drawn(kScreenWidth * kVdpActiveLines);
  auto keeper = std::make_unique<Keeper>();
  keptLinesForget(keeper->kept);
  keeping->picture = kept.data();
  keeping->lineHook = keepLines;
  keeping->hookUser = keeper.get();
  drawing->picture = drawn.data();
  for (int frame = 1; frame <= kFrames; ++frame) {
    machineRunFrame(*keeping);
    machineRunFrame(*drawing);
    keptLinesFrameEnd(keeper->kept, keeping->vdp, true);
    std::fill(std::begin(keeping->vdp.tileChanged), std::end(keeping->vdp.tileChanged), 0u);
    ASSERT_TRUE(test::saveStream(*keeping) == test::saveStream(*drawing))
        << "the states differ after frame " << frame;
    for (int line = 0; line < kVdpActiveLines; ++line) {
      const auto at = static_cast<std::ptrdiff_t>(line * kScreenWidth);
      ASSERT_TRUE(
          std::equal(kept.begin() + at, kept.begin() + at + kScreenWidth, drawn.begin() + at))
          << "line " << line << " of frame " << frame;
    }
  }
  RecordProperty("keptLines", keeper->keptLines);
  if (GetParam() == "picture_changes") {
    EXPECT_GT(keeper->keptLines, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(TestRoms, FastRun, ::testing::ValuesIn(testRoms()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
}  // namespace sms
