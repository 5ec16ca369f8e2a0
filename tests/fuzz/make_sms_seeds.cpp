// Writes the seed corpora of the emulator core's fuzzers: states of the state fuzzer's game
// taken at several points (both timings, Pause pressed, cartridge RAM in use), and a few ROMs.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "frame_checks.h"
#include "machine.h"
#include "random_rom.h"
#include "sms_fuzz_game.h"

namespace {

bool write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    std::perror(path.c_str());
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !ok) {
    std::perror(path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s STATE_FOLDER ROM_FOLDER\n", argv[0]);
    return 2;
  }
  const std::string states = argv[1], roms = argv[2];
  bool ok = true;

  const std::vector<std::uint8_t> game = sms::test::fuzzGameRom();
  for (int pal = 0; pal < 2; ++pal) {
    auto m = std::make_unique<sms::Machine>();
    if (!sms::machinePowerOn(*m, game.data(), static_cast<std::uint32_t>(game.size()), pal, 44100))
      return 1;
    // Before the VRAM fill ends, just after, with Pause pressed, and long after.
    const int takeAt[] = {0, 1, 13, 14, 31, 90};
    int frame = 0;
    for (int at : takeAt) {
      if (pal && at != 1 && at != 31) continue;
      for (; frame < at; ++frame) {
        const sms::test::Input in = sms::test::inputFor(7, m->frame);
        m->pad1 = in.pad1;
        m->pad2 = in.pad2;
        m->pauseHeld = frame == 29 || frame == 30;
        sms::machineRunFrame(*m);
      }
      ok &= write(states + "/game-" + (pal ? "pal-" : "ntsc-") + std::to_string(at),
                  sms::test::saveStream(*m));
    }
  }

  using sms::test::randomRom;
  using sms::test::RomContent;
  ok &= write(roms + "/game", game);
  ok &= write(roms + "/one-byte", {0x00});
  ok &= write(roms + "/biased-300", randomRom(300, RomContent::biased, 1));
  ok &= write(roms + "/biased-8k", randomRom(8192, RomContent::biased, 2));
  ok &= write(roms + "/uniform-4k", randomRom(4096, RomContent::uniform, 3));
  ok &= write(roms + "/copier-header",
              randomRom(sms::kCopierHeaderSize + sms::kBankSize, RomContent::biased, 4));
  return ok ? 0 : 1;
}
