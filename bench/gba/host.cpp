// The host side of the core benchmark: runs the GBA image in mGBA without a window, with the
// test ROM and (when given) zexdoc appended as its inputs, and prints ARM cycles per T-state.
//   gba_bench IMAGE.gba ROM.sms [zexdoc.com]
#include <mgba-util/vfs.h>
#include <mgba/core/core.h>
#include <mgba/core/log.h>
#include <mgba/gba/core.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr std::uint32_t kInputsMagic = 0x49425A52;
constexpr std::uint32_t kResultsMagic = 0x52425A52;
constexpr std::uint32_t kResults = 0x0203FF00;
// What the GBA has for one Master System frame, over the T-states the Z80 runs in it.
constexpr double kGbaCyclesPerFrame = 280896.0;
constexpr double kZ80StatesPerFrame = 59736.0;

void quiet(mLogger*, int, mLogLevel, const char*, va_list) {}

bool readFile(const char* path, std::vector<unsigned char>& bytes) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  unsigned char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) != 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(file);
  return true;
}

void put32(std::vector<unsigned char>& bytes, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: gba_bench IMAGE.gba ROM.sms [zexdoc.com]\n");
    return 2;
  }
  std::vector<unsigned char> image, rom, zex;
  if (!readFile(argv[1], image) || !readFile(argv[2], rom) ||
      (argc == 4 && !readFile(argv[3], zex))) {
    std::fprintf(stderr, "gba_bench: cannot read the inputs\n");
    return 1;
  }
  image.resize((image.size() + 4095) & ~std::size_t(4095), 0);
  put32(image, kInputsMagic);
  put32(image, static_cast<std::uint32_t>(rom.size()));
  put32(image, static_cast<std::uint32_t>(zex.size()));
  put32(image, 0);
  image.insert(image.end(), rom.begin(), rom.end());
  image.resize((image.size() + 3) & ~std::size_t(3), 0);
  image.insert(image.end(), zex.begin(), zex.end());

  static mLogger logger = {quiet, nullptr};
  mLogSetDefaultLogger(&logger);
  mCore* core = GBACoreCreate();
  core->init(core);
  mCoreInitConfig(core, nullptr);
  unsigned width, height;
  core->desiredVideoDimensions(core, &width, &height);
  std::vector<color_t> pixels(width * height);
  core->setVideoBuffer(core, pixels.data(), width);
  core->loadROM(core, VFileFromConstMemory(image.data(), image.size()));
  core->reset(core);
  const char* names[] = {"cpu_heavy, machineRunFrame, no picture", "zexdoc, machine pages",
                         "  of which the PSG alone, no samples", "  of which the VDP lines alone"};
  double romPerState = 0, chipsPerState = 0;
  int status = 1;
  for (int frame = 0; frame < 60 * 600; ++frame) {
    core->runFrame(core);
    if (core->busRead32(core, kResults) != kResultsMagic) continue;
    const std::uint32_t count = core->busRead32(core, kResults + 4);
    for (std::uint32_t i = 0; i < count && i < 8; ++i) {
      const std::uint32_t what = core->busRead32(core, kResults + 8 + 12 * i);
      const std::uint32_t states = core->busRead32(core, kResults + 12 + 12 * i);
      const std::uint32_t cycles = core->busRead32(core, kResults + 16 + 12 * i);
      if (what > 3 || states == 0) continue;
      const double perState = double(cycles) / states;
      if (what == 0) romPerState = perState;
      if (what >= 2) chipsPerState += perState;
      std::printf("%-42s %10u T-states %11u ARM cycles %6.2f cycles/T-state (%3.0f%% of the GBA)\n",
                  names[what], states, cycles, perState,
                  100.0 * perState * kZ80StatesPerFrame / kGbaCyclesPerFrame);
    }
    if (count == 0) {
      std::printf("the image found no inputs\n");
    } else {
      std::printf(
          "cpu_heavy less the PSG and the VDP: the CPU, its bus and the frame loop: %.2f "
          "cycles/T-state\n",
          romPerState - chipsPerState);
      status = 0;
    }
    break;
  }
  if (status && core->busRead32(core, kResults) != kResultsMagic) std::printf("no result\n");
  core->deinit(core);
  return status;
}
