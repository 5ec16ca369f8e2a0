// Writes the GBA's screen while the payload plays a ROM in mGBA, one PNG per chosen GBA frame,
// for the pictures in docs/ (scripts/payload_animation.sh turns them into an animation), and
// optionally the sound of the whole run as a WAV file.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "build_image.h"
#include "payload_gba.h"
#include "press.h"

extern const unsigned char kShippedPayload[];
extern const std::uint32_t kShippedPayloadSize;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
namespace gba = rurarior::gba;

const char kUsage[] =
    "Usage: payload_capture ROM FOLDER [--from A] [--to B] [--every K] [--scale S]\n"
    "                       [--press KEYS@A-B]... [--wav FILE]\n"
    "\n"
    "Builds ROM into an image with the shipped payload, runs it in mGBA and writes every K-th\n"
    "GBA frame from A to B (1, 600, 2) as FOLDER/frame-00001.png and on, S times the size (1);\n"
    "K = 0 writes no pictures. --wav writes the sound of GBA frames 1 to B (16-bit mono PCM at\n"
    "32,768 Hz).\n"
    "--press holds GBA keys over GBA frames A to B: U D L R (the pad), A, B, S (Start),\n"
    "E (Select), l and r (the shoulder buttons).\n";

// mGBA's pixels are 32-bit, red in the low byte; each is written scale x scale.
bool writePng(const fs::path& path, const std::vector<color_t>& pixels, int scale) {
  const int width = gba::kWidth * scale;
  const int height = gba::kHeight * scale;
  std::vector<png_byte> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const color_t pixel = pixels[static_cast<std::size_t>(y / scale) * gba::kWidth + x / scale];
      png_byte* out = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      out[0] = static_cast<png_byte>(pixel);
      out[1] = static_cast<png_byte>(pixel >> 8);
      out[2] = static_cast<png_byte>(pixel >> 16);
    }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&image, path.string().c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

void put32(std::ofstream& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.put(static_cast<char>(value >> (8 * i)));
}

bool writeWav(const fs::path& path, const std::vector<std::int16_t>& samples) {
  std::ofstream out(path, std::ios::binary);
  const std::uint32_t bytes = static_cast<std::uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  put32(out, 36 + bytes);
  out.write("WAVEfmt ", 8);
  put32(out, 16);
  put32(out, 1 | 1u << 16);  // PCM, one channel
  put32(out, gba::kAudioRate);
  put32(out, gba::kAudioRate * 2);
  put32(out, 2 | 16u << 16);  // 2 bytes a frame, 16 bits
  out.write("data", 4);
  put32(out, bytes);
  for (std::int16_t sample : samples) {
    out.put(static_cast<char>(sample));
    out.put(static_cast<char>(sample >> 8));
  }
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  long from = 1, to = 600, every = 2;
  int scale = 1;
  std::vector<gba::Press> presses;
  std::string wav;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg.rfind("--", 0) == 0) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "payload_capture: %s needs a value\n", arg.c_str());
        return 2;
      }
      const std::string value = argv[++i];
      gba::Press press;
      if (arg == "--from") {
        from = std::atol(value.c_str());
      } else if (arg == "--to") {
        to = std::atol(value.c_str());
      } else if (arg == "--every") {
        every = std::atol(value.c_str());
      } else if (arg == "--scale") {
        scale = std::atoi(value.c_str());
      } else if (arg == "--press" && gba::parsePress(value, press)) {
        presses.push_back(press);
      } else if (arg == "--wav") {
        wav = value;
      } else {
        std::fprintf(stderr, "payload_capture: bad option %s %s\n%s", arg.c_str(), value.c_str(),
                     kUsage);
        return 2;
      }
      continue;
    }
    positional.push_back(arg);
  }
  if (positional.size() != 2 || from < 1 || to < from || every < 0 || scale < 1) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const fs::path folder = positional[1];
  fs::create_directories(folder);
  const fs::path imagePath = folder / "image.gba";
  const rurarior::BuildResult built = rurarior::buildImage(
      kShippedPayload, kShippedPayloadSize, imagePath.string().c_str(), positional[0].c_str());
  if (!built.ok()) {
    std::fprintf(stderr, "payload_capture: %s %s\n", built.message.c_str(), built.detail.c_str());
    return 1;
  }
  std::ifstream in(imagePath, std::ios::binary);
  const Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(imagePath);

  gba::Emulator emulator;
  if (!emulator.boot(image)) {
    std::fprintf(stderr, "payload_capture: mGBA did not take the image\n");
    return 1;
  }
  int written = 0;
  std::vector<std::int16_t> sound;
  for (long frame = 1; frame <= to; ++frame) {
    std::uint32_t keys = 0;
    for (const gba::Press& press : presses)
      if (frame >= press.from && frame <= press.to) keys |= press.keys;
    emulator.setKeys(keys);
    emulator.runFrame();
    if (!wav.empty()) {
      const std::vector<std::int16_t> more = emulator.audio();
      sound.insert(sound.end(), more.begin(), more.end());
    }
    if (every == 0 || frame < from || (frame - from) % every != 0) continue;
    char name[32];
    std::snprintf(name, sizeof name, "frame-%05d.png", ++written);
    if (!writePng(folder / name, emulator.pixels(), scale)) {
      std::fprintf(stderr, "payload_capture: %s could not be written\n", name);
      return 1;
    }
  }
  if (!wav.empty() && !writeWav(wav, sound)) {
    std::fprintf(stderr, "payload_capture: %s could not be written\n", wav.c_str());
    return 1;
  }
  const gba::Record r = emulator.record();
  std::printf("payload_capture: %d pictures; %u Master System frames in %ld GBA frames\n", written,
              r.frames, to);
  return 0;
}
