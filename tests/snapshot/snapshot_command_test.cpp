// rurarior-cli snapshot info: the listing, the reader's verdict and the exit status.
#include "snapshot_command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "cli_run.h"
#include "snapshot_test_support.h"
#include "test_files.h"

namespace rurarior {
namespace {

using test::chunk;
using test::container;
using test::Stream;
using test::TempDir;

using test::CliRun;
using test::run;

CliRun info(const TempDir& dir, const Stream& stream) {
  const auto path = dir / "snap.bin";
  test::writeFile(path, stream);
  return run({"snapshot", "info", path.string()});
}

TEST(SnapshotCommand, ListsTheChunksOfAGoodStream) {
  Snapshot record;
  record.allocatePages();
  record.reset();
  record.setName("Level 2");
  record.pokePage(1, 16383, 0x01);
  TempDir dir;
  const CliRun r = info(dir, test::saveAll(record));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* line : {
           "snap.bin: 347 bytes\n",
           "         0  container       L = 339, ends at byte 347\n",
           "         8  TAG_NAME         n = 8  \"Level 2\"\n",
           "        24  TAG_BYTE_BLOCK   n = 30\n",
           "        62  TAG_QUAD_BLOCK   n = 4\n",
           "        74  TAG_WORD_BLOCK   n = 64\n",
           "       146  TAG_PAGE_BASE+1  n = 193  page 1, decodes to 16384 bytes\n",
           "accepted: 347 bytes read\n",
       })
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\nin:\n" << r.out;
}

TEST(SnapshotCommand, ExplainsWhatTheReaderRejects) {
  Stream wrongMagic = container({});
  test::setWord32(wrongMagic, 0, 0x12345678);
  Stream tooLong = container({chunk(Snapshot::TAG_NAME, test::text("x"))});
  test::setWord32(tooLong, 4, 1000);
  Stream pastEnd = container({chunk(Snapshot::TAG_NAME, test::text("abc")),
                              chunk(Snapshot::TAG_QUAD_BLOCK, {1, 2, 3, 4})});
  test::setWord32(pastEnd, 4, static_cast<std::uint32_t>(pastEnd.size() - 8 - 2));
  const struct {
    const char* label;
    Stream stream;
    const char* stopped;
    const char* reason;
  } cases[] = {
      {"empty file", {}, "byte 0", "too short to be a snapshot stream"},
      {"wrong magic", wrongMagic, "byte 4", "it starts with 0x12345678"},
      {"L too large", tooLong, "byte 8", "the container needs 1008 bytes, the file has 18"},
      {"29-byte block",
       container({chunk(Snapshot::TAG_BYTE_BLOCK, Stream(29, 1)),
                  chunk(Snapshot::TAG_QUAD_BLOCK, Stream(4, 1))}),
       "byte 46", "chunk at byte 8 declares 29 bytes but holds 30"},
      {"past the container's end", pastEnd, "byte 30",
       "chunk at byte 20 runs past the container's end"},
      {"negative length", container({chunk(0x01020304, 0xFFFFFFF0, {})}), "byte 16",
       "chunk at byte 8 declares a negative length"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const CliRun r = info(dir, c.stream);
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_NE(r.out.find(std::string("rejected: the reader stopped at ") + c.stopped),
              std::string::npos)
        << c.label << ":\n"
        << r.out;
    EXPECT_NE(r.out.find(c.reason), std::string::npos) << c.label << ":\n" << r.out;
    EXPECT_NE(r.err.find("snap.bin: rejected by the reader"), std::string::npos) << c.label;
  }
}

TEST(SnapshotCommand, ReportsShortPagesAndTrailingBytes) {
  Stream stream = container({chunk(Snapshot::TAG_PAGE_BASE + 7, {0xFF, 0x00, 0x07})});
  stream.insert(stream.end(), {1, 2, 3});
  TempDir dir;
  const CliRun r = info(dir, stream);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("page 7, decodes to 2 bytes (the rest of the page keeps its bytes)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("3 bytes after the container, not read"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("accepted: 19 bytes read"), std::string::npos) << r.out;
}

// A run of chunks that would list the same (a file of zeros is millions of empty chunks) is one
// line and a count; a different chunk ends the run.
TEST(SnapshotCommand, RunsOfLikeChunksAreSummedUp) {
  std::vector<Stream> chunks = {chunk(Snapshot::TAG_NAME, test::text("a"))};
  for (int i = 0; i < 100000; ++i) chunks.push_back(chunk(0, {}));
  chunks.push_back(chunk(Snapshot::TAG_QUAD_BLOCK, {1, 2, 3, 4}));
  chunks.push_back(chunk(0, {}));
  chunks.push_back(chunk(Snapshot::TAG_NAME, test::text("a")));
  chunks.push_back(chunk(Snapshot::TAG_NAME, test::text("a")));
  TempDir dir;
  const CliRun r = info(dir, container(chunks));
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string listing = (dir / "snap.bin").string() +
                              ": 800058 bytes\n"
                              "         0  container       L = 800050, ends at byte 800058\n"
                              "         8  TAG_NAME         n = 2  \"a\"\n"
                              "        18  unknown 0x00000000 n = 0\n"
                              "            ... 99999 more like it, the last at byte 800010\n"
                              "    800018  TAG_QUAD_BLOCK   n = 4\n"
                              "    800030  unknown 0x00000000 n = 0\n"
                              "    800038  TAG_NAME         n = 2  \"a\"\n"
                              "            ... 1 more like it, the last at byte 800048\n"
                              "accepted: 800058 bytes read\n";
  EXPECT_EQ(r.out, listing);
}

// The file is read no further than its container (and never past what the reader could be given):
// a stream in front of gigabytes of anything is listed at once, and a container that could never
// load is refused after its head.
TEST(SnapshotCommand, ReadsNoMoreThanTheContainer) {
  TempDir dir;
  const auto path = dir / "snap.bin";
  const struct {
    const char* label;
    Stream head;
    const char* lines[2];
    int status;
  } cases[] = {
      {"a small container in front of 3 GiB",
       container({chunk(Snapshot::TAG_QUAD_BLOCK, {1, 2, 3, 4})}),
       {"        20  3221225452 bytes after the container, not read\n",
        "accepted: 20 bytes read\n"},
       0},
      {"a container larger than any stream",
       {0x55, 0xAA, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xF0},
       {"the container needs 4294967288 bytes, more than a stream can have (2147483647)",
        "rejected: the reader stopped at byte 8"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::writeFile(path, c.head);
    std::filesystem::resize_file(path, 3ull << 30);
    const CliRun r = run({"snapshot", "info", path.string()});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.out.find("snap.bin: 3221225472 bytes\n"), std::string::npos) << r.out;
    for (const char* line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
  }
}

TEST(SnapshotCommand, UsageAndUnreadableFiles) {
  TempDir dir;
  const struct {
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {{"snapshot"}, 2, "missing subcommand"},
      {{"snapshot", "dump", "x"}, 2, "unknown subcommand 'dump'"},
      {{"snapshot", "info"}, 2, "exactly one FILE"},
      {{"snapshot", "info", "a", "b"}, 2, "exactly one FILE"},
      {{"snapshot", "info", (dir / "missing.bin").string()}, 1, "missing.bin: cannot be read"},
      {{"snapshot", "info", dir.path().string()}, 1, "cannot be read"},
  };
  for (const auto& c : cases) {
    const CliRun r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  EXPECT_NE(run({"snapshot", "--help"}).out.find("Usage: rurarior-cli snapshot info FILE"),
            std::string::npos);
  EXPECT_NE(run({"--help"}).out.find("rurarior-cli snapshot info FILE"), std::string::npos);
}

}  // namespace
}  // namespace rurarior
