// The payload's sound in mGBA against rurarior-cli run --wav, the exact reference: the test ROM
// tones.sms plays fixed notes step by step, and each step's pitch, loudness and silence are
// measured on both from what they output.
#include "build_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_run.h"
#include "payload_gba.h"
#include "payload_images.h"
#include "test_files.h"

namespace rurarior {
namespace {

namespace fs = std::filesystem;
using gba::Emulator;
using test::makeImage;
using Samples = std::vector<double>;

// tones.sms: step n is written in frame 2 + 24 n and its number kept at C000, the frames into
// it at C001; after the last step it holds kSteps, silent.
constexpr int kSteps = 32;
constexpr int kFramesPerStep = 24;
// The frames of a step that are measured: from its fourth to its 21st (C001 counts 4 to 21),
// clear of the change at either end.
constexpr int kFirstMeasured = 4, kLastMeasured = 21;
constexpr double kCpu = 3579545.0;
constexpr int kRunRate = 44100;  // run --wav's rate

enum Step {
  kQuiet = 0,
  kTone0 = 1,          // 440 Hz, then 1,748 and 110 Hz
  kTone1 = 4,          // 440 and 990 Hz
  kTone2 = 6,          // 440, 1,748, 110 and 247 Hz
  kTone0Volumes = 10,  // attenuation 0, 2, 4, 6, 8, 12
  kTone2Volumes = 16,
  kWhite = 22,     // the three fixed rates, then tone 2's (period 20h)
  kPeriodic = 26,  // the first rate, then tone 2's (period 40h)
  kBuzz = 28,
  kWhiteQuieter = 29,  // attenuation 4, then 8
  kEnd = 31,
};

double toneHz(int period) {
  return kCpu / (32.0 * period);
}

// What one side made while each step played (its measured frames), and in silence: before the
// game's first step, step 0, and after the last.
struct Recording {
  int rate = 0;
  std::vector<Samples> steps = std::vector<Samples>(kSteps);
  Samples before, after;
};

void append(Samples& to, const std::vector<std::int16_t>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// The step and the frames into it, as the ROM keeps them.
void romStep(Emulator& gba, int& step, int& into) {
  const std::uint32_t ram = gba.record().ram;
  step = static_cast<int>(gba.read8(ram));
  into = static_cast<int>(gba.read8(ram + 1));
}

// The payload in mGBA: each GBA frame's sound goes to the step the ROM stood in when it ended
// (the ROM waits for its interrupts, so one Master System frame runs per GBA frame).
::testing::AssertionResult recordPayload(const std::vector<unsigned char>& image, Recording& r) {
  Emulator gba;
  if (!gba.boot(image)) return ::testing::AssertionFailure() << "mGBA did not boot the image";
  r.rate = gba::kAudioRate;
  int afterEnd = 0;
  for (int frame = 0; frame < 60 + kSteps * kFramesPerStep + 40 && afterEnd < 20; ++frame) {
    gba.runFrame();
    const std::vector<std::int16_t> sound = gba.audio();
    if (!gba.running()) {
      append(r.before, sound);
      continue;
    }
    int step = 0, into = 0;
    romStep(gba, step, into);
    if (step >= kSteps) {
      if (++afterEnd > 4) append(r.after, sound);
    } else if (into >= kFirstMeasured && into <= kLastMeasured) {
      append(r.steps[step], sound);
    }
  }
  if (afterEnd < 20) return ::testing::AssertionFailure() << "the ROM's steps did not all run";
  return ::testing::AssertionSuccess();
}

// A 16-bit mono WAV file's samples and rate.
bool readWav(const fs::path& path, Samples& samples, int& rate) {
  const std::vector<unsigned char> bytes = test::readFile(path);
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                      bytes[at + 3] << 24);
  };
  if (bytes.size() < 44 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF") return false;
  rate = static_cast<int>(u32(24));
  const std::size_t count = (bytes.size() - 44) / 2;
  samples.resize(count);
  for (std::size_t i = 0; i < count; ++i)
    samples[i] = static_cast<std::int16_t>(bytes[44 + 2 * i] | bytes[45 + 2 * i] << 8);
  return rate > 0;
}

// run --wav: frame f starts at cycle 246 x 228 + (f - 2) x 59,736 (frame 1 is the short one),
// so step n's measured frames are 2 + 24 n + 3 .. 2 + 24 n + 20.
::testing::AssertionResult recordRun(const fs::path& rom, const fs::path& dir, Recording& r) {
  const int frames = 2 + kSteps * kFramesPerStep + 24;
  const fs::path wav = dir / "run.wav";
  const test::CliRun run =
      test::run({"run", rom.string(), "--frames", std::to_string(frames), "--wav", wav.string()});
  if (run.status != 0) return ::testing::AssertionFailure() << "run failed: " << run.err;
  Samples all;
  if (!readWav(wav, all, r.rate) || r.rate != kRunRate)
    return ::testing::AssertionFailure() << "run's WAV is not 16-bit mono at 44,100 Hz";
  auto at = [&](int frame) {
    const double cycle = frame == 1 ? 0.0 : 246.0 * 228 + (frame - 2) * 59736.0;
    return std::min(all.size(), static_cast<std::size_t>(cycle * r.rate / kCpu));
  };
  auto slice = [&](int from, int to) {  // frames from..to
    return Samples(all.begin() + at(from), all.begin() + at(to + 1));
  };
  r.before = slice(1, 1);
  for (int step = 0; step < kSteps; ++step) {
    const int first = 2 + step * kFramesPerStep;
    r.steps[step] = slice(first + kFirstMeasured - 1, first + kLastMeasured - 1);
  }
  r.after = slice(2 + kSteps * kFramesPerStep + 4, frames - 1);
  return ::testing::AssertionSuccess();
}

// ---- Measures.

double mean(const Samples& x) {
  double sum = 0;
  for (double v : x) sum += v;
  return x.empty() ? 0 : sum / x.size();
}

// Root mean square about the mean: the GBA's channels and the speaker's coupling carry an
// offset that no one hears.
double rms(const Samples& x) {
  const double m = mean(x);
  double sum = 0;
  for (double v : x) sum += (v - m) * (v - m);
  return x.empty() ? 0 : std::sqrt(sum / x.size());
}

double decibels(double level, double reference) {
  return 20 * std::log10(level / reference);
}

// The pitch from the rising crossings of the level halfway between the extremes, with a
// hysteresis of a quarter of the swing; interpolated between samples, and counted from the
// first crossing to the last, so that the stretch gives many periods' precision.
double pitch(const Samples& x, int rate) {
  if (x.size() < 3) return 0;
  const auto [low, high] = std::minmax_element(x.begin(), x.end());
  const double middle = (*low + *high) / 2, margin = (*high - *low) / 8;
  bool armed = false;
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = 1; i < x.size(); ++i) {
    if (x[i] < middle - margin) armed = true;
    if (armed && x[i - 1] < middle && x[i] >= middle) {
      const double at = (i - 1) + (middle - x[i - 1]) / (x[i] - x[i - 1]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
      armed = false;
    }
  }
  return crossings < 3 ? 0 : (crossings - 1) * rate / (last - first);
}

// A two-level signal that changes at random every 1 / R seconds correlates with itself
// shifted by t as 1 - R t: R from where the correlation falls to one half.
double shiftRate(const Samples& x, int rate) {
  const double m = mean(x);
  double energy = 0;
  for (double v : x) energy += (v - m) * (v - m);
  double previous = 1;
  for (std::size_t lag = 1; lag < 400 && lag < x.size(); ++lag) {
    double sum = 0;
    for (std::size_t i = 0; i + lag < x.size(); ++i) sum += (x[i] - m) * (x[i + lag] - m);
    const double c = sum / energy;
    if (c < 0.5) return rate / (2 * ((lag - 1) + (previous - 0.5) / (previous - c)));
    previous = c;
  }
  return 0;
}

// The frequency, in whole hertz from low to high, at which x has the most energy.
double strongestBetween(const Samples& x, int rate, int low, int high) {
  const double m = mean(x);
  double best = 0, bestHz = 0;
  for (int hz = low; hz <= high; ++hz) {
    const double step = 2 * M_PI * hz / rate;
    double re = 0, im = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      re += (x[i] - m) * std::cos(step * i);
      im += (x[i] - m) * std::sin(step * i);
    }
    if (re * re + im * im > best) {
      best = re * re + im * im;
      bestHz = hz;
    }
  }
  return bestHz;
}

// ---- The two recordings, made once for all the tests.

class PayloadSound : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path rom = fs::path(RURARIOR_TEST_ROM_DIR) / "tones.sms";
    test::TempDir dir;
    std::vector<unsigned char> image;
    ready_ = false;
    if (!makeImage(rom, dir.path(), image) || !recordPayload(image, payload_) ||
        !recordRun(rom, dir.path(), run_))
      return;
    ready_ = true;
  }
  void SetUp() override { ASSERT_TRUE(ready_) << "the recordings could not be made"; }

  static bool ready_;
  static Recording payload_, run_;
};
bool PayloadSound::ready_ = false;
Recording PayloadSound::payload_, PayloadSound::run_;

struct Pitched {
  int step;
  const char* what;
  double hz;
};

TEST_F(PayloadSound, NotesPlayWithinOnePercentOfTheirPitch) {
  const Pitched cases[] = {
      {kTone0, "tone 0, period 0FEh", toneHz(0xFE)},
      {kTone0 + 1, "tone 0, period 040h", toneHz(0x40)},
      {kTone0 + 2, "tone 0, period 3F8h", toneHz(0x3F8)},
      {kTone1, "tone 1, period 0FEh", toneHz(0xFE)},
      {kTone1 + 1, "tone 1, period 071h", toneHz(0x71)},
      {kTone2, "tone 2, period 0FEh", toneHz(0xFE)},
      {kTone2 + 1, "tone 2, period 040h", toneHz(0x40)},
      {kTone2 + 2, "tone 2, period 3F8h", toneHz(0x3F8)},
      {kTone2 + 3, "tone 2, period 1C5h", toneHz(0x1C5)},
      {kTone0Volumes + 5, "tone 0 at attenuation 12", toneHz(0xFE)},
      {kTone2Volumes + 5, "tone 2 at attenuation 12", toneHz(0xFE)},
      // A pulse every 16 shifts, a shift every 2 x 16 (or tone 2's 40h) ticks of 16 cycles.
      {kPeriodic, "periodic noise, the first rate", kCpu / (16 * 32 * 16)},
      {kPeriodic + 1, "periodic noise at tone 2's rate", kCpu / (16 * 2 * 0x40 * 16)},
  };
  for (const Pitched& c : cases) {
    for (const Recording* r : {&run_, &payload_}) {
      const double hz = pitch(r->steps[c.step], r->rate);
      EXPECT_NEAR(hz / c.hz, 1.0, 0.01) << c.what << " on " << (r == &run_ ? "run" : "the payload")
                                        << ": " << hz << " Hz, not " << c.hz;
    }
  }
}

TEST_F(PayloadSound, VolumeStepsFallInOrderByNearlyTheirDecibels) {
  struct Ladder {
    const char* what;
    std::vector<int> steps;
  };
  const Ladder ladders[] = {
      {"tone 0", {10, 11, 12, 13, 14, 15}},
      {"tone 2", {16, 17, 18, 19, 20, 21}},
      {"white noise", {kWhite, kWhiteQuieter, kWhiteQuieter + 1}},
  };
  for (const Ladder& ladder : ladders) {
    SCOPED_TRACE(ladder.what);
    const double loudRun = rms(run_.steps[ladder.steps[0]]);
    const double loudPayload = rms(payload_.steps[ladder.steps[0]]);
    for (std::size_t i = 1; i < ladder.steps.size(); ++i) {
      const int step = ladder.steps[i];
      EXPECT_LT(rms(run_.steps[step]), rms(run_.steps[ladder.steps[i - 1]]))
          << "run, step " << step;
      EXPECT_LT(rms(payload_.steps[step]), rms(payload_.steps[ladder.steps[i - 1]]))
          << "the payload, step " << step;
      // Four bits of volume give 2 dB steps to within 1.5 dB.
      EXPECT_NEAR(decibels(rms(payload_.steps[step]), loudPayload),
                  decibels(rms(run_.steps[step]), loudRun), 2.0)
          << "step " << step;
    }
  }
}

TEST_F(PayloadSound, ChannelsAreMixedAtEqualLevels) {
  // On the Master System every channel at attenuation 0 swings as far: so on the GBA.
  const int loud[] = {kTone1, kTone2, kWhite};
  for (const Recording* r : {&run_, &payload_}) {
    const double tone0 = rms(r->steps[kTone0]);
    for (int step : loud)
      EXPECT_NEAR(decibels(rms(r->steps[step]), tone0), 0.0, 1.0)
          << (r == &run_ ? "run" : "the payload") << ", step " << step;
  }
}

TEST_F(PayloadSound, WhiteNoiseShiftsNearItsRate) {
  // The GBA's noise rates lie up to 12 % from the Master System's; the measure adds its own
  // spread (the output filters round the steps), so each side is held to the other within 30 %,
  // and the four rates keep their order.
  std::vector<double> runRates, payloadRates;
  for (int step = kWhite; step < kWhite + 4; ++step) {
    runRates.push_back(shiftRate(run_.steps[step], run_.rate));
    payloadRates.push_back(shiftRate(payload_.steps[step], payload_.rate));
    EXPECT_NEAR(payloadRates.back() / runRates.back(), 1.0, 0.3)
        << "step " << step << ": " << payloadRates.back() << " Hz, run " << runRates.back();
  }
  // 6,991, 3,496, 1,748 Hz, and tone 2's period 20h: 3,496 Hz.
  for (const std::vector<double>* rates : {&runRates, &payloadRates}) {
    EXPECT_GT((*rates)[0], (*rates)[1] * 1.5);
    EXPECT_GT((*rates)[1], (*rates)[2] * 1.5);
    EXPECT_NEAR((*rates)[3] / (*rates)[1], 1.0, 0.2);
  }
}

TEST_F(PayloadSound, PeriodicNoiseBesideTone2KeepsItsPitch) {
  // Tone 2 at 3,496 Hz holds the wave channel, so the periodic noise at its rate (a pulse every
  // 16 shifts: 218.5 Hz) is the noise channel's 7-bit register, whose cycle has that pitch
  // within the GBA's rate steps (12 %). Below tone 2, the strongest sound is that pitch on both.
  const double want = kCpu / (16 * 2 * 0x20 * 16);
  const double run = strongestBetween(run_.steps[kBuzz], run_.rate, 100, 400);
  const double payload = strongestBetween(payload_.steps[kBuzz], payload_.rate, 100, 400);
  EXPECT_NEAR(run / want, 1.0, 0.02) << run << " Hz";
  EXPECT_NEAR(payload / want, 1.0, 0.125) << payload << " Hz";
}

TEST_F(PayloadSound, SilentWhereTheRomIsSilent) {
  // Before the game runs (the payload's start-up, run's first frame), with every volume off
  // while periods are set, and after the last step.
  for (const Recording* r : {&run_, &payload_}) {
    const char* who = r == &run_ ? "run" : "the payload";
    const double loud = rms(r->steps[kTone0]);
    ASSERT_GT(loud, 1000) << who;
    EXPECT_LT(rms(r->before), loud / 300) << who << ", before the first step";
    EXPECT_LT(rms(r->steps[kQuiet]), loud / 300) << who << ", every volume off";
    EXPECT_LT(rms(r->steps[kEnd]), loud / 300) << who << ", the last step";
    EXPECT_LT(rms(r->after), loud / 300) << who << ", after the steps";
    EXPECT_FALSE(r->before.empty() || r->after.empty()) << who;
  }
}

// music.sms, a driver that writes every register every frame: the melody alone in its first 15
// rows of 8 frames (row n written in frame 2 + 8 n), then a rest.
TEST(PayloadSoundMusic, TheMelodyPlaysItsScore) {
  const int melody[15] = {0xAA, 0xAA, 0xA0, 0x8F, 0x8F, 0xA0, 0xAA, 0xBE,
                          0xD6, 0xD6, 0xBE, 0xAA, 0xAA, 0xBE, 0xBE};
  constexpr int kRows = 16, kRowFrames = 8;
  const fs::path rom = fs::path(RURARIOR_TEST_ROM_DIR) / "music.sms";
  test::TempDir dir;
  std::vector<unsigned char> image;
  ASSERT_TRUE(makeImage(rom, dir.path(), image));

  // Frames 2 to 7 of each row, on the payload by the row and frame the ROM keeps at C000.
  std::vector<Samples> payload(kRows), run(kRows);
  Emulator gba;
  ASSERT_TRUE(gba.boot(image));
  for (int frame = 0; frame < 60 + kRows * kRowFrames; ++frame) {
    gba.runFrame();
    const std::vector<std::int16_t> sound = gba.audio();
    if (!gba.running()) continue;
    int row = 0, into = 0;
    romStep(gba, row, into);
    if (gba.frames() > 1 + kRows * kRowFrames) break;
    if (row < kRows && into >= 3 && into <= 7) append(payload[row], sound);
  }
  const fs::path wav = dir.path() / "music.wav";
  const test::CliRun cli =
      test::run({"run", rom.string(), "--frames", std::to_string(2 + kRows * kRowFrames), "--wav",
                 wav.string()});
  ASSERT_EQ(cli.status, 0) << cli.err;
  Samples all;
  int rate = 0;
  ASSERT_TRUE(readWav(wav, all, rate));
  auto at = [&](int frame) {
    const double cycle = 246.0 * 228 + (frame - 2) * 59736.0;
    return std::min(all.size(), static_cast<std::size_t>(cycle * rate / kCpu));
  };
  for (int row = 0; row < kRows; ++row) {
    const int first = 2 + row * kRowFrames;
    run[row] = Samples(all.begin() + at(first + 2), all.begin() + at(first + kRowFrames));
  }
  for (int row = 0; row < kRows - 1; ++row) {
    EXPECT_NEAR(pitch(run[row], rate) / toneHz(melody[row]), 1.0, 0.01) << "run, row " << row;
    EXPECT_NEAR(pitch(payload[row], gba::kAudioRate) / toneHz(melody[row]), 1.0, 0.01)
        << "the payload, row " << row;
  }
  EXPECT_LT(rms(payload[kRows - 1]), rms(payload[0]) / 100) << "the rest";
  EXPECT_LT(rms(run[kRows - 1]), rms(run[0]) / 100) << "the rest";
}

// A ROM that starts tone 0 at full volume when button 1 goes down and writes nothing else: once
// the note is on, only the payload itself can silence it. It looks at the pad once a frame,
// halting in between.
std::vector<unsigned char> noteOnPressRom() {
  std::vector<unsigned char> rom(0x4000, 0);
  const unsigned char program[] = {
      0xF3,              // 0000 di
      0x31, 0xF0, 0xDF,  // 0001 ld sp,$DFF0
      0xED, 0x56,        // 0004 im 1
      0x3E, 0xA0,        // 0006 ld a,$A0
      0xD3, 0xBF,        // 0008 out ($BF),a
      0x3E, 0x81,        // 000A ld a,$81
      0xD3, 0xBF,        // 000C out ($BF),a     ; register 1: the frame interrupt on
      0xFB,              // 000E ei
      0x76,              // 000F halt
      0xDB, 0xDC,        // 0010 in a,($DC)
      0xCB, 0x67,        // 0012 bit 4,a         ; button 1, active low
      0x20, 0xF9,        // 0014 jr nz,$000F
      0x3E, 0x8E,        // 0016 ld a,$8E        ; tone 0: period 0FEh
      0xD3, 0x7F,        // 0018 out ($7F),a
      0x3E, 0x0F,        // 001A ld a,$0F
      0xD3, 0x7F,        // 001C out ($7F),a
      0x3E, 0x90,        // 001E ld a,$90        ; attenuation 0
      0xD3, 0x7F,        // 0020 out ($7F),a
      0x76,              // 0022 halt
      0xDB, 0xDC,        // 0023 in a,($DC)
      0xCB, 0x67,        // 0025 bit 4,a
      0x28, 0xF9,        // 0027 jr z,$0022      ; until it is let go
      0x18, 0xE4,        // 0029 jr $000F
  };
  std::copy(std::begin(program), std::end(program), rom.begin());
  const unsigned char frame[] = {0xDB, 0xBF, 0xFB, 0xC9};  // 0038 in a,($BF); ei; ret
  std::copy(std::begin(frame), std::end(frame), rom.begin() + 0x38);
  rom[0x66] = 0xED;  // retn: Start is Pause
  rom[0x67] = 0x45;
  return rom;
}

TEST(PayloadSoundReset, PoweringOnAgainSilencesTheChannels) {
  test::TempDir dir;
  const fs::path rom = dir.path() / "note.sms";
  test::writeFile(rom, noteOnPressRom());
  std::vector<unsigned char> image;
  ASSERT_TRUE(makeImage(rom, dir.path(), image));
  Emulator gba;
  ASSERT_TRUE(gba.boot(image, gba::kKeyA));
  // Sound left unread fills mGBA's buffer, and what it then drops shows as a step.
  auto skip = [&gba](int frames) {
    for (int frame = 0; frame < frames; ++frame) {
      gba.runFrame();
      gba.audio();
    }
  };
  skip(60);
  Samples playing;
  for (int frame = 0; frame < 5; ++frame) {
    gba.runFrame();
    append(playing, gba.audio());
  }
  ASSERT_NEAR(pitch(playing, gba::kAudioRate) / toneHz(0xFE), 1.0, 0.01);
  // L + R + Start + Select with button 1 let go, until the machine starts again; then the game
  // writes nothing.
  const std::uint32_t before = gba.frames();
  gba.setKeys(gba::kKeyL | gba::kKeyR | gba::kKeyStart | gba::kKeySelect);
  for (int frame = 0; frame < 10 && gba.frames() >= before; ++frame) skip(1);
  ASSERT_LT(gba.frames(), before) << "the machine was not powered on again";
  gba.setKeys(0);
  // The step the note's end leaves takes a few frames to fade through mGBA's output filter.
  skip(4);
  Samples after;
  for (int frame = 0; frame < 10; ++frame) {
    gba.runFrame();
    append(after, gba.audio());
  }
  EXPECT_LT(rms(after), rms(playing) / 300);
}

// The menu's record fields and items (payload/main.cpp, payload/menu.h).
constexpr std::uint32_t kMenuOpen = gba::kRecordAddress + 68;
constexpr std::uint32_t kMenuItem = gba::kRecordAddress + 70;
constexpr std::uint32_t kSlotResult = gba::kRecordAddress + 72;
enum MenuItem : std::uint32_t { kSaveItem = 2, kLoadItem = 3, kSoundItem = 4 };
enum SlotResult : std::uint32_t { kSaved = 1 };

// A game in mGBA played through its keys, with its sound read every frame (sound left unread
// fills mGBA's buffer, and what it then drops shows as a step).
class Player {
 public:
  explicit Player(Emulator& gba) : gba_(gba) {}
  void skip(int frames) {
    for (int frame = 0; frame < frames; ++frame) {
      gba_.runFrame();
      gba_.audio();
    }
  }
  void tap(std::uint32_t keys) {
    gba_.setKeys(keys);
    skip(2);
    gba_.setKeys(0);
    skip(2);
  }
  // What is heard over 6 frames, once a change has had 4 to fade through mGBA's output filter.
  Samples heard() {
    skip(4);
    Samples sound;
    for (int frame = 0; frame < 6; ++frame) {
      gba_.runFrame();
      append(sound, gba_.audio());
    }
    return sound;
  }
  // Opens the menu and presses A on an item.
  ::testing::AssertionResult choose(std::uint32_t item) {
    tap(gba::kKeyL | gba::kKeyR);
    if (gba_.read16(kMenuOpen) != 1) return ::testing::AssertionFailure() << "no menu";
    for (int i = 0; i < 6 && gba_.read16(kMenuItem) != item; ++i) tap(gba::kKeyDown);
    if (gba_.read16(kMenuItem) != item) return ::testing::AssertionFailure() << "no item " << item;
    tap(gba::kKeyA);
    return ::testing::AssertionSuccess();
  }

 private:
  Emulator& gba_;
};

// The menu (L + R) pauses the game: nothing is heard while it is up, the note comes back as it
// closes, and its Sound item set off keeps the game silent until it is set on again.
TEST(PayloadSoundMenu, PausesTheSoundAndItsSoundItemTurnsItOff) {
  test::TempDir dir;
  const fs::path rom = dir.path() / "note.sms";
  test::writeFile(rom, noteOnPressRom());
  std::vector<unsigned char> image;
  ASSERT_TRUE(makeImage(rom, dir.path(), image));
  Emulator gba;
  ASSERT_TRUE(gba.boot(image, gba::kKeyA));
  Player player(gba);
  auto skip = [&](int frames) { player.skip(frames); };
  auto tap = [&](std::uint32_t keys) { player.tap(keys); };
  auto heard = [&] { return player.heard(); };
  skip(60);
  gba.setKeys(0);  // the note stays on: the game writes nothing more
  const Samples playing = heard();
  ASSERT_NEAR(pitch(playing, gba::kAudioRate) / toneHz(0xFE), 1.0, 0.01);
  const double loud = rms(playing);

  tap(gba::kKeyL | gba::kKeyR);
  ASSERT_EQ(gba.read16(kMenuOpen), 1u);
  EXPECT_LT(rms(heard()), loud / 300) << "the menu is up";
  tap(gba::kKeyB);
  ASSERT_EQ(gba.read16(kMenuOpen), 0u);
  const Samples back = heard();
  EXPECT_NEAR(rms(back) / loud, 1.0, 0.05) << "back in the game";
  EXPECT_NEAR(pitch(back, gba::kAudioRate) / toneHz(0xFE), 1.0, 0.01);

  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "sound set on again" : "sound set off");
    ASSERT_TRUE(player.choose(kSoundItem));
    tap(gba::kKeyB);
    ASSERT_EQ(gba.read16(kMenuOpen), 0u);
    if (on)
      EXPECT_NEAR(rms(heard()) / loud, 1.0, 0.05);
    else
      EXPECT_LT(rms(heard()), loud / 300);
  }
}

// A state loaded from the menu's slot plays the notes it holds at once, not those that were
// playing when it was loaded: tones.sms saved in its 1,748 Hz step on tone 0, loaded in its
// 440 Hz step on tone 1 (the ROM writes nothing more until its step ends).
TEST(PayloadSoundMenu, ALoadedStatePlaysItsOwnNotes) {
  const fs::path rom = fs::path(RURARIOR_TEST_ROM_DIR) / "tones.sms";
  test::TempDir dir;
  std::vector<unsigned char> image;
  ASSERT_TRUE(makeImage(rom, dir.path(), image));
  Emulator gba;
  ASSERT_TRUE(gba.boot(image));
  Player player(gba);
  auto runTo = [&](int wantStep, int wantInto) {
    int step = -1, into = 0;
    for (int frame = 0; frame < 400 && !(step == wantStep && into >= wantInto); ++frame) {
      player.skip(1);
      if (gba.running()) romStep(gba, step, into);
    }
    return step == wantStep;
  };
  ASSERT_TRUE(runTo(kTone0 + 1, 4));
  ASSERT_TRUE(player.choose(kSaveItem));
  for (int frame = 0; frame < 600 && gba.read16(kSlotResult) != kSaved; ++frame) player.skip(1);
  ASSERT_EQ(gba.read16(kSlotResult), kSaved);
  player.tap(gba::kKeyB);
  ASSERT_EQ(gba.read16(kMenuOpen), 0u);

  ASSERT_TRUE(runTo(kTone1, 4));
  ASSERT_NEAR(pitch(player.heard(), gba::kAudioRate) / toneHz(0xFE), 1.0, 0.01) << "tone 1";
  ASSERT_TRUE(player.choose(kLoadItem));
  for (int frame = 0; frame < 600 && gba.read16(kMenuOpen) != 0; ++frame) player.skip(1);
  ASSERT_EQ(gba.read16(kMenuOpen), 0u) << "the slot's result " << gba.read16(kSlotResult);
  int step = 0, into = 0;
  romStep(gba, step, into);
  ASSERT_EQ(step, kTone0 + 1);
  const Samples loaded = player.heard();
  EXPECT_NEAR(pitch(loaded, gba::kAudioRate) / toneHz(0x40), 1.0, 0.01);
}

}  // namespace
}  // namespace rurarior
