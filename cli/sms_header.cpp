// The Master System header and its checksum. The BIOS sums a lower range chosen by the size code
// and, for the larger codes, an upper range from 0x8000; the header itself is never summed,
// except in the lower range of code $d, which really includes it on the BIOS.
#include "sms_header.h"

#include <algorithm>
#include <cstring>

namespace rurarior {
namespace {

struct ChecksumRange {
  std::uint32_t lowerEnd;  // exclusive; 0 when the code has no known range
  std::uint32_t upperEnd;  // exclusive end of 0x8000.., 0 when none
};

// Codes $a-$1 as the export BIOS handles them. $2 indexes past the end of the BIOS's page table,
// so what it sums is not known; it gets no range, like the codes no BIOS defines.
ChecksumRange rangeFor(unsigned code) {
  switch (code) {
    case 0xA:
      return {0x1FF0, 0};
    case 0xB:
      return {0x3FF0, 0};
    case 0xC:
      return {0x7FF0, 0};
    case 0xD:
      return {0xBFF0, 0};
    case 0xE:
      return {0x7FF0, 0x10000};
    case 0xF:
      return {0x7FF0, 0x20000};
    case 0x0:
      return {0x7FF0, 0x40000};
    case 0x1:
      return {0x7FF0, 0x80000};
    default:
      return {0, 0};
  }
}

unsigned bcd(unsigned char byte) {
  return (byte >> 4) * 10u + (byte & 0x0F);
}

// Sums rom[begin .. end-1] into 16 bits; bytes past the ROM's end are not there to add.
std::uint16_t sum(const unsigned char* rom, std::size_t size, std::uint32_t begin,
                  std::uint32_t end, std::uint16_t total, bool& short_) {
  if (end > size) short_ = true;
  for (std::uint32_t i = begin; i < end && i < size; ++i)
    total = static_cast<std::uint16_t>(total + rom[i]);
  return total;
}

}  // namespace

SmsHeader readSmsHeader(const unsigned char* rom, std::size_t size) {
  SmsHeader header;
  for (std::uint32_t offset : {0x7FF0u, 0x3FF0u, 0x1FF0u}) {
    if (offset + 16 > size || std::memcmp(rom + offset, "TMR SEGA", 8) != 0) continue;
    const unsigned char* h = rom + offset;
    header.found = true;
    header.offset = offset;
    header.storedChecksum = static_cast<std::uint16_t>(h[0xA] | h[0xB] << 8);
    header.productCode = (h[0xE] >> 4) * 10000u + bcd(h[0xD]) * 100u + bcd(h[0xC]);
    header.version = h[0xE] & 0x0F;
    header.region = h[0xF] >> 4;
    header.sizeCode = h[0xF] & 0x0F;
    const ChecksumRange range = rangeFor(header.sizeCode);
    if (range.lowerEnd != 0) {
      header.hasChecksumRange = true;
      std::uint16_t total = sum(rom, size, 0, range.lowerEnd, 0, header.romShorterThanRange);
      if (range.upperEnd != 0)
        total = sum(rom, size, 0x8000, range.upperEnd, total, header.romShorterThanRange);
      header.computedChecksum = total;
    }
    return header;
  }
  return header;
}

std::size_t checksumBytesNeeded(const unsigned char* rom, std::size_t size) {
  const SmsHeader header = readSmsHeader(rom, size);
  if (!header.found) return kHeaderSlotBytes;
  const ChecksumRange range = rangeFor(header.sizeCode);
  return std::max<std::size_t>(kHeaderSlotBytes, std::max(range.lowerEnd, range.upperEnd));
}

const char* regionName(unsigned region) {
  switch (region) {
    case 3:
      return "SMS Japan";
    case 4:
      return "SMS Export";
    case 5:
      return "GG Japan";
    case 6:
      return "GG Export";
    case 7:
      return "GG International";
    default:
      return "invalid";
  }
}

const char* sizeCodeName(unsigned sizeCode) {
  switch (sizeCode) {
    case 0xA:
      return "8 KB";
    case 0xB:
      return "16 KB";
    case 0xC:
      return "32 KB";
    case 0xD:
      return "48 KB";
    case 0xE:
      return "64 KB";
    case 0xF:
      return "128 KB";
    case 0x0:
      return "256 KB";
    case 0x1:
      return "512 KB";
    case 0x2:
      return "1 MB";
    default:
      return "unknown";
  }
}

std::string checksumRangeText(unsigned sizeCode) {
  const ChecksumRange range = rangeFor(sizeCode);
  if (range.lowerEnd == 0) return "";
  char text[64];
  if (range.upperEnd == 0)
    std::snprintf(text, sizeof text, "0x0000-0x%04X", range.lowerEnd - 1);
  else
    std::snprintf(text, sizeof text, "0x0000-0x%04X + 0x8000-0x%05X", range.lowerEnd - 1,
                  range.upperEnd - 1);
  return text;
}

}  // namespace rurarior
