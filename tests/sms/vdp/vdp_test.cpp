// Tests of the 315-5124 VDP through its functions: the port protocol, the status flags, line and
// frame interrupt timing, the counters, and lines drawn from small VRAM fixtures whose pixels are
// known.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "vdp.h"

namespace {

using sms::Vdp;
// Word-aligned, as vdpLine asks.
struct alignas(4) Line : std::array<std::uint8_t, sms::kScreenWidth> {};
using PixelFn = std::function<int(int x, int row)>;

constexpr int kNames = 0x3800;
constexpr int kSat = 0x3F00;
constexpr int kBackdrop = 16 + 3;  // register 7 = 3 in the fixture

void control(Vdp& v, int byte) {
  sms::vdpWriteControl(v, static_cast<std::uint8_t>(byte));
}

void setReg(Vdp& v, int r, int value) {
  control(v, value);
  control(v, 0x80 | r);
}

void setAddress(Vdp& v, int address, int code) {
  control(v, address & 0xFF);
  control(v, (code << 6) | ((address >> 8) & 0x3F));
}

void writeVram(Vdp& v, int address, const std::vector<int>& bytes) {
  setAddress(v, address, 1);
  for (int b : bytes) sms::vdpWriteData(v, static_cast<std::uint8_t>(b));
}

// The 32 planar bytes of a tile from its colour indices.
std::vector<int> planar(const PixelFn& pixel) {
  std::vector<int> bytes;
  for (int row = 0; row < 8; ++row) {
    for (int plane = 0; plane < 4; ++plane) {
      int b = 0;
      for (int x = 0; x < 8; ++x) b |= ((pixel(x, row) >> plane) & 1) << (7 - x);
      bytes.push_back(b);
    }
  }
  return bytes;
}

void setTile(Vdp& v, int tile, const PixelFn& pixel) {
  writeVram(v, tile * 32, planar(pixel));
}

void setName(Vdp& v, int row, int column, int entry) {
  writeVram(v, kNames + row * 64 + column * 2, {entry & 0xFF, entry >> 8});
}

void setSprite(Vdp& v, int number, int y, int x, int tile) {
  writeVram(v, kSat + number, {y});
  writeVram(v, kSat + 0x80 + number * 2, {x, tile});
}

// Background tiles 1..14: every pixel opaque, each tile's rows different from the others'.
int bgPixel(int tile, int x, int row) {
  return 1 + (x + 2 * row + 7 * tile) % 15;
}
// The fixture's name table: tile 1 + (row + column) % 14 everywhere.
int bgTile(int row, int column) {
  return 1 + (row + column) % 14;
}
int bgAt(int row, int column, int x, int y) {
  return bgPixel(bgTile(row, column), x, y);
}

// Sprite and special tiles.
constexpr int kHollow = 15;      // colour 3 on even pixels, transparent on odd ones
constexpr int kRamp = 40;        // 1 + ((x + row) & 7), all opaque
constexpr int kDot = 41;         // only the leftmost pixel, colour 5
constexpr int kRightPair = 42;   // only the two rightmost pixels, colour 9
constexpr int kRowsTop = 44;     // colour 1 + row
constexpr int kRowsBottom = 45;  // colour 9 + row % 7
int ramp(int x, int row) {
  return 1 + ((x + row) & 7);
}
// Tile 50, set where a case needs it: rows 0-3 transparent, rows 4-7 opaque.
constexpr int kLowerHalf = 50;
void setLowerHalf(Vdp& v) {
  setTile(v, kLowerHalf, [](int, int r) { return r >= 4 ? 7 : 0; });
}

class VdpTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(0); }

  void reset(int pal) {
    v = std::make_unique<Vdp>();
    sms::vdpReset(*v, pal);
    const int regs[11] = {0x04, 0x40, 0xFF, 0xFF, 0xFF, 0xFF, 0xFB, 0x03, 0x00, 0x00, 0xFF};
    for (int r = 0; r < 11; ++r) setReg(*v, r, regs[r]);
    for (int t = 1; t <= 14; ++t) setTile(*v, t, [t](int x, int r) { return bgPixel(t, x, r); });
    setTile(*v, kHollow, [](int x, int) { return x % 2 ? 0 : 3; });
    setTile(*v, kRamp, ramp);
    setTile(*v, kDot, [](int x, int) { return x == 0 ? 5 : 0; });
    setTile(*v, kRightPair, [](int x, int) { return x >= 6 ? 9 : 0; });
    setTile(*v, kRowsTop, [](int, int r) { return 1 + r; });
    setTile(*v, kRowsBottom, [](int, int r) { return 9 + r % 7; });
    for (int row = 0; row < 28; ++row) {
      for (int column = 0; column < 32; ++column) setName(*v, row, column, bgTile(row, column));
    }
    writeVram(*v, kSat, {0xD0});
  }

  Vdp& vdp() { return *v; }

  // Runs one line as if the frame had reached it, drawing into a line buffer.
  Line draw(int line) {
    v->line = static_cast<std::uint16_t>(line);
    Line out;
    out.fill(0xEE);
    sms::vdpLine(*v, out.data());
    return out;
  }
  void skip(int line) {
    v->line = static_cast<std::uint16_t>(line);
    sms::vdpLine(*v, nullptr);
  }
  std::uint8_t flags() { return sms::vdpReadControl(*v) & 0xE0; }

  std::unique_ptr<Vdp> v;
};

// ---- Port protocol ----

TEST_F(VdpTest, DataWritesGoToVramAtTheCommandAddressAndIncrement) {
  setAddress(vdp(), 0x1234, 1);
  sms::vdpWriteData(vdp(), 0xAB);
  sms::vdpWriteData(vdp(), 0xCD);
  EXPECT_EQ(vdp().vram[0x1234], 0xAB);
  EXPECT_EQ(vdp().vram[0x1235], 0xCD);
}

TEST_F(VdpTest, FirstControlByteSetsTheLowAddressAtOnce) {
  setAddress(vdp(), 0x1234, 1);
  control(vdp(), 0x56);  // only the first byte; the data write drops the latch
  sms::vdpWriteData(vdp(), 0x77);
  EXPECT_EQ(vdp().vram[0x1256], 0x77);
  EXPECT_EQ(vdp().vram[0x1234], 0x00);
}

TEST_F(VdpTest, AddressWrapsAt16KiB) {
  setAddress(vdp(), 0x3FFF, 1);
  sms::vdpWriteData(vdp(), 0x11);
  sms::vdpWriteData(vdp(), 0x22);
  EXPECT_EQ(vdp().vram[0x3FFF], 0x11);
  EXPECT_EQ(vdp().vram[0x0000], 0x22);
  EXPECT_EQ(vdp().address, 0x0001);
}

TEST_F(VdpTest, ReadCommandPrefetchesAndReadsReturnTheBufferThenRefill) {
  writeVram(vdp(), 0x3FFE, {0xA1, 0xA2});
  writeVram(vdp(), 0x0000, {0xB1});
  setAddress(vdp(), 0x3FFE, 0);
  EXPECT_EQ(vdp().readBuffer, 0xA1);
  EXPECT_EQ(vdp().address, 0x3FFF);
  writeVram(vdp(), 0x3FFE, {0xFF});  // VRAM changes after the prefetch: the buffer does not
  setAddress(vdp(), 0x3FFE, 0);
  EXPECT_EQ(sms::vdpReadData(vdp()), 0xFF);
  EXPECT_EQ(sms::vdpReadData(vdp()), 0xA2);
  EXPECT_EQ(sms::vdpReadData(vdp()), 0xB1);  // wrapped
}

TEST_F(VdpTest, DataWriteAlsoLoadsTheReadBuffer) {
  writeVram(vdp(), 0x200, {0xAA, 0xBB, 0xCC});
  setAddress(vdp(), 0x200, 0);     // buffer 0xAA, address 0x201
  sms::vdpWriteData(vdp(), 0x77);  // to 0x201, buffer 0x77
  EXPECT_EQ(vdp().vram[0x201], 0x77);
  EXPECT_EQ(sms::vdpReadData(vdp()), 0x77);
  EXPECT_EQ(sms::vdpReadData(vdp()), 0xCC);
}

TEST_F(VdpTest, CramWritesTakeSixBitsAndWrapAt32) {
  setAddress(vdp(), 0x0011, 3);
  sms::vdpWriteData(vdp(), 0xFF);
  sms::vdpWriteData(vdp(), 0x15);
  setAddress(vdp(), 0x3FE5, 3);  // high bits ignored: entry 5
  sms::vdpWriteData(vdp(), 0x2A);
  EXPECT_EQ(vdp().cram[0x11], 0x3F);
  EXPECT_EQ(vdp().cram[0x12], 0x15);
  EXPECT_EQ(vdp().cram[0x05], 0x2A);
  EXPECT_EQ(vdp().vram[0x0011], 0);  // VRAM untouched
  EXPECT_EQ(vdp().vram[0x3FE5], 0);
}

TEST_F(VdpTest, RegisterWritesUseTheLowFourBitsAndIgnore11To15) {
  setReg(vdp(), 8, 0x5A);
  EXPECT_EQ(vdp().reg[8], 0x5A);
  control(vdp(), 0x33);
  control(vdp(), 0xB7);  // code 2, bits 5-4 set: still register 7
  EXPECT_EQ(vdp().reg[7], 0x33);
  std::uint8_t before[11];
  std::memcpy(before, vdp().reg, sizeof before);
  for (int r = 11; r < 16; ++r) setReg(vdp(), r, 0x99);
  EXPECT_EQ(std::memcmp(before, vdp().reg, sizeof before), 0);
  // The command also set the address: data now goes to VRAM there.
  control(vdp(), 0x12);
  control(vdp(), 0x8A);
  sms::vdpWriteData(vdp(), 0x66);
  EXPECT_EQ(vdp().vram[0x0A12], 0x66);
  EXPECT_EQ(vdp().reg[10], 0x12);
}

TEST_F(VdpTest, LatchIsResetByDataAccessAndControlRead) {
  const std::vector<std::function<void(Vdp&)>> resets = {
      [](Vdp& v) { sms::vdpReadData(v); },
      [](Vdp& v) { sms::vdpWriteData(v, 0); },
      [](Vdp& v) { sms::vdpReadControl(v); },
  };
  for (std::size_t i = 0; i < resets.size(); ++i) {
    control(vdp(), 0x42);  // a lone first byte
    resets[i](vdp());
    setReg(vdp(), 8, 0x10 + static_cast<int>(i));  // must read as a fresh two-byte command
    EXPECT_EQ(vdp().reg[8], 0x10 + static_cast<int>(i)) << "reset " << i;
  }
}

// ---- Status and interrupts ----

TEST_F(VdpTest, StatusReadReturnsFlagsWithUndrivenBitsHighAndClearsThem) {
  for (int i = 0; i < 9; ++i) setSprite(vdp(), i, 29, i * 8, kRamp);  // nine: overflow
  setSprite(vdp(), 9, 29, 4, kRamp);  // not counted: past the eighth
  writeVram(vdp(), kSat + 10, {0xD0});
  setSprite(vdp(), 0, 29, 4, kRamp);  // overlaps sprite 1: collision
  skip(30);
  for (int line = 31; line <= 193; ++line) skip(line);  // through the frame flag
  vdp().lineIrq = 1;
  EXPECT_EQ(sms::vdpReadControl(vdp()), 0xE0 | 0x1F);
  EXPECT_EQ(vdp().lineIrq, 0);
  EXPECT_EQ(sms::vdpReadControl(vdp()), 0x1F);
}

struct LineIrqCase {
  int reload;
};

class LineInterrupts : public VdpTest, public ::testing::WithParamInterface<LineIrqCase> {};

TEST_P(LineInterrupts, FireEveryReloadPlusOneLinesFromTheTop) {
  const int n = GetParam().reload;
  setReg(vdp(), 0, 0x14);
  setReg(vdp(), 10, n);
  // A whole frame from the first line below the picture, so the counter starts reloaded.
  std::vector<int> fired;
  for (int i = 0; i < 262 * 2; ++i) {
    const int line = (192 + i) % 262;
    skip(line);
    if (i >= 262 && sms::vdpIrq(vdp())) fired.push_back(line);
    sms::vdpReadControl(vdp());
  }
  // Reload n: lines n, 2n+1, 3n+2, ... while they stay within the picture and the line after.
  std::vector<int> expected;
  for (int k = 1; k * (n + 1) - 1 <= 192; ++k) expected.push_back(k * (n + 1) - 1);
  std::sort(fired.begin(), fired.end());
  EXPECT_EQ(fired, expected);
}

INSTANTIATE_TEST_SUITE_P(Reloads, LineInterrupts,
                         ::testing::Values(LineIrqCase{0}, LineIrqCase{1}, LineIrqCase{2},
                                           LineIrqCase{95}, LineIrqCase{191}, LineIrqCase{192},
                                           LineIrqCase{193}, LineIrqCase{255}),
                         [](const ::testing::TestParamInfo<LineIrqCase>& info) {
                           return "reload" + std::to_string(info.param.reload);
                         });

TEST_F(VdpTest, Register10ReachesTheCounterOnlyWhenItReloads) {
  setReg(vdp(), 0, 0x14);
  setReg(vdp(), 10, 10);
  skip(261);  // reloaded with 10
  std::vector<int> fired;
  for (int line = 0; line < 20; ++line) {
    if (line == 5) setReg(vdp(), 10, 2);
    skip(line);
    if (vdp().lineIrq) fired.push_back(line);
    sms::vdpReadControl(vdp());
  }
  EXPECT_EQ(fired, (std::vector<int>{10, 13, 16, 19}));
}

TEST_F(VdpTest, LineFlagIsSetWithInterruptsOffAndRaisesTheIrqWhenEnabled) {
  setReg(vdp(), 10, 0);
  skip(261);
  skip(0);
  EXPECT_EQ(vdp().lineIrq, 1);
  EXPECT_FALSE(sms::vdpIrq(vdp()));
  setReg(vdp(), 0, 0x14);
  EXPECT_TRUE(sms::vdpIrq(vdp()));
  sms::vdpReadControl(vdp());
  EXPECT_FALSE(sms::vdpIrq(vdp()));
}

TEST_F(VdpTest, FrameFlagIsSetAtLine193) {
  setReg(vdp(), 1, 0x60);
  for (int line = 0; line <= 192; ++line) {
    skip(line);
    ASSERT_EQ(vdp().status & 0x80, 0) << line;
  }
  skip(193);
  EXPECT_TRUE(sms::vdpIrq(vdp()));
  setReg(vdp(), 1, 0x40);  // the enable gates the output, not the flag
  EXPECT_FALSE(sms::vdpIrq(vdp()));
  setReg(vdp(), 1, 0x60);
  EXPECT_TRUE(sms::vdpIrq(vdp()));
  EXPECT_EQ(flags(), 0x80);
  EXPECT_FALSE(sms::vdpIrq(vdp()));
  for (int line = 194; line < 262; ++line) skip(line);
  EXPECT_EQ(vdp().status & 0x80, 0);
}

TEST_F(VdpTest, FrameRunsAllLinesAndWraps) {
  for (int pal = 0; pal < 2; ++pal) {
    reset(pal);
    const int lines = pal ? 313 : 262;
    EXPECT_EQ(sms::vdpLinesPerFrame(vdp()), lines);
    EXPECT_EQ(sms::vdpActiveLines(vdp()), 192);
    EXPECT_EQ(vdp().line, 192);
    for (int i = 0; i < lines; ++i) {
      EXPECT_EQ(sms::vdpLine(vdp(), nullptr), (192 + i) % lines);
    }
    EXPECT_EQ(vdp().line, 192);
  }
}

struct CounterCase {
  int pal;
  int line;
  int value;
};

class VCounter : public VdpTest, public ::testing::WithParamInterface<CounterCase> {};

TEST_P(VCounter, ReadsAsThePortGivesItDuringTheLine) {
  reset(GetParam().pal);
  skip(GetParam().line);
  EXPECT_EQ(sms::vdpVCounter(vdp()), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Lines, VCounter,
                         ::testing::Values(CounterCase{0, 0, 0x00}, CounterCase{0, 191, 0xBF},
                                           CounterCase{0, 193, 0xC1}, CounterCase{0, 218, 0xDA},
                                           CounterCase{0, 219, 0xD5}, CounterCase{0, 261, 0xFF},
                                           CounterCase{1, 0, 0x00}, CounterCase{1, 193, 0xC1},
                                           CounterCase{1, 242, 0xF2}, CounterCase{1, 243, 0xBA},
                                           CounterCase{1, 312, 0xFF}),
                         [](const ::testing::TestParamInfo<CounterCase>& info) {
                           return std::string(info.param.pal ? "pal" : "ntsc") + "_line" +
                                  std::to_string(info.param.line);
                         });

TEST_F(VdpTest, VCounterTakesEveryValueOnceAFrameInNtsc) {
  std::vector<int> seen(256, 0);
  for (int line = 0; line < 262; ++line) {
    skip(line);
    ++seen[sms::vdpVCounter(vdp())];
  }
  for (int value = 0; value < 256; ++value) {
    EXPECT_EQ(seen[value], value >= 0xD5 && value <= 0xDA ? 2 : 1) << value;
  }
}

TEST_F(VdpTest, HCounterRunsThroughItsRangeOnceALine) {
  // Cycle 0 is just after the V counter steps, late in the previous line; the active pixels
  // (counts 0x00-0x7F) start 26 cycles in.
  EXPECT_EQ(sms::vdpHCounter(0), 0xEC);
  EXPECT_EQ(sms::vdpHCounter(25), 0xFF);
  EXPECT_EQ(sms::vdpHCounter(26), 0x00);
  EXPECT_EQ(sms::vdpHCounter(196), 0x7F);
  std::set<int> values;
  int previous = sms::vdpHCounter(0);
  int jumps = 0;
  for (int cycle = 0; cycle < sms::kCyclesPerLine; ++cycle) {
    const int h = sms::vdpHCounter(cycle);
    values.insert(h);
    if (h < previous) ++jumps;  // 0xFF -> 0x00 only
    if (h > previous + 2) {
      EXPECT_EQ(h, 0xE9) << cycle;  // 0x93 -> 0xE9 only
    }
    previous = h;
  }
  EXPECT_EQ(jumps, 1);
  EXPECT_EQ(values.size(), 171u);
  EXPECT_EQ(*values.rbegin(), 0xFF);
  EXPECT_EQ(values.count(0x93), 1u);
  EXPECT_EQ(values.count(0x94), 0u);
  EXPECT_EQ(values.count(0xE8), 0u);
}

// ---- Background ----

TEST_F(VdpTest, PlainLineFollowsTheNameTable) {
  const Line out = draw(37);
  for (int x = 0; x < 256; ++x) {
    ASSERT_EQ(out[x], bgAt(4, x / 8, x % 8, 5)) << x;
  }
}

TEST_F(VdpTest, EntryBitsFlipAndPickThePalette) {
  // Row 4, columns 0-4: tile 3 plain, h-flipped, v-flipped, both, sprite palette.
  const int attributes[5] = {0x0000, 0x0200, 0x0400, 0x0600, 0x0800};
  for (int c = 0; c < 5; ++c) setName(vdp(), 4, c, 3 | attributes[c]);
  setName(vdp(), 4, 5, 0x100 | 9);  // tile 265: bit 8 of the index
  setTile(vdp(), 265, [](int x, int) { return x < 4 ? 7 : 12; });
  const Line out = draw(4 * 8 + 2);
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(out[0 + x], bgPixel(3, x, 2)) << x;
    EXPECT_EQ(out[8 + x], bgPixel(3, 7 - x, 2)) << x;
    EXPECT_EQ(out[16 + x], bgPixel(3, x, 5)) << x;
    EXPECT_EQ(out[24 + x], bgPixel(3, 7 - x, 5)) << x;
    EXPECT_EQ(out[32 + x], 16 + bgPixel(3, x, 2)) << x;
    EXPECT_EQ(out[40 + x], x < 4 ? 7 : 12) << x;
  }
}

// A pixel of a drawn line and what it must show: background at (row, column, x, y) of the
// fixture's name table, or CRAM entry 0 (an empty pattern) when row is -1.
struct Spot {
  int x;
  int row, column, px, py;
};

struct ScrollCase {
  const char* name;
  int reg0;
  int hscroll;
  int vscroll;
  int line;
  std::vector<Spot> spots;
};

std::ostream& operator<<(std::ostream& os, const ScrollCase& c) {
  return os << c.name;
}

class Scroll : public VdpTest, public ::testing::WithParamInterface<ScrollCase> {};

TEST_P(Scroll, ShowsTheRightPixels) {
  const ScrollCase& c = GetParam();
  setReg(vdp(), 0, c.reg0);
  setReg(vdp(), 8, c.hscroll);
  setReg(vdp(), 9, c.vscroll);
  skip(0);  // the frame starts: vertical scroll taken
  const Line out = draw(c.line);
  for (const Spot& s : c.spots) {
    const int expected = s.row < 0 ? 0 : bgAt(s.row, s.column, s.px, s.py);
    EXPECT_EQ(out[s.x], expected) << "x " << s.x;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Scroll,
    ::testing::Values(
        // 13 = column 1, fine 5: 5 pixels of colour 0, then name column 31 enters from the left.
        ScrollCase{"CoarseAndFineX",
                   0x04,
                   13,
                   0,
                   20,
                   {{0, -1, 0, 0, 0},
                    {4, -1, 0, 0, 0},
                    {5, 2, 31, 0, 4},
                    {12, 2, 31, 7, 4},
                    {13, 2, 0, 0, 4},
                    {255, 2, 30, 2, 4}}},
        ScrollCase{
            "CoarseX", 0x04, 16, 0, 20, {{0, 2, 30, 0, 4}, {16, 2, 0, 0, 4}, {255, 2, 29, 7, 4}}},
        ScrollCase{"Y", 0x04, 0, 10, 20, {{0, 3, 0, 0, 6}, {100, 3, 12, 4, 6}}},
        ScrollCase{"YWrapsAt224", 0x04, 0, 220, 10, {{0, 0, 0, 0, 6}, {9, 0, 1, 1, 6}}},
        ScrollCase{"YBelowTheWrap", 0x04, 0, 220, 2, {{8, 27, 1, 0, 6}}},
        ScrollCase{"HLockKeepsLine15Still", 0x44, 13, 0, 15, {{0, 1, 0, 0, 7}, {5, 1, 0, 5, 7}}},
        ScrollCase{"HLockReleasesLine16", 0x44, 13, 0, 16, {{0, -1, 0, 0, 0}, {5, 2, 31, 0, 0}}},
        ScrollCase{"VLockKeepsColumns24To31Still",
                   0x84,
                   0,
                   8,
                   0,
                   {{0, 1, 0, 0, 0}, {191, 1, 23, 7, 0}, {192, 0, 24, 0, 0}, {255, 0, 31, 7, 0}}},
        // The lock follows the column counter: with X scroll 8 the counter's column 24 shows
        // name column 23.
        ScrollCase{"VLockGoesByTheColumnCounter",
                   0x84,
                   8,
                   8,
                   0,
                   {{191, 1, 22, 7, 0}, {192, 0, 23, 0, 0}}}),
    [](const ::testing::TestParamInfo<ScrollCase>& info) { return info.param.name; });

TEST_F(VdpTest, YScrollChangesWaitForTheNextFrame) {
  setReg(vdp(), 9, 8);
  skip(0);
  setReg(vdp(), 9, 16);  // during the picture
  EXPECT_EQ(draw(100)[0], bgAt(13, 0, 0, 4));
  for (int line = 101; line < 262; ++line) skip(line);
  EXPECT_EQ(draw(0)[0], bgAt(2, 0, 0, 0));
}

TEST_F(VdpTest, XScrollIsTakenEveryLine) {
  setReg(vdp(), 8, 8);
  EXPECT_EQ(draw(20)[8], bgAt(2, 0, 0, 4));
  setReg(vdp(), 8, 16);
  EXPECT_EQ(draw(21)[16], bgAt(2, 0, 0, 5));
}

// A line drawn from an x on (the columns left of it skipped) has every pixel from there on as
// the whole line has it, at every fine scroll, with the lock, priority tiles and sprites that
// straddle x; the flags come out the same.
TEST_F(VdpTest, ALineDrawnFromAnXMatchesTheWholeLineFromThere) {
  for (int column = 0; column < 32; column += 3) setName(vdp(), 3, column, 0x1000 | kHollow);
  setName(vdp(), 12, 23, 0x1200 | kRamp);  // a priority tile, flipped, in the row line 100 shows
  const int froms[] = {1, 7, 8, 100, 191, 192, 193, 199, 255};
  for (const int lock : {0x00, 0x80}) {
    for (int scroll = 0; scroll < 16; ++scroll) {
      setReg(vdp(), 0, 0x04 | lock);
      setReg(vdp(), 8, scroll * 17);  // every fine scroll, several coarse ones
      setReg(vdp(), 9, scroll * 5);
      for (int i = 0; i < 6; ++i) setSprite(vdp(), i, 95, 180 + 5 * i + scroll, kHollow);
      writeVram(vdp(), kSat + 6, {0xD0});
      for (const int from : froms) {
        v->line = 100;
        Line whole;
        whole.fill(0xEE);
        sms::vdpLine(*v, whole.data());
        const int wholeFlags = flags();
        v->line = 100;
        Line part;
        part.fill(0x77);
        sms::vdpLine(*v, part.data(), from);
        EXPECT_EQ(flags(), wholeFlags);
        for (int x = from; x < sms::kScreenWidth; ++x) {
          ASSERT_EQ(part[x], whole[x])
              << "lock " << lock << ", scroll " << scroll * 17 << ", from " << from << ", x " << x;
        }
      }
    }
  }
}

TEST_F(VdpTest, LeftColumnBlankShowsTheBackdrop) {
  setReg(vdp(), 0, 0x24);
  setReg(vdp(), 8, 3);
  setSprite(vdp(), 0, 29, 0, kRamp);
  writeVram(vdp(), kSat + 1, {0xD0});
  const Line out = draw(30);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(out[x], kBackdrop) << x;
  EXPECT_EQ(out[8], bgAt(3, 0, 5, 6));  // fine scroll 3: pixel 5 of column 0
}

// ---- Sprites ----

// A pixel to check on a line: a value, or kBg for the fixture's unscrolled background there.
constexpr int kBg = -1;
struct SpriteSpot {
  int line, x, value;
};

struct SpriteCase {
  const char* name;
  std::function<void(Vdp&)> setup;
  std::vector<SpriteSpot> spots;
};

std::ostream& operator<<(std::ostream& os, const SpriteCase& c) {
  return os << c.name;
}

class Sprites : public VdpTest, public ::testing::WithParamInterface<SpriteCase> {};

TEST_P(Sprites, DrawAsExpected) {
  GetParam().setup(vdp());
  for (const SpriteSpot& s : GetParam().spots) {
    const Line out = draw(s.line);
    const int expected = s.value == kBg ? bgAt(s.line / 8, s.x / 8, s.x % 8, s.line % 8) : s.value;
    EXPECT_EQ(out[s.x], expected) << "line " << s.line << " x " << s.x;
  }
}

void spritesInARow(Vdp& v, int count, int y, int x0, int step, int tile) {
  for (int i = 0; i < count; ++i) setSprite(v, i, y, x0 + i * step, tile);
  writeVram(v, kSat + count, {0xD0});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Sprites,
    ::testing::Values(
        SpriteCase{"ShowFromTheLineAfterY",
                   [](Vdp& v) { spritesInARow(v, 1, 9, 100, 0, kRamp); },
                   {{9, 100, kBg},
                    {10, 99, kBg},
                    {10, 100, 16 + ramp(0, 0)},
                    {10, 107, 16 + ramp(7, 0)},
                    {10, 108, kBg},
                    {17, 100, 16 + ramp(0, 7)},
                    {18, 100, kBg}}},
        SpriteCase{"ShiftLeftBy8",
                   [](Vdp& v) {
                     setReg(v, 0, 0x0C);
                     spritesInARow(v, 1, 9, 100, 0, kRamp);
                   },
                   {{10, 92, 16 + ramp(0, 0)}, {10, 99, 16 + ramp(7, 0)}, {10, 100, kBg}}},
        SpriteCase{"ShiftedPastTheLeftEdgeIsClipped",
                   [](Vdp& v) {
                     setReg(v, 0, 0x0C);
                     spritesInARow(v, 1, 9, 4, 0, kRamp);
                   },
                   {{10, 0, 16 + ramp(4, 0)}, {10, 3, 16 + ramp(7, 0)}, {10, 4, kBg}}},
        SpriteCase{"NoWrapAtTheRightEdge",
                   [](Vdp& v) { spritesInARow(v, 1, 9, 252, 0, kRamp); },
                   {{10, 252, 16 + ramp(0, 0)}, {10, 255, 16 + ramp(3, 0)}, {10, 0, kBg},
                    {10, 3, kBg}}},
        SpriteCase{"YAbove240ShowsAtTheTop",
                   [](Vdp& v) { spritesInARow(v, 1, 0xFC, 50, 0, kRamp); },
                   {{0, 50, 16 + ramp(0, 3)}, {4, 50, 16 + ramp(0, 7)}, {5, 50, kBg}}},
        SpriteCase{"Tall8x16UsesTheEvenTileThenTheNext",
                   [](Vdp& v) {
                     setReg(v, 1, 0x42);
                     spritesInARow(v, 1, 29, 50, 0, kRowsBottom);
                   },
                   {{30, 50, 17},
                    {37, 50, 24},
                    {38, 50, 16 + 9},
                    {44, 50, 16 + 9 + 6},
                    {45, 50, 16 + 9},
                    {46, 50, kBg}}},
        // Zoomed rows come in pairs of lines starting on an odd line: Y 29 shows from line 29.
        SpriteCase{"ZoomDoublesRowsAndWidthOfALoneSprite",
                   [](Vdp& v) {
                     setReg(v, 1, 0x41);
                     spritesInARow(v, 1, 29, 50, 0, kRowsTop);
                   },
                   {{28, 50, kBg},
                    {29, 50, 17},
                    {30, 50, 17},
                    {31, 50, 18},
                    {44, 50, 24},
                    {45, 50, kBg},
                    {30, 65, 17},
                    {30, 66, kBg}}},
        SpriteCase{"ZoomEvenYStartsOnTheNextLine",
                   [](Vdp& v) {
                     setReg(v, 1, 0x41);
                     spritesInARow(v, 1, 30, 50, 0, kRowsTop);
                   },
                   {{30, 50, kBg}, {31, 50, 17}, {32, 50, 17}, {33, 50, 18}, {46, 50, 24},
                    {47, 50, kBg}}},
        SpriteCase{"ZoomWidensOnlyTheFirstFourOfALine",
                   [](Vdp& v) {
                     setReg(v, 1, 0x41);
                     spritesInARow(v, 5, 29, 10, 40, kRamp);
                   },
                   {{30, 10, 16 + ramp(0, 0)},
                    {30, 11, 16 + ramp(0, 0)},
                    {30, 12, 16 + ramp(1, 0)},
                    {30, 25, 16 + ramp(7, 0)},
                    {30, 26, kBg},
                    {30, 51, 16 + ramp(0, 0)},
                    {30, 52, 16 + ramp(1, 0)},
                    {30, 170, 16 + ramp(0, 0)},
                    {30, 171, 16 + ramp(1, 0)},
                    {30, 177, 16 + ramp(7, 0)},
                    {30, 178, kBg}}},
        SpriteCase{"ZoomWidensTheFirstFourOfEight",
                   [](Vdp& v) {
                     setReg(v, 1, 0x41);
                     spritesInARow(v, 8, 29, 10, 30, kRamp);
                   },
                   {{30, 101, 16 + ramp(0, 0)}, {30, 131, 16 + ramp(1, 0)}}},
        SpriteCase{"EarlierSpriteWins",
                   [](Vdp& v) {
                     setSprite(v, 0, 29, 100, kRowsTop);
                     setSprite(v, 1, 29, 104, kRamp);
                     writeVram(v, kSat + 2, {0xD0});
                   },
                   {{30, 104, 17}, {30, 107, 17}, {30, 108, 16 + ramp(4, 0)}}},
        SpriteCase{"PriorityTileCoversSpritesWhereItsPixelIsOpaque",
                   [](Vdp& v) {
                     setName(v, 3, 12, kHollow | 0x1000);
                     spritesInARow(v, 1, 23, 96, 0, kRamp);
                   },
                   {{30, 96, 3}, {30, 97, 16 + ramp(1, 6)}, {30, 98, 3}}},
        SpriteCase{"PriorityTileColourZeroOfTheSpritePaletteIsStillTransparent",
                   [](Vdp& v) {
                     setName(v, 3, 12, kHollow | 0x1800);
                     spritesInARow(v, 1, 23, 96, 0, kRamp);
                   },
                   {{30, 96, 16 + 3}, {30, 97, 16 + ramp(1, 6)}}},
        SpriteCase{"SpriteCoversATileWithoutPriority",
                   [](Vdp& v) {
                     setName(v, 3, 12, kHollow);
                     spritesInARow(v, 1, 23, 96, 0, kRamp);
                   },
                   {{30, 96, 16 + ramp(0, 6)}, {30, 97, 16 + ramp(1, 6)}}},
        // Fine scroll 5 leaves pixels 0-4 to colour 0; a sprite still shows there.
        SpriteCase{"ShowsOverThePixelsFineScrollLeavesEmpty",
                   [](Vdp& v) {
                     setReg(v, 8, 5);
                     spritesInARow(v, 1, 29, 0, 0, kHollow);
                   },
                   {{30, 0, 16 + 3},
                    {30, 3, 0},
                    {30, 4, 16 + 3},
                    {30, 5, bgAt(3, 0, 0, 6)},
                    {30, 6, 16 + 3}}},
        SpriteCase{"NinthOnALineIsNotDrawn",
                   [](Vdp& v) { spritesInARow(v, 9, 29, 0, 20, kRamp); },
                   {{30, 140, 16 + ramp(0, 0)}, {30, 160, kBg}, {38, 160, kBg}}},
        SpriteCase{"D0EndsTheList",
                   [](Vdp& v) {
                     setSprite(v, 0, 29, 10, kRamp);
                     writeVram(v, kSat + 1, {0xD0});
                     setSprite(v, 2, 29, 60, kRamp);
                     writeVram(v, kSat + 3, {0xD0});
                   },
                   {{30, 10, 16 + ramp(0, 0)}, {30, 60, kBg}}},
        SpriteCase{"PatternBankFromRegister6",
                   [](Vdp& v) {
                     setReg(v, 6, 0xFF);
                     setTile(v, 256 + kRamp, [](int, int) { return 14; });
                     spritesInARow(v, 1, 29, 50, 0, kRamp);
                   },
                   {{30, 50, 16 + 14}}}),
    [](const ::testing::TestParamInfo<SpriteCase>& info) { return info.param.name; });

// Sprite flags, each case run drawn and undrawn: both paths must agree with the expectation.
struct FlagCase {
  const char* name;
  std::function<void(Vdp&)> setup;
  int expected;  // status bits 6 and 5
};

std::ostream& operator<<(std::ostream& os, const FlagCase& c) {
  return os << c.name;
}

class SpriteFlags : public VdpTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(SpriteFlags, AgreeDrawnOrNot) {
  for (int drawn = 0; drawn < 2; ++drawn) {
    reset(0);
    GetParam().setup(vdp());
    sms::vdpReadControl(vdp());
    if (drawn) {
      draw(30);
    } else {
      skip(30);
    }
    EXPECT_EQ(flags(), GetParam().expected) << (drawn ? "drawn" : "not drawn");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpriteFlags,
    ::testing::Values(
        FlagCase{"NineOnALineOverflow", [](Vdp& v) { spritesInARow(v, 9, 29, 0, 20, kRamp); },
                 0x40},
        FlagCase{"EightDoNot", [](Vdp& v) { spritesInARow(v, 8, 29, 0, 20, kRamp); }, 0x00},
        FlagCase{"NineTransparentOffScreenStillOverflow",
                 [](Vdp& v) { spritesInARow(v, 9, 29, 250, 0, 0); }, 0x40},
        FlagCase{"NineSpreadOverOtherLinesDoNot",
                 [](Vdp& v) {
                   spritesInARow(v, 9, 29, 0, 20, kRamp);
                   writeVram(v, kSat + 8, {40});
                 },
                 0x00},
        FlagCase{"OverlappingOpaquePixelsCollide",
                 [](Vdp& v) { spritesInARow(v, 2, 29, 100, 4, kRamp); }, 0x20},
        FlagCase{"AdjacentDotsDoNot", [](Vdp& v) { spritesInARow(v, 2, 29, 100, 1, kDot); }, 0x00},
        FlagCase{"OverlapOnlyPastTheRightEdgeDoesNot",
                 [](Vdp& v) { spritesInARow(v, 2, 29, 250, 0, kRightPair); }, 0x00},
        FlagCase{"OverlapOnTheLastPixelDoes",
                 [](Vdp& v) { spritesInARow(v, 2, 29, 249, 0, kRightPair); }, 0x20},
        // One tile at one place, but line 30 shows row 4 of sprite 0 and row 0 of sprite 1.
        FlagCase{"SameTileOtherRowsDoNot",
                 [](Vdp& v) {
                   setLowerHalf(v);
                   setSprite(v, 0, 25, 100, kLowerHalf);
                   setSprite(v, 1, 29, 100, kLowerHalf);
                   writeVram(v, kSat + 2, {0xD0});
                 },
                 0x00},
        FlagCase{"OverlapAtTheLeftEdgeDoes", [](Vdp& v) { spritesInARow(v, 2, 29, 0, 0, kDot); },
                 0x20},
        FlagCase{"OverlapUnderTheBlankedColumnDoesNot",
                 [](Vdp& v) {
                   setReg(v, 0, 0x24);
                   spritesInARow(v, 2, 29, 0, 0, kDot);
                 },
                 0x00},
        FlagCase{"OverlapShiftedOffTheLeftDoesNot",
                 [](Vdp& v) {
                   setReg(v, 0, 0x0C);
                   spritesInARow(v, 2, 29, 0, 0, kDot);
                 },
                 0x00},
        FlagCase{"OverlapUnderAPriorityTileStillCounts",
                 [](Vdp& v) {
                   setName(v, 3, 12, kHollow | 0x1000);
                   spritesInARow(v, 2, 29, 96, 0, kDot);
                 },
                 0x20},
        // Zoomed, the first four sprites of a line are two pixels a pixel wide.
        FlagCase{"ZoomedDotsSideBySideTouch",
                 [](Vdp& v) {
                   setReg(v, 1, 0x41);
                   spritesInARow(v, 2, 29, 100, 1, kDot);
                 },
                 0x20},
        FlagCase{"ZoomedFifthDotStaysOnePixelWide",
                 [](Vdp& v) {
                   setReg(v, 1, 0x41);
                   for (int i = 0; i < 4; ++i) setSprite(v, i, 29, 20 * i, 0);
                   setSprite(v, 4, 29, 100, kDot);
                   setSprite(v, 5, 29, 101, kDot);
                   writeVram(v, kSat + 6, {0xD0});
                 },
                 0x00},
        FlagCase{"ZoomedDotFollowedByFourTouchesItsNeighbour",
                 [](Vdp& v) {
                   setReg(v, 1, 0x41);
                   setSprite(v, 0, 29, 100, kDot);
                   setSprite(v, 1, 29, 101, kDot);
                   for (int i = 2; i < 5; ++i) setSprite(v, i, 29, 20 * i, 0);
                   writeVram(v, kSat + 5, {0xD0});
                 },
                 0x20},
        FlagCase{"ZoomedWideSpriteReachesOneTwelvePixelsOn",
                 [](Vdp& v) {
                   setReg(v, 1, 0x41);
                   setSprite(v, 0, 29, 100, kRightPair);  // pixels 112-115 when wide
                   setSprite(v, 1, 29, 112, kDot);
                   for (int i = 2; i < 5; ++i) setSprite(v, i, 29, 20 * i, 0);
                   writeVram(v, kSat + 5, {0xD0});
                 },
                 0x20},
        // Blanked, the sprites are still counted but never drawn, so they cannot collide.
        FlagCase{"OnlyOverflowWithTheDisplayOff",
                 [](Vdp& v) {
                   setReg(v, 1, 0x00);
                   spritesInARow(v, 9, 29, 100, 0, kRamp);
                 },
                 0x40},
        FlagCase{"NoneInALegacyMode",
                 [](Vdp& v) {
                   setReg(v, 0, 0x00);
                   spritesInARow(v, 9, 29, 100, 0, kRamp);
                 },
                 0x00}),
    [](const ::testing::TestParamInfo<FlagCase>& info) { return info.param.name; });

// Runs of lines nothing draws, stepped by vdpLines: a line holding the same sprites as one
// before it in the run may take that line's verdict only where it cannot differ.
struct RunFlagCase {
  const char* name;
  std::function<void(Vdp&)> setup;
  // Lines 1 to split - 1 are run, then change is made, then the rest of the active lines.
  int split;
  std::function<void(Vdp&)> change;
  int expected;  // status bits 6 and 5
};

std::ostream& operator<<(std::ostream& os, const RunFlagCase& c) {
  return os << c.name;
}

class RunFlags : public VdpTest, public ::testing::WithParamInterface<RunFlagCase> {};

TEST_P(RunFlags, AsTheLinesFindThem) {
  const RunFlagCase& c = GetParam();
  c.setup(vdp());
  skip(0);
  ASSERT_EQ(flags(), 0);
  EXPECT_EQ(sms::vdpLines(vdp(), c.split - 1), c.split - 1);
  if (c.change) c.change(vdp());
  EXPECT_EQ(sms::vdpLines(vdp(), sms::kVdpActiveLines - c.split), sms::kVdpActiveLines - c.split);
  EXPECT_EQ(flags(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunFlags,
    ::testing::Values(
        // Lines 30-33 find the pair sharing columns with nothing opaque there; lines 34-37, the
        // same two sprites, meet.
        RunFlagCase{"SameSpritesMeetFurtherDown",
                    [](Vdp& v) {
                      setLowerHalf(v);
                      spritesInARow(v, 2, 29, 100, 0, kLowerHalf);
                    },
                    192, nullptr, 0x20},
        // Lines 30-33 hold sprites 0 and 1, apart; lines 34-37 add sprite 2 over sprite 0. The
        // lines of the first table (all three at 29) leave sprite 2's number behind the two.
        RunFlagCase{"ALaterLineHoldingOneMore",
                    [](Vdp& v) {
                      setSprite(v, 0, 29, 100, kRamp);
                      setSprite(v, 1, 29, 120, kRamp);
                      setSprite(v, 2, 29, 140, kRamp);
                      writeVram(v, kSat + 3, {0xD0});
                      v.line = 30;
                      sms::vdpLine(v, nullptr);
                      sms::vdpReadControl(v);
                      writeVram(v, kSat + 2, {33});
                      writeVram(v, kSat + 0x84, {104});
                    },
                    192, nullptr, 0x20},
        // Lines 30-33 hold sprites 0-4 apart; lines 34-37 hold 0-3 and 5, which meets 0.
        RunFlagCase{"ALaterLineHoldingAnotherFifth",
                    [](Vdp& v) {
                      spritesInARow(v, 4, 29, 0, 20, kRamp);
                      setSprite(v, 4, 25, 80, kRamp);
                      setSprite(v, 5, 33, 4, kRamp);
                      writeVram(v, kSat + 6, {0xD0});
                    },
                    192, nullptr, 0x20},
        // Ramps on lines 30-37, apart until sprite 1 is moved onto sprite 0 at line 34.
        RunFlagCase{"MovedTogetherBetweenTwoRuns",
                    [](Vdp& v) { spritesInARow(v, 2, 29, 100, 20, kRamp); }, 34,
                    [](Vdp& v) { writeVram(v, kSat + 0x82, {104}); }, 0x20},
        // The pair sharing columns on lines 30-37, moved apart before their rows meet.
        RunFlagCase{"MovedApartBetweenTwoRuns",
                    [](Vdp& v) {
                      setLowerHalf(v);
                      spritesInARow(v, 2, 29, 100, 0, kLowerHalf);
                    },
                    34, [](Vdp& v) { writeVram(v, kSat + 0x82, {120}); }, 0x00},
        // Nine on lines 30-37: the overflow of the lines that repeat the first one's sprites.
        RunFlagCase{"NineApartOverflowOnEveryLine",
                    [](Vdp& v) { spritesInARow(v, 9, 29, 0, 20, kRamp); }, 33,
                    [](Vdp& v) { sms::vdpReadControl(v); }, 0x40},
        RunFlagCase{"OnlyOverflowWithTheDisplayOff",
                    [](Vdp& v) {
                      setReg(v, 1, 0x00);
                      spritesInARow(v, 9, 29, 100, 0, kRamp);
                    },
                    33, [](Vdp& v) { sms::vdpReadControl(v); }, 0x40}),
    [](const ::testing::TestParamInfo<RunFlagCase>& info) { return info.param.name; });

// Random sprite tables, patterns and registers, stepped in runs of random length with the
// tables changed and the status read between them: the lines stepped without drawing flag
// what drawing each line finds, at the same times.
TEST_F(VdpTest, RunsOfUndrawnLinesFlagAsDrawingEachLineDoes) {
  std::mt19937 random(12345);
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const int ys[] = {0, 20, 24, 27, 60, 180, 185, 200, 250};
  const int xs[] = {0, 1, 7, 8, 9, 100, 107, 108, 116, 240, 247, 248, 255};
  auto randomSprite = [&](Vdp& a, Vdp& b, int number, int tiles) {
    const int y = ys[pick(9)] + pick(3);
    const int x = xs[pick(13)];
    const int tile = pick(tiles);
    for (Vdp* v : {&a, &b}) setSprite(*v, number, y, x, tile);
  };
  for (int seed = 0; seed < 150; ++seed) {
    auto undrawn = std::make_unique<Vdp>();
    auto drawn = std::make_unique<Vdp>();
    // Patterns 0-31 and 256-287 with rows left empty, sparse or full.
    std::vector<int> patterns;
    for (int row = 0; row < 64 * 8; ++row) {
      const int kind = pick(3);
      const int opaque = kind == 0 ? 0 : kind == 1 ? 1 << pick(8) : pick(256);
      for (int plane = 0; plane < 4; ++plane) patterns.push_back(opaque & (pick(2) ? 0xFF : 0x55));
    }
    const int regs[11] = {0x04 | pick(2) * 0x08 | pick(2) * 0x20 | pick(2) * 0x10,
                          (pick(8) ? 0x40 : 0) | pick(4) | pick(2) * 0x20,
                          0xFF,
                          0xFF,
                          0xFF,
                          pick(8) ? 0xFF : 0xFE,
                          pick(2) ? 0xFB : 0xFF,
                          0,
                          0,
                          0,
                          pick(2) ? 0xFF : pick(40)};
    const int sprites = 1 + pick(20);
    for (Vdp* v : {undrawn.get(), drawn.get()}) {
      sms::vdpReset(*v, 0);
      for (int r = 0; r < 11; ++r) setReg(*v, r, regs[r]);
      writeVram(*v, 0, std::vector<int>(patterns.begin(), patterns.begin() + 32 * 32));
      writeVram(*v, 256 * 32, std::vector<int>(patterns.begin() + 32 * 32, patterns.end()));
      writeVram(*v, kSat + sprites, {0xD0});
    }
    for (int i = 0; i < sprites; ++i) randomSprite(*undrawn, *drawn, i, 32);
    Line out;
    for (int frame = 0; frame < 3; ++frame) {
      for (int stepped = 0; stepped < sms::kLinesNtsc;) {
        const int run = sms::vdpLines(*undrawn, 1 + pick(100));
        for (int i = 0; i < run; ++i) sms::vdpLine(*drawn, out.data());
        stepped += run;
        if (pick(3) == 0) {
          ASSERT_EQ(sms::vdpReadControl(*undrawn), sms::vdpReadControl(*drawn))
              << "seed " << seed << ", frame " << frame << ", line " << drawn->line;
        }
        if (pick(4) == 0) randomSprite(*undrawn, *drawn, pick(sprites), 32);
      }
    }
  }
}

TEST_F(VdpTest, FlagsAreNotSetBelowThePicture) {
  spritesInARow(vdp(), 9, 200, 100, 0, kRamp);  // lines 201-208
  for (int line = 192; line < 262; ++line) skip(line);
  EXPECT_EQ(flags(), 0x80);
}

// Sprites found apart on a line are taken as apart again on later lines and frames (the lines
// that only count sprites keep such sets), but only while what the finding read stays as it
// was: each change below makes the same two sprites meet.
TEST_F(VdpTest, SpritesFoundApartMeetOnceMovedOrWidened) {
  struct Case {
    const char* name;
    std::function<void(Vdp&)> change;
    int expected;
  };
  const Case cases[] = {
      {"nothing changed", [](Vdp&) {}, 0x00},
      {"the second moved onto the first", [](Vdp& v) { writeVram(v, kSat + 0x82, {104}); }, 0x20},
      {"both zoomed, twice as wide", [](Vdp& v) { setReg(v, 1, 0x41); }, 0x20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset(0);
    spritesInARow(vdp(), 2, 29, 100, 8, kRamp);
    flags();
    for (int frame = 0; frame < 2; ++frame) {
      skip(30);
      ASSERT_EQ(flags(), 0x00) << "apart at first";
    }
    c.change(vdp());
    skip(30);
    EXPECT_EQ(flags(), c.expected);
  }
}

TEST_F(VdpTest, YTableWrittenDuringTheFrameMovesTheSpriteFromThenOn) {
  spritesInARow(vdp(), 1, 49, 100, 0, kRamp);
  skip(0);
  skip(20);
  writeVram(vdp(), kSat, {99});
  EXPECT_EQ(draw(50)[100], bgAt(6, 12, 4, 2));
  EXPECT_EQ(draw(100)[100], 16 + ramp(0, 0));
}

TEST_F(VdpTest, SpriteSizeChangedDuringTheFrameApplies) {
  spritesInARow(vdp(), 1, 29, 50, 0, kRowsBottom);
  skip(0);
  EXPECT_EQ(draw(30)[50], 16 + 9);  // 8x8: tile 45 itself
  EXPECT_EQ(draw(40)[50], bgAt(5, 6, 2, 0));
  setReg(vdp(), 1, 0x42);
  EXPECT_EQ(draw(40)[50], 16 + 9 + 2);  // 8x16: row 10, the second tile's row 2
}

TEST_F(VdpTest, TableMovedByRegister5) {
  spritesInARow(vdp(), 1, 29, 50, 0, kRamp);
  writeVram(vdp(), 0x3E00, {29, 0xD0});
  writeVram(vdp(), 0x3E80, {150, kRamp});
  skip(0);
  EXPECT_EQ(draw(30)[50], 16 + ramp(0, 0));
  setReg(vdp(), 5, 0x7D);  // 0x3E00
  const Line out = draw(31);
  EXPECT_EQ(out[50], bgAt(3, 6, 2, 7));
  EXPECT_EQ(out[150], 16 + ramp(0, 1));
}

TEST_F(VdpTest, RewritingVramWithTheBytesItHoldsLeavesEveryCacheFresh) {
  // Games send whole tables every frame, mostly unchanged: only a changed byte may make the
  // sprite lines, the decoded rows or a front end's converted tiles stale.
  spritesInARow(vdp(), 1, 29, 50, 0, kRamp);
  EXPECT_EQ(draw(30)[50], 16 + ramp(0, 0));
  std::memset(vdp().tileChanged, 0, sizeof vdp().tileChanged);
  const int satTile = kSat >> 5;
  writeVram(vdp(), kSat, {vdp().vram[kSat], vdp().vram[kSat + 1]});
  writeVram(vdp(), kRamp * 32, {vdp().vram[kRamp * 32]});
  EXPECT_EQ(vdp().spriteCacheValid, 1);
  EXPECT_EQ(vdp().tileChanged[satTile >> 5], 0u);
  EXPECT_EQ(vdp().tileChanged[kRamp >> 5], 0u);

  writeVram(vdp(), kSat, {59});
  EXPECT_NE(vdp().spriteCacheValid, 1);
  EXPECT_EQ(vdp().tileChanged[satTile >> 5], 1u << (satTile & 31));
  EXPECT_EQ(draw(30)[50], bgAt(3, 6, 2, 6));
  EXPECT_EQ(draw(60)[50], 16 + ramp(0, 0));
}

// ---- Patterns changed while the picture is drawn ----

// Line 37 (tile row 4, pattern row 5) as the fixture draws it after these changes: tile 5 made
// a ramp, plane 3 of tile 6's row 5 replaced by a byte setting only pixel 0's bit, and the
// sprite at x 200 (its row 7) given a transparent pixel 0 and colour 2 elsewhere.
constexpr int kWholeTile = 5;
constexpr int kOnePlaneTile = 6;
void changePatterns(const std::function<void(int address, const std::vector<int>& bytes)>& put) {
  put(kWholeTile * 32, planar([](int x, int) { return 15 - x; }));
  put(kOnePlaneTile * 32 + 5 * 4 + 3, {0x80});
  put(kRamp * 32, planar([](int x, int) { return x == 0 ? 0 : 2; }));
}
int changedPixel(int x) {
  if (x > 200 && x < 208) return 16 + 2;
  const int tile = bgTile(4, x / 8);
  if (tile == kWholeTile) return 15 - x % 8;
  if (tile == kOnePlaneTile) return (bgPixel(tile, x % 8, 5) & 7) | (x % 8 == 0 ? 8 : 0);
  return bgPixel(tile, x % 8, 5);
}

TEST_F(VdpTest, PatternsWrittenThroughThePortsShowOnTheNextLineDrawn) {
  spritesInARow(vdp(), 1, 29, 200, 0, kRamp);
  const Line before = draw(37);
  ASSERT_EQ(before[201], 16 + ramp(1, 7));
  changePatterns(
      [this](int address, const std::vector<int>& bytes) { writeVram(vdp(), address, bytes); });
  const Line out = draw(37);
  for (int x = 0; x < 256; ++x) ASSERT_EQ(out[x], changedPixel(x)) << x;
}

TEST_F(VdpTest, VramRestoredBehindThePortsShowsOnceTheCachesAreMarkedStale) {
  // As a state load does it: VRAM copied in, then spriteCacheValid set to 0.
  spritesInARow(vdp(), 1, 29, 200, 0, kRamp);
  draw(37);
  changePatterns([this](int address, const std::vector<int>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
      vdp().vram[address + i] = static_cast<std::uint8_t>(bytes[i]);
  });
  vdp().spriteCacheValid = 0;
  const Line out = draw(37);
  for (int x = 0; x < 256; ++x) ASSERT_EQ(out[x], changedPixel(x)) << x;
}

// ---- Display off, other modes ----

TEST_F(VdpTest, DisplayOffShowsTheBackdrop) {
  spritesInARow(vdp(), 1, 29, 50, 0, kRamp);
  setReg(vdp(), 1, 0x00);
  const Line out = draw(30);
  for (int x = 0; x < 256; ++x) ASSERT_EQ(out[x], kBackdrop) << x;
}

// Outside mode 4 the backdrop is register 7's colour in the TMS9918 palette, display on or off.
TEST_F(VdpTest, LegacyModesShowTheTmsBackdrop) {
  for (int m = 0; m < 16; ++m) {
    setReg(vdp(), 0, (m & 2) ? 0x02 : 0x00);
    setReg(vdp(), 1, ((m & 8) ? 0 : 0x40) | ((m & 1) ? 0x10 : 0) | ((m & 4) ? 0x08 : 0));
    const Line out = draw(30);
    for (int x = 0; x < 256; ++x)
      ASSERT_EQ(out[x], sms::kTmsColours + (kBackdrop & 15)) << m << " " << x;
  }
}

TEST_F(VdpTest, TheTallModesSettingForMode4GivesThePlainPicture) {
  // M2 with M3 (240 lines on later chips): the ordinary 192-line mode 4 here.
  spritesInARow(vdp(), 1, 29, 50, 0, kRamp);
  const Line plain = draw(30);
  setReg(vdp(), 0, 0x06);
  setReg(vdp(), 1, 0x48);
  EXPECT_EQ(draw(30), plain);
  EXPECT_EQ(sms::vdpActiveLines(vdp()), 192);
  for (int line = 31; line <= 193; ++line) skip(line);
  EXPECT_EQ(flags(), 0x80);
}

TEST_F(VdpTest, TheOtherTallModesSettingGivesTheTextMode) {
  // M1 with M4 and M2 (224 lines on later chips): 40 cells of 6 pixels between 8-pixel borders.
  setReg(vdp(), 0, 0x06);
  setReg(vdp(), 1, 0x50);
  setReg(vdp(), 2, 0x0E);  // names at 0x3800
  setReg(vdp(), 4, 0x00);  // patterns at 0x0000
  setReg(vdp(), 7, 0x53);
  std::vector<int> names(40, 0);
  names[0] = 2;
  names[39] = 2;
  writeVram(vdp(), kNames, names);
  writeVram(vdp(), 2 * 8, {0xFC});
  writeVram(vdp(), 0, {0x00});
  const Line out = draw(0);
  for (int x = 0; x < 256; ++x) {
    const bool fore = (x >= 8 && x < 14) || (x >= 242 && x < 248);
    ASSERT_EQ(out[x], fore ? 16 + 5 : kBackdrop) << x;
  }
}

// ---- Lines that may wait past accesses that change nothing they read ----

struct QuietCase {
  const char* name;
  int from;   // the next line to step
  int count;  // lines asked about
  std::function<void(Vdp&)> setUp;
  int quiet;  // what vdpQuietLines says
};

void PrintTo(const QuietCase& c, std::ostream* out) {
  *out << c.name;
}

// Sprites 0 and 1 on top of each other, all opaque, on lines 100-107.
void crowd(Vdp& v) {
  setSprite(v, 0, 99, 60, kRamp);
  setSprite(v, 1, 99, 64, kRamp);
  writeVram(v, kSat + 2, {0xD0});
}

class QuietLines : public VdpTest, public ::testing::WithParamInterface<QuietCase> {};

// How far the lines may wait, and that they may: stepped before or after each access that
// vdpQuietAccess calls quiet (the sprites' patterns made transparent, the second one moved off
// the first, the address set to read, a colour), they come out the same.
TEST_P(QuietLines, WaitUpToTheFirstLineAnAccessCouldChange) {
  const QuietCase& c = GetParam();
  crowd(vdp());
  skip(0);  // which builds the sprite lines, as a game's frame has them
  ASSERT_EQ(vdp().spriteCacheValid, 1);
  c.setUp(vdp());
  skip(c.from - 1);
  c.setUp(vdp());  // again, for what the step changed
  const int quiet = sms::vdpQuietLines(vdp(), c.count);
  EXPECT_EQ(quiet, c.quiet);

  struct Access {
    const char* what;
    std::function<void(Vdp&)> run;
  };
  const Access accesses[] = {
      {"transparent patterns", [](Vdp& v) { writeVram(v, kRamp * 32, std::vector<int>(32, 0)); }},
      {"a sprite moved", [](Vdp& v) { writeVram(v, kSat + 0x82, {200}); }},
      {"a read address", [](Vdp& v) { setAddress(v, kSat + 1, 0); }},
      {"a colour", [](Vdp& v) { writeVram(v, 0xC005, {0x15}); }},
  };
  for (const Access& a : accesses) {
    SCOPED_TRACE(a.what);
    auto before = std::make_unique<Vdp>(vdp());
    auto after = std::make_unique<Vdp>(vdp());
    // Each byte of the access is quiet as it comes (the data-port bytes are judged at their
    // address, the control bytes with the latch as it stands).
    a.run(*before);
    for (int k = 0; k < quiet; ++k) sms::vdpLine(*before, nullptr);
    for (int k = 0; k < quiet; ++k) sms::vdpLine(*after, nullptr);
    a.run(*after);
    EXPECT_EQ(before->status, after->status);
    EXPECT_EQ(before->lineIrq, after->lineIrq);
    EXPECT_EQ(before->lineCounter, after->lineCounter);
    EXPECT_EQ(before->line, after->line);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuietLines,
    ::testing::Values(
        QuietCase{"UpToTheFrameFlagsLine", 10, 250,
                  [](Vdp& v) {
                    setSprite(v, 0, 20, 60, kRamp);  // one sprite alone: nothing to meet
                    writeVram(v, kSat + 1, {0xD0});
                  },
                  183},
        QuietCase{"UpToTwoSpritesOnALine", 10, 250, [](Vdp&) {}, 90},
        QuietCase{"PastThemWithTheCollisionFlagUp", 10, 250, [](Vdp& v) { v.status |= 0x20; }, 183},
        QuietCase{"PastThemWithTheDisplayOff", 10, 250, [](Vdp& v) { v.reg[1] = 0x00; }, 183},
        QuietCase{"PastThemOutsideMode4", 10, 250, [](Vdp& v) { v.reg[0] = 0x00; }, 183},
        QuietCase{"UpToTheCounterRunningOut", 10, 250, [](Vdp& v) { v.lineCounter = 20; }, 20},
        QuietCase{"PastItWithTheLineInterruptPending", 10, 250,
                  [](Vdp& v) {
                    v.lineCounter = 20;
                    v.lineIrq = 1;
                  },
                  90},
        QuietCase{"AsManyAsAskedFor", 10, 50, [](Vdp&) {}, 50},
        QuietCase{"FromVerticalBlankToTheSpritesOfTheNextPicture", 250, 200,
                  [](Vdp& v) { v.status |= 0x80; }, 112},
        QuietCase{"FromVerticalBlankToTheCounterAfterItsReload", 250, 200,
                  [](Vdp& v) {
                    v.status |= 0x80;
                    v.reg[10] = 5;
                  },
                  17},
        QuietCase{"NoneOnTheFrameFlagsLine", 193, 100, [](Vdp&) {}, 0},
        QuietCase{"StaleSpriteLines", 10, 250, [](Vdp& v) { v.spriteCacheValid = 2; }, 0}),
    [](const ::testing::TestParamInfo<QuietCase>& info) { return std::string(info.param.name); });

TEST_F(VdpTest, QuietAccessesAreThoseThatLeaveTheLinesAlone) {
  Vdp& v = vdp();
  setAddress(v, 0x1000, 1);
  EXPECT_TRUE(sms::vdpQuietAccess(v, 0xBE, 0x12)) << "a data-port write to a pattern";
  setAddress(v, kSat + 63, 1);
  EXPECT_FALSE(sms::vdpQuietAccess(v, 0xBE, 0x12)) << "into the sprite Y table";
  setAddress(v, kSat + 64, 1);
  EXPECT_TRUE(sms::vdpQuietAccess(v, 0xBE, 0x12)) << "just past it";
  setAddress(v, kSat + 5, 3);
  EXPECT_TRUE(sms::vdpQuietAccess(v, 0xBE, 0x12)) << "CRAM, whatever the address";
  EXPECT_TRUE(sms::vdpQuietAccess(v, 0xBF, 0x85)) << "a first control byte";
  control(v, 0x7D);
  EXPECT_FALSE(sms::vdpQuietAccess(v, 0xBF, 0x85)) << "a register write";
  EXPECT_TRUE(sms::vdpQuietAccess(v, 0xBF, 0x7F)) << "a second control byte with an address";
  EXPECT_FALSE(sms::vdpQuietAccess(v, 0xBF, 0x1FF)) << "a status read";
}

// ---- The 315-5124's table masks ----

TEST_F(VdpTest, Register2Bit0ClearMirrorsRows16To27OntoRows0To11) {
  EXPECT_EQ(draw(128)[0], bgAt(16, 0, 0, 0));
  setReg(vdp(), 2, 0xFE);
  EXPECT_EQ(draw(127)[0], bgAt(15, 0, 0, 7));
  EXPECT_EQ(draw(128)[0], bgAt(0, 0, 0, 0));
  EXPECT_EQ(draw(191)[9], bgAt(7, 1, 1, 7));
}

struct PatternMaskCase {
  int reg3, reg4;
  int colour;
};

class PatternMasks : public VdpTest, public ::testing::WithParamInterface<PatternMaskCase> {};

// Tile 65 is colour 0b1010 throughout, tile 1 colour 0b0101: a masked tile index shows up as
// planes taken from tile 1.
TEST_P(PatternMasks, Registers3And4MaskTheTwoPlanePairs) {
  setTile(vdp(), 1, [](int, int) { return 0x5; });
  setTile(vdp(), 65, [](int, int) { return 0xA; });
  setName(vdp(), 0, 0, 65);
  setReg(vdp(), 3, GetParam().reg3);
  setReg(vdp(), 4, GetParam().reg4);
  const Line out = draw(3);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(out[x], GetParam().colour) << x;
}

INSTANTIATE_TEST_SUITE_P(
    Values, PatternMasks,
    ::testing::Values(PatternMaskCase{0xFF, 0xFF, 0xA},   // all ones: no masking
                      PatternMaskCase{0x00, 0xFF, 0x9},   // planes 0-1 from tile 1
                      PatternMaskCase{0xFF, 0x00, 0x6},   // planes 2-3 from tile 1
                      PatternMaskCase{0x00, 0x00, 0x5},   // both pairs from tile 1
                      PatternMaskCase{0xDF, 0xFF, 0x9},   // register 3 bit 5: index bit 6
                      PatternMaskCase{0x7F, 0xFF, 0xA},   // register 3 bit 7: index bit 8
                      PatternMaskCase{0xFF, 0x06, 0x6},   // register 4 bit 0: index bit 6
                      PatternMaskCase{0xFF, 0x01, 0xA}),  // register 4 bits 2-1: bits 8-7
    [](const ::testing::TestParamInfo<PatternMaskCase>& info) {
      char name[32];
      std::snprintf(name, sizeof name, "reg3_%02X_reg4_%02X", info.param.reg3, info.param.reg4);
      return std::string(name);
    });

TEST_F(VdpTest, ResetLeavesRegisters3And4AllOnes) {
  // Programs that never write them must not see their tiles masked.
  sms::vdpReset(vdp(), 0);
  EXPECT_EQ(vdp().reg[3], 0xFF);
  EXPECT_EQ(vdp().reg[4] & 7, 7);
  EXPECT_EQ(vdp().reg[2] & 1, 1);
  EXPECT_EQ(vdp().reg[5] & 1, 1);
  EXPECT_EQ(vdp().reg[6] & 3, 3);
}

TEST_F(VdpTest, Register5Bit0ClearTakesXAndTileFromTheYHalf) {
  // Sprite 0's X and tile then come from bytes 0 and 1 of the table: its own Y (20) and the
  // next sprite's Y, here the end marker 0xD0 used as a tile number.
  writeVram(vdp(), kSat, {20, 0xD0});
  writeVram(vdp(), kSat + 0x80, {150, kRamp});
  setTile(vdp(), 0xD0, [](int, int) { return 13; });
  EXPECT_EQ(draw(21)[150], 16 + ramp(0, 0));
  setReg(vdp(), 5, 0xFE);
  const Line out = draw(21);
  EXPECT_EQ(out[150], bgAt(2, 18, 6, 5));
  EXPECT_EQ(out[20], 16 + 13);
}

struct SpriteMaskCase {
  int reg6;
  int tile;  // the pattern drawn for sprite tile 0xC5
};

class SpritePatternMasks : public VdpTest, public ::testing::WithParamInterface<SpriteMaskCase> {};

TEST_P(SpritePatternMasks, Register6Bits1And0MaskIndexBits7And6) {
  const int tiles[5] = {0x05, 0x45, 0x85, 0xC5, 0x1C5};
  for (int i = 0; i < 5; ++i) setTile(vdp(), tiles[i], [i](int, int) { return 1 + i; });
  spritesInARow(vdp(), 1, 29, 50, 0, 0xC5);
  setReg(vdp(), 6, GetParam().reg6);
  int expected = 0;
  for (int i = 0; i < 5; ++i) {
    if (tiles[i] == GetParam().tile) expected = 16 + 1 + i;
  }
  EXPECT_EQ(draw(30)[50], expected);
}

INSTANTIATE_TEST_SUITE_P(Values, SpritePatternMasks,
                         ::testing::Values(SpriteMaskCase{0xFB, 0xC5}, SpriteMaskCase{0xFA, 0x85},
                                           SpriteMaskCase{0xF9, 0x45}, SpriteMaskCase{0xF8, 0x05},
                                           SpriteMaskCase{0xFF, 0x1C5}),
                         [](const ::testing::TestParamInfo<SpriteMaskCase>& info) {
                           char name[16];
                           std::snprintf(name, sizeof name, "reg6_%02X", info.param.reg6);
                           return std::string(name);
                         });

}  // namespace
