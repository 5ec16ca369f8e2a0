// rurarior-cli snapshot info: a listing of a snapshot stream's chunks, read with the record's
// own cursors, and the reader's verdict on the whole stream.
#include "snapshot_command.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <limits>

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

bool readStream(const std::string& path, Bytes& bytes, std::string& reason) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    reason = std::strerror(errno);
    return false;
  }
  const std::size_t limit = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  std::uint8_t buffer[65536];
  std::size_t count;
  bool ok = true;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) != 0) {
    if (bytes.size() + count > limit) {
      reason = "too large for a snapshot stream (at most 2147483647 bytes)";
      ok = false;
      break;
    }
    bytes.insert(bytes.end(), buffer, buffer + count);
  }
  if (ok && std::ferror(file)) {
    reason = errno != 0 ? std::strerror(errno) : "read error";
    ok = false;
  }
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

// Lists the chunks the way the reader walks them, stopping where it would. Returns the reason
// the walk stopped early, or an empty text.
std::string listChunks(const Bytes& data, std::FILE* out) {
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
  if (end > static_cast<std::int64_t>(data.size()))
    return "the container needs " + std::to_string(end) + " bytes, the file has " +
           std::to_string(data.size());

  cursor.inSize = static_cast<std::int32_t>(end);
  while (cursor.inPos < end) {
    const std::int32_t start = cursor.inPos;
    if (end - start < 8) return "a chunk head is cut off by the container's end";
    const std::uint32_t tag = cursor.getWord32();
    const std::int32_t n = static_cast<std::int32_t>(cursor.getWord32());
    const std::int64_t chunkEnd = static_cast<std::int64_t>(start) + 8 + n;
    std::fprintf(out, "%10d  %-16s n = %" PRId32, start, tagName(tag).c_str(), n);
    std::int64_t reached = std::min<std::int64_t>(chunkEnd, end);
    if (tag == Snapshot::TAG_NAME && n > 0) {
      std::fprintf(out, "  %s", quotedName(data, start + 8, reached).c_str());
    } else if (const int size = fixedSize(tag)) {
      reached = std::min<std::int64_t>(start + 8 + size, end);
    } else if (tag - Snapshot::TAG_PAGE_BASE < static_cast<std::uint32_t>(Snapshot::kPageCount)) {
      const std::int32_t slot = static_cast<std::int32_t>(tag - Snapshot::TAG_PAGE_BASE);
      cursor.outBuf = nullptr;
      cursor.outCapacity = 0;
      cursor.outLength = 0;
      cursor.inPos = start + 8;
      cursor.inSize = static_cast<std::int32_t>(reached < cursor.inPos ? cursor.inPos : reached);
      cursor.decodeRuns();
      cursor.inSize = static_cast<std::int32_t>(end);
      const std::int32_t decoded = cursor.outLength;
      std::fprintf(out, "  page %" PRId32 ", decodes to %" PRId32 " bytes%s", slot, decoded,
                   decoded < Snapshot::kPageSize   ? " (the rest of the page keeps its bytes)"
                   : decoded > Snapshot::kPageSize ? " (bytes past 16384 are dropped)"
                                                   : "");
    }
    std::fputc('\n', out);
    if (n < 0) return "chunk at byte " + std::to_string(start) + " declares a negative length";
    if (chunkEnd > end)
      return "chunk at byte " + std::to_string(start) + " runs past the container's end";
    if (reached != chunkEnd)
      return "chunk at byte " + std::to_string(start) + " declares " + std::to_string(n) +
             " bytes but holds " + std::to_string(fixedSize(tag));
    cursor.inPos = static_cast<std::int32_t>(chunkEnd);
  }
  if (end < static_cast<std::int64_t>(data.size()))
    std::fprintf(out, "%10" PRId64 "  %zu bytes after the container, not read\n", end,
                 data.size() - static_cast<std::size_t>(end));
  return "";
}

int info(const std::string& path, std::FILE* out, std::FILE* err) {
  Bytes data;
  std::string reason;
  if (!readStream(path, data, reason)) {
    std::fprintf(err, "rurarior-cli snapshot: %s: cannot be read: %s\n", path.c_str(),
                 reason.c_str());
    return 1;
  }
  std::fprintf(out, "%s: %zu bytes\n", path.c_str(), data.size());
  const std::string problem = listChunks(data, out);

  Snapshot record;
  record.allocatePages();
  const std::int32_t consumed = record.load(data.data(), static_cast<std::int32_t>(data.size()));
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
