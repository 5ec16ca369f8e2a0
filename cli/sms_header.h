// Reads the Master System cartridge header ("TMR SEGA") and checks its checksum the way the
// export BIOS does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rurarior {

struct SmsHeader {
  bool found = false;
  std::uint32_t offset = 0;       // 0x7FF0, 0x3FF0 or 0x1FF0
  std::uint32_t productCode = 0;  // the BCD digits decoded, with the extra leading nibble
  unsigned version = 0;
  unsigned region = 0;
  unsigned sizeCode = 0;
  std::uint16_t storedChecksum = 0;
  bool hasChecksumRange = false;  // false for size codes whose range is unknown
  std::uint16_t computedChecksum = 0;
  bool romShorterThanRange = false;  // the declared range runs past the ROM's end
  bool checksumOk() const {
    return found && hasChecksumRange && storedChecksum == computedChecksum;
  }
};

// The prefix of a ROM that holds every header slot; the checksum may need more (below).
constexpr std::size_t kHeaderSlotBytes = 0x8000;

// The most any header check reads from the start of a ROM: the range of size code $1.
constexpr std::size_t kChecksumBytesMax = 0x80000;

// How many bytes from the start the checksum of a ROM whose first kHeaderSlotBytes are `rom`
// reads: at least kHeaderSlotBytes, at most kChecksumBytesMax.
std::size_t checksumBytesNeeded(const unsigned char* rom, std::size_t size);

// Looks at rom[0 .. size-1]: the first of 0x7FF0, 0x3FF0, 0x1FF0 that starts with "TMR SEGA".
SmsHeader readSmsHeader(const unsigned char* rom, std::size_t size);

const char* regionName(unsigned region);
// "32 KB" and the like; "unknown" for codes with no size.
const char* sizeCodeName(unsigned sizeCode);
// The ranges summed for a size code, e.g. "0x0000-0x7FEF"; empty when there is none.
std::string checksumRangeText(unsigned sizeCode);

}  // namespace rurarior
