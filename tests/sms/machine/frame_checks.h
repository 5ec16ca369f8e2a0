// What must hold after every frame whatever a program did, checked the same way by the
// random-ROM test and the fuzzers: each check returns what went wrong, "" when nothing did.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "machine.h"
#include "snapshot.h"
#include "state.h"

namespace sms::test {

// A frame ends with the CPU at most one instruction past it: the longest (an indexed CB) takes
// 23 cycles, an interrupt taken as the frame ends a few more. A state loads only up to 64.
constexpr std::int32_t kMaxOvershoot = 64;

inline std::vector<std::uint8_t> saveStream(const Machine& m) {
  rurarior::Snapshot record;
  std::vector<std::uint8_t> scratch(kStatePageSize);
  stateSave(m, record, scratch.data());
  std::vector<std::uint8_t> stream(static_cast<std::size_t>(record.save(nullptr, 0)));
  record.save(stream.data(), static_cast<std::int32_t>(stream.size()));
  return stream;
}

// Pages for loading a stream as rurarior-cli run does: its own buffers, page 0 preset to what
// save() leaves out.
struct LoadPages {
  std::vector<std::vector<std::uint8_t>> pages{
      static_cast<std::size_t>(rurarior::Snapshot::kPageCount),
      std::vector<std::uint8_t>(rurarior::Snapshot::kPageSize)};
  void attach(rurarior::Snapshot& record) {
    for (auto& page : pages) std::memset(page.data(), 0, page.size());
    std::memcpy(pages[0].data(), kReferencePage, rurarior::Snapshot::kPageSize);
    for (int i = 0; i < rurarior::Snapshot::kPageCount; ++i)
      record.setPage(i, pages[static_cast<std::size_t>(i)].data());
  }
};

// Loads a stream into m; a stream Snapshot::load refuses counts as notAState.
inline StateResult loadStream(Machine& m, const std::vector<std::uint8_t>& stream) {
  LoadPages pages;
  rurarior::Snapshot record;
  pages.attach(record);
  if (record.load(stream.data(), static_cast<std::int32_t>(stream.size())) < 0)
    return StateResult::notAState;
  return stateLoad(m, record);
}

// The checksum stateLoad expects of a record: CRC-32 of pages 0-3, the byte and quad blocks,
// and every word but its own (the last), little-endian. Set right, it lets a changed state past
// that check to the range checks behind it.
inline std::uint32_t stateChecksum(const rurarior::Snapshot& record) {
  using rurarior::Snapshot;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(4 * Snapshot::kPageSize + 128);
  for (int i = 0; i < 4; ++i)
    bytes.insert(bytes.end(), record.pages[i], record.pages[i] + Snapshot::kPageSize);
  bytes.insert(bytes.end(), record.byteBlock, record.byteBlock + Snapshot::kByteBlockSize);
  bytes.insert(bytes.end(), record.quadBlock, record.quadBlock + Snapshot::kQuadBlockSize);
  for (int i = 0; i < Snapshot::kWordCount - 1; ++i)
    for (int b = 0; b < 4; ++b)
      bytes.push_back(static_cast<std::uint8_t>(record.wordBlock[i] >> (8 * b)));
  return crc32(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}
constexpr int kStateChecksumWord = rurarior::Snapshot::kWordCount - 1;

inline std::string number(std::int64_t value) {
  return std::to_string(value);
}

// Runs a machine a frame at a time with a picture and sound buffer of its own, checking each
// frame's output and the state it ends in.
class FrameChecker {
 public:
  static constexpr int kAudioRoom = 2048;  // a frame makes about 740 samples (NTSC), 890 (PAL)
  static constexpr int kGuard = 64;        // samples past the capacity, never to be written

  explicit FrameChecker(Machine& machine) : m_(machine) {}

  // From here the sound's phase is unknown (a state was loaded): a frame's count is checked
  // against its length alone, not against every cycle since power-on, and the first frame may
  // be shorter.
  void phaseUnknown() {
    exact_ = false;
    first_ = true;
  }

  // Runs one frame with the given input and room for capacity samples (0..kAudioRoom).
  std::string runFrame(std::uint8_t pad1, std::uint8_t pad2, bool pause, int capacity) {
    const std::uint32_t frameBefore = m_.frame;
    const std::int32_t psgCycleBefore = m_.psgCycle;
    // A frame started inside the picture (from a state) draws only the rest of it.
    const int firstDrawn = m_.vdp.line < vdpActiveLines(m_.vdp) ? m_.vdp.line : 0;
    std::memset(picture_.data(), 0xFF, picture_.size());
    for (auto& sample : audio_) sample = kCanary;
    m_.pad1 = pad1;
    m_.pad2 = pad2;
    m_.pauseHeld = pause ? 1 : 0;
    m_.picture = picture_.data();
    m_.audio = audio_.data();
    m_.audioCapacity = capacity;
    count_ = machineRunFrame(m_);
    std::memset(colours_.data(), 0xFF, colours_.size());
    machinePictureColours(m_, colours_.data());
    m_.picture = nullptr;
    m_.audio = nullptr;

    if (count_ != m_.audioCount)
      return "returned " + number(count_) + " samples, counted " + number(m_.audioCount);
    if (count_ < 0 || count_ > capacity)
      return number(count_) + " samples made into room for " + number(capacity);
    for (std::size_t i = static_cast<std::size_t>(count_); i < audio_.size(); ++i)
      if (audio_[i] != kCanary)
        return "sample " + number(static_cast<std::int64_t>(i)) + " written past the " +
               number(count_) + " made";

    const std::int32_t lines = vdpLinesPerFrame(m_.vdp);
    const std::int32_t length = m_.lastFrameCycles;
    if (m_.frameCycles != lines * kCyclesPerLine)
      return "frameCycles " + number(m_.frameCycles) + " for " + number(lines) + " lines";
    if (length <= 0 || length % kCyclesPerLine != 0 || length > m_.frameCycles ||
        (!first_ && length != m_.frameCycles))
      return "the frame ran " + number(length) + " cycles";
    first_ = false;

    if (m_.psgCycle < 0 || m_.psgCycle > m_.cpu.cycles)
      return "the PSG clock stands at " + number(m_.psgCycle) + ", the CPU's at " +
             number(m_.cpu.cycles);
    if (std::string problem = checkSound(length, psgCycleBefore, capacity); !problem.empty())
      return problem;
    if (m_.frame != frameBefore + 1)
      return "frame count went from " + number(frameBefore) + " to " + number(m_.frame);
    if (m_.cpu.cycles < 0 || m_.cpu.cycles > kMaxOvershoot)
      return "the CPU ended the frame at cycle " + number(m_.cpu.cycles);
    const int active = vdpActiveLines(m_.vdp);
    if (active <= 0 || active > kMaxActiveLines || m_.vdp.line != active || active >= lines)
      return "the frame ended on line " + number(m_.vdp.line) + " of " + number(lines) + " with " +
             number(active) + " active";
    // Colour numbers: CRAM entries, or the TMS9918 palette's 16 after them.
    if (std::string problem = checkRows(picture_, firstDrawn, active, false); !problem.empty())
      return "colour numbers: " + problem;
    // And the colours a front end gets for them, --BBGGRR.
    if (std::string problem = checkRows(colours_, firstDrawn, active, true); !problem.empty())
      return "colours: " + problem;
    return "";
  }

  // The last frame's colours as machinePictureColours gives them.
  const std::vector<std::uint8_t>& picture() const { return colours_; }
  std::vector<std::int16_t> samples() const {
    return std::vector<std::int16_t>(audio_.begin(), audio_.begin() + count_);
  }

 private:
  static constexpr std::int16_t kCanary = 0x5A5B;

  // Rows firstDrawn to active hold colours (--BBGGRR, below 64) or colour numbers (below 48),
  // the others still the 0xFF they were filled with. Eight bytes at a time, as the sanitizers'
  // unoptimised tree runs this for fifty thousand bytes a frame.
  static std::string checkRows(const std::vector<std::uint8_t>& rows, int firstDrawn, int active,
                               bool colours) {
    static const std::vector<std::uint8_t> untouched(rows.size(), 0xFF);
    const std::size_t from = static_cast<std::size_t>(firstDrawn) * kScreenWidth;
    const std::size_t to = static_cast<std::size_t>(active) * kScreenWidth;
    static_assert(kTmsColours + 16 == 48, "the test for 48 and up below");
    constexpr std::uint64_t kBits76 = 0xC0C0C0C0C0C0C0C0u, kBit4 = 0x1010101010101010u;
    std::uint64_t high = 0;
    for (std::size_t i = from; i < to; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, rows.data() + i, 8);
      // 64 and up: bit 7 or 6 set; 48 and up also: bits 5 and 4 both set.
      high |= (w & kBits76) | (colours ? 0 : (w >> 1) & w & kBit4);
    }
    if (high == 0 && std::memcmp(rows.data(), untouched.data(), from) == 0 &&
        std::memcmp(rows.data() + to, untouched.data(), rows.size() - to) == 0)
      return "";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const bool drawn = i >= from && i < to;
      if (drawn ? rows[i] >= (colours ? 64 : kTmsColours + 16) : rows[i] != 0xFF)
        return "pixel " + number(static_cast<std::int64_t>(i % kScreenWidth)) + "," +
               number(static_cast<std::int64_t>(i / kScreenWidth)) + " is " + number(rows[i]);
    }
    return "";
  }

  // The PSG makes exactly floor(cycles it ran since power-on x rate / clock) samples, and it
  // runs to the frame's end, or past it by as much as an instruction that wrote to it there; after
  // a state load the phase is the state's, so a frame of L cycles makes floor(L x rate / clock)
  // give or take one.
  std::string checkSound(std::int32_t length, std::int32_t psgCycleBefore, int capacity) {
    const std::uint64_t rate = m_.psg.sampleRate, clock = m_.psg.cpuClock;
    const std::uint64_t before = cycles_ + static_cast<std::uint64_t>(psgCycleBefore);
    cycles_ += static_cast<std::uint64_t>(length);
    const std::uint64_t after = cycles_ + static_cast<std::uint64_t>(m_.psgCycle);
    if (rate == 0) {
      if (count_ != 0) return number(count_) + " samples made without a sample rate";
      return "";
    }
    std::int64_t low, high;
    if (exact_) {
      low = high = static_cast<std::int64_t>(after * rate / clock - before * rate / clock);
    } else {
      const std::int64_t ran = length - psgCycleBefore + m_.psgCycle;
      const std::int64_t whole =
          ran * static_cast<std::int64_t>(rate) / static_cast<std::int64_t>(clock);
      low = whole - 1;
      high = whole + 1;
    }
    if (low > capacity) low = capacity;
    if (high > capacity) high = capacity;
    if (count_ < low || count_ > high)
      return number(count_) + " samples for a frame of " + number(length) + " cycles (wanted " +
             number(low) + (low == high ? "" : ".." + number(high)) + ")";
    return "";
  }

  Machine& m_;
  std::vector<std::uint8_t> picture_ =
      std::vector<std::uint8_t>(static_cast<std::size_t>(kScreenWidth) * kMaxActiveLines);
  std::vector<std::uint8_t> colours_ =
      std::vector<std::uint8_t>(static_cast<std::size_t>(kScreenWidth) * kMaxActiveLines);
  std::vector<std::int16_t> audio_ = std::vector<std::int16_t>(kAudioRoom + kGuard);
  int count_ = 0;
  bool exact_ = true;
  bool first_ = true;
  std::uint64_t cycles_ = 0;
};

// Pad input for frame number frame of a run, the same wherever it is asked for.
struct Input {
  std::uint8_t pad1, pad2;
  bool pause;
};
inline Input inputFor(std::uint32_t seed, std::uint32_t frame) {
  std::uint32_t h = (seed ^ (frame * 0x9E3779B9u)) * 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return {static_cast<std::uint8_t>(h & 0x3F), static_cast<std::uint8_t>((h >> 8) & 0x3F),
          (h >> 16) % 16 == 0};
}

// Saves m, loads the stream into a machine powered on afresh with the same ROM (rom and size
// as given to machinePowerOn), and checks that the copy saves to the same stream and then runs
// on exactly as m does for frames frames.
inline std::string checkRoundTrip(Machine& m, const std::uint8_t* rom, std::uint32_t size,
                                  std::uint32_t sampleRate, std::uint32_t seed, int frames) {
  const std::vector<std::uint8_t> stream = saveStream(m);
  auto copy = std::make_unique<Machine>();
  if (!machinePowerOn(*copy, rom, size, m.vdp.pal, sampleRate))
    return "the ROM no longer powers on";
  const StateResult result = loadStream(*copy, stream);
  if (result != StateResult::ok)
    return "its own state was refused (" + number(static_cast<int>(result)) + ")";
  if (saveStream(*copy) != stream) return "a loaded state saves to another stream";
  FrameChecker original(m), loaded(*copy);
  original.phaseUnknown();
  loaded.phaseUnknown();
  for (int i = 0; i < frames; ++i) {
    const Input in = inputFor(seed, m.frame);
    const int room = FrameChecker::kAudioRoom;
    if (std::string problem = original.runFrame(in.pad1, in.pad2, in.pause, room); !problem.empty())
      return "after the round trip, the original: " + problem;
    if (std::string problem = loaded.runFrame(in.pad1, in.pad2, in.pause, room); !problem.empty())
      return "after the round trip, the copy: " + problem;
    if (original.picture() != loaded.picture())
      return "the copy drew another picture " + number(i + 1) + " frames on";
    if (original.samples() != loaded.samples())
      return "the copy made other sound " + number(i + 1) + " frames on";
  }
  if (saveStream(*copy) != saveStream(m))
    return "the copy's state differs from the original's " + number(frames) + " frames on";
  return "";
}

}  // namespace sms::test
