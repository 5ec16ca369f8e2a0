// The portable build routine: ROM first, then a temporary image beside the output, then one
// atomic replace, so that a failed build never costs the user an existing file.
#include "build_image.h"

#include <cerrno>
#include <cstring>

#include "platform.h"

namespace rurarior {
namespace {

const char kErrorCaption[] = "Error";

BuildResult failure(BuildStatus status, std::string message, std::string detail) {
  BuildResult result;
  result.status = status;
  result.message = std::move(message);
  result.caption = kErrorCaption;
  result.detail = std::move(detail);
  return result;
}

std::string errnoText() {
  return errno != 0 ? std::strerror(errno) : std::string();
}

std::string cannotCreate(const char* outputPath) {
  return std::string("The output file could not be created:\n") + outputPath;
}

// Where the ROM's bytes come from: the opened file, or bytes already in memory.
class RomSource {
 public:
  RomSource(std::FILE* file, const std::vector<unsigned char>* bytes)
      : file_(file), bytes_(bytes) {}
  std::size_t read(unsigned char* buffer, std::size_t count) {
    if (!bytes_) return std::fread(buffer, 1, count, file_);
    const std::size_t left = bytes_->size() - position_;
    if (count > left) count = left;
    std::memcpy(buffer, bytes_->data() + position_, count);
    position_ += count;
    return count;
  }
  bool failed() const { return !bytes_ && std::ferror(file_); }

 private:
  std::FILE* file_;
  const std::vector<unsigned char>* bytes_;
  std::size_t position_ = 0;
};

// Larger stream buffers than the runtime's 4 KiB keep the 255-byte copy loop from costing a
// system call every sixteen reads; the loop itself is unchanged.
constexpr std::size_t kStreamBuffer = 64 * 1024;

const char kWriteMessage[] = "The image could not be written (is the disk full?).";

unsigned long long paddedSize(unsigned long long size, const BuildOptions& options) {
  switch (options.padding) {
    case BuildOptions::Padding::none:
      return size;
    case BuildOptions::Padding::toSize:
      return options.padSize;
    case BuildOptions::Padding::powerOfTwo:
      break;
  }
  unsigned long long power = 1;
  while (power < size) power <<= 1;
  return power;
}

// Copies the payload and the ROM into `out`. The ROM is read 255 bytes at a time until a short
// read; a short read caused by an error fails the build instead of ending it quietly.
BuildResult writeImage(std::FILE* out, const unsigned char* payload, std::size_t payloadSize,
                       RomSource& rom, const BuildOptions& options) {
  unsigned long long written = payloadSize;
  std::setvbuf(out, nullptr, _IOFBF, kStreamBuffer);
  errno = 0;
  if (payloadSize != 0 && std::fwrite(payload, 1, payloadSize, out) != payloadSize)
    return failure(BuildStatus::writeFailed, kWriteMessage, errnoText());
  unsigned char buffer[256];
  std::size_t count;
  do {
    count = rom.read(buffer, 255);
    if (count != 0 && std::fwrite(buffer, 1, count, out) != count)
      return failure(BuildStatus::writeFailed, kWriteMessage, errnoText());
    written += count;
  } while (count == 255);
  if (rom.failed())
    return failure(BuildStatus::readFailed, "The SMS Rom could not be read to its end.",
                   errnoText());
  const unsigned long long target = paddedSize(written, options);
  if (target < written)
    return failure(BuildStatus::tooLarge,
                   "The image (" + std::to_string(written) +
                       " bytes) is larger than the size to pad it to (" + std::to_string(target) +
                       " bytes).",
                   "");
  std::memset(buffer, 0xFF, sizeof buffer);
  while (written < target) {
    const std::size_t chunk = target - written < sizeof buffer
                                  ? static_cast<std::size_t>(target - written)
                                  : sizeof buffer;
    if (std::fwrite(buffer, 1, chunk, out) != chunk)
      return failure(BuildStatus::writeFailed, kWriteMessage, errnoText());
    written += chunk;
  }
  if (std::fflush(out) != 0) return failure(BuildStatus::writeFailed, kWriteMessage, errnoText());
  BuildResult result;
  result.imageSize = written;
  return result;
}

// Closes `out` and says whether every byte reached it.
BuildResult finish(std::FILE* out, BuildResult result, bool special) {
  std::string reason;
  if (result.ok() && !platform::syncToDisk(out, special, reason))
    result = failure(BuildStatus::writeFailed,
                     "The image could not be written (is the disk full?).", reason);
  errno = 0;
  if (std::fclose(out) != 0 && result.ok())
    result = failure(BuildStatus::writeFailed,
                     "The image could not be written (is the disk full?).", errnoText());
  return result;
}

BuildResult success(BuildResult result) {
  result.message = "Binary image created - have fun!";
  result.caption = "Image Created";
  return result;
}

BuildResult buildWithRom(const unsigned char* payload, std::size_t payloadSize,
                         const char* outputPath, std::FILE* rom, const BuildOptions& options) {
  RomSource source(rom, options.romBytes);
  platform::OutputTarget target;
  std::string reason;
  if (!platform::examineOutput(outputPath, rom, target, reason))
    return failure(BuildStatus::outputCreateFailed, cannotCreate(outputPath), reason);
  if (target.sameAsRom)
    return failure(BuildStatus::sameFile,
                   "The output file is the SMS Rom itself.\nChoose another output file; the "
                   "SMS Rom was left as it is.",
                   "");

  if (target.kind == platform::OutputKind::special) {
    // Renaming over a device or pipe would destroy it, so it is written as it stands.
    errno = 0;
    std::FILE* out = std::fopen(outputPath, "wb");
    if (!out)
      return failure(BuildStatus::outputCreateFailed, cannotCreate(outputPath), errnoText());
    BuildResult result = finish(out, writeImage(out, payload, payloadSize, source, options), true);
    return result.ok() ? success(result) : result;
  }

  if (target.kind == platform::OutputKind::regular && !platform::mayWrite(target, reason))
    return failure(BuildStatus::outputCreateFailed, cannotCreate(outputPath), reason);

  std::string temporaryPath;
  std::FILE* out = platform::createTemporary(target, temporaryPath, reason);
  if (!out) return failure(BuildStatus::outputCreateFailed, cannotCreate(outputPath), reason);
  BuildResult result = finish(out, writeImage(out, payload, payloadSize, source, options), false);
  if (result.ok() && !platform::replaceOutput(temporaryPath, target, reason))
    result = failure(BuildStatus::outputCreateFailed, cannotCreate(outputPath), reason);
  if (!result.ok()) {
    platform::removeFile(temporaryPath);
    return result;
  }
  return success(result);
}

}  // namespace

BuildResult buildImage(const unsigned char* payload, std::size_t payloadSize,
                       const char* outputPath, const char* romPath, const BuildOptions& options) {
  errno = 0;
  std::FILE* rom = std::fopen(romPath, "rb");
  if (!rom) return failure(BuildStatus::romOpenFailed, "SMS Rom could not be opened", errnoText());
  std::setvbuf(rom, nullptr, _IOFBF, kStreamBuffer);
  BuildResult result = buildWithRom(payload, payloadSize, outputPath, rom, options);
  std::fclose(rom);
  return result;
}

}  // namespace rurarior
