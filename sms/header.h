// The Master System cartridge header ("TMR SEGA"): found, decoded and its checksum summed the way
// the export BIOS does, for the command line and the GBA payload alike.
#pragma once

#include <cstdint>

namespace sms {

// Where the BIOS looks for the header, in the order it looks.
constexpr std::uint32_t kHeaderSlots[3] = {0x7FF0, 0x3FF0, 0x1FF0};
constexpr std::uint32_t kHeaderBytes = 16;
// The start of a ROM that holds every slot; a checksum may need more (checksumBytesNeeded).
constexpr std::uint32_t kHeaderSlotBytes = 0x8000;
// The most any checksum reads from the start of a ROM: the range of size code $1.
constexpr std::uint32_t kChecksumBytesMax = 0x80000;

// The bytes the BIOS sums for a size code: [0, lowerEnd) and, when upperEnd is not 0,
// [0x8000, upperEnd).
struct ChecksumRange {
  // 0: the code has no known range. $2 indexes past the end of the BIOS's page table, so what a
  // console sums for it is unknown; $3-$9 name no size at all.
  std::uint32_t lowerEnd;
  std::uint32_t upperEnd;
  // False for $d: its lower range runs over the header, so the stored checksum is summed into
  // itself. The BIOS's verdict is still worth showing; it is not worth judging a ROM by.
  bool trusted;
};

ChecksumRange checksumRange(std::uint8_t sizeCode);

struct Header {
  bool found;
  std::uint32_t offset;       // one of kHeaderSlots
  std::uint32_t productCode;  // four BCD digits, then the leading nibble as more digits
  std::uint8_t version;
  std::uint8_t region;
  std::uint8_t sizeCode;
  std::uint16_t storedChecksum;
  ChecksumRange range;             // from sizeCode
  std::uint16_t computedChecksum;  // the sum over range; 0 when it has none
  bool romShorterThanRange;        // the range runs past the bytes the caller could give

  // The BIOS's verdict, wherever its range is known.
  bool checksumOk() const {
    return found && range.lowerEnd != 0 && storedChecksum == computedChecksum;
  }
  // The same, but only over a range that says something about the ROM.
  bool trustedChecksumOk() const { return checksumOk() && range.trusted; }
};

// Looks at rom[0 .. available-1] for the first slot that holds a whole header, decodes it and
// sums its range over those bytes; a range running past them is summed only as far as they go.
// A console sums on over whatever the bus returns past a ROM's end: to do the same, pass an
// `available` that reaches past the ROM.
Header readHeader(const std::uint8_t* rom, std::uint32_t available);

// How many bytes from the start readHeader wants, judged from rom's first `available` bytes:
// kHeaderSlotBytes, or more when a header's range ends further on; at most kChecksumBytesMax.
std::uint32_t checksumBytesNeeded(const std::uint8_t* rom, std::uint32_t available);

// The plain sum of bytes[0 .. count-1], read a word at a time where they are aligned. A program
// that wants it in faster memory finds it in a section of its own (-ffunction-sections).
std::uint32_t sumBytes(const std::uint8_t* bytes, std::uint32_t count);

// What sits behind a GBA image with nothing appended: zeros (as mGBA shows an empty cartridge),
// erased flash (0xFF) or, on a console's cartridge bus with nothing there, each halfword holding
// its own address divided by two. True when the kBlankProbeBytes at `bytes`, whose bus address
// is busAddress, are one of these; a ROM starting so cannot be told apart from none.
constexpr std::uint32_t kBlankProbeBytes = 16;
bool looksBlank(const std::uint8_t* bytes, std::uint32_t busAddress);

// "SMS Export" and the like; nullptr for a code that names no region, which each program words
// its own way.
const char* regionName(std::uint8_t region);
// "32 KB" and the like; nullptr for a code that names no size.
const char* sizeName(std::uint8_t sizeCode);

}  // namespace sms
