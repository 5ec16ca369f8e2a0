// Tests of the SN76489: the port protocol, pitch measured from the samples, volume steps, the
// noise generator's sequences and rates, and the sample stream's count and bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "psg.h"

namespace {

using sms::Psg;

constexpr std::uint32_t kNtsc = 3579545;
constexpr std::uint32_t kPal = 3546895;
constexpr std::int32_t kFrame = 59736;

void write(Psg& psg, std::initializer_list<int> bytes) {
  for (int b : bytes) sms::psgWrite(psg, static_cast<std::uint8_t>(b));
}

void setTone(Psg& psg, int channel, int period) {
  write(psg, {0x80 | (channel << 5) | (period & 0x0F), (period >> 4) & 0x3F});
}

void setVolume(Psg& psg, int channel, int attenuation) {
  write(psg, {0x90 | (channel << 5) | attenuation});
}

// Runs cycles in chunks of at most chunk and returns every sample made.
std::vector<std::int16_t> run(Psg& psg, std::int64_t cycles, std::int32_t chunk = kFrame) {
  std::vector<std::int16_t> samples;
  std::vector<std::int16_t> buffer(chunk + 16);
  while (cycles > 0) {
    const std::int32_t step = static_cast<std::int32_t>(cycles < chunk ? cycles : chunk);
    const int n = sms::psgRun(psg, step, buffer.data(), static_cast<int>(buffer.size()));
    samples.insert(samples.end(), buffer.begin(), buffer.begin() + n);
    cycles -= step;
  }
  return samples;
}

// Frequency from rising zero crossings, between the first and the last one.
double measureFrequency(const std::vector<std::int16_t>& s, double rate) {
  long first = -1, last = -1, count = 0;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      if (first < 0) first = static_cast<long>(i);
      last = static_cast<long>(i);
      ++count;
    }
  }
  if (count < 2) return 0;
  return (count - 1) * rate / (last - first);
}

// ---- Port protocol --------------------------------------------------------------------------

struct ProtocolCase {
  const char* name;
  std::vector<int> bytes;
  std::uint16_t period[4];
  std::uint8_t volume[4];
};

void PrintTo(const ProtocolCase& c, std::ostream* os) {
  *os << c.name;
}

class PsgProtocol : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(PsgProtocol, RegistersAfterWrites) {
  const ProtocolCase& c = GetParam();
  Psg psg;
  sms::psgReset(psg, 0, kNtsc);
  for (int b : c.bytes) sms::psgWrite(psg, static_cast<std::uint8_t>(b));
  for (int ch = 0; ch < 4; ++ch) {
    EXPECT_EQ(psg.period[ch], c.period[ch]) << "period " << ch;
    EXPECT_EQ(psg.volume[ch], c.volume[ch]) << "volume " << ch;
  }
}

const ProtocolCase kProtocolCases[] = {
    {"ToneLatchAndData", {0x8E, 0x0F}, {0x0FE, 0, 0, 0}, {15, 15, 15, 15}},
    {"EveryToneChannel",
     {0x81, 0x01, 0xA2, 0x02, 0xC3, 0x3F},
     {0x011, 0x022, 0x3F3, 0},
     {15, 15, 15, 15}},
    // A latch byte replaces only the low 4 bits, a data byte only the high 6.
    {"LatchKeepsHighBits", {0x8F, 0x3F, 0x80}, {0x3F0, 0, 0, 0}, {15, 15, 15, 15}},
    {"DataKeepsLowBits", {0x8A, 0x3F, 0x01}, {0x01A, 0, 0, 0}, {15, 15, 15, 15}},
    {"DataBitsSixAndSevenIgnored", {0xA5, 0x41}, {0, 0x015, 0, 0}, {15, 15, 15, 15}},
    {"VolumeLatches", {0x9A, 0xB0, 0xD3, 0xF7}, {0, 0, 0, 0}, {10, 0, 3, 7}},
    // Sega's chip: a data byte after a volume latch sets the volume from its low 4 bits.
    {"DataAfterVolumeLatch", {0x85, 0x90, 0x07}, {0x005, 0, 0, 0}, {7, 15, 15, 15}},
    {"DataAfterVolumeLatchHighBitsDropped", {0xF0, 0x3C}, {0, 0, 0, 0}, {15, 15, 15, 12}},
    // ... and after a noise latch, the noise control from its low 3 bits.
    {"NoiseLatch", {0xE5}, {0, 0, 0, 5}, {15, 15, 15, 15}},
    {"DataAfterNoiseLatch", {0xE4, 0x03}, {0, 0, 0, 3}, {15, 15, 15, 15}},
    {"DataAfterNoiseLatchHighBitsDropped", {0xE0, 0x3E}, {0, 0, 0, 6}, {15, 15, 15, 15}},
    // Data bytes keep going to the register latched last.
    {"RepeatedData", {0xC0, 0x01, 0x02, 0x03}, {0, 0, 0x030, 0}, {15, 15, 15, 15}},
    {"VolumeLatchBetweenToneBytes", {0x84, 0x10, 0xB2, 0x05}, {0x104, 0, 0, 0}, {15, 5, 15, 15}},
};

INSTANTIATE_TEST_SUITE_P(Cases, PsgProtocol, ::testing::ValuesIn(kProtocolCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What each byte reports: whether the register it went to changed (the noise control always
// counts, as writing it restarts the shift register). Front ends that play the registers on
// their own hardware skip the rest.
TEST(PsgWrites, ReportWhetherTheirRegisterChanged) {
  struct Byte {
    int value;
    bool changed;
  };
  const Byte bytes[] = {
      {0x8E, true},  {0x0F, true},   // tone 0 to 0FEh, a nibble at a time
      {0x8E, false}, {0x0F, false},  // the same again
      {0x9F, false},                 // volume 15, as at power-on
      {0x93, true},  {0x03, false},  // volume 3; a data byte with the same value
      {0x04, true},                  // ... and one with another
      {0xE4, true},  {0xE4, true},   // the noise control, changed or not
      {0x04, true},                  // a data byte to it
      {0xFF, false}, {0xF0, true},   // noise volume
      {0xC0, false}, {0x00, false},  // tone 2 stays 0
      {0x81, true},  {0x3F, true},  {0x3F, false},
  };
  Psg psg;
  sms::psgReset(psg, 0, kNtsc);
  for (const Byte& b : bytes)
    EXPECT_EQ(sms::psgWrite(psg, static_cast<std::uint8_t>(b.value)), b.changed)
        << std::hex << b.value;
}

// ---- Tone pitch -----------------------------------------------------------------------------

struct PitchCase {
  int channel;
  int period;
  std::uint32_t rate;
};

void PrintTo(const PitchCase& c, std::ostream* os) {
  *os << "channel " << c.channel << " period " << c.period << " at " << c.rate << " Hz";
}

class PsgPitch : public ::testing::TestWithParam<PitchCase> {};

TEST_P(PsgPitch, FrequencyFromSamples) {
  const PitchCase& c = GetParam();
  Psg psg;
  sms::psgReset(psg, c.rate, kNtsc);
  setTone(psg, c.channel, c.period);
  setVolume(psg, c.channel, 0);
  const std::vector<std::int16_t> s = run(psg, 2 * kNtsc);
  const double expected = kNtsc / (32.0 * c.period);
  EXPECT_NEAR(measureFrequency(s, c.rate), expected, expected * 0.01);
}

INSTANTIATE_TEST_SUITE_P(Periods, PsgPitch,
                         ::testing::Values(PitchCase{0, 8, 44100}, PitchCase{1, 16, 44100},
                                           PitchCase{2, 54, 44100}, PitchCase{0, 100, 44100},
                                           PitchCase{1, 254, 32768}, PitchCase{2, 500, 22050},
                                           PitchCase{0, 1023, 44100}, PitchCase{1, 2, 192000},
                                           PitchCase{2, 3, 96000}),
                         [](const auto& info) {
                           return "Channel" + std::to_string(info.param.channel) + "Period" +
                                  std::to_string(info.param.period) + "At" +
                                  std::to_string(info.param.rate);
                         });

TEST(PsgTone, PeriodZeroAndOneHoldTheOutputHigh) {
  for (int period : {0, 1}) {
    Psg psg;
    sms::psgReset(psg, 44100, kNtsc);
    setTone(psg, 1, 200);  // running first, so the change to a held output is seen too
    setVolume(psg, 1, 0);
    run(psg, 10000);
    setTone(psg, 1, period);
    run(psg, 16 * 201);  // the old count runs out
    const std::vector<std::int16_t> s = run(psg, kFrame);
    ASSERT_FALSE(s.empty());
    for (std::int16_t v : s) ASSERT_EQ(v, s[0]) << "period " << period;
    EXPECT_GT(s[0], 8000) << "period " << period;
  }
}

TEST(PsgTone, HeldOutputPlaysSamplesThroughTheVolume) {
  Psg psg;
  sms::psgReset(psg, 44100, kNtsc);
  setTone(psg, 0, 0);
  std::int16_t previous = 32767;
  for (int attenuation = 0; attenuation < 16; ++attenuation) {
    setVolume(psg, 0, attenuation);
    run(psg, 500);  // let the box filter settle on the new level
    const std::vector<std::int16_t> s = run(psg, 200);
    ASSERT_FALSE(s.empty());
    EXPECT_LT(s.back(), previous) << attenuation;
    previous = s.back();
  }
  EXPECT_EQ(previous, 0);
}

TEST(PsgTone, PeriodChangeTakesEffectAtTheNextReload) {
  Psg psg;
  sms::psgReset(psg, 0, kNtsc);
  setTone(psg, 0, 100);
  // Toggles at ticks 1, 101, 201...: after 150 the running count has 51 ticks to go.
  sms::psgRun(psg, 16 * 150, nullptr, 0);
  const std::uint8_t before = psg.output[0];
  setTone(psg, 0, 10);
  sms::psgRun(psg, 16 * 50, nullptr, 0);
  EXPECT_EQ(psg.output[0], before) << "the running count is not cut short";
  sms::psgRun(psg, 16, nullptr, 0);
  EXPECT_NE(psg.output[0], before);
  sms::psgRun(psg, 16 * 10, nullptr, 0);
  EXPECT_EQ(psg.output[0], before) << "then toggles every 10 ticks";
}

// ---- Volume and mixing ----------------------------------------------------------------------

std::int16_t peak(const std::vector<std::int16_t>& s) {
  int best = 0;
  for (std::int16_t v : s) best = std::max(best, std::abs(static_cast<int>(v)));
  return static_cast<std::int16_t>(best);
}

TEST(PsgVolume, EachStepIsTwoDecibelsQuieterAndFifteenIsSilent) {
  std::int16_t levels[16];
  for (int attenuation = 0; attenuation < 16; ++attenuation) {
    Psg psg;
    sms::psgReset(psg, 44100, kNtsc);
    setTone(psg, 2, 400);  // 280 Hz: most samples sit wholly on one side
    setVolume(psg, 2, attenuation);
    levels[attenuation] = peak(run(psg, kFrame));
  }
  for (int a = 1; a < 15; ++a) {
    EXPECT_LT(levels[a], levels[a - 1]) << a;
    const double db = 20 * std::log10(static_cast<double>(levels[a - 1]) / levels[a]);
    EXPECT_NEAR(db, 2.0, 0.1) << a;
  }
  EXPECT_EQ(levels[15], 0);
}

TEST(PsgVolume, SilenceIsZeroWhateverTheGeneratorsDo) {
  Psg psg;
  sms::psgReset(psg, 44100, kNtsc);
  setTone(psg, 0, 3);
  setTone(psg, 1, 0);
  setTone(psg, 2, 777);
  write(psg, {0xE4});
  for (int ch = 0; ch < 4; ++ch) setVolume(psg, ch, 15);
  for (std::int16_t v : run(psg, 3 * kFrame)) ASSERT_EQ(v, 0);

  Psg fresh;  // and straight after power-on
  sms::psgReset(fresh, 48000, kPal);
  for (std::int16_t v : run(fresh, kFrame)) ASSERT_EQ(v, 0);
}

TEST(PsgVolume, FourChannelsAtFullVolumeSumWithoutClipping) {
  Psg one;
  sms::psgReset(one, 44100, kNtsc);
  setTone(one, 0, 0);
  setVolume(one, 0, 0);
  const std::int16_t single = run(one, kFrame).back();

  Psg psg;
  sms::psgReset(psg, 44100, kNtsc);
  for (int ch = 0; ch < 3; ++ch) {
    setTone(psg, ch, 0);
    setVolume(psg, ch, 0);
  }
  write(psg, {0xE4});  // white noise: its bit is high for whole samples now and then
  setVolume(psg, 3, 0);
  const std::vector<std::int16_t> s = run(psg, 10 * kFrame);
  int highest = -32768;
  for (std::int16_t v : s) highest = std::max(highest, static_cast<int>(v));
  EXPECT_NEAR(highest, 4 * single, 2);
  EXPECT_LT(highest, 32767);
}

TEST(PsgVolume, BoxFilterKeepsToneAboveNyquistSmall) {
  // 55.9 kHz at 44.1 kHz: a point-sampled square would alias at full amplitude.
  Psg psg;
  sms::psgReset(psg, 44100, kNtsc);
  setTone(psg, 0, 2);
  setVolume(psg, 0, 0);
  const std::vector<std::int16_t> s = run(psg, kFrame);
  EXPECT_LT(peak(s), 8191 / 4);
}

// ---- Noise ----------------------------------------------------------------------------------

// Noise bit after each tick, for ticks ticks.
std::vector<int> noiseBits(Psg& psg, int ticks) {
  std::vector<int> bits(ticks);
  for (int t = 0; t < ticks; ++t) {
    sms::psgRun(psg, 16, nullptr, 0);
    bits[t] = psg.noise & 1;
  }
  return bits;
}

// Ticks between the rising edges of bits if they are all equal (a pulse train), else -1.
int pulseSpacing(const std::vector<int>& bits) {
  int spacing = 0, last = -1;
  for (std::size_t i = 1; i < bits.size(); ++i) {
    if (bits[i - 1] || !bits[i]) continue;
    const int at = static_cast<int>(i);
    if (last >= 0) {
      if (spacing && at - last != spacing) return -1;
      spacing = at - last;
    }
    last = at;
  }
  return spacing ? spacing : -1;
}

struct NoiseRateCase {
  int control;     // written to the noise register, periodic
  int tone2;       // tone 2's period
  int shiftTicks;  // ticks between shifts
};

void PrintTo(const NoiseRateCase& c, std::ostream* os) {
  *os << "noise control " << c.control << " tone 2 period " << c.tone2;
}

class PsgPeriodicNoise : public ::testing::TestWithParam<NoiseRateCase> {};

TEST_P(PsgPeriodicNoise, OnePulseEverySixteenShifts) {
  const NoiseRateCase& c = GetParam();
  Psg psg;
  sms::psgReset(psg, 0, kNtsc);
  setTone(psg, 2, c.tone2);
  write(psg, {0xE0 | c.control});
  noiseBits(psg, 0x10);  // the count from before the write runs out
  const std::vector<int> bits = noiseBits(psg, 16 * c.shiftTicks * 3);
  EXPECT_EQ(pulseSpacing(bits), 16 * c.shiftTicks);
  int high = 0;
  for (std::size_t t = bits.size() - 16 * c.shiftTicks; t < bits.size(); ++t) high += bits[t];
  EXPECT_EQ(high, c.shiftTicks) << "high for one shift in 16";
}

INSTANTIATE_TEST_SUITE_P(Rates, PsgPeriodicNoise,
                         ::testing::Values(NoiseRateCase{0, 100, 0x20}, NoiseRateCase{1, 100, 0x40},
                                           NoiseRateCase{2, 100, 0x80},
                                           NoiseRateCase{3, 0x55, 0xAA},
                                           NoiseRateCase{3, 0x3FF, 0x7FE}, NoiseRateCase{3, 0, 2}),
                         [](const auto& info) {
                           return "Control" + std::to_string(info.param.control) + "Tone2Period" +
                                  std::to_string(info.param.tone2);
                         });

TEST(PsgNoise, PeriodicNoiseAtToneTwoRateIsASixteenthOfToneTwo) {
  Psg psg;
  sms::psgReset(psg, 44100, kNtsc);
  setTone(psg, 2, 20);  // 5593 Hz, silent
  write(psg, {0xE3});
  setVolume(psg, 3, 0);
  const double expected = kNtsc / (32.0 * 20) / 16;
  EXPECT_NEAR(measureFrequency(run(psg, 2 * kNtsc), 44100), expected, expected * 0.01);
}

TEST(PsgNoise, WhiteNoiseRegisterCycleAndBalance) {
  Psg psg;
  sms::psgReset(psg, 0, kNtsc);
  write(psg, {0xE4});  // white, a shift every 0x20 ticks
  ASSERT_EQ(psg.noise, sms::kPsgNoiseSeed);
  // Taps at bits 0 and 3 of 16 bits give a 57,337-state cycle from the seed (7 × 8191); other
  // taps or TI's 15-bit register give other lengths.
  long shifts = 0, ones = 0;
  std::uint16_t previous = psg.noise;
  do {
    sms::psgRun(psg, 0x20 * 16, nullptr, 0);
    ASSERT_NE(psg.noise, previous) << "one shift each 0x20 ticks";
    previous = psg.noise;
    ones += psg.noise & 1;
    ++shifts;
  } while (psg.noise != sms::kPsgNoiseSeed && shifts < 70000);
  EXPECT_EQ(shifts, 57337);
  EXPECT_NEAR(static_cast<double>(ones) / shifts, 0.5, 0.01);
}

TEST(PsgNoise, WritingTheNoiseRegisterRestartsTheSequence) {
  Psg psg;
  sms::psgReset(psg, 0, kNtsc);
  write(psg, {0xE4});
  const std::vector<int> first = noiseBits(psg, 20000);
  ASSERT_NE(psg.noise, sms::kPsgNoiseSeed);

  write(psg, {0xE4});  // a latch byte restarts it
  EXPECT_EQ(psg.noise, sms::kPsgNoiseSeed);
  sms::psgRun(psg, 16 * 1000, nullptr, 0);
  write(psg, {0x04});  // so does a data byte with the noise register latched
  EXPECT_EQ(psg.noise, sms::kPsgNoiseSeed);

  sms::psgRun(psg, 16 * 1000, nullptr, 0);
  const std::uint16_t running = psg.noise;
  write(psg, {0xF0, 0x1A, 0x05, 0xC5, 0x3F});  // noise volume and tone 2 writes do not
  EXPECT_EQ(psg.noise, running);

  // After the restart the sequence comes out again (its phase against the divider aside).
  Psg again;
  sms::psgReset(again, 0, kNtsc);
  write(again, {0xE4});
  sms::psgRun(again, 16 * 777, nullptr, 0);
  write(again, {0xE4});
  const std::vector<int> second = noiseBits(again, 20000);
  int firstChange = 0, secondChange = 0;
  while (first[firstChange] == first[0]) ++firstChange;
  while (second[secondChange] == second[0]) ++secondChange;
  const int n = 20000 - std::max(firstChange, secondChange);
  for (int i = 0; i < n; ++i) ASSERT_EQ(first[firstChange + i], second[secondChange + i]) << i;
}

TEST(PsgNoise, ToneTwoPeriodChangeChangesTheNoiseRate) {
  Psg psg;
  sms::psgReset(psg, 0, kNtsc);
  setTone(psg, 2, 10);
  write(psg, {0xE3});
  EXPECT_EQ(pulseSpacing(noiseBits(psg, 16 * 20 * 4)), 16 * 20);
  setTone(psg, 2, 30);
  noiseBits(psg, 60);  // the running count finishes
  EXPECT_EQ(pulseSpacing(noiseBits(psg, 16 * 60 * 4)), 16 * 60);
}

// ---- Sample stream --------------------------------------------------------------------------

std::int64_t expectedCount(std::int64_t cycles, std::uint32_t rate, std::uint32_t clock) {
  return cycles * rate / clock;
}

TEST(PsgStream, SixtyFramesAtFortyFourKilohertz) {
  Psg psg;
  sms::psgReset(psg, 44100, kNtsc);
  setTone(psg, 0, 100);
  setVolume(psg, 0, 0);
  EXPECT_EQ(run(psg, 60LL * kFrame).size(), 44156u);
  EXPECT_EQ(expectedCount(60LL * kFrame, 44100, kNtsc), 44156);
}

TEST(PsgStream, SampleEndingExactlyOnTheLastCycleIsMade) {
  // 715,909 NTSC cycles are exactly 8,820 samples at 44.1 kHz (both divided by their gcd, 5).
  for (std::int32_t cycles : {715909 - 1, 715909, 715909 + 1}) {
    Psg psg;
    sms::psgReset(psg, 44100, kNtsc);
    EXPECT_EQ(static_cast<std::int64_t>(run(psg, cycles, 4321).size()),
              expectedCount(cycles, 44100, kNtsc))
        << cycles;
  }
}

TEST(PsgStream, CountIsExactUnderAnyChunking) {
  const std::uint32_t rates[] = {44100, 48000, 32768, 22050, 11025, 8000, 96000, 100};
  std::mt19937 random(1234);
  for (std::uint32_t clock : {kNtsc, kPal}) {
    for (std::uint32_t rate : rates) {
      Psg psg;
      sms::psgReset(psg, rate, clock);
      setTone(psg, 1, 37);
      setVolume(psg, 1, 2);
      write(psg, {0xE5, 0xF4});
      std::vector<std::int16_t> buffer(kFrame * 3);
      std::int64_t cycles = 0, made = 0;
      for (int call = 0; call < 3000; ++call) {
        std::int32_t chunk;
        switch (random() % 5) {
          case 0:
            chunk = 1;
            break;
          case 1:
            chunk = kFrame;
            break;
          case 2:
            chunk = static_cast<std::int32_t>(random() % 16);
            break;
          case 3:
            chunk = 228;
            break;
          default:
            chunk = static_cast<std::int32_t>(random() % 5000);
            break;
        }
        made += sms::psgRun(psg, chunk, buffer.data(), static_cast<int>(buffer.size()));
        cycles += chunk;
        ASSERT_EQ(made, expectedCount(cycles, rate, clock))
            << "rate " << rate << " clock " << clock << " after " << cycles << " cycles";
      }
    }
  }
}

TEST(PsgStream, SamplesDoNotDependOnChunking) {
  auto make = [](std::int32_t chunk) {
    Psg psg;
    sms::psgReset(psg, 44100, kNtsc);
    setTone(psg, 0, 123);
    setTone(psg, 1, 7);
    setVolume(psg, 0, 1);
    setVolume(psg, 1, 4);
    write(psg, {0xE6, 0xF3});
    return run(psg, 3 * kFrame, chunk);
  };
  const std::vector<std::int16_t> whole = make(kFrame);
  EXPECT_EQ(make(1), whole);
  EXPECT_EQ(make(228), whole);
  EXPECT_EQ(make(17), whole);
}

TEST(PsgStream, CapacityIsNeverExceeded) {
  Psg psg;
  sms::psgReset(psg, 44100, kNtsc);
  setTone(psg, 0, 50);
  setVolume(psg, 0, 0);
  // Exactly sized heap buffers, so that AddressSanitizer sees any write past them.
  for (int capacity : {1, 3, 7}) {
    std::unique_ptr<std::int16_t[]> out(new std::int16_t[capacity]);
    EXPECT_EQ(sms::psgRun(psg, kFrame, out.get(), capacity), capacity);
  }
  EXPECT_EQ(sms::psgRun(psg, kFrame, nullptr, 0), 0);
  EXPECT_EQ(sms::psgRun(psg, kFrame, nullptr, 100), 0) << "no buffer, no samples";

  // What was dropped stays dropped: the stream carries on at the right place and count.
  std::vector<std::int16_t> buffer(kFrame);
  const std::int64_t before = expectedCount(5LL * kFrame, 44100, kNtsc);
  const int n = sms::psgRun(psg, kFrame, buffer.data(), static_cast<int>(buffer.size()));
  EXPECT_EQ(n, expectedCount(6LL * kFrame, 44100, kNtsc) - before);
}

TEST(PsgStream, NonPositiveCyclesDoNothing) {
  Psg psg;
  sms::psgReset(psg, 44100, kNtsc);
  setTone(psg, 0, 50);
  const Psg before = psg;
  std::int16_t out[4];
  EXPECT_EQ(sms::psgRun(psg, 0, out, 4), 0);
  EXPECT_EQ(sms::psgRun(psg, -100, out, 4), 0);
  EXPECT_EQ(psg.counter[0], before.counter[0]);
  EXPECT_EQ(psg.tickPhase, before.tickPhase);
}

TEST(PsgStream, WithoutSamplesTheChipStillAdvances) {
  auto setUp = [](Psg& psg, std::uint32_t rate) {
    sms::psgReset(psg, rate, kNtsc);
    setTone(psg, 0, 300);
    setTone(psg, 1, 1);
    setTone(psg, 2, 45);
    write(psg, {0xE7});
  };
  Psg silent, sampled;
  setUp(silent, 0);
  setUp(sampled, 44100);
  std::vector<std::int16_t> buffer(kFrame);
  std::mt19937 random(99);
  for (int call = 0; call < 500; ++call) {
    const std::int32_t chunk = static_cast<std::int32_t>(random() % 3000);
    EXPECT_EQ(sms::psgRun(silent, chunk, buffer.data(), kFrame), 0);
    sms::psgRun(sampled, chunk, buffer.data(), kFrame);
  }
  EXPECT_EQ(silent.noise, sampled.noise);
  EXPECT_EQ(silent.tickPhase, sampled.tickPhase);
  for (int ch = 0; ch < 4; ++ch) {
    EXPECT_EQ(silent.counter[ch], sampled.counter[ch]) << ch;
    EXPECT_EQ(silent.output[ch], sampled.output[ch]) << ch;
  }
}

// Channels at volume off are moved on in one step per run; their generators must end where those
// of a heard chip, run in short pieces, do: once the volume goes up they carry on from there.
TEST(PsgStream, SilentChannelsKeepCountingAsHeardOnesDo) {
  for (int noise : {0xE0, 0xE4, 0xE5, 0xE6, 0xE7, 0xE3}) {
    auto setUp = [noise](Psg& psg, int attenuation) {
      sms::psgReset(psg, 44100, kNtsc);
      setTone(psg, 0, 300);
      setTone(psg, 1, 7);
      setTone(psg, 2, 45);
      write(psg, {noise});
      sms::psgRun(psg, 16 * 5 + 3, nullptr, 0);
      // Tone 1 now counts down from 7 to a period of 1, tone 2 from 45 to 2.
      setTone(psg, 1, 1);
      setTone(psg, 2, 2);
      for (int c = 0; c < 4; ++c) setVolume(psg, c, attenuation);
    };
    Psg silent, heard;
    setUp(silent, 15);
    setUp(heard, 0);
    std::vector<std::int16_t> buffer(kFrame);
    for (int frame = 0; frame < 3; ++frame) {
      sms::psgRun(silent, kFrame, buffer.data(), kFrame);
      for (int at = 0; at < kFrame; at += 228) sms::psgRun(heard, 228, buffer.data(), kFrame);
    }
    EXPECT_EQ(silent.noise, heard.noise) << std::hex << noise;
    EXPECT_EQ(silent.tickPhase, heard.tickPhase) << std::hex << noise;
    for (int ch = 0; ch < 4; ++ch) {
      EXPECT_EQ(silent.counter[ch], heard.counter[ch]) << std::hex << noise << " " << ch;
      EXPECT_EQ(silent.output[ch], heard.output[ch]) << std::hex << noise << " " << ch;
    }
  }
}

TEST(PsgStream, RatesTheFilterCannotServeMakeNoSamples) {
  for (std::uint32_t rate : {0u, 10u, kNtsc + 1}) {
    Psg psg;
    sms::psgReset(psg, rate, kNtsc);
    std::int16_t out[8];
    EXPECT_EQ(sms::psgRun(psg, kFrame, out, 8), 0) << rate;
  }
}

}  // namespace
