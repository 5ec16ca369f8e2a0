// The SN76489 as the Master System has it (Sega's variant), after SMS Power's SN76489 notes:
// latch/data port protocol, tone and noise generators, attenuation, and box-filtered output.
#include "psg.h"

#include <cstring>

namespace sms {

namespace {

constexpr int kCyclesPerTick = 16;
constexpr int kTickShift = 4;

// 2 dB a step, 15 silent. 8191 at full volume so that four channels at +/-8191 stay inside
// int16 without clipping.
constexpr std::int16_t kVolume[16] = {8191, 6506, 5168, 4105, 3261, 2590, 2057, 1634,
                                      1298, 1031, 819,  651,  517,  411,  326,  0};

// White noise feeds back bits 0 and 3 of the Master System's 16-bit register (TI's own chips
// differ: 15 bits, other taps); periodic noise recirculates bit 0, a pulse every 16 shifts.
std::uint16_t shiftNoise(std::uint16_t value, bool white) {
  const unsigned feedback = white ? ((value ^ (value >> 3)) & 1u) : (value & 1u);
  return static_cast<std::uint16_t>((value >> 1) | (feedback << 15));
}

std::uint16_t noiseReload(const Psg& psg) {
  const unsigned rate = psg.period[3] & kPsgNoiseRateMask;
  if (rate != kPsgNoiseRateTone2) return static_cast<std::uint16_t>(0x10u << rate);
  return psg.period[2] ? psg.period[2] : 1;
}

// A tone with period 0 or 1 holds its output high. Sega's chip treats 0 as 1 (TI's count 0 as
// 1024), and at 1 the flip-flop would toggle at 112 kHz: SMS Power's notes give both as a
// constant +1, which is what sample playback through the volume register relies on. Once such
// a channel has reloaded it is idle: no event until its period changes.
bool toneIdle(const Psg& psg, int channel) {
  return psg.period[channel] <= 1 && psg.counter[channel] == 1 && psg.output[channel];
}

void expire(Psg& psg, int channel) {
  if (channel == 3) {
    psg.counter[3] = noiseReload(psg);
    psg.output[3] ^= 1;
    if (psg.output[3]) psg.noise = shiftNoise(psg.noise, psg.period[3] & kPsgNoiseWhite);
    return;
  }
  const std::uint16_t period = psg.period[channel];
  if (period <= 1) {
    psg.counter[channel] = 1;
    psg.output[channel] = 1;
  } else {
    psg.counter[channel] = period;
    psg.output[channel] ^= 1;
  }
}

// Moves a channel nobody can hear (volume off) on by ticks PSG ticks at once, to the counter,
// flip-flop and shift register it would reach event by event: its toggles change no sample.
void advanceUnheard(Psg& psg, int channel, std::int32_t ticks) {
  const std::int32_t counter = psg.counter[channel];
  if (ticks < counter) {
    psg.counter[channel] = static_cast<std::uint16_t>(counter - ticks);
    return;
  }
  const std::int32_t reload = channel == 3 ? noiseReload(psg) : psg.period[channel];
  if (channel < 3 && reload <= 1) {
    psg.counter[channel] = 1;
    psg.output[channel] = 1;
    return;
  }
  const std::int32_t rest = ticks - counter;
  const std::int32_t toggles = 1 + rest / reload;
  psg.counter[channel] = static_cast<std::uint16_t>(reload - rest % reload);
  if (channel < 3) {
    psg.output[channel] ^= toggles & 1;
    return;
  }
  // The shift register steps on every toggle that raises the flip-flop.
  const std::int32_t shifts = psg.output[3] ? toggles / 2 : (toggles + 1) / 2;
  psg.output[3] ^= toggles & 1;
  const bool white = psg.period[3] & kPsgNoiseWhite;
  for (std::int32_t i = 0; i < shifts; ++i) psg.noise = shiftNoise(psg.noise, white);
}

// Mono mix; bipolar so that silence is 0 whatever the flip-flops hold.
std::int32_t level(const Psg& psg) {
  std::int32_t sum = 0;
  for (int c = 0; c < 3; ++c) {
    const std::int32_t v = kVolume[psg.volume[c]];
    sum += psg.output[c] ? v : -v;
  }
  const std::int32_t v = kVolume[psg.volume[3]];
  sum += (psg.noise & 1) ? v : -v;
  return sum;
}

std::int16_t finishSample(const Psg& psg, std::int32_t accum) {
  std::int32_t value = ((accum >> psg.scaleShift) * psg.scale + (1 << 14)) >> 15;
  if (value > 32767) value = 32767;
  if (value < -32768) value = -32768;
  return static_cast<std::int16_t>(value);
}

// The next sample ends at the first whole weight at or after its exact time n × cpuClock /
// sampleRate, so a run that stops exactly there has made it: the counts stay exact.
std::uint32_t nextLength(Psg& psg) {
  std::uint32_t length = psg.lengthBase;
  psg.lengthError -= static_cast<std::int32_t>(psg.lengthRem);
  if (psg.lengthError < 0) {
    psg.lengthError += static_cast<std::int32_t>(psg.sampleRate);
    ++length;
  }
  return length;
}

struct Sink {
  std::int16_t* out;
  int capacity;
  int written;
};

inline void emit(Sink& sink, std::int16_t sample) {
  if (sink.written < sink.capacity) sink.out[sink.written++] = sample;
}

// cycles CPU cycles at output value: closes every sample that ends within them.
void mix(Psg& psg, std::int32_t cycles, std::int32_t value, Sink& sink) {
  std::uint32_t weight = static_cast<std::uint32_t>(cycles) << psg.weightShift;
  if (weight < psg.toBoundary) {
    psg.accum += value * static_cast<std::int32_t>(weight);
    psg.toBoundary -= weight;
    return;
  }
  emit(sink, finishSample(psg, psg.accum + value * static_cast<std::int32_t>(psg.toBoundary)));
  weight -= psg.toBoundary;
  psg.toBoundary = nextLength(psg);
  if (weight >= psg.toBoundary) {
    // Whole samples at this value, of one of the two lengths there are: two results to choose
    // from.
    const std::int32_t length = static_cast<std::int32_t>(psg.lengthBase);
    const std::int16_t shorter = finishSample(psg, value * length);
    const std::int16_t longer = finishSample(psg, value * (length + 1));
    do {
      weight -= psg.toBoundary;
      emit(sink, psg.toBoundary == psg.lengthBase ? shorter : longer);
      psg.toBoundary = nextLength(psg);
    } while (weight >= psg.toBoundary);
  }
  psg.accum = value * static_cast<std::int32_t>(weight);
  psg.toBoundary -= weight;
}

}  // namespace

void psgReset(Psg& psg, std::uint32_t sampleRate, std::uint32_t cpuClock) {
  std::memset(&psg, 0, sizeof psg);
  for (int c = 0; c < 4; ++c) {
    psg.volume[c] = 15;
    psg.counter[c] = 1;
  }
  for (int c = 0; c < 3; ++c) psg.output[c] = 1;
  psg.counter[3] = noiseReload(psg);
  psg.noise = kPsgNoiseSeed;
  psg.cpuClock = cpuClock;

  if (sampleRate == 0 || cpuClock == 0 || sampleRate > cpuClock) return;
  // The finest cycle fraction that keeps a sample's weight under 2^15 (and the products of
  // weight and a mixed value inside int32).
  int shift = 0;
  while (shift < 10 && cpuClock <= (0xFFFFFFFFu >> (shift + 1)) &&
         ((cpuClock << (shift + 1)) / sampleRate) < 0x8000u) {
    ++shift;
  }
  const std::uint32_t total = cpuClock << shift;
  const std::uint32_t length = total / sampleRate;
  if (length >= 0xFFFFu) return;
  psg.sampleRate = sampleRate;
  psg.weightShift = static_cast<std::uint8_t>(shift);
  psg.lengthBase = length;
  psg.lengthRem = total % sampleRate;
  // 1 / length as a 15-bit fraction after accum is shifted down by its magnitude.
  int magnitude = 0;
  while ((length >> (magnitude + 1)) != 0) ++magnitude;
  psg.scaleShift = static_cast<std::uint8_t>(magnitude);
  psg.scale = static_cast<std::uint16_t>(((1u << (15 + magnitude)) + length / 2) / length);
  psg.toBoundary = nextLength(psg);
}

bool psgWrite(Psg& psg, std::uint8_t value) {
  unsigned reg = psg.latched;
  unsigned data = 0;
  if (value & 0x80) {
    // Latch: channel in bits 6-5, volume (1) or tone/noise (0) in bit 4, low 4 bits of data.
    reg = (value >> 4) & 7;
    psg.latched = static_cast<std::uint8_t>(reg);
    data = value & 0x0F;
  } else {
    data = value & 0x3F;
  }
  const unsigned channel = reg >> 1;
  if (reg & 1) {
    // Volume: a data byte's low 4 bits land here as well (Sega's chip, as documented).
    const std::uint8_t volume = static_cast<std::uint8_t>(data & 0x0F);
    const bool changed = volume != psg.volume[channel];
    psg.volume[channel] = volume;
    return changed;
  }
  if (channel == 3) {
    // Noise control from a latch or data byte alike; any write restarts the shift register.
    psg.period[3] = static_cast<std::uint16_t>(data & 0x07);
    psg.noise = kPsgNoiseSeed;
    return true;
  }
  const std::uint16_t period = psg.period[channel];
  if (value & 0x80) {
    psg.period[channel] = static_cast<std::uint16_t>((period & 0x3F0) | data);
  } else {
    psg.period[channel] = static_cast<std::uint16_t>((period & 0x00F) | (data << 4));
  }
  return psg.period[channel] != period;
}

int psgRun(Psg& psg, std::int32_t cycles, std::int16_t* out, int capacity) {
  // Worked on in a copy, which the compiler keeps in registers: the samples written through out
  // could otherwise alias the chip's 16-bit fields and force them back to memory every time.
  Psg s = psg;
  Sink sink{out, out ? capacity : 0, 0};
  const bool sampling = s.sampleRate != 0;
  std::int32_t value = level(s);
  // Channels at volume off add nothing to any sample: they are moved on once, at the end, by
  // all the ticks of the run, and the loop below only stops where one that is heard toggles.
  unsigned heard = 0;
  for (int c = 0; c < 4; ++c) heard |= kVolume[s.volume[c]] ? 1u << c : 0u;
  const std::int32_t runTicks = cycles > 0 ? (s.tickPhase + cycles) >> kTickShift : 0;
  while (cycles > 0) {
    // The nearest tick at which a flip-flop that is heard toggles; between such ticks the output
    // is flat. None heard: a tick past any counter, where nothing happens.
    std::int32_t ticks = 0x10000;
    for (int c = 0; c < 4; ++c) {
      if ((heard & (1u << c)) && !(c < 3 && toneIdle(s, c)) && s.counter[c] < ticks)
        ticks = s.counter[c];
    }
    const std::int32_t toEvent = (kCyclesPerTick - s.tickPhase) + (ticks - 1) * kCyclesPerTick;
    const std::int32_t span = cycles < toEvent ? cycles : toEvent;
    if (sampling) mix(s, span, value, sink);
    cycles -= span;
    const std::int32_t elapsed = (s.tickPhase + span) >> kTickShift;
    s.tickPhase = static_cast<std::uint8_t>((s.tickPhase + span) & (kCyclesPerTick - 1));
    if (elapsed == 0) continue;
    for (int c = 0; c < 4; ++c) {
      if (!(heard & (1u << c)) || (c < 3 && toneIdle(s, c))) continue;
      s.counter[c] = static_cast<std::uint16_t>(s.counter[c] - elapsed);
      if (s.counter[c] == 0) expire(s, c);
    }
    value = level(s);
  }
  for (int c = 0; c < 4; ++c) {
    if (!(heard & (1u << c))) advanceUnheard(s, c, runTicks);
  }
  psg = s;
  return sink.written;
}

}  // namespace sms
