// How the SN76489's registers become the GBA's four tone channels: plain arithmetic on register
// values, shared by the payload's sound driver (sound.cpp) and the native tests.
//
// Tones 0 and 1 go to the square channels (f = 131,072 / d Hz), tone 2 to the wave channel (a
// square wave of k periods in its 32 samples, f = 65,536 x k / d Hz: more periods give finer
// steps), white noise to the noise channel's 15-bit register, periodic noise (a pulse every 16
// shifts) to the wave channel as a 1/16 pulse, or, while tone 2 holds the wave channel, to the
// noise channel's 7-bit register clocked so that its 127-step cycle has the pulse's pitch.
#pragma once

#include <stdint.h>

namespace soundmap {

// Tones with shorter periods lie above 16 kHz: no one hears them on the Master System, and on
// the GBA they would alias into the audible range, so they are not played.
constexpr uint16_t kMinTonePeriod = 7;
// Attenuation 15 is off.
constexpr uint8_t kSilent = 15;

// d for a frequency register value of 2048 - d: the d nearest by ratio (so in pitch) to
// period x fraction / 2^16, where fraction is the GBA channel's clock over the tone's, times
// 2^16. Between d and d + 1 the point of equal ratio is their geometric mean.
constexpr uint32_t nearestDivider(uint32_t period, uint32_t fraction) {
  const uint32_t exact = period * fraction;  // d x 2^16
  const uint64_t d = exact >> 16;
  const bool up = static_cast<uint64_t>(exact) * exact > (d * (d + 1)) << 32;
  return static_cast<uint32_t>(d + up);
}

// 2^16 x 32 x 131,072 / 3,579,545 (76,791.4): square-channel steps per PSG period.
constexpr uint32_t kSquareFraction = 76791;
// 2^16 x 2,097,152 / 3,579,545 (38,395.7): wave-channel samples per PSG period (k = 1).
constexpr uint32_t kWaveFraction = 38396;

// The square channels' frequency register for a tone period (kMinTonePeriod .. 1023).
constexpr uint16_t squareRate(uint16_t period) {
  return static_cast<uint16_t>(2048 - nearestDivider(period, kSquareFraction));
}

// What the wave channel's 32 samples hold: a square wave of 2, 4, 8 or 16 periods, or one
// period of a pulse two samples long (the periodic noise).
enum Shape : uint8_t { kNoShape = 0, kSquare2, kSquare4, kSquare8, kSquare16, kPulse };

struct Wave {
  uint8_t shape;
  uint16_t rate;  // SOUND3CNT_X's frequency field
};

// Tone 2 on the wave channel: the most periods per 32 samples that still fit the 11-bit
// frequency register (d <= 2048).
constexpr Wave toneWave(uint16_t period) {
  uint8_t shape = kSquare16;
  uint32_t periods = 16;
  while (periods > 2 && nearestDivider(period * periods, kWaveFraction) > 2048) {
    periods >>= 1;
    --shape;
  }
  return Wave{shape, static_cast<uint16_t>(2048 - nearestDivider(period * periods, kWaveFraction))};
}

// Periodic noise on the wave channel: a 1/16 pulse, one period per 32 samples. The register
// shifts every 2 x ticks PSG ticks and pulses every 16 shifts, as a tone of period 16 x ticks
// would. Pulses below 32 Hz (ticks over 218) play at 32 Hz, the lowest the channel reaches.
constexpr Wave pulseWave(uint32_t ticks) {
  uint32_t d = nearestDivider(ticks * 16, kWaveFraction);
  if (d > 2048) d = 2048;
  if (d < 1) d = 1;
  return Wave{kPulse, static_cast<uint16_t>(2048 - d)};
}

// Word i (0..3) of the wave RAM for a shape at amplitude 0..15. Samples play from the high
// nibble of each byte, bytes in address order; a sample is the amplitude or 0.
constexpr uint32_t waveWord(uint8_t shape, uint8_t amplitude, int i) {
  uint32_t ones = 0;
  switch (shape) {
    case kSquare2:
      ones = (i & 1) ? 0 : 0x11111111u;
      break;
    case kSquare4:
      ones = 0x00001111u;
      break;
    case kSquare8:
      ones = 0x00110011u;
      break;
    case kSquare16:
      ones = 0x10101010u;
      break;
    case kPulse:
      ones = i == 0 ? 0x00000011u : 0;
      break;
    default:
      break;
  }
  return ones * amplitude;
}

// The nearest 4-bit volume to 2 dB per step down from 15 (judged in dB; the levels at 8 and
// below cannot all be told apart with four bits). Index 15 is off. The square and noise
// channels take it as their envelope's volume, the wave channel as its samples' amplitude: its
// volume codes shift the 4-bit samples right, which gives no level in between.
constexpr uint8_t kLevel[16] = {15, 12, 9, 8, 6, 5, 4, 3, 2, 2, 2, 1, 1, 1, 1, 0};

// SOUND4CNT_H's low byte (dividing ratio r in bits 0-2, shift clock s in bits 4-7) whose shift
// rate, 524,288 / (q x 2^s) Hz with q = 2r (1 for r = 0), is nearest to 524,288 x 1024 / t Hz:
// q x 2^s nearest t / 1024, judged by ratio. Only every 8th to 14th step of 2^s exists, so
// rates land up to 12 % off.
constexpr uint8_t noiseDivider(uint32_t t) {
  constexpr uint8_t kQ[8] = {1, 2, 4, 6, 8, 10, 12, 14};
  // Candidates in rising order: q = 1..14 at s = 0, then q = 8..14 at each s up to 13 (q below
  // 8 at s > 0 repeats a value already listed).
  uint64_t below = 0;  // the largest candidate <= t so far, in 1/1024
  uint8_t belowCode = 0;
  for (int s = 0; s <= 13; ++s) {
    for (int r = s == 0 ? 0 : 4; r < 8; ++r) {
      const uint64_t value = static_cast<uint64_t>(kQ[r]) << (s + 10);
      const uint8_t c = static_cast<uint8_t>(r | s << 4);
      if (value <= t) {
        below = value;
        belowCode = c;
        continue;
      }
      // The first candidate above t: the nearer of it and the one below, by ratio
      // (t^2 against their product).
      if (below == 0) return c;
      return static_cast<uint64_t>(t) * t < below * value ? belowCode : c;
    }
  }
  return belowCode;  // slower than the slowest rate: the slowest
}

// t per tick for noiseDivider to match the Master System's shift rate, one shift every 2 x ticks
// PSG ticks, 3,579,545 / (32 x ticks) Hz: 524,288 x 32 / 3,579,545 x 1024 = 4,800 (4,799.5).
constexpr uint32_t kWhiteT = 4800;
// The 7-bit register clocked 127 / 16 times as fast: its cycle has the periodic pulse's pitch.
constexpr uint32_t kBuzzT = 605;

// PSG ticks between shift-register steps' halves for the noise control's rate field: 16, 32 or
// 64, or tone 2's period (0 counting as 1).
constexpr uint32_t noiseTicks(uint16_t control, uint16_t tone2Period) {
  const unsigned rate = control & 3;
  if (rate != 3) return 16u << rate;
  return tone2Period ? tone2Period : 1;
}

}  // namespace soundmap
