// The portable build routine: ROM first, then a temporary image beside the output, then one
// atomic replace, so that a failed build never costs the user an existing file.
#include "build_image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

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

// The copy moves blocks of this size: one system call per block, not one per 4 KiB that the
// runtime's own stream buffers would cost.
constexpr std::size_t kBlock = 256 * 1024;

// Where the ROM's bytes come from: the opened file, or bytes already in memory. Keeps the first
// bytes that were read, as the caller asked.
class RomSource {
 public:
  RomSource(std::FILE* file, const std::vector<unsigned char>* bytes, std::size_t keep)
      : file_(file), bytes_(bytes), keep_(keep) {}
  // Fills buffer[0 .. count-1]; fewer bytes only at the end of the ROM or on a read error.
  std::size_t read(unsigned char* buffer, std::size_t count) {
    if (bytes_) {
      const std::size_t left = bytes_->size() - position_;
      if (count > left) count = left;
      if (count != 0) std::memcpy(buffer, bytes_->data() + position_, count);
      position_ += count;
    } else {
      count = std::fread(buffer, 1, count, file_);
    }
    if (start_.size() < keep_)
      start_.insert(start_.end(), buffer, buffer + std::min(count, keep_ - start_.size()));
    return count;
  }
  bool failed() const { return !bytes_ && std::ferror(file_); }
  // Whether the first bytes are all there: as many as were asked for, or the whole ROM.
  void handOver(BuildResult& result, bool readToItsEnd) {
    result.romStartRead = start_.size() == keep_ || readToItsEnd;
    result.romStart = std::move(start_);
  }

 private:
  std::FILE* file_;
  const std::vector<unsigned char>* bytes_;
  std::size_t position_ = 0;
  std::size_t keep_;
  std::vector<unsigned char> start_;
};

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

BuildResult tooLarge(unsigned long long size, unsigned long long target) {
  return failure(BuildStatus::tooLarge,
                 "The image (" + std::to_string(size) +
                     " bytes) is larger than the size to pad it to (" + std::to_string(target) +
                     " bytes).",
                 "");
}

bool writeAll(std::FILE* out, const unsigned char* bytes, std::size_t count) {
  return count == 0 || std::fwrite(bytes, 1, count, out) == count;
}

// Copies the payload and the ROM into `out`, then the padding. The ROM is read until a short
// read; a short read caused by an error fails the build instead of ending it quietly. The
// streams are unbuffered: every read and write is a whole block.
BuildResult writeImage(std::FILE* out, const unsigned char* payload, std::size_t payloadSize,
                       RomSource& rom, const BuildOptions& options, bool& romReadToItsEnd) {
  std::setvbuf(out, nullptr, _IONBF, 0);
  std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[kBlock]);
  if (!block) return failure(BuildStatus::writeFailed, kWriteMessage, std::strerror(ENOMEM));
  unsigned long long written = 0;
  std::size_t filled = 0;
  errno = 0;
  if (payloadSize > kBlock) {
    if (!writeAll(out, payload, payloadSize))
      return failure(BuildStatus::writeFailed, kWriteMessage, errnoText());
    written = payloadSize;
  } else {
    std::memcpy(block.get(), payload, payloadSize);
    filled = payloadSize;
  }
  for (;;) {
    const std::size_t wanted = kBlock - filled;
    const std::size_t count = rom.read(block.get() + filled, wanted);
    filled += count;
    if (filled == kBlock || count < wanted) {
      if (!writeAll(out, block.get(), filled))
        return failure(BuildStatus::writeFailed, kWriteMessage, errnoText());
      written += filled;
      filled = 0;
    }
    if (count < wanted) break;
  }
  if (rom.failed())
    return failure(BuildStatus::readFailed, "The SMS Rom could not be read to its end.",
                   errnoText());
  romReadToItsEnd = true;
  const unsigned long long target = paddedSize(written, options);
  if (target < written) return tooLarge(written, target);
  std::memset(block.get(), 0xFF, kBlock);
  while (written < target) {
    const std::size_t chunk =
        target - written < kBlock ? static_cast<std::size_t>(target - written) : kBlock;
    if (!writeAll(out, block.get(), chunk))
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
    result = failure(BuildStatus::writeFailed, kWriteMessage, reason);
  errno = 0;
  if (std::fclose(out) != 0 && result.ok())
    result = failure(BuildStatus::writeFailed, kWriteMessage, errnoText());
  return result;
}

BuildResult success(BuildResult result) {
  result.message = "Binary image created - have fun!";
  result.caption = "Image Created";
  return result;
}

BuildResult buildWithRom(const unsigned char* payload, std::size_t payloadSize,
                         const char* outputPath, std::FILE* rom, RomSource& source,
                         const BuildOptions& options, bool& romReadToItsEnd) {
  platform::OutputTarget target;
  std::string reason;
  if (!platform::examineOutput(outputPath, rom, target, reason))
    return failure(BuildStatus::outputCreateFailed, cannotCreate(outputPath), reason);
  if (target.sameAsRom)
    return failure(BuildStatus::sameFile,
                   "The output file is the SMS Rom itself.\nChoose another output file; the "
                   "SMS Rom was left as it is.",
                   "");
  // Where the ROM's size is known, an image that cannot fit is refused before a byte is copied.
  unsigned long long romSize = options.romBytes ? options.romBytes->size() : 0;
  const bool sizeKnown = options.romBytes || platform::regularFileSize(rom, romSize);
  if (sizeKnown && options.padding == BuildOptions::Padding::toSize &&
      payloadSize + romSize > options.padSize)
    return tooLarge(payloadSize + romSize, options.padSize);

  if (target.kind == platform::OutputKind::special) {
    // Renaming over a device, pipe or open descriptor would destroy it: written as it stands.
    std::FILE* out = platform::openInPlace(outputPath, target, reason);
    if (!out) return failure(BuildStatus::outputCreateFailed, cannotCreate(outputPath), reason);
    BuildResult result =
        finish(out, writeImage(out, payload, payloadSize, source, options, romReadToItsEnd), true);
    return result.ok() ? success(result) : result;
  }

  if (target.kind == platform::OutputKind::regular && !platform::mayWrite(target, reason))
    return failure(BuildStatus::outputCreateFailed, cannotCreate(outputPath), reason);

  platform::Temporary temporary;
  if (!platform::createTemporary(target, temporary, reason))
    return failure(BuildStatus::outputCreateFailed, cannotCreate(outputPath), reason);
  BuildResult result = finish(
      temporary.file,
      writeImage(temporary.file, payload, payloadSize, source, options, romReadToItsEnd), false);
  temporary.file = nullptr;
  if (result.ok() && !platform::replaceOutput(temporary, target, reason))
    result = failure(BuildStatus::outputCreateFailed, cannotCreate(outputPath), reason);
  if (!result.ok()) {
    platform::discardTemporary(temporary);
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
  std::setvbuf(rom, nullptr, _IONBF, 0);  // the copy reads whole blocks itself
  RomSource source(rom, options.romBytes, options.keepRomStart);
  bool romReadToItsEnd = false;
  BuildResult result =
      buildWithRom(payload, payloadSize, outputPath, rom, source, options, romReadToItsEnd);
  source.handOver(result, romReadToItsEnd);
  std::fclose(rom);
  return result;
}

}  // namespace rurarior
