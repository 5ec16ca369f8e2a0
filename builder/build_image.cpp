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

// Copies the payload and the ROM into `out`. The ROM is read 255 bytes at a time until a short
// read; a short read caused by an error fails the build instead of ending it quietly.
BuildResult writeImage(std::FILE* out, const unsigned char* payload, std::size_t payloadSize,
                       std::FILE* rom) {
  unsigned long long written = payloadSize;
  const char writeMessage[] = "The image could not be written (is the disk full?).";
  errno = 0;
  if (payloadSize != 0 && std::fwrite(payload, 1, payloadSize, out) != payloadSize)
    return failure(BuildStatus::writeFailed, writeMessage, errnoText());
  unsigned char buffer[256];
  std::size_t count;
  do {
    count = std::fread(buffer, 1, 255, rom);
    if (count != 0 && std::fwrite(buffer, 1, count, out) != count)
      return failure(BuildStatus::writeFailed, writeMessage, errnoText());
    written += count;
  } while (count == 255);
  if (std::ferror(rom))
    return failure(BuildStatus::readFailed, "The SMS Rom could not be read to its end.",
                   errnoText());
  if (std::fflush(out) != 0) return failure(BuildStatus::writeFailed, writeMessage, errnoText());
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
                         const char* outputPath, std::FILE* rom) {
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
    BuildResult result = finish(out, writeImage(out, payload, payloadSize, rom), true);
    return result.ok() ? success(result) : result;
  }

  if (target.kind == platform::OutputKind::regular && !platform::mayWrite(target, reason))
    return failure(BuildStatus::outputCreateFailed, cannotCreate(outputPath), reason);

  std::string temporaryPath;
  std::FILE* out = platform::createTemporary(target, temporaryPath, reason);
  if (!out) return failure(BuildStatus::outputCreateFailed, cannotCreate(outputPath), reason);
  BuildResult result = finish(out, writeImage(out, payload, payloadSize, rom), false);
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
                       const char* outputPath, const char* romPath) {
  errno = 0;
  std::FILE* rom = std::fopen(romPath, "rb");
  if (!rom) return failure(BuildStatus::romOpenFailed, "SMS Rom could not be opened", errnoText());
  BuildResult result = buildWithRom(payload, payloadSize, outputPath, rom);
  std::fclose(rom);
  return result;
}

}  // namespace rurarior
