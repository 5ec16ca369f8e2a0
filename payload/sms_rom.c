// Finds the "TMR SEGA" header the way the export Master System BIOS does, decodes it and checks
// the ROM's checksum over the range its size code declares.
#include "sms_rom.h"

static const uint32_t kHeaderOffsets[] = {0x7FF0, 0x3FF0, 0x1FF0};  // the BIOS's probe order
static const char kSignature[8] = {'T', 'M', 'R', ' ', 'S', 'E', 'G', 'A'};

// The export BIOS's checksum range for a size code: bytes [0, lowerEnd) and, when upperEnd is
// not 0, [0x8000, upperEnd). Returns false for the codes this program does not trust or know.
static bool smsChecksumRange(uint8_t sizeCode, uint32_t* lowerEnd, uint32_t* upperEnd) {
  // Supported: $a, $b, $c (one range below the header slot) and $e, $f, $0, $1 (the first 32 KiB
  // less the header, then from $8000 up). Not supported: $d, whose BIOS range runs over the
  // header at $7FF0 and so sums the stored checksum itself, and $2, which overruns the BIOS's
  // page table, so what a console sums is unknown. $3-$9 name no size at all.
  *upperEnd = 0;
  switch (sizeCode) {
    case 0xA:
      *lowerEnd = 0x1FF0;
      return true;
    case 0xB:
      *lowerEnd = 0x3FF0;
      return true;
    case 0xC:
      *lowerEnd = 0x7FF0;
      return true;
    case 0xE:
      *upperEnd = 0x10000;
      break;
    case 0xF:
      *upperEnd = 0x20000;
      break;
    case 0x0:
      *upperEnd = 0x40000;
      break;
    case 0x1:
      *upperEnd = 0x80000;
      break;
    default:
      *lowerEnd = 0;
      return false;
  }
  *lowerEnd = 0x7FF0;
  return true;
}

// The byte sum of [from, to), both word-aligned. It runs from IWRAM in ARM code: up to 512 KiB
// are summed, and code fetched from the cartridge would be several times slower.
__attribute__((section(".iwram.sumBytes"), target("arm"), noinline)) static uint32_t sumBytes(
    const uint32_t* from, const uint32_t* to) {
  uint32_t sum = 0;
  while (from != to) {
    const uint32_t word = *from++;
    sum += (word & 0xFF) + ((word >> 8) & 0xFF) + ((word >> 16) & 0xFF) + (word >> 24);
  }
  return sum;
}

static bool hasSignature(const uint8_t* header) {
  for (unsigned i = 0; i < sizeof kSignature; ++i)
    if (header[i] != (uint8_t)kSignature[i]) return false;
  return true;
}

// What sits behind an image with nothing appended: on a console's cartridge bus, the low address
// bits (each halfword holds its own address divided by two); on a flash cart, erased flash (0xFF)
// or, as mGBA emulates one, zeros. A ROM whose first bytes are one of these cannot be told apart.
static bool looksBlank(const uint8_t* at) {
  bool zeros = true;
  bool ones = true;
  bool openBus = true;
  for (unsigned i = 0; i < kFirstBytes; ++i) {
    const uint32_t address = (uint32_t)(uintptr_t)at + i;
    zeros = zeros && at[i] == 0x00;
    ones = ones && at[i] == 0xFF;
    openBus = openBus && at[i] == (uint8_t)((address >> 1) >> (8 * (address & 1)));
  }
  return zeros || ones || openBus;
}

static uint32_t fromBcd(uint8_t byte) {
  return (byte >> 4) * 10u + (byte & 0xF);
}

static uint16_t checksum(const uint8_t* rom, uint32_t lowerEnd, uint32_t upperEnd) {
  // The ROM starts on a word boundary (the payload's length is a multiple of 4), and every
  // range end is one too, so the sum can read words.
  const uint32_t* words = (const uint32_t*)(uintptr_t)rom;
  uint32_t sum = sumBytes(words, words + lowerEnd / 4);
  if (upperEnd != 0) sum += sumBytes(words + 0x8000 / 4, words + upperEnd / 4);
  return (uint16_t)sum;
}

void smsExamine(const uint8_t* rom, SmsRomInfo* info) {
  *info = (SmsRomInfo){0};
  info->address = (uint32_t)(uintptr_t)rom;
  info->headerOffset = kNoHeader;
  for (unsigned i = 0; i < kFirstBytes; ++i) info->first[i] = rom[i];

  for (unsigned i = 0; i < sizeof kHeaderOffsets / sizeof kHeaderOffsets[0]; ++i) {
    if (hasSignature(rom + kHeaderOffsets[i])) {
      info->headerOffset = kHeaderOffsets[i];
      break;
    }
  }
  if (info->headerOffset == kNoHeader) {
    info->romPresent = !looksBlank(rom);
    return;
  }
  info->romPresent = true;

  const uint8_t* header = rom + info->headerOffset;
  info->storedChecksum = (uint16_t)(header[0xA] | header[0xB] << 8);
  // Four BCD digits, low byte first, then the leading digit(s) as a plain nibble.
  info->product = fromBcd(header[0xC]) + 100u * fromBcd(header[0xD]) + 10000u * (header[0xE] >> 4);
  info->version = header[0xE] & 0xF;
  info->region = header[0xF] >> 4;
  info->sizeCode = header[0xF] & 0xF;

  uint32_t lowerEnd = 0;
  uint32_t upperEnd = 0;
  info->hasRange = smsChecksumRange(info->sizeCode, &lowerEnd, &upperEnd);
  if (info->hasRange) {
    // The range follows the size code, not the ROM's length, as on the console: a short ROM is
    // summed on past its end over whatever the bus returns there.
    info->computedChecksum = checksum(rom, lowerEnd, upperEnd);
    info->checksumOk = info->computedChecksum == info->storedChecksum;
  }
}
