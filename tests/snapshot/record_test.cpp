// The snapshot record: defaults, range-checked setters, reset and page ownership.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "snapshot_test_support.h"

namespace rurarior {
namespace {

using test::Page;

// Everything a setter may change, copied for comparison.
struct Contents {
  std::uint8_t* pages[Snapshot::kPageCount];
  char name[Snapshot::kNameSize];
  std::uint32_t words[Snapshot::kWordCount];
  std::uint8_t bytes[Snapshot::kByteBlockSize];
  std::uint8_t quads[Snapshot::kQuadBlockSize];
  std::vector<Page> pageBytes;

  explicit Contents(const Snapshot& record) {
    std::memcpy(pages, record.pages, sizeof pages);
    std::memcpy(name, record.name, sizeof name);
    std::memcpy(words, record.wordBlock, sizeof words);
    std::memcpy(bytes, record.byteBlock, sizeof bytes);
    std::memcpy(quads, record.quadBlock, sizeof quads);
    for (auto* page : record.pages)
      pageBytes.push_back(page ? Page(page, page + Snapshot::kPageSize) : Page());
  }
  bool operator==(const Contents& other) const {
    return std::memcmp(pages, other.pages, sizeof pages) == 0 &&
           std::memcmp(name, other.name, sizeof name) == 0 &&
           std::memcmp(words, other.words, sizeof words) == 0 &&
           std::memcmp(bytes, other.bytes, sizeof bytes) == 0 &&
           std::memcmp(quads, other.quads, sizeof quads) == 0 && pageBytes == other.pageBytes;
  }
};

bool allZero(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

TEST(SnapshotRecord, NewRecordHasTheDefaultsAndNoPages) {
  Snapshot record;
  EXPECT_STREQ(record.name, "unnamed");
  EXPECT_TRUE(allZero(reinterpret_cast<const std::uint8_t*>(record.wordBlock), 64));
  EXPECT_TRUE(allZero(record.byteBlock, 30));
  EXPECT_TRUE(allZero(record.quadBlock, 4));
  for (auto* page : record.pages) EXPECT_EQ(page, nullptr);
}

TEST(SnapshotRecord, ReferencePageIsSixteenKibOfRealContent) {
  ASSERT_EQ(kReferencePageSize, 16384u);
  EXPECT_FALSE(allZero(kReferencePage, kReferencePageSize));
}

TEST(SnapshotRecord, CallsOutsideTheirRangeChangeNothing) {
  Page handed(Snapshot::kPageSize, 0x33);
  const std::pair<const char*, std::function<void(Snapshot&)>> cases[] = {
      {"setPage(10)", [&](Snapshot& r) { r.setPage(10, handed.data()); }},
      {"setPage(-1)", [&](Snapshot& r) { r.setPage(-1, handed.data()); }},
      {"pokePage absent page", [](Snapshot& r) { r.pokePage(3, 100, 7); }},
      {"pokePage(0, 16384)", [](Snapshot& r) { r.pokePage(0, 16384, 1); }},
      {"pokePage(0, -1)", [](Snapshot& r) { r.pokePage(0, -1, 1); }},
      {"pokePage(10, 0)", [](Snapshot& r) { r.pokePage(10, 0, 1); }},
      {"pokePage(-1, 0)", [](Snapshot& r) { r.pokePage(-1, 0, 1); }},
      {"setByteBlock(30)", [](Snapshot& r) { r.setByteBlock(30, 1); }},
      {"setByteBlock(-1)", [](Snapshot& r) { r.setByteBlock(-1, 1); }},
      {"setQuadBlock(4)", [](Snapshot& r) { r.setQuadBlock(4, 1); }},
      {"setQuadBlock(-1)", [](Snapshot& r) { r.setQuadBlock(-1, 1); }},
      {"setWord(16)", [](Snapshot& r) { r.setWord(16, 0xDEADBEEF); }},
      {"setWord(-1)", [](Snapshot& r) { r.setWord(-1, 0xDEADBEEF); }},
      {"setName(null)", [](Snapshot& r) { r.setName(nullptr); }},
  };
  for (const auto& [label, call] : cases) {
    Snapshot record;
    record.allocatePages();
    record.setPage(3, nullptr);
    record.reset();
    const Contents before(record);
    call(record);
    EXPECT_TRUE(Contents(record) == before) << label;
  }
}

TEST(SnapshotRecord, SettersStoreAtTheEdgesOfTheirRange) {
  Snapshot record;
  Page page(Snapshot::kPageSize, 0);
  record.setPage(3, page.data());
  record.pokePage(3, 100, 7);
  record.pokePage(3, 0, 8);
  record.pokePage(3, 16383, 9);
  EXPECT_EQ(page[100], 7);
  EXPECT_EQ(page[0], 8);
  EXPECT_EQ(page[16383], 9);
  record.setWord(0, 1);
  record.setWord(15, 2);
  record.setByteBlock(0, 3);
  record.setByteBlock(29, 4);
  record.setQuadBlock(0, 5);
  record.setQuadBlock(3, 6);
  EXPECT_EQ(record.wordBlock[0], 1u);
  EXPECT_EQ(record.wordBlock[15], 2u);
  EXPECT_EQ(record.byteBlock[0], 3);
  EXPECT_EQ(record.byteBlock[29], 4);
  EXPECT_EQ(record.quadBlock[0], 5);
  EXPECT_EQ(record.quadBlock[3], 6);
}

TEST(SnapshotRecord, ResetZeroesEveryPresentPageAndGivesPageZeroTheReference) {
  Snapshot record;
  record.allocatePages();
  Page handed(Snapshot::kPageSize, 0x5A);
  record.setPage(0, handed.data());
  record.setPage(6, nullptr);
  for (int i = 0; i < Snapshot::kPageCount; ++i) record.pokePage(i, 1234, 0x77);
  record.setName("other");
  record.setWord(3, 9);
  record.setByteBlock(4, 9);
  record.setQuadBlock(2, 9);
  record.reset();

  EXPECT_STREQ(record.name, "unnamed");
  EXPECT_EQ(record.wordBlock[3], 0u);
  EXPECT_EQ(record.byteBlock[4], 0);
  EXPECT_EQ(record.quadBlock[2], 0);
  EXPECT_EQ(record.pages[0], handed.data());
  EXPECT_EQ(std::memcmp(handed.data(), kReferencePage, Snapshot::kPageSize), 0);
  EXPECT_EQ(record.pages[6], nullptr);
  for (int i = 1; i < Snapshot::kPageCount; ++i) {
    if (i == 6) continue;
    EXPECT_TRUE(allZero(record.pages[i], Snapshot::kPageSize)) << "page " << i;
  }
}

TEST(SnapshotRecord, SetNameKeepsAtMost255Characters) {
  for (const std::size_t length : {0u, 1u, 7u, 254u, 255u, 256u, 257u, 1000u}) {
    std::string text(length, 'n');
    if (length > 3) text[length - 1] = 'z';  // the tail shows whether the cut was right
    Snapshot record;
    record.setName(text.c_str());
    EXPECT_EQ(std::string(record.name), text.substr(0, 255)) << length;
    if (length >= 255) {
      EXPECT_EQ(record.name[255], '\0') << length;
    }
  }
}

// What the record releases is seen by the leak checker the suite runs under; what it must not
// release would show as a double free or a use after free.
TEST(SnapshotRecord, PagesHandedInStayTheCallers) {
  Page handed(Snapshot::kPageSize, 1);
  {
    Snapshot record;
    record.allocatePages();
    record.setPage(2, handed.data());  // replaces, and so releases, the record's own page 2
    record.allocatePages();            // replaces the handed-in page without releasing it
    record.setPage(2, handed.data());
  }
  handed[0] = 2;
  EXPECT_EQ(handed[1], 1);
}

// The slots are public: a page stored in one directly is the caller's, and the page the record
// made for that slot is still the record's to release (the leak checker sees it if not).
TEST(SnapshotRecord, PagesStoredInASlotDirectlyStayTheCallers) {
  Page direct(Snapshot::kPageSize, 3);
  Page handed(Snapshot::kPageSize, 4);
  {
    Snapshot record;
    record.allocatePages();
    record.pages[2] = direct.data();
    record.pokePage(2, 0, 9);
    record.setPage(2, handed.data());   // replaces the caller's page: nothing to release
    record.pages[7] = record.pages[6];  // the record's page 6, now in two slots
    record.setPage(6, nullptr);         // still held by slot 7, so kept
    record.pokePage(7, 1, 8);
    record.pages[3] = direct.data();
    record.allocatePages();  // releases every page it made, whichever slot held it
    record.pages[4] = direct.data();
  }
  EXPECT_EQ(direct[0], 9);
  EXPECT_EQ(handed[1], 4);
}

TEST(SnapshotRecord, OwnPagesLiveUntilReplacedOrDestroyed) {
  Snapshot record;
  record.allocatePages();
  std::uint8_t* first = record.pages[5];
  record.setPage(5, first);  // its own page handed back: still the record's
  record.pokePage(5, 10, 3);
  EXPECT_EQ(first[10], 3);
  record.allocatePages();
  for (auto* page : record.pages) ASSERT_NE(page, nullptr);
  EXPECT_TRUE(allZero(record.pages[5], Snapshot::kPageSize));
}

}  // namespace
}  // namespace rurarior
