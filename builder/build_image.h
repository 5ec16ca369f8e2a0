// The image build: a GBA cartridge image is the payload followed byte for byte by a ROM file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace rurarior {

// The most a GBA cartridge holds: its ROM is mapped at 0x08000000-0x09FFFFFF.
constexpr unsigned long long kCartridgeCapacity = 32ull << 20;

enum class BuildStatus {
  ok,
  romOpenFailed,       // the ROM could not be opened for reading
  sameFile,            // output and ROM name one file
  outputCreateFailed,  // the output (or its temporary file) could not be created or replaced
  writeFailed,         // a write, flush or sync failed (disk full)
  readFailed,          // the ROM could not be read to its end
  tooLarge,            // the image is larger than the size it was to be padded to
};

// What a build may add to the plain image. The default is the plain image: payload + ROM.
struct BuildOptions {
  enum class Padding { none, powerOfTwo, toSize };
  Padding padding = Padding::none;  // padding bytes are 0xFF, as in erased flash
  unsigned long long padSize = 0;   // the image's size with Padding::toSize
  // The ROM's bytes when they were read already (out of an archive); romPath then names the
  // file they came from, which the output may not be.
  const std::vector<unsigned char>* romBytes = nullptr;
  // How many of the ROM's first bytes to hand back in BuildResult::romStart, so that a look at
  // its header sees the very bytes the image got (a pipe cannot be read a second time).
  std::size_t keepRomStart = 0;
};

struct BuildResult {
  BuildStatus status = BuildStatus::ok;
  std::string message;                  // the text shown to the user, as it stands
  std::string caption;                  // "Image Created" or "Error"
  std::string detail;                   // the system's reason, empty when there is none
  unsigned long long imageSize = 0;     // bytes written, on success
  std::vector<unsigned char> romStart;  // the ROM's first bytes, at most keepRomStart of them
  bool romStartRead = false;  // romStart holds all it was to hold, or the whole shorter ROM
  bool ok() const { return status == BuildStatus::ok; }
};

// Writes payload[0 .. payloadSize-1] and then every byte of romPath into outputPath and says how
// it went; shows nothing. On failure an existing output keeps its bytes and a missing one stays
// missing (an output that is a device or pipe is written in place and so cannot be spared).
BuildResult buildImage(const unsigned char* payload, std::size_t payloadSize,
                       const char* outputPath, const char* romPath,
                       const BuildOptions& options = BuildOptions());

}  // namespace rurarior

// The dialog's entry: builds with the embedded payload and shows the outcome in a message box.
// Returns 0 when the image was written, -1 otherwise.
int BuildImage(const char* outputPath, const char* romPath);
