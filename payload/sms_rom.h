// Looks at the Master System ROM behind the payload: its "TMR SEGA" header and checksum.
#ifndef RURARIOR_PAYLOAD_SMS_ROM_H
#define RURARIOR_PAYLOAD_SMS_ROM_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { kNoHeader = 0xFFFFFFFFu, kFirstBytes = 16 };

typedef struct {
  uint32_t address;       // cartridge address where the ROM was looked for
  bool romPresent;        // false: no header, and the first bytes look like nothing at all
  uint32_t headerOffset;  // 0x7FF0, 0x3FF0, 0x1FF0 or kNoHeader
  uint32_t product;       // the header's product code as a decimal number
  uint8_t version;
  uint8_t region;
  uint8_t sizeCode;
  bool hasRange;  // the size code names a checksum range this program trusts
  uint16_t storedChecksum;
  uint16_t computedChecksum;  // 0 without a header or a range
  bool checksumOk;  // a header, a range and equal sums: a code without a range is never OK
  uint8_t first[kFirstBytes];  // the first bytes at address, as read
} SmsRomInfo;

// Fills *info from the cartridge bytes starting at rom.
void smsExamine(const uint8_t* rom, SmsRomInfo* info);

#ifdef __cplusplus
}
#endif

#endif
