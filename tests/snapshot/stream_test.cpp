// The snapshot stream: the bytes save writes, what load accepts and what it changes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "snapshot_test_support.h"

namespace rurarior {
namespace {

using test::chunk;
using test::container;
using test::Page;
using test::Stream;
using test::text;

// Ten present pages, reset: the probe's record.
void makeFresh(Snapshot& record) {
  record.allocatePages();
  record.reset();
}

Stream freshStreamBytes() {
  Stream s = {0x55, 0xAA, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8A,
              0x55, 0xAA, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08};
  for (const char c : std::string("unnamed")) s.push_back(static_cast<std::uint8_t>(c));
  s.push_back(0);
  const Stream byteHead = {0x55, 0xAA, 0x00, 0x02, 0x00, 0x00, 0x00, 0x1E};
  s.insert(s.end(), byteHead.begin(), byteHead.end());
  s.insert(s.end(), 30, 0);
  const Stream quadHead = {0x55, 0xAA, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04};
  s.insert(s.end(), quadHead.begin(), quadHead.end());
  s.insert(s.end(), 4, 0);
  const Stream wordHead = {0x55, 0xAA, 0x00, 0x04, 0x00, 0x00, 0x00, 0x40};
  s.insert(s.end(), wordHead.begin(), wordHead.end());
  s.insert(s.end(), 64, 0);
  return s;
}

// The tags of the page chunks in a stream, in order.
std::vector<std::uint32_t> pageTags(const Stream& stream) {
  std::vector<std::uint32_t> tags;
  for (std::size_t at = 8; at + 8 <= stream.size();) {
    const std::uint32_t tag = test::word32At(stream, at);
    if (tag >= Snapshot::TAG_PAGE_BASE) tags.push_back(tag - Snapshot::TAG_PAGE_BASE);
    at += 8 + test::word32At(stream, at + 4);
  }
  return tags;
}

TEST(SnapshotStream, FreshRecordIs146KnownBytes) {
  Snapshot withPages;
  makeFresh(withPages);
  EXPECT_EQ(withPages.save(nullptr, 0), 146);
  EXPECT_EQ(test::saveAll(withPages), freshStreamBytes());

  Snapshot withoutPages;
  EXPECT_EQ(test::saveAll(withoutPages), freshStreamBytes());
}

TEST(SnapshotStream, WordsAreLittleEndianInsideTheBigEndianFrame) {
  Snapshot record;
  record.setWord(0, 0x11223344);
  record.setWord(15, 0xA1B2C3D4);
  const Stream stream = test::saveAll(record);
  EXPECT_EQ(test::word32At(stream, 74), Snapshot::TAG_WORD_BLOCK);
  EXPECT_EQ(Stream(stream.begin() + 82, stream.begin() + 86), (Stream{0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(Stream(stream.end() - 4, stream.end()), (Stream{0xD4, 0xC3, 0xB2, 0xA1}));
}

TEST(SnapshotStream, APageAddsItsChunkWithTheCodeLength) {
  Snapshot record;
  makeFresh(record);
  record.pokePage(1, 16383, 0x01);
  const Stream stream = test::saveAll(record);
  ASSERT_EQ(stream.size(), 146u + 201u);
  EXPECT_EQ(test::word32At(stream, 4), 339u);
  EXPECT_EQ(Stream(stream.begin() + 146, stream.begin() + 154),
            (Stream{0x55, 0xAA, 0x01, 0x01, 0x00, 0x00, 0x00, 0xC1}));
  Page page = test::zeroPage();
  page.back() = 0x01;
  EXPECT_EQ(Stream(stream.begin() + 154, stream.end()), test::encode(page));
}

TEST(SnapshotStream, WhichPagesAreWritten) {
  const struct {
    const char* label;
    std::function<void(Snapshot&)> change;
    std::vector<std::uint32_t> pages;
  } cases[] = {
      {"fresh", [](Snapshot&) {}, {}},
      {"page 4 full of 0x7F", [](Snapshot& r) { std::memset(r.pages[4], 0x7F, 16384); }, {}},
      {"page 0 changed in one byte", [](Snapshot& r) { r.pokePage(0, 9000, 0x5A); }, {0}},
      {"page 0 all zero", [](Snapshot& r) { std::memset(r.pages[0], 0, 16384); }, {0}},
      {"page 9 first byte", [](Snapshot& r) { r.pokePage(9, 0, 1); }, {9}},
      {"absent pages",
       [](Snapshot& r) {
         r.setPage(0, nullptr);
         r.setPage(3, nullptr);
       },
       {}},
      {"every page",
       [](Snapshot& r) {
         for (int i = 0; i < Snapshot::kPageCount; ++i) r.pokePage(i, 16383 - i, 0x11);
       },
       {0, 1, 2, 3, 5, 6, 7, 8, 9}},
  };
  for (const auto& c : cases) {
    Snapshot record;
    makeFresh(record);
    c.change(record);
    EXPECT_EQ(pageTags(test::saveAll(record)), c.pages) << c.label;
  }
}

TEST(SnapshotStream, AShortBufferGetsTheFirstBytesOfTheWholeStream) {
  Snapshot record;
  makeFresh(record);
  record.setName("short buffer");
  record.pokePage(2, 77, 0xFF);
  record.pokePage(7, 16000, 0x10);
  const Stream full = test::saveAll(record);
  const std::int32_t size = static_cast<std::int32_t>(full.size());
  for (std::int32_t capacity = 0; capacity <= size; ++capacity) {
    Stream buffer(full.size() + 4, 0xEE);
    ASSERT_EQ(record.save(buffer.data(), capacity), size);
    Stream expected(full.begin(), full.begin() + capacity);
    expected.resize(buffer.size(), 0xEE);
    ASSERT_EQ(buffer, expected) << "capacity " << capacity;
  }
  Stream ten(10);
  record.save(ten.data(), 10);
  EXPECT_EQ(test::word32At(ten, 4), static_cast<std::uint32_t>(size - 8)) << "L back-patched";
}

TEST(SnapshotStream, LoadGivesAnotherRecordTheNameBlocksAndStoredPages) {
  Snapshot source;
  makeFresh(source);
  source.setName("round trip");
  for (int i = 0; i < 16; ++i) source.setWord(i, 0x01010101u * static_cast<std::uint32_t>(i) + 7);
  for (int i = 0; i < 30; ++i) source.setByteBlock(i, static_cast<std::uint8_t>(200 + i));
  for (int i = 0; i < 4; ++i) source.setQuadBlock(i, static_cast<std::uint8_t>(0xF0 | i));
  const Page random = test::randomPage(11);
  const Page mixed = test::mixedPage(12);
  std::memcpy(source.pages[0], mixed.data(), 16384);
  std::memcpy(source.pages[1], random.data(), 16384);
  std::memcpy(source.pages[4], random.data(), 16384);  // never saved
  std::memcpy(source.pages[9], mixed.data(), 16384);
  const Stream stream = test::saveAll(source);

  Snapshot target;
  makeFresh(target);
  target.pokePage(4, 5, 0x44);
  target.pokePage(3, 6, 0x33);  // not in the stream: keeps its byte
  EXPECT_EQ(test::loadAll(target, stream), static_cast<std::int32_t>(stream.size()));
  EXPECT_STREQ(target.name, "round trip");
  EXPECT_EQ(std::memcmp(target.wordBlock, source.wordBlock, 64), 0);
  EXPECT_EQ(std::memcmp(target.byteBlock, source.byteBlock, 30), 0);
  EXPECT_EQ(std::memcmp(target.quadBlock, source.quadBlock, 4), 0);
  EXPECT_EQ(Page(target.pages[0], target.pages[0] + 16384), mixed);
  EXPECT_EQ(Page(target.pages[1], target.pages[1] + 16384), random);
  EXPECT_EQ(Page(target.pages[9], target.pages[9] + 16384), mixed);
  EXPECT_EQ(target.pages[4][5], 0x44);
  EXPECT_EQ(target.pages[3][6], 0x33);
}

// A hand-made stream: name, the three blocks and a page-2 chunk, in the writer's layout.
std::vector<Stream> goodChunks() {
  return {chunk(Snapshot::TAG_NAME, text("hand made")),
          chunk(Snapshot::TAG_BYTE_BLOCK, Stream(30, 0x0B)),
          chunk(Snapshot::TAG_QUAD_BLOCK, Stream(4, 0x0C)),
          chunk(Snapshot::TAG_WORD_BLOCK, Stream(64, 0x0D)),
          chunk(Snapshot::TAG_PAGE_BASE + 2, {0xFF, 0x10, 0x22})};
}

TEST(SnapshotStream, LoadRejects) {
  auto edited = [](std::function<void(Stream&)> edit) {
    Stream s = container(goodChunks());
    edit(s);
    return s;
  };
  std::vector<Stream> short29 = goodChunks();
  short29[1] = chunk(Snapshot::TAG_BYTE_BLOCK, Stream(29, 0x0B));
  std::vector<Stream> long31 = goodChunks();
  long31[1] = chunk(Snapshot::TAG_BYTE_BLOCK, Stream(31, 0x0B));
  std::vector<Stream> unknownLong = goodChunks();
  unknownLong.push_back(chunk(0x12345678, 0x7FFFFFFF, {1, 2, 3}));
  std::vector<Stream> pageLong = goodChunks();
  pageLong.back() = chunk(Snapshot::TAG_PAGE_BASE + 2, 0x7FFFFFF0, {0xFF, 0x10, 0x22});
  std::vector<Stream> negative = goodChunks();
  negative.push_back(chunk(Snapshot::TAG_NAME, 0xFFFFFFFF, {}));
  std::vector<Stream> negativePage = goodChunks();
  negativePage.push_back(chunk(Snapshot::TAG_PAGE_BASE + 1, 0x80000000, {}));
  std::vector<Stream> cutHead = goodChunks();
  cutHead.push_back({0x55, 0xAA, 0x00});

  const struct {
    const char* label;
    Stream stream;
  } cases[] = {
      {"first word 0x55AA0001", edited([](Stream& s) { test::setWord32(s, 0, 0x55AA0001); })},
      {"fresh stream with L = 1,000",
       [] {
         Stream s = freshStreamBytes();
         test::setWord32(s, 4, 1000);
         return s;
       }()},
      {"L of 2^32 - 8 wrapping to 0", edited([](Stream& s) { test::setWord32(s, 4, 0xFFFFFFF8); })},
      {"L of 2^32 - 1", edited([](Stream& s) { test::setWord32(s, 4, 0xFFFFFFFF); })},
      {"a 29-byte TAG_BYTE_BLOCK followed by more chunks", container(short29)},
      {"a 31-byte TAG_BYTE_BLOCK", container(long31)},
      {"a chunk claiming more bytes than the data holds", container(unknownLong)},
      {"a page chunk claiming more bytes than the data holds", container(pageLong)},
      {"a negative name length", container(negative)},
      {"a negative page length", container(negativePage)},
      {"a chunk head cut off", container(cutHead)},
      {"a chunk running past the container's end", edited([](Stream& s) {
         test::setWord32(s, 4, static_cast<std::uint32_t>(s.size() - 8 - 1));
       })},
      {"four bytes only", {0x55, 0xAA, 0x00, 0x00}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    Snapshot record;
    makeFresh(record);
    EXPECT_EQ(test::loadAll(record, c.stream), -1) << c.label;
  }
  Snapshot record;
  EXPECT_EQ(record.load(nullptr, 0), -1);
  EXPECT_EQ(record.load(nullptr, -5), -1);
}

TEST(SnapshotStream, LoadStopsAtTheContainersEnd) {
  // Trailing bytes, even a whole chunk, are not part of the stream.
  Stream stream = container(goodChunks());
  const std::int32_t containerSize = static_cast<std::int32_t>(stream.size());
  const Stream trailing = chunk(Snapshot::TAG_NAME, text("trailing"));
  stream.insert(stream.end(), trailing.begin(), trailing.end());
  Snapshot record;
  makeFresh(record);
  EXPECT_EQ(test::loadAll(record, stream), containerSize);
  EXPECT_STREQ(record.name, "hand made");
  EXPECT_EQ(record.pages[2][17], 0x22);
  EXPECT_EQ(record.pages[2][18], 0x00);

  // A fixed chunk cut short by the container's end reads zeros, not the bytes behind it.
  Stream shortQuad = container({chunk(Snapshot::TAG_QUAD_BLOCK, {0x01, 0x02})});
  shortQuad.insert(shortQuad.end(), {0x77, 0x77, 0x77});
  Snapshot second;
  EXPECT_EQ(test::loadAll(second, shortQuad), 18);
  EXPECT_EQ(Stream(second.quadBlock, second.quadBlock + 4), (Stream{0x01, 0x02, 0x00, 0x00}));
  EXPECT_EQ(second.inOverrun, 1);

  Snapshot empty;
  EXPECT_EQ(test::loadAll(empty, container({})), 8);
}

TEST(SnapshotStream, NameChunksOfAnyLengthLeaveATerminatedName) {
  const struct {
    const char* label;
    Stream payload;
    std::string name;
  } cases[] = {
      {"300 characters, no NUL", Stream(300, 'a'), std::string(255, 'a')},
      {"256 characters, no NUL", Stream(256, 'b'), std::string(255, 'b')},
      {"255 characters and NUL",
       [] {
         Stream s(255, 'c');
         s.push_back(0);
         return s;
       }(),
       std::string(255, 'c')},
      {"1,000 characters and NUL",
       [] {
         Stream s(1000, 'd');
         s.push_back(0);
         return s;
       }(),
       std::string(255, 'd')},
      {"three characters, no NUL", text("abc", false), "abc"},
      {"NUL inside", {'x', 'y', 0, 'z', 'z'}, "xy"},
      {"empty chunk", {}, "unnamed"},
  };
  for (const auto& c : cases) {
    const Stream stream = container(
        {chunk(Snapshot::TAG_NAME, c.payload), chunk(Snapshot::TAG_QUAD_BLOCK, {9, 9, 9, 9})});
    Snapshot record;
    EXPECT_EQ(test::loadAll(record, stream), static_cast<std::int32_t>(stream.size())) << c.label;
    EXPECT_EQ(std::string(record.name), c.name) << c.label;
    EXPECT_EQ(record.name[255], '\0') << c.label;
    EXPECT_EQ(record.quadBlock[0], 9) << c.label << ": the next chunk was read";
  }
}

TEST(SnapshotStream, LoadKeepsTheFormatsOddities) {
  // A short fixed chunk at the very end passes, its missing bytes zero.
  {
    Snapshot record;
    record.setByteBlock(29, 0x66);
    const Stream stream = container({chunk(Snapshot::TAG_BYTE_BLOCK, Stream(29, 0x0B))});
    EXPECT_EQ(test::loadAll(record, stream), static_cast<std::int32_t>(stream.size()));
    EXPECT_EQ(record.byteBlock[28], 0x0B);
    EXPECT_EQ(record.byteBlock[29], 0x00);
    EXPECT_EQ(record.inOverrun, 1);
    // Sticky: a clean load later leaves it set.
    EXPECT_GT(test::loadAll(record, container(goodChunks())), 0);
    EXPECT_EQ(record.inOverrun, 1);
  }
  // A page chunk that decodes short overwrites only the start of the page; one that decodes
  // long keeps the first 16,384 bytes; a page 4 chunk is loaded like any other.
  {
    Snapshot record;
    makeFresh(record);
    std::memset(record.pages[4], 0x44, 16384);
    Stream longCode = test::encode(test::randomPage(5));
    longCode.insert(longCode.end(), {0xFF, 0xFE, 0x01});
    const Stream stream = container({chunk(Snapshot::TAG_PAGE_BASE + 4, {0xFF, 0x00, 0x07}),
                                     chunk(Snapshot::TAG_PAGE_BASE + 5, longCode)});
    EXPECT_EQ(test::loadAll(record, stream), static_cast<std::int32_t>(stream.size()));
    EXPECT_EQ(record.pages[4][0], 0x07);
    EXPECT_EQ(record.pages[4][1], 0x07);
    EXPECT_EQ(record.pages[4][2], 0x44);
    EXPECT_EQ(Page(record.pages[5], record.pages[5] + 16384), test::randomPage(5));
  }
  // An absent page swallows its chunk's bytes.
  {
    Snapshot record;
    const Stream stream =
        container({chunk(Snapshot::TAG_PAGE_BASE + 3, test::encode(test::randomPage(6))),
                   chunk(Snapshot::TAG_NAME, text("after"))});
    EXPECT_EQ(test::loadAll(record, stream), static_cast<std::int32_t>(stream.size()));
    EXPECT_STREQ(record.name, "after");
    EXPECT_EQ(record.pages[3], nullptr);
  }
  // No rollback: what was read before the fault stays.
  {
    std::vector<Stream> chunks = goodChunks();
    chunks[1] = chunk(Snapshot::TAG_BYTE_BLOCK, Stream(29, 0x0B));
    Snapshot record;
    EXPECT_EQ(test::loadAll(record, container(chunks)), -1);
    EXPECT_STREQ(record.name, "hand made");
  }
  // Repeated and unknown chunks, in any order.
  {
    const Stream stream =
        container({chunk(0x01020304, {1, 2, 3}), chunk(Snapshot::TAG_NAME, text("one")),
                   chunk(Snapshot::TAG_NAME, text("two"))});
    Snapshot record;
    EXPECT_EQ(test::loadAll(record, stream), static_cast<std::int32_t>(stream.size()));
    EXPECT_STREQ(record.name, "two");
  }
}

// Every cut and many single-byte changes of a real stream: the result is -1 or the container's
// end, and the sanitizers see no access outside the data.
TEST(SnapshotStream, DamagedStreamsNeverReadOutsideTheData) {
  Snapshot source;
  makeFresh(source);
  source.setName("damaged");
  std::memcpy(source.pages[1], test::mixedPage(3).data(), 16384);
  source.pokePage(6, 100, 0xFF);
  const Stream stream = test::saveAll(source);

  auto check = [](const Stream& bytes, const std::string& label) {
    Stream exact(bytes);  // its own allocation, so a read past it is caught
    Snapshot record;
    makeFresh(record);
    record.setPage(8, nullptr);
    const std::int32_t result = test::loadAll(record, exact);
    if (result != -1) {
      EXPECT_GE(result, 8) << label;
      EXPECT_LE(result, static_cast<std::int32_t>(exact.size())) << label;
      EXPECT_EQ(static_cast<std::uint32_t>(result - 8), test::word32At(exact, 4)) << label;
    }
    EXPECT_NE(std::memchr(record.name, 0, Snapshot::kNameSize), nullptr) << label;
  };
  for (std::size_t size = 0; size < stream.size(); ++size) {
    Stream cut(stream.begin(), stream.begin() + static_cast<long>(size));
    if (size >= 8) test::setWord32(cut, 4, static_cast<std::uint32_t>(size - 8));
    check(cut, "cut at " + std::to_string(size));
  }
  for (std::size_t at = 0; at < stream.size(); ++at) {
    for (const std::uint8_t value : {0x00, 0x7F, 0x80, 0xFF}) {
      Stream changed = stream;
      changed[at] = value;
      check(changed, "byte " + std::to_string(at) + " = " + std::to_string(value));
    }
  }
}

}  // namespace
}  // namespace rurarior
