// The PSG on the GBA's tone channels (see sound.h): each write that changes a register (the core
// passes on no other) is mapped at once onto the channel it concerns, and a GBA register is
// written only when its value changes; a period is mapped again only when it changes.
#include "sound.h"

#include "gba.h"
#include "sound_map.h"

namespace sound {

namespace {

using namespace soundmap;

#define REG_SOUND1CNT_L GBA_REG16(0x04000060)
#define REG_SOUND1CNT_H GBA_REG16(0x04000062)
#define REG_SOUND1CNT_X GBA_REG16(0x04000064)
#define REG_SOUND2CNT_L GBA_REG16(0x04000068)
#define REG_SOUND2CNT_H GBA_REG16(0x0400006C)
#define REG_SOUND3CNT_L GBA_REG16(0x04000070)
#define REG_SOUND3CNT_H GBA_REG16(0x04000072)
#define REG_SOUND3CNT_X GBA_REG16(0x04000074)
#define REG_SOUND4CNT_L GBA_REG16(0x04000078)
#define REG_SOUND4CNT_H GBA_REG16(0x0400007C)
#define REG_SOUNDCNT_L GBA_REG16(0x04000080)
#define REG_SOUNDCNT_H GBA_REG16(0x04000082)
#define REG_SOUNDCNT_X GBA_REG16(0x04000084)
#define REG_SOUNDBIAS GBA_REG16(0x04000088)
#define GBA_WAVE_RAM ((volatile uint32_t*)0x04000090)

constexpr uint16_t kRestart = 0x8000;
constexpr uint16_t kDuty50 = 0x0080;      // square duty field: 50 %
constexpr uint16_t kSevenBit = 0x0008;    // noise: the 7-bit register
constexpr uint16_t kWaveFull = 0x2000;    // SOUND3CNT_H: the samples as they are
constexpr uint16_t kWavePlay = 0x0080;    // SOUND3CNT_L: playback on
constexpr uint16_t kWaveBank1 = 0x0040;   // SOUND3CNT_L: bank 1 plays, the CPU writes bank 0
constexpr uint16_t kMixVolume = 0x0077;   // SOUNDCNT_L: both sides at the highest volume
constexpr uint16_t kMixChannel = 0x1100;  // SOUNDCNT_L: channel 1 to both sides (<< n for n + 1)
constexpr uint16_t kPsgFull = 0x0002;     // SOUNDCNT_H: the tone channels at 100 %, no DMA sound
constexpr uint16_t kMasterOn = 0x0080;    // SOUNDCNT_X
// SOUNDBIAS: the usual bias, the PWM at 65,536 Hz with 8 bits. High tones alias less than at
// the default 32,768 Hz, and more amplitude steps are left than at 262,144 Hz with 6 bits.
constexpr uint16_t kBias = 0x4200;

// What each GBA channel was last set to, so that unchanged values are not written again.
struct Square {
  uint8_t level;  // the envelope volume it was started with; 0 before it is started
  uint16_t rate;
  uint16_t period, periodRate;  // the last period mapped, and its rate: volume writes reuse it
};
struct WaveChannel {
  uint8_t shape;  // what the playing bank holds; kNoShape before the channel is started
  uint8_t amplitude;
  uint8_t bank1;  // bank 1 plays
  uint16_t rate;
  uint16_t key;  // what `mapped` was worked out for (tone 2's period, or 0x8000 | noise ticks)
  Wave mapped;
};
struct Noise {
  uint8_t level;  // 0 before it is (re)started
  uint8_t control;
  uint32_t t;  // the last noiseDivider asked for, and its answer: tone 2's writes ask again
  uint8_t divider;
};
struct State {
  Square square[2];
  WaveChannel wave;
  Noise noise;
  uint16_t mix;  // SOUNDCNT_L
};

__attribute__((section(".ewram"))) State state;
__attribute__((section(".ewram"))) bool muted;  // outlives silence(): it is the player's

void writeMix() {
  REG_SOUNDCNT_L = muted ? kMixVolume : state.mix;
}

void setHeard(int channel, bool heard) {
  const uint16_t bit = static_cast<uint16_t>(kMixChannel << channel);
  const uint16_t mix = heard ? state.mix | bit : state.mix & ~bit;
  if (mix == state.mix) return;
  state.mix = mix;
  writeMix();
}

bool toneHeard(const sms::Psg& psg, int channel) {
  return psg.volume[channel] != kSilent && psg.period[channel] >= kMinTonePeriod;
}

// Tones 0 and 1. A new volume needs a restart (the envelope takes it only then); a new
// frequency alone is written without one, so the wave runs on unbroken.
void updateSquare(const sms::Psg& psg, int channel) {
  if (!toneHeard(psg, channel)) {
    setHeard(channel, false);
    return;
  }
  const uint8_t level = kLevel[psg.volume[channel]];
  Square& square = state.square[channel];
  if (psg.period[channel] != square.period || square.periodRate == 0) {
    square.period = psg.period[channel];
    square.periodRate = squareRate(square.period);
  }
  const uint16_t rate = square.periodRate;
  volatile uint16_t& envelope = channel == 0 ? REG_SOUND1CNT_H : REG_SOUND2CNT_L;
  volatile uint16_t& control = channel == 0 ? REG_SOUND1CNT_X : REG_SOUND2CNT_H;
  if (level != square.level) {
    envelope = static_cast<uint16_t>(kDuty50 | level << 12);
    control = static_cast<uint16_t>(rate | kRestart);
    square.level = level;
    square.rate = rate;
  } else if (rate != square.rate) {
    control = rate;
    square.rate = rate;
  }
  setHeard(channel, true);
}

// The wave channel: tone 2 when it is heard, else periodic noise. A new shape or amplitude is
// written into the bank that is not playing, which then plays: no restart, no gap.
void updateWave(const sms::Psg& psg) {
  Wave wave{};
  uint8_t attenuation = kSilent;
  const uint16_t noise = psg.period[3];
  WaveChannel& channel = state.wave;
  uint16_t key = 0;
  if (toneHeard(psg, 2)) {
    key = psg.period[2];
    attenuation = psg.volume[2];
  } else if (psg.volume[3] != kSilent && !(noise & sms::kPsgNoiseWhite)) {
    key = static_cast<uint16_t>(0x8000 | noiseTicks(noise, psg.period[2]));
    attenuation = psg.volume[3];
  }
  if (attenuation == kSilent) {
    setHeard(2, false);
    return;
  }
  if (key != channel.key || channel.mapped.shape == kNoShape) {
    channel.key = key;
    channel.mapped = key & 0x8000 ? pulseWave(key & 0x7FFF) : toneWave(key);
  }
  wave = channel.mapped;
  const uint8_t amplitude = kLevel[attenuation];
  const bool started = channel.shape != kNoShape;
  if (wave.shape != channel.shape || amplitude != channel.amplitude) {
    for (int i = 0; i < 4; ++i) GBA_WAVE_RAM[i] = waveWord(wave.shape, amplitude, i);
    channel.bank1 ^= 1;
    REG_SOUND3CNT_L = static_cast<uint16_t>(kWavePlay | (channel.bank1 ? kWaveBank1 : 0));
    channel.shape = wave.shape;
    channel.amplitude = amplitude;
  }
  if (!started) {
    REG_SOUND3CNT_X = static_cast<uint16_t>(wave.rate | kRestart);
    channel.rate = wave.rate;
  } else if (wave.rate != channel.rate) {
    REG_SOUND3CNT_X = wave.rate;
    channel.rate = wave.rate;
  }
  setHeard(2, true);
}

// The noise channel: white noise, or periodic noise while tone 2 holds the wave channel. reset:
// the game wrote the noise control, which restarts the Master System's shift register; a
// restart here does the same to the GBA's.
void updateNoise(const sms::Psg& psg, bool reset) {
  const uint16_t noise = psg.period[3];
  bool heard = psg.volume[3] != kSilent;
  uint8_t control = 0;
  Noise& channel = state.noise;
  if (heard) {
    const uint32_t ticks = noiseTicks(noise, psg.period[2]);
    uint32_t t = 0;
    if (noise & sms::kPsgNoiseWhite)
      t = ticks * kWhiteT;
    else if (toneHeard(psg, 2))
      t = ticks * kBuzzT;
    else
      heard = false;  // on the wave channel
    if (t != channel.t) {
      channel.t = t;
      channel.divider = noiseDivider(t);
    }
    control = static_cast<uint8_t>(channel.divider | (noise & sms::kPsgNoiseWhite ? 0 : kSevenBit));
  }
  if (!heard) {
    if (reset) channel.level = 0;  // the next note starts from a fresh register
    setHeard(3, false);
    return;
  }
  const uint8_t level = kLevel[psg.volume[3]];
  if (level != channel.level || reset) {
    REG_SOUND4CNT_L = static_cast<uint16_t>(level << 12);
    REG_SOUND4CNT_H = static_cast<uint16_t>(control | kRestart);
    channel.level = level;
    channel.control = control;
  } else if (control != channel.control) {
    REG_SOUND4CNT_H = control;
    channel.control = control;
  }
  setHeard(3, true);
}

}  // namespace

void start() {
  REG_SOUNDCNT_X = kMasterOn;  // the other sound registers take writes only from now on
  REG_SOUNDBIAS = kBias;
  REG_SOUNDCNT_H = kPsgFull;
  REG_SOUND1CNT_L = 0;  // no sweep
  REG_SOUND3CNT_H = kWaveFull;
  muted = false;
  silence();
}

void off() {
  REG_SOUNDCNT_X = 0;
}

void silence() {
  state = State{};
  state.mix = kMixVolume;
  writeMix();
  REG_SOUND3CNT_L = 0;  // stopped, bank 0 playing: the first wave goes to bank 1
}

void setMuted(bool mute) {
  muted = mute;
  writeMix();
}

void onPsgWrite(void*, const sms::Psg& psg) {
  const int channel = psg.latched >> 1;
  if (channel < 2) {
    updateSquare(psg, channel);
    return;
  }
  // Tone 2 and the noise share the wave channel, and tone 2 may set the noise's rate.
  updateWave(psg);
  updateNoise(psg, psg.latched == 6);
}

void follow(const sms::Psg& psg) {
  updateSquare(psg, 0);
  updateSquare(psg, 1);
  updateWave(psg);
  updateNoise(psg, true);
}

}  // namespace sound
