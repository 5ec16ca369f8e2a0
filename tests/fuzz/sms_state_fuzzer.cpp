// libFuzzer target for save states: any bytes as a snapshot stream, loaded the way rurarior-cli
// run loads one, into a machine running the fuzzer's own small game. A refused state must leave
// the machine untouched; an accepted one must run three frames within every bound a frame has
// and save and load back to itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "frame_checks.h"
#include "machine.h"
#include "sms_fuzz_game.h"
#include "snapshot.h"
#include "state.h"

namespace {

using rurarior::Snapshot;

constexpr std::uint32_t kSampleRate = 44100;

void require(const std::string& problem, const char* what) {
  if (problem.empty()) return;
  std::fprintf(stderr, "%s: %s\n", what, problem.c_str());
  std::abort();
}

struct Fixture {
  std::vector<std::uint8_t> rom = sms::test::fuzzGameRom();
  std::unique_ptr<sms::Machine> machine = std::make_unique<sms::Machine>();
  std::unique_ptr<sms::Machine> before = std::make_unique<sms::Machine>();
  sms::test::LoadPages pages;
};

// Loads record into the freshly powered machine; on refusal, the machine must be as it was.
sms::StateResult loadChecked(Fixture& f, const Snapshot& record) {
  std::memcpy(f.before.get(), f.machine.get(), sizeof(sms::Machine));
  const sms::StateResult result = sms::stateLoad(*f.machine, record);
  if (result != sms::StateResult::ok &&
      std::memcmp(f.before.get(), f.machine.get(), sizeof(sms::Machine)) != 0)
    require(
        "a refused state (" + std::to_string(static_cast<int>(result)) + ") changed the machine",
        "stateLoad");
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture f;
  if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return 0;
  Snapshot record;
  f.pages.attach(record);
  if (record.load(data, static_cast<std::int32_t>(size)) < 0) return 0;

  // The state picks the timing, so PAL states are taken as far as NTSC ones.
  const int pal = record.wordBlock[13] == 1 ? 1 : 0;
  sms::Machine& m = *f.machine;
  const auto rom = static_cast<std::uint32_t>(f.rom.size());
  if (!sms::machinePowerOn(m, f.rom.data(), rom, pal, kSampleRate)) std::abort();

  sms::StateResult result = loadChecked(f, record);
  if (result == sms::StateResult::damaged && record.pages[0] && record.pages[1] &&
      record.pages[2] && record.pages[3]) {
    // Mutations nearly always break the checksum: with it set right, they reach the range
    // checks behind it and the machine.
    const std::uint32_t right = sms::test::stateChecksum(record);
    if (record.wordBlock[sms::test::kStateChecksumWord] != right) {
      record.wordBlock[sms::test::kStateChecksumWord] = right;
      result = loadChecked(f, record);
    }
  }
  if (result != sms::StateResult::ok) return 0;

  sms::test::FrameChecker checker(m);
  checker.phaseUnknown();
  for (int frame = 0; frame < 3; ++frame) {
    const sms::test::Input in = sms::test::inputFor(static_cast<std::uint32_t>(size), m.frame);
    require(checker.runFrame(in.pad1, in.pad2, in.pause, sms::test::FrameChecker::kAudioRoom),
            "frame after a loaded state");
  }
  require(sms::test::checkRoundTrip(m, f.rom.data(), rom, kSampleRate, 0, 1),
          "round trip of a loaded state");
  return 0;
}
