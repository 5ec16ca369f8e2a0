// The cartridge header reader: the BIOS's probe order, its ranges per size code and its 16-bit
// byte sum.
#include "header.h"

#include <cstring>

namespace sms {
namespace {

unsigned fromBcd(std::uint8_t byte) {
  return (byte >> 4) * 10u + (byte & 0x0F);
}

std::uint32_t smaller(std::uint32_t a, std::uint32_t b) {
  return a < b ? a : b;
}

// The sum of [begin, end) as far as the caller's bytes go.
std::uint32_t sumUpTo(const std::uint8_t* rom, std::uint32_t available, std::uint32_t begin,
                      std::uint32_t end, bool& short_) {
  if (end > available) short_ = true;
  end = smaller(end, available);
  return begin < end ? sumBytes(rom + begin, end - begin) : 0;
}

}  // namespace

ChecksumRange checksumRange(std::uint8_t sizeCode) {
  switch (sizeCode) {
    case 0xA:
      return {0x1FF0, 0, true};
    case 0xB:
      return {0x3FF0, 0, true};
    case 0xC:
      return {0x7FF0, 0, true};
    case 0xD:
      return {0xBFF0, 0, false};
    case 0xE:
      return {0x7FF0, 0x10000, true};
    case 0xF:
      return {0x7FF0, 0x20000, true};
    case 0x0:
      return {0x7FF0, 0x40000, true};
    case 0x1:
      return {0x7FF0, 0x80000, true};
    default:
      return {0, 0, false};
  }
}

std::uint32_t sumBytes(const std::uint8_t* bytes, std::uint32_t count) {
  std::uint32_t sum = 0;
  while (count != 0 && (reinterpret_cast<std::uintptr_t>(bytes) & 3) != 0) {
    sum += *bytes++;
    --count;
  }
  // Four bytes a load; two 16-bit lanes hold the even and the odd bytes' sums, which is safe for
  // 128 words (128 * 2 * 255 < 65536) before they are folded into the total.
  while (count >= 4) {
    std::uint32_t words = count / 4 < 128 ? count / 4 : 128;
    count -= words * 4;
    std::uint32_t lanes = 0;
    for (; words != 0; --words, bytes += 4) {
      // The builtin, since -ffreestanding would otherwise make this a call.
      std::uint32_t word;
      __builtin_memcpy(&word, __builtin_assume_aligned(bytes, 4), 4);
      lanes += (word & 0x00FF00FF) + ((word >> 8) & 0x00FF00FF);
    }
    sum += (lanes & 0xFFFF) + (lanes >> 16);
  }
  while (count != 0) {
    sum += *bytes++;
    --count;
  }
  return sum;
}

Header readHeader(const std::uint8_t* rom, std::uint32_t available) {
  Header header = {};
  for (const std::uint32_t offset : kHeaderSlots) {
    if (available < kHeaderBytes || offset > available - kHeaderBytes ||
        std::memcmp(rom + offset, "TMR SEGA", 8) != 0)
      continue;
    const std::uint8_t* h = rom + offset;
    header.found = true;
    header.offset = offset;
    header.storedChecksum = static_cast<std::uint16_t>(h[0xA] | h[0xB] << 8);
    header.productCode = (h[0xE] >> 4) * 10000u + fromBcd(h[0xD]) * 100u + fromBcd(h[0xC]);
    header.version = h[0xE] & 0x0F;
    header.region = h[0xF] >> 4;
    header.sizeCode = h[0xF] & 0x0F;
    header.range = checksumRange(header.sizeCode);
    if (header.range.lowerEnd != 0) {
      std::uint32_t sum =
          sumUpTo(rom, available, 0, header.range.lowerEnd, header.romShorterThanRange);
      if (header.range.upperEnd != 0)
        sum += sumUpTo(rom, available, 0x8000, header.range.upperEnd, header.romShorterThanRange);
      header.computedChecksum = static_cast<std::uint16_t>(sum);
    }
    break;
  }
  return header;
}

std::uint32_t checksumBytesNeeded(const std::uint8_t* rom, std::uint32_t available) {
  const Header header = readHeader(rom, available);
  std::uint32_t needed = kHeaderSlotBytes;
  if (header.found) {
    if (header.range.lowerEnd > needed) needed = header.range.lowerEnd;
    if (header.range.upperEnd > needed) needed = header.range.upperEnd;
  }
  return needed;
}

bool looksBlank(const std::uint8_t* bytes, std::uint32_t busAddress) {
  bool zeros = true;
  bool ones = true;
  bool openBus = true;
  for (std::uint32_t i = 0; i < kBlankProbeBytes; ++i) {
    const std::uint32_t address = busAddress + i;
    const std::uint16_t halfword = static_cast<std::uint16_t>(address >> 1);
    zeros = zeros && bytes[i] == 0x00;
    ones = ones && bytes[i] == 0xFF;
    openBus = openBus && bytes[i] == static_cast<std::uint8_t>(halfword >> (8 * (address & 1)));
  }
  return zeros || ones || openBus;
}

const char* regionName(std::uint8_t region) {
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
      return nullptr;
  }
}

const char* sizeName(std::uint8_t sizeCode) {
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
      return nullptr;
  }
}

}  // namespace sms
