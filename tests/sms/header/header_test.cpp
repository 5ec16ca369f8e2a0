// Tests of the cartridge header reader: where it looks, what it decodes, what it sums for each
// size code, how it treats a ROM shorter than its range, the word-wise sum and the blank test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "header.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes randomBytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes bytes(count);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(generator());
  return bytes;
}

// Writes a header at `offset`: product code bytes, version, region and size code as given, the
// stored checksum left as the random bytes had it.
void putHeader(Bytes& rom, std::uint32_t offset, std::uint8_t sizeCode, std::uint8_t region = 4,
               const std::uint8_t product[3] = nullptr) {
  std::memcpy(&rom[offset], "TMR SEGA", 8);
  static const std::uint8_t kProduct[3] = {0x26, 0x70, 0xA1};
  std::memcpy(&rom[offset + 0xC], product ? product : kProduct, 3);
  rom[offset + 0xF] = static_cast<std::uint8_t>(region << 4 | sizeCode);
}

void putChecksum(Bytes& rom, std::uint32_t offset, std::uint16_t sum) {
  rom[offset + 0xA] = static_cast<std::uint8_t>(sum);
  rom[offset + 0xB] = static_cast<std::uint8_t>(sum >> 8);
}

std::uint32_t plainSum(const Bytes& rom, std::uint32_t begin, std::uint32_t end) {
  std::uint32_t sum = 0;
  for (std::uint32_t i = begin; i < end && i < rom.size(); ++i) sum += rom[i];
  return sum;
}

sms::Header read(const Bytes& rom) {
  return sms::readHeader(rom.data(), static_cast<std::uint32_t>(rom.size()));
}

// The export BIOS's ranges as documented: [0, lower) and [0x8000, upper).
struct BiosRange {
  std::uint8_t code;
  std::uint32_t lower;
  std::uint32_t upper;
  bool trusted;
};
constexpr BiosRange kBiosRanges[] = {
    {0xA, 0x1FF0, 0, true},       {0xB, 0x3FF0, 0, true},       {0xC, 0x7FF0, 0, true},
    {0xD, 0xBFF0, 0, false},      {0xE, 0x7FF0, 0x10000, true}, {0xF, 0x7FF0, 0x20000, true},
    {0x0, 0x7FF0, 0x40000, true}, {0x1, 0x7FF0, 0x80000, true},
};

TEST(Header, TheFirstSlotInTheBiosOrderThatHoldsAWholeHeaderWins) {
  struct Case {
    const char* name;
    std::uint32_t size;
    std::vector<std::uint32_t> headers;
    std::uint32_t expected;  // 0: none found
  };
  const Case cases[] = {
      {"7FF0 before 3FF0 and 1FF0", 0x8000, {0x1FF0, 0x3FF0, 0x7FF0}, 0x7FF0},
      {"3FF0 before 1FF0", 0x8000, {0x1FF0, 0x3FF0}, 0x3FF0},
      {"1FF0 alone", 0x8000, {0x1FF0}, 0x1FF0},
      {"an 8 KiB ROM", 0x2000, {0x1FF0}, 0x1FF0},
      {"7FF0 cut off after its signature", 0x7FF8, {0x3FF0, 0x7FF0}, 0x3FF0},
      {"7FF0 one byte short", 0x7FFF, {0x7FF0}, 0},
      {"7FF0 exactly whole", 0x8000, {0x7FF0}, 0x7FF0},
      {"no header", 0x8000, {}, 0},
      {"shorter than any header", 10, {}, 0},
  };
  for (const Case& c : cases) {
    Bytes rom = randomBytes(c.size, c.size);
    Bytes whole = randomBytes(0x8000, 1);
    for (std::uint32_t offset : c.headers) {
      putHeader(whole, offset, 0xC);
      std::memcpy(rom.data() + offset, whole.data() + offset,
                  std::min<std::size_t>(16, c.size - offset));
    }
    const sms::Header h = read(rom);
    EXPECT_EQ(h.found, c.expected != 0) << c.name;
    EXPECT_EQ(h.offset, c.expected) << c.name;
  }
  Bytes nearMiss = randomBytes(0x8000, 2);
  putHeader(nearMiss, 0x7FF0, 0xC);
  nearMiss[0x7FF7] = 'B';
  EXPECT_FALSE(read(nearMiss).found);
  EXPECT_FALSE(sms::readHeader(nullptr, 0).found);
}

TEST(Header, FieldsDecodeFromBcdAndNibbles) {
  struct Case {
    std::uint8_t product[3];  // bytes 0xC-0xE
    std::uint8_t regionAndSize;
    std::uint32_t productCode;
    std::uint8_t version;
  };
  const Case cases[] = {
      {{0x26, 0x70, 0xA1}, 0x4C, 107026, 1}, {{0x99, 0x99, 0xFF}, 0x71, 159999, 15},
      {{0x00, 0x00, 0x00}, 0x00, 0, 0},      {{0x01, 0x00, 0x20}, 0x3A, 20001, 0},
      {{0x42, 0x00, 0x03}, 0x6E, 42, 3},
  };
  for (const Case& c : cases) {
    Bytes rom = randomBytes(0x8000, c.productCode);
    putHeader(rom, 0x7FF0, 0, 0, c.product);
    rom[0x7FFF] = c.regionAndSize;
    putChecksum(rom, 0x7FF0, 0xBEEF);
    const sms::Header h = read(rom);
    ASSERT_TRUE(h.found);
    EXPECT_EQ(h.productCode, c.productCode);
    EXPECT_EQ(h.version, c.version);
    EXPECT_EQ(h.region, c.regionAndSize >> 4);
    EXPECT_EQ(h.sizeCode, c.regionAndSize & 0xF);
    EXPECT_EQ(h.storedChecksum, 0xBEEF);
  }
}

// A 512 KiB ROM of random bytes: any byte summed once too often or too seldom, at either end of
// a range, changes the sum.
TEST(Header, EachSizeCodeSumsTheBiosRanges) {
  for (const BiosRange& r : kBiosRanges) {
    Bytes rom = randomBytes(0x80000, r.code);
    putHeader(rom, 0x7FF0, r.code);
    const std::uint16_t expected =
        static_cast<std::uint16_t>(plainSum(rom, 0, r.lower) + plainSum(rom, 0x8000, r.upper));
    sms::Header h = read(rom);
    ASSERT_TRUE(h.found);
    EXPECT_EQ(h.range.lowerEnd, r.lower) << std::hex << int{r.code};
    EXPECT_EQ(h.range.upperEnd, r.upper) << std::hex << int{r.code};
    EXPECT_EQ(h.range.trusted, r.trusted) << std::hex << int{r.code};
    EXPECT_EQ(h.computedChecksum, expected) << std::hex << int{r.code};
    EXPECT_FALSE(h.romShorterThanRange);
    EXPECT_EQ(h.checksumOk(), h.storedChecksum == expected);

    // A ROM made to match: the stored value 0x1234, the bytes from 0x100 raised until the range
    // sums to it (for $d the stored bytes are summed too).
    putChecksum(rom, 0x7FF0, 0x1234);
    std::uint32_t missing =
        (0x1234 - (plainSum(rom, 0, r.lower) + plainSum(rom, 0x8000, r.upper))) & 0xFFFF;
    for (std::uint32_t i = 0x100; missing != 0; ++i) {
      const std::uint32_t step = std::min<std::uint32_t>(missing, 0xFF - rom[i]);
      rom[i] = static_cast<std::uint8_t>(rom[i] + step);
      missing -= step;
    }
    h = read(rom);
    EXPECT_TRUE(h.checksumOk()) << std::hex << int{r.code};
    EXPECT_EQ(h.trustedChecksumOk(), r.trusted) << std::hex << int{r.code};
  }
}

TEST(Header, CodesWithoutARangeSumNothingAndAreNeverOk) {
  for (std::uint8_t code : {0x2, 0x3, 0x5, 0x9}) {
    Bytes rom = randomBytes(0x100000, code);
    putHeader(rom, 0x7FF0, code);
    putChecksum(rom, 0x7FF0, 0);
    const sms::Header h = read(rom);
    ASSERT_TRUE(h.found);
    EXPECT_EQ(h.range.lowerEnd, 0u) << int{code};
    EXPECT_FALSE(h.range.trusted) << int{code};
    EXPECT_EQ(h.computedChecksum, 0) << int{code};
    EXPECT_FALSE(h.checksumOk()) << int{code};
    EXPECT_FALSE(h.romShorterThanRange) << int{code};
  }
}

// The command line passes the file's size and reports a ROM that ends inside its range; the
// payload passes more than the ROM and sums what the bus returns there, as a console does.
TEST(Header, ARangePastTheBytesGivenIsSummedAsFarAsTheyGo) {
  struct Case {
    std::uint8_t code;
    std::uint32_t headerAt;
    std::uint32_t available;
    bool shorter;
  };
  const Case cases[] = {
      {0xF, 0x7FF0, 0x18000, true},   // ends inside the upper range
      {0xF, 0x7FF0, 0x20000, false},  // exactly the range
      {0xE, 0x3FF0, 0x4000, true},    // ends before the upper range begins
      {0xC, 0x3FF0, 0x4000, true},    // ends inside the lower range
      {0xB, 0x3FF0, 0x3FF0 + 16, false}, {0x1, 0x7FF0, 0x8000, true},
  };
  for (const Case& c : cases) {
    // Everything past `available` stands for the open bus: it must not be summed.
    Bytes rom = randomBytes(0x80000, c.available);
    putHeader(rom, c.headerAt, c.code);
    const sms::ChecksumRange range = sms::checksumRange(c.code);
    const Bytes given(rom.begin(), rom.begin() + c.available);
    const sms::Header h = read(given);
    ASSERT_TRUE(h.found);
    EXPECT_EQ(h.romShorterThanRange, c.shorter) << std::hex << c.available;
    EXPECT_EQ(h.computedChecksum,
              static_cast<std::uint16_t>(plainSum(given, 0, range.lowerEnd) +
                                         plainSum(given, 0x8000, range.upperEnd)))
        << std::hex << c.available;

    // Given the bus beyond the ROM as well, it is all summed and nothing is short.
    const sms::Header bus = read(rom);
    EXPECT_FALSE(bus.romShorterThanRange);
    EXPECT_EQ(bus.computedChecksum,
              static_cast<std::uint16_t>(plainSum(rom, 0, range.lowerEnd) +
                                         plainSum(rom, 0x8000, range.upperEnd)));
  }
}

TEST(Header, ChecksumBytesNeededFollowsTheRangeFromTheFirstSlotBytes) {
  struct Case {
    int code;  // -1: no header
    std::uint32_t needed;
  };
  const Case cases[] = {{-1, 0x8000},   {0xA, 0x8000},  {0xC, 0x8000},  {0xD, 0xBFF0},
                        {0xE, 0x10000}, {0x0, 0x40000}, {0x1, 0x80000}, {0x2, 0x8000}};
  for (const Case& c : cases) {
    Bytes rom = randomBytes(sms::kHeaderSlotBytes, 3);
    if (c.code >= 0) putHeader(rom, 0x7FF0, static_cast<std::uint8_t>(c.code));
    EXPECT_EQ(sms::checksumBytesNeeded(rom.data(), sms::kHeaderSlotBytes), c.needed) << c.code;
    EXPECT_LE(c.needed, sms::kChecksumBytesMax);
  }
}

// Every start alignment and lengths around the word and block boundaries, in bytes of 0xFF so
// that a lane overflowing into the next would show.
TEST(Header, SumBytesMatchesAPlainSumAtAnyAlignment) {
  Bytes ones(0x90000, 0xFF);
  Bytes random = randomBytes(0x90000, 4);
  for (const Bytes* bytes : {&ones, &random}) {
    for (std::uint32_t start = 0; start < 8; ++start) {
      for (std::uint32_t count : {0u, 1u, 3u, 4u, 5u, 511u, 512u, 513u, 515u, 1029u, 0x80000u}) {
        EXPECT_EQ(sms::sumBytes(bytes->data() + start, count),
                  plainSum(*bytes, start, start + count))
            << start << " " << count;
      }
    }
  }
}

TEST(Header, BlankMeansZerosErasedFlashOrTheOpenBusAtItsAddress) {
  // The open bus: each halfword reads its own address / 2, low byte first.
  auto openBus = [](std::uint32_t address) {
    Bytes bytes(sms::kBlankProbeBytes);
    for (std::uint32_t i = 0; i < bytes.size(); ++i) {
      const std::uint32_t at = address + i;
      bytes[i] = static_cast<std::uint8_t>(((at & ~1u) / 2) >> (at & 1 ? 8 : 0));
    }
    return bytes;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint32_t address;
    bool blank;
  };
  Bytes almostZeros(sms::kBlankProbeBytes, 0);
  almostZeros[15] = 1;
  Bytes mixed(sms::kBlankProbeBytes, 0xFF);
  mixed[0] = 0;
  Bytes busOff = openBus(0x08004A2C);
  busOff[9] ^= 0x10;
  const Case cases[] = {
      {"zeros", Bytes(sms::kBlankProbeBytes, 0), 0x08004A2C, true},
      {"0xFF", Bytes(sms::kBlankProbeBytes, 0xFF), 0x08004A2C, true},
      {"open bus", openBus(0x08004A2C), 0x08004A2C, true},
      {"open bus from an odd address", openBus(0x0801FFF7), 0x0801FFF7, true},
      {"open bus read at another address", openBus(0x08004A2C), 0x08004A30, false},
      {"open bus with one bit off", busOff, 0x08004A2C, false},
      {"zeros but the last byte", almostZeros, 0x08004A2C, false},
      {"0xFF and a zero", mixed, 0x08004A2C, false},
      {"a Master System ROM's start",
       {0xF3, 0xED, 0x56, 0x31, 0xF0, 0xDF, 0xC3, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0},
       0x08004A2C,
       false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sms::looksBlank(c.bytes.data(), c.address), c.blank) << c.name;
}

// Each program words a missing name its own way, so a code that names nothing gives nullptr;
// every size code with a checksum range names a size.
TEST(Header, NamesExistExactlyForTheCodesThatMeanSomething) {
  for (unsigned code = 0; code < 16; ++code) {
    const bool hasSize = code <= 2 || code >= 0xA;
    EXPECT_EQ(sms::sizeName(static_cast<std::uint8_t>(code)) != nullptr, hasSize) << code;
    EXPECT_TRUE(hasSize || sms::checksumRange(static_cast<std::uint8_t>(code)).lowerEnd == 0)
        << code;
    const bool hasRegion = code >= 3 && code <= 7;
    EXPECT_EQ(sms::regionName(static_cast<std::uint8_t>(code)) != nullptr, hasRegion) << code;
  }
  EXPECT_STREQ(sms::regionName(4), "SMS Export");
  EXPECT_STREQ(sms::regionName(7), "GG International");
  EXPECT_STREQ(sms::sizeName(0xC), "32 KB");
  EXPECT_STREQ(sms::sizeName(0x2), "1 MB");
}

}  // namespace
