// The image build: a GBA cartridge image is the payload followed byte for byte by a ROM file.
#pragma once

#include <cstddef>
#include <string>

namespace rurarior {

enum class BuildStatus {
  ok,
  romOpenFailed,       // the ROM could not be opened for reading
  sameFile,            // output and ROM name one file
  outputCreateFailed,  // the output (or its temporary file) could not be created or replaced
  writeFailed,         // a write, flush or sync failed (disk full)
  readFailed,          // the ROM could not be read to its end
};

struct BuildResult {
  BuildStatus status = BuildStatus::ok;
  std::string message;               // the text shown to the user, as it stands
  std::string caption;               // "Image Created" or "Error"
  std::string detail;                // the system's reason, empty when there is none
  unsigned long long imageSize = 0;  // bytes written, on success
  bool ok() const { return status == BuildStatus::ok; }
};

// Writes payload[0 .. payloadSize-1] and then every byte of romPath into outputPath and says how
// it went; shows nothing. On failure an existing output keeps its bytes and a missing one stays
// missing (an output that is a device or pipe is written in place and so cannot be spared).
BuildResult buildImage(const unsigned char* payload, std::size_t payloadSize,
                       const char* outputPath, const char* romPath);

}  // namespace rurarior

// The dialog's entry: builds with the embedded payload and shows the outcome in a message box.
// Returns 0 when the image was written, -1 otherwise.
int BuildImage(const char* outputPath, const char* romPath);
