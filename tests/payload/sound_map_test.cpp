// The payload's mapping of the PSG onto the GBA's tone channels, checked against the hardware's
// formulas worked out here in floating point: every period, every attenuation, every noise rate.
#include "sound_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using namespace soundmap;

constexpr double kCpu = 3579545.0;

double toneHz(int period) {
  return kCpu / (32.0 * period);
}

// The GBA's frequencies for a frequency register value.
double squareHz(int rate) {
  return 131072.0 / (2048 - rate);
}
double waveHz(int rate, int periodsIn32) {
  return 65536.0 * periodsIn32 / (2048 - rate);
}
double noiseHz(int code) {
  const int r = code & 7, s = code >> 4;
  return 524288.0 / ((r == 0 ? 1 : 2 * r) << s);
}

double cents(double got, double want) {
  return std::fabs(1200.0 * std::log2(got / want));
}

// How much nearer than the register chosen another may be: the mapping's 16-bit fractions are
// that far from the exact ratios, which no one hears.
constexpr double kSlackCents = 0.05;

int periodsOf(std::uint8_t shape) {
  switch (shape) {
    case kSquare2:
      return 2;
    case kSquare4:
      return 4;
    case kSquare8:
      return 8;
    case kSquare16:
      return 16;
    default:
      return 1;
  }
}

// The worst relative error over periods [from, 1023] of a channel's frequency.
template <class Hz>
double worstError(int from, Hz hz) {
  double worst = 0;
  for (int period = from; period <= 1023; ++period)
    worst = std::max(worst, std::fabs(hz(period) / toneHz(period) - 1));
  return worst;
}

TEST(SoundMapTones, SquareRegisterIsTheNearestThereIs) {
  for (int period = kMinTonePeriod; period <= 1023; ++period) {
    const int rate = squareRate(static_cast<std::uint16_t>(period));
    ASSERT_GE(rate, 0);
    ASSERT_LT(rate, 2048);
    const double want = toneHz(period);
    for (int other : {rate - 1, rate + 1}) {
      if (other < 0 || other >= 2048) continue;
      EXPECT_LE(cents(squareHz(rate), want), cents(squareHz(other), want) + kSlackCents)
          << "period " << period << ": " << other << " is nearer than " << rate;
    }
  }
}

TEST(SoundMapTones, WaveUsesTheFinestStepsThatFitAndTheNearestRegister) {
  for (int period = kMinTonePeriod; period <= 1023; ++period) {
    const Wave wave = toneWave(static_cast<std::uint16_t>(period));
    const int periods = periodsOf(wave.shape);
    ASSERT_GE(wave.shape, kSquare2) << period;
    ASSERT_LE(wave.shape, kSquare16) << period;
    ASSERT_LT(wave.rate, 2048) << period;
    const double want = toneHz(period);
    // Twice the periods would need a divider over 2048.
    if (periods < 16) {
      EXPECT_GT(65536.0 * periods * 2 / want, 2048.5) << period;
    }
    for (int other : {wave.rate - 1, wave.rate + 1}) {
      if (other < 0 || other >= 2048) continue;
      EXPECT_LE(cents(waveHz(wave.rate, periods), want),
                cents(waveHz(other, periods), want) + kSlackCents)
          << "period " << period;
    }
  }
}

// The figures the README gives: the worst error of each channel over the periods games use.
TEST(SoundMapTones, WorstErrorsOverThePeriodRanges) {
  auto square = [](int period) { return squareHz(squareRate(static_cast<std::uint16_t>(period))); };
  auto wave = [](int period) {
    const Wave w = toneWave(static_cast<std::uint16_t>(period));
    return waveHz(w.rate, periodsOf(w.shape));
  };
  struct Range {
    int from;  // the highest tone: 54 is 2,071 Hz, 28 is 3,995 Hz
    double squareBound, waveBound;
  };
  for (const Range& range :
       {Range{254, 0.0016, 0.0005}, Range{100, 0.0041, 0.0006}, Range{54, 0.0070, 0.0009},
        Range{28, 0.0135, 0.0018}, Range{kMinTonePeriod, 0.0416, 0.0058}}) {
    SCOPED_TRACE("periods from " + std::to_string(range.from));
    const double squareWorst = worstError(range.from, square);
    const double waveWorst = worstError(range.from, wave);
    EXPECT_LE(squareWorst, range.squareBound);
    EXPECT_LE(waveWorst, range.waveBound);
    RecordProperty("square_from_" + std::to_string(range.from), std::to_string(squareWorst));
    RecordProperty("wave_from_" + std::to_string(range.from), std::to_string(waveWorst));
  }
}

// 32 four-bit samples, high nibble of each byte first, bytes in address order.
std::vector<int> samples(std::uint8_t shape, std::uint8_t amplitude) {
  std::vector<int> out;
  for (int word = 0; word < 4; ++word) {
    const std::uint32_t value = waveWord(shape, amplitude, word);
    for (int byte = 0; byte < 4; ++byte) {
      const int b = (value >> (8 * byte)) & 0xFF;
      out.push_back(b >> 4);
      out.push_back(b & 15);
    }
  }
  return out;
}

TEST(SoundMapWave, ShapesHoldTheirPeriodsAtTheirAmplitude) {
  struct Case {
    std::uint8_t shape;
    int rises;  // low-to-high steps round the 32 samples
    int high;   // samples at the amplitude
  };
  for (const Case& c : {Case{kSquare2, 2, 16}, Case{kSquare4, 4, 16}, Case{kSquare8, 8, 16},
                        Case{kSquare16, 16, 16}, Case{kPulse, 1, 2}}) {
    for (std::uint8_t amplitude : {1, 7, 15}) {
      const std::vector<int> s = samples(c.shape, amplitude);
      int rises = 0, high = 0;
      for (int i = 0; i < 32; ++i) {
        EXPECT_TRUE(s[i] == 0 || s[i] == amplitude) << "shape " << int(c.shape) << " sample " << i;
        high += s[i] == amplitude;
        rises += s[i] != 0 && s[(i + 31) % 32] == 0;
      }
      EXPECT_EQ(rises, c.rises) << "shape " << int(c.shape);
      EXPECT_EQ(high, c.high) << "shape " << int(c.shape);
      // The periods are even: every high run equally long.
      if (c.shape != kPulse) {
        for (int i = 0; i < 32; ++i) EXPECT_EQ(s[i], s[(i + 32 / c.rises) % 32]);
      }
    }
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(waveWord(kNoShape, 15, i), 0u);
}

TEST(SoundMapWave, PeriodicNoisePulseHasItsPitch) {
  // The pulse repeats every 16 shifts, one shift every 2 x ticks PSG ticks of 16 cycles.
  for (std::uint32_t ticks = 1; ticks <= 1023; ++ticks) {
    const Wave wave = pulseWave(ticks);
    ASSERT_EQ(wave.shape, kPulse);
    ASSERT_LT(wave.rate, 2048);
    const double want = kCpu / (16.0 * 2 * ticks * 16);
    const double got = waveHz(wave.rate, 1);
    if (ticks > 218) {
      EXPECT_EQ(wave.rate, 0) << "below 32 Hz the lowest pulse plays; ticks " << ticks;
      continue;
    }
    for (int other : {wave.rate - 1, wave.rate + 1}) {
      if (other < 0 || other >= 2048) continue;
      EXPECT_LE(cents(got, want), cents(waveHz(other, 1), want) + kSlackCents) << "ticks " << ticks;
    }
    // From the fixed rates' 16 ticks down, within a third of a percent.
    if (ticks >= 16) {
      EXPECT_LT(std::fabs(got / want - 1), 0.0034) << "ticks " << ticks;
    }
  }
}

TEST(SoundMapLevels, AttenuationFallsToTheNearestLevelAndNeverRises) {
  EXPECT_EQ(kLevel[kSilent], 0);
  for (int a = 0; a < 15; ++a) {
    SCOPED_TRACE("attenuation " + std::to_string(a));
    EXPECT_GE(kLevel[a], 1) << "only 15 is off";
    if (a > 0) {
      EXPECT_LE(kLevel[a], kLevel[a - 1]);
    }
    const double want = -2.0 * a;
    auto error = [&](int level) { return std::fabs(20 * std::log10(level / 15.0) - want); };
    for (int level = 1; level <= 15; ++level) EXPECT_LE(error(kLevel[a]), error(level) + 1e-9);
  }
}

TEST(SoundMapNoise, DividerIsTheNearestRateByRatio) {
  // Every code's rate; the answer must be the nearest of them to 524,288 x 1024 / t.
  std::vector<double> rates;
  for (int s = 0; s <= 13; ++s)
    for (int r = 0; r < 8; ++r) rates.push_back(noiseHz(r | s << 4));
  std::vector<std::uint32_t> ts = {1, 1024, 1500, 4800, 9000, 100000};
  for (std::uint32_t ticks = 1; ticks <= 1023; ++ticks) {
    ts.push_back(ticks * kWhiteT);
    ts.push_back(ticks * kBuzzT);
  }
  for (std::uint32_t t : ts) {
    const std::uint8_t code = noiseDivider(t);
    ASSERT_LE(code >> 4, 13) << t;
    const double want = 524288.0 * 1024 / t;
    for (double rate : rates)
      EXPECT_LE(cents(noiseHz(code), want), cents(rate, want) + 1e-6) << "t " << t;
  }
}

TEST(SoundMapNoise, ShiftRatesLandWithinTheHardwaresSteps) {
  // White noise: the GBA's register shifts near the Master System's rate, for the three fixed
  // rates and every tone 2 period from 2 (tone 2 at period 1 shifts at 112 kHz, past every
  // rate but the three fastest, which lie 2 and 1.5 times apart). The 7-bit register's 127-step
  // cycle has the pitch of the periodic noise's 16-shift pulse, from tone 2 period 14 (an 8 kHz
  // tone) down.
  double worstWhite = 0, worstBuzz = 0;
  for (std::uint16_t control : {0, 1, 2, 3}) {
    for (std::uint16_t tone2 = 1; tone2 <= 1023; ++tone2) {
      if (control != 3 && tone2 > 1) break;
      const std::uint32_t ticks = noiseTicks(control, tone2);
      const double shift = kCpu / (32.0 * ticks);
      if (ticks >= 2) {
        const double white = noiseHz(noiseDivider(ticks * kWhiteT));
        worstWhite = std::max(worstWhite, std::fabs(white / shift - 1));
      }
      if (ticks >= 14) {
        const double buzz = noiseHz(noiseDivider(ticks * kBuzzT)) / 127;
        worstBuzz = std::max(worstBuzz, std::fabs(buzz / (shift / 16) - 1));
      }
    }
  }
  EXPECT_LT(worstWhite, 0.125);
  EXPECT_LT(worstBuzz, 0.125);
  RecordProperty("white_worst", std::to_string(worstWhite));
  RecordProperty("buzz_worst", std::to_string(worstBuzz));
  // The fixed rates, 16, 32 and 64 ticks, and tone 2's period 0 (counted as 1).
  EXPECT_EQ(noiseTicks(0, 500), 16u);
  EXPECT_EQ(noiseTicks(6, 500), 64u);
  EXPECT_EQ(noiseTicks(7, 500), 500u);
  EXPECT_EQ(noiseTicks(3, 0), 1u);
}

}  // namespace
