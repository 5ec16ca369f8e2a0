// The SN76489 sound chip: three tone channels and a noise channel, as a plain state, written
// through one port and advanced in CPU cycles, producing 16-bit samples at a chosen rate.
#pragma once

#include <cstdint>

namespace sms {

// The noise control register, period[3]: bit 2 picks white noise (else periodic), bits 0-1
// the shift rate: 0x10, 0x20 or 0x40 PSG ticks per flip-flop toggle, or 3 for tone 2's period.
constexpr std::uint16_t kPsgNoiseWhite = 0x04;
constexpr std::uint16_t kPsgNoiseRateMask = 0x03;
constexpr std::uint16_t kPsgNoiseRateTone2 = 0x03;
// What the shift register holds after power-on and after every write to the noise register.
constexpr std::uint16_t kPsgNoiseSeed = 0x8000;

// Everything a front end needs to follow the chip is in the first block: a GBA front end can
// map periods, volumes and the noise control onto its own sound channels without samples.
struct Psg {
  // Registers as the program wrote them.
  std::uint16_t period[4];  // tone periods (10 bits); period[3] holds the noise control (3 bits)
  std::uint8_t volume[4];   // attenuation 0 (loudest) .. 15 (off), 2 dB a step
  std::uint8_t latched;     // register selected by the last latch byte (0..7)

  // Generators. A tone's full cycle is 2 × period ticks; a tone with period 0 or 1 holds its
  // output high.
  std::uint16_t counter[4];  // PSG ticks until each channel's flip-flop next toggles (>= 1)
  std::uint8_t output[4];    // the flip-flops; output[3] clocks the shift register on 0 -> 1
  std::uint16_t noise;       // 16-bit shift register; bit 0 is the noise channel's output
  std::uint8_t tickPhase;    // CPU cycles into the current PSG tick (one tick per 16 cycles)

  // Sampling: a box filter whose weights are CPU cycles scaled by 1 << weightShift, with
  // sample boundaries at exactly n × cpuClock / sampleRate cycles (kept by an error term).
  std::uint32_t sampleRate;  // 0: no samples are made
  std::uint32_t cpuClock;    // Hz
  std::uint32_t lengthBase;  // (cpuClock << weightShift) / sampleRate: a sample's weight
  std::uint32_t lengthRem;   // the remainder of that division
  std::int32_t lengthError;  // where the current sample's end lies between whole weights
  std::uint32_t toBoundary;  // weight left until the current sample ends
  std::int32_t accum;        // the current sample's weighted sum
  std::uint16_t scale;       // accum / lengthBase ~= (accum >> scaleShift) * scale >> 15
  std::uint8_t scaleShift;
  std::uint8_t weightShift;
};

// Power-on state; sampleRate in Hz (0 for none), the CPU clock in Hz. A rate outside
// cpuClock / 65535 .. cpuClock makes no samples either.
void psgReset(Psg& psg, std::uint32_t sampleRate, std::uint32_t cpuClock);

// A byte written to port 0x7E/0x7F. Returns whether what the chip plays may have changed: the
// register written holds another value, or it is the noise control (any write to it restarts
// the shift register).
bool psgWrite(Psg& psg, std::uint8_t value);

// Advances the chip by cycles CPU cycles and writes the samples whose time ends within them to
// out, at most capacity; returns how many it wrote. Samples beyond capacity are lost. Over any
// run of calls the samples made total exactly floor(cycles so far × sampleRate / cpuClock).
int psgRun(Psg& psg, std::int32_t cycles, std::int16_t* out, int capacity);

}  // namespace sms
