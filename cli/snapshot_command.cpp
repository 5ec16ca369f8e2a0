// rurarior-cli snapshot info: a listing of a snapshot stream's chunks, read with the record's
// own cursors, and the reader's verdict on the whole stream.
#include "snapshot_command.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <limits>

#include "platform.h"
#include "snapshot.h"

namespace rurarior {
namespace {

const char kUsage[] =
    "Usage: rurarior-cli snapshot info FILE\n"
    "\n"
    "Lists the chunks of a snapshot stream (tag, offset, declared length; for a page\n"
    "chunk its slot and decoded size) and says whether the reader accepts the stream,\n"
    "and where it stopped.\n"
    "\n"
    "Exit status: 0 when the stream is accepted, 1 when it is not or FILE cannot be\n"
    "read, 2 for a usage error.\n";

using Bytes = std::vector<std::uint8_t>;

int usageError(std::FILE* err, const std::string& text) {
  std::fprintf(err, "rurarior-cli snapshot: %s\nTry 'rurarior-cli snapshot --help'.\n",
               text.c_str());
  return 2;
}

// What was read of a stream file: never more than its container and one byte past it, and never
// more than the reader could be handed (its lengths are int32).
struct StreamFile {
  Bytes bytes;
  unsigned long long size = 0;  // the file's size, or the bytes read where it is not known
  bool sizeKnown = false;       // a regular file, whose size the system tells
  bool moreAfter = false;       // where the size is not known: a byte follows what was read
};

constexpr std::size_t kReaderLimit =
    static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

void readUpTo(std::FILE* file, Bytes& bytes, std::size_t upTo) {
  std::uint8_t buffer[65536];
  std::size_t count;
  while (bytes.size() < upTo &&
         (count = std::fread(buffer, 1, std::min(sizeof buffer, upTo - bytes.size()), file)) != 0)
    bytes.insert(bytes.end(), buffer, buffer + count);
}

bool readStream(const std::string& path, StreamFile& stream, std::string& reason) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    reason = std::strerror(errno);
    return false;
  }
  stream.sizeKnown = platform::regularFileSize(file, stream.size);
  errno = 0;
  readUpTo(file, stream.bytes, 8);
  // The container's end, if the head is there: the reader reads nothing past it, and it refuses a
  // container that the data it is given cannot hold, so bytes past that are never needed.
  std::size_t wanted = stream.bytes.size();
  if (stream.bytes.size() == 8) {
    const std::uint64_t end =
        8ull + (static_cast<std::uint64_t>(stream.bytes[4]) << 24 |
                static_cast<std::uint64_t>(stream.bytes[5]) << 16 |
                static_cast<std::uint64_t>(stream.bytes[6]) << 8 | stream.bytes[7]);
    const bool fits = end <= kReaderLimit && (!stream.sizeKnown || end <= stream.size);
    const bool isStream = stream.bytes[0] == 0x55 && stream.bytes[1] == 0xAA &&
                          stream.bytes[2] == 0 && stream.bytes[3] == 0;
    if (isStream && fits) wanted = static_cast<std::size_t>(end);
  }
  if (stream.sizeKnown) stream.bytes.reserve(wanted);  // no copying as it grows
  readUpTo(file, stream.bytes, wanted);
  if (!stream.sizeKnown) {
    std::uint8_t next;
    stream.moreAfter = !std::ferror(file) && std::fread(&next, 1, 1, file) == 1;
    stream.size = stream.bytes.size();
  }
  const bool ok = !std::ferror(file);
  if (!ok) reason = errno != 0 ? std::strerror(errno) : "read error";
  std::fclose(file);
  return ok;
}

std::string tagName(std::uint32_t tag) {
  switch (tag) {
    case Snapshot::TAG_NAME:
      return "TAG_NAME";
    case Snapshot::TAG_BYTE_BLOCK:
      return "TAG_BYTE_BLOCK";
    case Snapshot::TAG_QUAD_BLOCK:
      return "TAG_QUAD_BLOCK";
    case Snapshot::TAG_WORD_BLOCK:
      return "TAG_WORD_BLOCK";
  }
  if (tag - Snapshot::TAG_PAGE_BASE < static_cast<std::uint32_t>(Snapshot::kPageCount))
    return "TAG_PAGE_BASE+" + std::to_string(tag - Snapshot::TAG_PAGE_BASE);
  char text[32];
  std::snprintf(text, sizeof text, "unknown 0x%08" PRIX32, tag);
  return text;
}

// Fixed-size chunks read their own size whatever they declare; 0 for the others.
int fixedSize(std::uint32_t tag) {
  switch (tag) {
    case Snapshot::TAG_BYTE_BLOCK:
      return Snapshot::kByteBlockSize;
    case Snapshot::TAG_QUAD_BLOCK:
      return Snapshot::kQuadBlockSize;
    case Snapshot::TAG_WORD_BLOCK:
      return Snapshot::kWordCount * 4;
  }
  return 0;
}

// The name as a quoted string, up to its NUL; bytes outside printable ASCII as \xNN.
std::string quotedName(const Bytes& data, std::int64_t from, std::int64_t to) {
  std::string text = "\"";
  for (std::int64_t i = from; i < to && data[i] != 0; ++i) {
    const std::uint8_t c = data[i];
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  return text + "\"";
}

// printf into a string; the texts it makes are short (a name is appended on its own).
std::string format(const char* pattern, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, pattern);
  std::vsnprintf(text, sizeof text, pattern, arguments);
  va_end(arguments);
  return text;
}

// Lists the chunks the way the reader walks them, stopping where it would. A run of chunks
// whose lines would read the same (a file of zeros is millions of empty chunks) is one line and
// a count. Returns the reason the walk stopped early, or an empty text.
std::string listChunks(const StreamFile& stream, std::FILE* out) {
  const Bytes& data = stream.bytes;
  Snapshot cursor;
  cursor.inData = data.data();
  cursor.inSize = static_cast<std::int32_t>(data.size());
  cursor.inPos = 0;
  const std::uint32_t magic = cursor.getWord32();
  if (magic != Snapshot::TAG_CONTAINER) {
    char text[96];
    std::snprintf(text, sizeof text,
                  data.size() < 4 ? "too short to be a snapshot stream"
                                  : "not a snapshot stream: it starts with 0x%08" PRIX32
                                    ", not 0x55AA0000",
                  magic);
    return text;
  }
  const std::uint32_t declared = cursor.getWord32();
  const std::int64_t end = static_cast<std::int64_t>(declared) + 8;
  std::fprintf(out, "%10d  container       L = %" PRIu32 ", ends at byte %" PRId64 "\n", 0,
               declared, end);
  if (end > static_cast<std::int64_t>(kReaderLimit))
    return "the container needs " + std::to_string(end) + " bytes, more than a stream can have (" +
           std::to_string(kReaderLimit) + ")";
  if (end > static_cast<std::int64_t>(data.size()))
    return "the container needs " + std::to_string(end) + " bytes, the file has " +
           std::to_string(stream.size);

  std::string runText;        // the line the run repeats
  std::int64_t runCount = 0;  // chunks in the run after its first
  std::int64_t runLast = 0;   // offset of its last chunk
  // A run whose line shows only the tag and the length: the next chunk of that tag and length
  // joins it without a line being made (there may be hundreds of millions).
  bool runPlain = false;
  std::uint32_t runTag = 0;
  std::int32_t runN = 0;
  auto endRun = [&]() {
    if (runCount > 0)
      std::fprintf(out, "%10s  ... %" PRId64 " more like it, the last at byte %" PRId64 "\n", "",
                   runCount, runLast);
    runCount = 0;
    runText.clear();
    runPlain = false;
  };
  auto isPage = [](std::uint32_t tag) {
    return tag - Snapshot::TAG_PAGE_BASE < static_cast<std::uint32_t>(Snapshot::kPageCount);
  };

  cursor.inSize = static_cast<std::int32_t>(end);
  while (cursor.inPos < end) {
    const std::int32_t start = cursor.inPos;
    if (end - start < 8) {
      endRun();
      return "a chunk head is cut off by the container's end";
    }
    // The head is whole (checked above): read here as the cursor would, without its calls.
    const std::uint8_t* head = data.data() + start;
    const std::uint32_t tag =
        static_cast<std::uint32_t>(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
    const std::int32_t n = static_cast<std::int32_t>(static_cast<std::uint32_t>(head[4]) << 24 |
                                                     head[5] << 16 | head[6] << 8 | head[7]);
    cursor.inPos = start + 8;
    const std::int64_t chunkEnd = static_cast<std::int64_t>(start) + 8 + n;
    const bool plain = !(tag == Snapshot::TAG_NAME && n > 0) && !isPage(tag);
    if (plain && runPlain && tag == runTag && n == runN && n >= 0 && chunkEnd <= end &&
        (fixedSize(tag) == 0 || fixedSize(tag) == n)) {
      ++runCount;
      runLast = start;
      cursor.inPos = static_cast<std::int32_t>(chunkEnd);
      continue;
    }
    std::string text = format("%-16s n = %" PRId32, tagName(tag).c_str(), n);
    std::int64_t reached = std::min<std::int64_t>(chunkEnd, end);
    if (tag == Snapshot::TAG_NAME && n > 0) {
      text += "  " + quotedName(data, start + 8, reached);
    } else if (const int size = fixedSize(tag)) {
      reached = std::min<std::int64_t>(start + 8 + size, end);
    } else if (isPage(tag)) {
      const std::int32_t slot = static_cast<std::int32_t>(tag - Snapshot::TAG_PAGE_BASE);
      cursor.outBuf = nullptr;
      cursor.outCapacity = 0;
      cursor.outLength = 0;
      cursor.inPos = start + 8;
      cursor.inSize = static_cast<std::int32_t>(reached < cursor.inPos ? cursor.inPos : reached);
      cursor.decodeRuns();
      cursor.inSize = static_cast<std::int32_t>(end);
      const std::int32_t decoded = cursor.outLength;
      text += format("  page %" PRId32 ", decodes to %" PRId32 " bytes%s", slot, decoded,
                     decoded < Snapshot::kPageSize   ? " (the rest of the page keeps its bytes)"
                     : decoded > Snapshot::kPageSize ? " (bytes past 16384 are dropped)"
                                                     : "");
    }
    std::string problem;
    if (n < 0)
      problem = "chunk at byte " + std::to_string(start) + " declares a negative length";
    else if (chunkEnd > end)
      problem = "chunk at byte " + std::to_string(start) + " runs past the container's end";
    else if (reached != chunkEnd)
      problem = "chunk at byte " + std::to_string(start) + " declares " + std::to_string(n) +
                " bytes but holds " + std::to_string(fixedSize(tag));
    if (problem.empty() && !runText.empty() && text == runText) {
      ++runCount;
      runLast = start;
    } else {
      endRun();
      std::fprintf(out, "%10d  %s\n", start, text.c_str());
      if (!problem.empty()) return problem;
      runText = text;
      runPlain = plain;
      runTag = tag;
      runN = n;
    }
    cursor.inPos = static_cast<std::int32_t>(chunkEnd);
  }
  endRun();
  if (stream.sizeKnown && end < static_cast<std::int64_t>(stream.size))
    std::fprintf(out, "%10" PRId64 "  %llu bytes after the container, not read\n", end,
                 stream.size - static_cast<unsigned long long>(end));
  else if (stream.moreAfter)
    std::fprintf(out, "%10" PRId64 "  more bytes after the container, not read\n", end);
  return "";
}

int info(const std::string& path, std::FILE* out, std::FILE* err) {
  StreamFile stream;
  std::string reason;
  if (!readStream(path, stream, reason)) {
    std::fprintf(err, "rurarior-cli snapshot: %s: cannot be read: %s\n", path.c_str(),
                 reason.c_str());
    return 1;
  }
  if (stream.moreAfter)
    std::fprintf(out,
                 "%s: more than %llu bytes (not a regular file: read up to the container's end)\n",
                 path.c_str(), stream.size);
  else
    std::fprintf(out, "%s: %llu bytes\n", path.c_str(), stream.size);
  const std::string problem = listChunks(stream, out);

  // The reader gets what was read: it never reads past the container's end, and where the file
  // cannot hold the container it stops at byte 8 whichever way it is cut.
  Snapshot record;
  record.allocatePages();
  const std::int32_t consumed =
      record.load(stream.bytes.data(), static_cast<std::int32_t>(stream.bytes.size()));
  if (consumed >= 0) {
    std::fprintf(out, "accepted: %" PRId32 " bytes read\n", consumed);
    return 0;
  }
  std::fprintf(out, "rejected: the reader stopped at byte %" PRId32 "%s%s\n", record.inPos,
               problem.empty() ? "" : ": ", problem.c_str());
  std::fprintf(err, "rurarior-cli snapshot: %s: rejected by the reader%s%s\n", path.c_str(),
               problem.empty() ? "" : ": ", problem.c_str());
  return 1;
}

}  // namespace

int runSnapshotCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  if (args.empty()) return usageError(err, "missing subcommand: info");
  if (args[0] == "-h" || args[0] == "--help") {
    std::fputs(kUsage, out);
    return 0;
  }
  if (args[0] != "info") return usageError(err, "unknown subcommand '" + args[0] + "'");
  if (args.size() != 2) return usageError(err, "info takes exactly one FILE");
  return info(args[1], out, err);
}

}  // namespace rurarior
