// The byte cursors and the page run-length code, checked against the one-byte-at-a-time reading.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "plain_page_code.h"
#include "snapshot_test_support.h"

namespace rurarior {
namespace {

using test::Page;
using test::Stream;

Stream repeat(std::initializer_list<std::uint8_t> token, int times) {
  Stream bytes;
  for (int i = 0; i < times; ++i) bytes.insert(bytes.end(), token);
  return bytes;
}

Stream join(std::initializer_list<Stream> parts) {
  Stream bytes;
  for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

// Decodes code[0 .. size-1] into a page-sized buffer, as load does.
struct Decoded {
  Page page;
  std::int32_t length;
  bool overrun;
};

Decoded decode(const Stream& code, std::int32_t capacity = Snapshot::kPageSize) {
  Snapshot record;
  Decoded result{Page(static_cast<std::size_t>(capacity > 0 ? capacity : 0), 0xA5), 0, false};
  record.outBuf = result.page.data();
  record.outCapacity = capacity;
  record.outLength = 0;
  record.inData = code.data();
  record.inSize = static_cast<std::int32_t>(code.size());
  record.inPos = 0;
  record.decodeRuns();
  EXPECT_EQ(record.inPos, record.inSize);
  result.length = record.outLength;
  result.overrun = record.inOverrun != 0;
  return result;
}

void expectRoundTrip(const Page& page, const std::string& label) {
  const Stream code = test::encode(page);
  ASSERT_EQ(code, test::plainEncode(page)) << label;
  const Decoded decoded = decode(code);
  EXPECT_EQ(decoded.length, Snapshot::kPageSize) << label;
  EXPECT_FALSE(decoded.overrun) << label;
  EXPECT_TRUE(decoded.page == page) << label;
}

TEST(ByteCursors, WriteCursorCountsWhatItCannotStore) {
  Snapshot record;
  record.outBuf = nullptr;
  record.outCapacity = 5000;
  record.outLength = 0;
  for (int i = 0; i < 1000; ++i) record.putByte(0x42);
  EXPECT_EQ(record.outLength, 1000);

  std::uint8_t buffer[5] = {0, 0, 0, 0xEE, 0xEE};
  record.outBuf = buffer;
  record.outCapacity = 3;
  record.outLength = 0;
  record.putWord32(0x01020304);
  EXPECT_EQ(record.outLength, 4);
  EXPECT_EQ(Stream(buffer, buffer + 5), (Stream{0x01, 0x02, 0x03, 0xEE, 0xEE}));

  record.outCapacity = -1;  // a negative capacity stores nothing
  record.outLength = 0;
  record.putWord16(0xABCD);
  EXPECT_EQ(buffer[0], 0x01);
  EXPECT_EQ(record.outLength, 2);
}

TEST(ByteCursors, WriteCountStopsAtTheLargestInt32) {
  Snapshot record;
  record.outBuf = nullptr;
  record.outLength = std::numeric_limits<std::int32_t>::max() - 1;
  record.putWord16(0x1234);
  EXPECT_EQ(record.outLength, std::numeric_limits<std::int32_t>::max());
  const Stream code = {0xFF, 0xFE, 0x00};
  record.inData = code.data();
  record.inSize = 3;
  record.inPos = 0;
  record.decodeRuns();
  EXPECT_EQ(record.outLength, std::numeric_limits<std::int32_t>::max());
}

TEST(ByteCursors, ReadCursorIsBigEndianAndReadsZerosPastTheEnd) {
  Snapshot record;
  const Stream bytes = {0x55, 0xAA, 0x00, 0x00, 0xAB, 0xCD};
  record.inData = bytes.data();
  record.inSize = 4;
  record.inPos = 0;
  record.inOverrun = 0;
  EXPECT_EQ(record.getWord32(), 0x55AA0000u);
  EXPECT_EQ(record.inOverrun, 0);

  record.inSize = 6;
  EXPECT_EQ(record.getWord32(), 0xABCD0000u);
  EXPECT_EQ(record.inPos, 6);
  EXPECT_EQ(record.inOverrun, 1);

  // Sticky: later good reads leave it set.
  record.inPos = 0;
  EXPECT_EQ(record.getWord16(), 0x55AA);
  EXPECT_EQ(record.inOverrun, 1);

  record.inSize = -3;  // signed: nothing is readable
  record.inPos = 0;
  EXPECT_EQ(record.getByte(), 0);
  EXPECT_EQ(record.inPos, 0);
}

TEST(PageCode, EncodesTheWorkedExamples) {
  Page zeros = test::zeroPage();
  Page alternating = zeros;
  for (std::size_t i = 1; i < alternating.size(); i += 2) alternating[i] = 0xFF;
  Page lastByteOne = zeros;
  lastByteOne.back() = 0x01;
  Page fortyOnes = zeros;  // 257 x 0x41, then zeros
  std::fill(fortyOnes.begin(), fortyOnes.begin() + 257, 0x41);
  Page threeMarks = zeros;  // three 0xFF, then zeros
  std::fill(threeMarks.begin(), threeMarks.begin() + 3, 0xFF);
  Page twoMarksTwoBytes = zeros;  // FF FF 07 07, then zeros
  twoMarksTwoBytes[0] = twoMarksTwoBytes[1] = 0xFF;
  twoMarksTwoBytes[2] = twoMarksTwoBytes[3] = 0x07;
  Page run258 = zeros;  // a last piece of two is a run, not two literals
  std::fill(run258.begin(), run258.begin() + 258, 0x41);

  // 16,127 zeros.
  const Stream rest257 = join({repeat({0xFF, 0xFE, 0x00}, 62), {0xFF, 0xFD, 0x00}});
  const struct {
    const char* label;
    const Page& page;
    Stream code;
  } cases[] = {
      {"16,384 zeros", zeros, repeat({0xFF, 0xFE, 0x00}, 64)},
      {"alternating 00 FF", alternating, repeat({0x00, 0xFF, 0xFF}, 8192)},
      {"zeros then 01", lastByteOne,
       join({repeat({0xFF, 0xFE, 0x00}, 63), {0xFF, 0xFD, 0x00, 0x01}})},
      {"257 x 41", fortyOnes, join({{0xFF, 0xFE, 0x41, 0x41}, rest257})},
      {"three FF", threeMarks,
       join({{0xFF, 0x01, 0xFF}, repeat({0xFF, 0xFE, 0x00}, 63), {0xFF, 0xFB, 0x00}})},
      {"FF FF 07 07", twoMarksTwoBytes,
       join({{0xFF, 0x00, 0xFF, 0x07, 0x07}, repeat({0xFF, 0xFE, 0x00}, 63), {0xFF, 0xFA, 0x00}})},
      {"258 x 41", run258,
       join({{0xFF, 0xFE, 0x41, 0xFF, 0x00, 0x41},
             repeat({0xFF, 0xFE, 0x00}, 62),
             {0xFF, 0xFC, 0x00}})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::encode(c.page), c.code) << c.label;
    expectRoundTrip(c.page, c.label);
  }
  EXPECT_EQ(test::encode(zeros).size(), 192u);
  EXPECT_EQ(test::encode(alternating).size(), 24576u);
  EXPECT_EQ(test::encode(lastByteOne).size(), 193u);
}

TEST(PageCode, EveryStretchLengthRoundTrips) {
  for (const std::uint8_t value : {std::uint8_t{0xFF}, std::uint8_t{0x41}}) {
    for (int length = 1; length <= 600; ++length) {
      // At the start, inside and at the end of the page, between bytes of another value.
      for (const int at : {0, 101, Snapshot::kPageSize - length}) {
        Page page = test::zeroPage();
        std::fill(page.begin() + at, page.begin() + at + length, value);
        expectRoundTrip(page, std::to_string(length) + " x " + std::to_string(value) + " at " +
                                  std::to_string(at));
      }
    }
  }
  Page full(Snapshot::kPageSize, 0xFF);
  expectRoundTrip(full, "16,384 x FF");
}

TEST(PageCode, RandomAndMixedPagesRoundTrip) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    expectRoundTrip(test::randomPage(seed), "random " + std::to_string(seed));
    expectRoundTrip(test::mixedPage(seed), "mixed " + std::to_string(seed));
  }
  expectRoundTrip(Page(kReferencePage, kReferencePage + kReferencePageSize), "reference page");
}

TEST(PageCode, ShortOutputStoresThePrefixAndCountsTheRest) {
  for (const std::uint32_t seed : {3u, 4u}) {
    const Page page = seed == 3 ? test::randomPage(seed) : test::mixedPage(seed);
    const Stream full = test::plainEncode(page);
    const std::int32_t fullSize = static_cast<std::int32_t>(full.size());
    for (const std::int32_t start : {0, 5}) {
      for (const std::int32_t capacity :
           {0, 1, 2, 3, 7, 8, 9, 13, 4097, fullSize - 1, fullSize, fullSize + 5}) {
        Stream buffer(static_cast<std::size_t>(fullSize + 16), 0xEE);
        Snapshot record;
        record.outBuf = buffer.data();
        record.outCapacity = capacity;
        record.outLength = start;
        record.encodePage(page.data());
        EXPECT_EQ(record.outLength, start + fullSize);
        Stream expected(buffer.size(), 0xEE);
        for (std::int32_t i = start; i < capacity && i < start + fullSize; ++i)
          expected[static_cast<std::size_t>(i)] = full[static_cast<std::size_t>(i - start)];
        EXPECT_EQ(buffer, expected)
            << "seed " << seed << " start " << start << " capacity " << capacity;
      }
    }
  }
}

TEST(PageCode, DecodesAnyBytesAsTheFormatReadsThem) {
  std::mt19937 generator(7);
  for (int round = 0; round < 400; ++round) {
    // Random bytes, rich in marks, of random length.
    Stream code(generator() % 700);
    if (round % 2 == 0) {
      for (auto& b : code) b = generator() % 3 == 0 ? 0xFF : static_cast<std::uint8_t>(generator());
    } else {
      // Long runs of few values, back to back, now and then a literal or a cut-off token.
      for (std::size_t i = 0; i < code.size(); ++i)
        code[i] =
            i % 3 == 0 ? 0xFF
            : i % 3 == 1
                ? static_cast<std::uint8_t>(generator() % 50 == 0 ? 0xFF : 0xF0 + generator() % 15)
                : static_cast<std::uint8_t>(generator() % 2);
    }
    for (const std::int32_t capacity : {0, 33, 300, 5000, Snapshot::kPageSize}) {
      const Decoded got = decode(code, capacity);
      const test::PlainDecodeResult want =
          test::plainDecode(code.data(), static_cast<std::int32_t>(code.size()), capacity);
      ASSERT_EQ(got.page, want.stored) << "round " << round << " capacity " << capacity;
      ASSERT_EQ(got.length, want.length) << "round " << round;
      ASSERT_EQ(got.overrun, want.overrun) << "round " << round;
    }
  }
}

TEST(PageCode, TruncatedTokensDecodeWithZeros) {
  const struct {
    Stream code;
    Stream decoded;
    bool overrun;
  } cases[] = {
      {{0xFF}, {0x00, 0x00}, true},
      {{0x41, 0xFF}, {0x41, 0x00, 0x00}, true},
      {{0xFF, 0x03}, Stream(5, 0x00), true},
      {{0xFF, 0xFF}, {0xFF}, false},
      {{0xFF, 0x00, 0x07}, {0x07, 0x07}, false},
      {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xFF, 0x01},
       {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0, 0, 0},
       true},
  };
  for (const auto& c : cases) {
    const Decoded got = decode(c.code);
    EXPECT_EQ(got.length, static_cast<std::int32_t>(c.decoded.size()));
    EXPECT_EQ(Stream(got.page.begin(), got.page.begin() + static_cast<long>(c.decoded.size())),
              c.decoded);
    EXPECT_EQ(got.page[c.decoded.size()], 0xA5) << "nothing stored past the decoded bytes";
    EXPECT_EQ(got.overrun, c.overrun);
  }
}

TEST(PageCode, DecodingPastTheCapacityDropsTheRest) {
  const Stream code = {0xFF, 0xFE, 0x09, 0x01, 0x02};
  const Decoded got = decode(code, 200);
  EXPECT_EQ(got.length, 258);
  EXPECT_EQ(got.page, Page(200, 0x09));
}

}  // namespace
}  // namespace rurarior
