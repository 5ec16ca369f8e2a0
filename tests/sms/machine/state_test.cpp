// Save states: a machine saved and loaded goes on exactly as if nothing had happened, and a
// state that is not ours, belongs to another ROM, or is damaged is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "frame_checks.h"
#include "machine.h"
#include "snapshot.h"
#include "state.h"

namespace sms {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A game with input: the frame interrupt reads pad 1, sums it into D000, writes the sum to
// VRAM and the PSG; the main loop counts at D002 all the while, so a state lands mid-loop.
Bytes inputGame(std::uint8_t salt = 0) {
  Bytes rom(32768, 0);
  const std::uint8_t main[] = {
      0xF3, 0xED, 0x56, 0x31, 0xF0, 0xDF,              // DI; IM 1; LD SP,DFF0
      0x3E, 0x60, 0xD3, 0xBF, 0x3E, 0x81, 0xD3, 0xBF,  // register 1 = 0x60: display, frame IRQ
      0x3E, 0x00, 0xD3, 0xBF, 0x3E, 0x40, 0xD3, 0xBF,  // VRAM write address 0
      0xFB,                                            // EI
      0x21, 0x02, 0xD0, 0x34, 0x18, 0xFC,              // loop: LD HL,D002; INC (HL); JR loop
  };
  std::memcpy(rom.data(), main, sizeof main);
  const std::uint8_t handler[] = {
      0xF5, 0xE5,                    // PUSH AF; PUSH HL
      0xDB, 0xBF, 0xDB, 0xDC,        // IN A,(BF); IN A,(DC)
      0x2A, 0x00, 0xD0,              // LD HL,(D000)
      0x85, 0x6F, 0x30, 0x01, 0x24,  // ADD A,L; LD L,A; JR NC,+1; INC H
      0x22, 0x00, 0xD0,              // LD (D000),HL
      0xD3, 0xBE, 0xD3, 0x7F,        // OUT (BE),A; OUT (7F),A
      0xE1, 0xF1, 0xFB, 0xED, 0x4D,  // POP HL; POP AF; EI; RETI
  };
  std::memcpy(rom.data() + 0x38, handler, sizeof handler);
  rom[0x7000] = salt;
  return rom;
}

std::unique_ptr<Machine> powerOn(const Bytes& rom) {
  auto m = std::make_unique<Machine>();
  EXPECT_TRUE(machinePowerOn(*m, rom.data(), static_cast<std::uint32_t>(rom.size()), 0, 44100));
  return m;
}

void runFrames(Machine& m, int from, int to, Bytes& picture) {
  m.picture = picture.data();
  for (int frame = from; frame <= to; ++frame) {
    m.pad1 = static_cast<std::uint8_t>((frame * 7) & 0x3F);
    machineRunFrame(m);
  }
  m.picture = nullptr;
}

Bytes saveStream(const Machine& m) {
  rurarior::Snapshot record;
  Bytes scratch(kStatePageSize);
  stateSave(m, record, scratch.data());
  Bytes stream(static_cast<std::size_t>(record.save(nullptr, 0)));
  record.save(stream.data(), static_cast<std::int32_t>(stream.size()));
  return stream;
}

// Loads a stream the way a front end does: pages of its own, page 0 preset as save() leaves it.
struct Loaded {
  std::vector<Bytes> pages = std::vector<Bytes>(10, Bytes(kStatePageSize));
  rurarior::Snapshot record;
  bool ok = false;
  explicit Loaded(const Bytes& stream) {
    std::memcpy(pages[0].data(), kReferencePage, kStatePageSize);
    for (int i = 0; i < 10; ++i) record.setPage(i, pages[i].data());
    ok = record.load(stream.data(), static_cast<std::int32_t>(stream.size())) > 0;
  }
};

TEST(State, SaveAndLoadContinueExactly) {
  const Bytes rom = inputGame();
  Bytes straightPicture(256 * 240), splitPicture(256 * 240);

  auto straight = powerOn(rom);
  runFrames(*straight, 1, 120, straightPicture);

  auto first = powerOn(rom);
  runFrames(*first, 1, 60, splitPicture);
  const Bytes stream = saveStream(*first);
  Loaded loaded(stream);
  ASSERT_TRUE(loaded.ok);
  auto second = powerOn(rom);
  ASSERT_EQ(stateLoad(*second, loaded.record), StateResult::ok);
  runFrames(*second, 61, 120, splitPicture);

  EXPECT_EQ(0, std::memcmp(straight->ram, second->ram, sizeof straight->ram));
  EXPECT_EQ(0, std::memcmp(straight->vdp.vram, second->vdp.vram, sizeof straight->vdp.vram));
  EXPECT_EQ(0, std::memcmp(straight->vdp.cram, second->vdp.cram, sizeof straight->vdp.cram));
  EXPECT_EQ(straightPicture, splitPicture);
  EXPECT_EQ(0, std::memcmp(&straight->cpu, &second->cpu, sizeof straight->cpu));
  EXPECT_EQ(straight->frame, second->frame);
  // The game did something worth comparing: the pad sums moved and the loop ran.
  EXPECT_NE(straight->ram[0x1000], 0xF0);
  // And a state saved again at the end is the same stream.
  EXPECT_EQ(saveStream(*straight), saveStream(*second));
}

// The picture after a load comes from the loaded VRAM alone, also in a machine that has been
// drawing another one: here its tile 0 (the whole screen) held other pad sums, which the game
// no longer rewrites after the load.
TEST(State, LoadedIntoAMachineThatHasBeenDrawingShowsTheLoadedPatterns) {
  const Bytes rom = inputGame();
  Bytes straightPicture(256 * 240), splitPicture(256 * 240);
  auto straight = powerOn(rom);
  runFrames(*straight, 1, 70, straightPicture);

  auto first = powerOn(rom);
  runFrames(*first, 1, 60, splitPicture);
  Loaded loaded(saveStream(*first));
  ASSERT_TRUE(loaded.ok);
  auto second = powerOn(rom);
  runFrames(*second, 201, 240, splitPicture);
  ASSERT_NE(0, std::memcmp(second->vdp.vram, first->vdp.vram, 32));
  ASSERT_EQ(stateLoad(*second, loaded.record), StateResult::ok);
  runFrames(*second, 61, 70, splitPicture);
  EXPECT_EQ(straightPicture, splitPicture);
}

// A state saved inside the picture starts its first frame there: that frame's colours are given
// for the lines it drew, from that line down, and the rows above keep what the front end had.
TEST(State, AFrameBegunInsideThePictureGivesColoursForTheLinesItDrew) {
  const Bytes rom = inputGame();
  Bytes picture(256 * 240);
  auto first = powerOn(rom);
  runFrames(*first, 1, 10, picture);
  rurarior::Snapshot record;
  Bytes scratch(kStatePageSize);
  stateSave(*first, record, scratch.data());
  constexpr int kLine = 100;
  record.byteBlock[19] = kLine;  // the VDP's next line, low byte
  record.byteBlock[20] = 0;
  record.wordBlock[test::kStateChecksumWord] = test::stateChecksum(record);
  auto second = powerOn(rom);
  ASSERT_EQ(stateLoad(*second, record), StateResult::ok);

  std::fill(picture.begin(), picture.end(), 0xFF);
  runFrames(*second, 11, 11, picture);
  second->picture = picture.data();
  Bytes colours(picture.size(), 0xEE);
  machinePictureColours(*second, colours.data());
  for (int y = 0; y < 192; ++y) {
    const std::uint8_t at = colours[static_cast<std::size_t>(y) * 256];
    if (y < kLine) {
      ASSERT_EQ(at, 0xEE) << "line " << y << " was not drawn";
    } else {
      ASSERT_LT(at, 64) << "line " << y;
    }
  }
  // The next frame is whole again.
  runFrames(*second, 12, 12, picture);
  second->picture = picture.data();
  machinePictureColours(*second, colours.data());
  EXPECT_LT(colours[0], 64);
}

TEST(State, RefusesWhatIsNotOurs) {
  const Bytes rom = inputGame();
  auto m = powerOn(rom);
  Bytes picture(256 * 240);
  runFrames(*m, 1, 10, picture);
  const Bytes stream = saveStream(*m);
  const Bytes before(m->ram, m->ram + sizeof m->ram);

  {  // another ROM
    const Bytes other = inputGame(1);
    auto target = powerOn(other);
    Loaded loaded(stream);
    EXPECT_EQ(stateLoad(*target, loaded.record), StateResult::otherRom);
  }
  {  // another timing
    auto target = std::make_unique<Machine>();
    ASSERT_TRUE(machinePowerOn(*target, rom.data(), static_cast<std::uint32_t>(rom.size()), 1, 0));
    Loaded loaded(stream);
    EXPECT_EQ(stateLoad(*target, loaded.record), StateResult::otherRom);
  }
  {  // a snapshot record that is no machine state
    rurarior::Snapshot plain;
    auto target = powerOn(rom);
    EXPECT_EQ(stateLoad(*target, plain), StateResult::notAState);
  }
  {  // a page changed after saving, and a page missing
    Loaded loaded(stream);
    loaded.pages[1][100] ^= 0x40;
    auto target = powerOn(rom);
    const Bytes fresh(target->ram, target->ram + sizeof target->ram);
    EXPECT_EQ(stateLoad(*target, loaded.record), StateResult::damaged);
    EXPECT_EQ(fresh, Bytes(target->ram, target->ram + sizeof target->ram));  // left as it was
    Loaded missing(stream);
    missing.record.setPage(0, nullptr);
    EXPECT_EQ(stateLoad(*target, missing.record), StateResult::damaged);
  }
  {  // a block changed after saving
    Loaded loaded(stream);
    loaded.record.byteBlock[0] ^= 0x01;
    auto target = powerOn(rom);
    EXPECT_EQ(stateLoad(*target, loaded.record), StateResult::damaged);
  }
  EXPECT_EQ(before, Bytes(m->ram, m->ram + sizeof m->ram));
}

// Values no running machine holds, with the checksum made to match: the range checks behind
// it must still refuse them, since the fuzzer found each accepted once (the PSG's sums then
// overflowed; a colour outside --BBGGRR reached the picture).
TEST(State, RefusesValuesOutOfRangeWhateverTheChecksum) {
  const Bytes rom = inputGame();
  auto m = powerOn(rom);
  Bytes picture(256 * 240);
  runFrames(*m, 1, 10, picture);
  const Bytes stream = saveStream(*m);
  // Where page 0 keeps them: the PSG's sampling state in the extras after CRAM, then CRAM.
  constexpr int kLengthError = 0x2020 + 32, kToBoundary = 0x2020 + 36, kAccum = 0x2020 + 40;
  struct Case {
    const char* name;
    int at;  // -1: nothing changed
    std::uint32_t value;
    int bytes;
    StateResult expected;
  };
  const Case cases[] = {
      {"unchanged, checksum recomputed", -1, 0, 0, StateResult::ok},
      {"sample ends further off than a sample lasts", kToBoundary, 0x80000000u, 4,
       StateResult::damaged},
      {"sample already ended", kToBoundary, 0, 4, StateResult::damaged},
      {"negative length error", kLengthError, 0x80000000u, 4, StateResult::damaged},
      {"length error of a whole sample rate", kLengthError, 44100, 4, StateResult::damaged},
      {"sum beyond any sample", kAccum, 0x7FFFFFF0u, 4, StateResult::damaged},
      {"negative sum beyond any sample", kAccum, 0x80000010u, 4, StateResult::damaged},
      {"colour with bit 6 set", 0x2000 + 5, 0x40, 1, StateResult::damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded loaded(stream);
    ASSERT_TRUE(loaded.ok);
    for (int i = 0; i < c.bytes; ++i)
      loaded.pages[0][static_cast<std::size_t>(c.at + i)] =
          static_cast<std::uint8_t>(c.value >> (8 * i));
    loaded.record.wordBlock[test::kStateChecksumWord] = test::stateChecksum(loaded.record);
    auto target = powerOn(rom);
    const Bytes fresh(target->vdp.cram, target->vdp.cram + sizeof target->vdp.cram);
    const Psg psg = target->psg;
    EXPECT_EQ(stateLoad(*target, loaded.record), c.expected);
    if (c.expected == StateResult::ok) continue;
    EXPECT_EQ(fresh, Bytes(target->vdp.cram, target->vdp.cram + sizeof target->vdp.cram));
    EXPECT_EQ(0, std::memcmp(&psg, &target->psg, sizeof psg));
  }
}

}  // namespace
}  // namespace sms
