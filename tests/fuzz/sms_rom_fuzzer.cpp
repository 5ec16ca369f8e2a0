// libFuzzer target for ROMs: any bytes as a cartridge (an opcode stream is input too), run
// from power-on for twenty frames with picture, sound and pad input. Every frame must stay
// within its bounds, and the state at the end must save and load back to itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "frame_checks.h"
#include "machine.h"

namespace {

constexpr std::uint32_t kSampleRate = 44100;
constexpr int kFrames = 20;

void require(const std::string& problem, const char* what) {
  if (problem.empty()) return;
  std::fprintf(stderr, "%s: %s\n", what, problem.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto machine = std::make_unique<sms::Machine>();
  sms::Machine& m = *machine;
  if (size > sms::kMaxRomSize + sms::kCopierHeaderSize) return 0;
  const auto length = static_cast<std::uint32_t>(size);
  // Odd sizes run with PAL timing, so both are reached without spending a byte of the ROM.
  const int pal = static_cast<int>(length & 1);
  const bool powered = sms::machinePowerOn(m, data, length, pal, kSampleRate);
  // Nothing left after a copier header (or nothing at all) is the one ROM refused here.
  if (length <= sms::romStartOffset(length)) {
    if (powered) require("an empty ROM powered on", "machinePowerOn");
    return 0;
  }
  if (!powered)
    require("a ROM of " + std::to_string(length) + " bytes was refused", "machinePowerOn");

  sms::test::FrameChecker checker(m);
  for (int frame = 0; frame < kFrames; ++frame) {
    const sms::test::Input in = sms::test::inputFor(length, m.frame);
    require(checker.runFrame(in.pad1, in.pad2, in.pause, sms::test::FrameChecker::kAudioRoom),
            ("frame " + std::to_string(frame + 1)).c_str());
  }
  require(sms::test::checkRoundTrip(m, data, length, kSampleRate, length, 1), "round trip");
  return 0;
}
