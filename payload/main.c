// The default payload: finds the Master System ROM directly behind its own last byte, shows what
// its header says and whether its checksum holds, and leaves the result in EWRAM for tests.
#include "gba.h"
#include "sms_rom.h"
#include "text.h"

// The end of this program's image, placed by the linker script: the ROM starts there.
extern const uint8_t __payload_end[];

enum {
  kRecordMagic = 0x4B435252,
  kLeft = 1,  // a blank column and row around the text, which some screens cut off
  kValueColumn = kLeft + 10,
};

static char* append(char* out, const char* text) {
  while (*text != '\0') *out++ = *text++;
  *out = '\0';
  return out;
}

static const char* regionName(uint8_t region) {
  switch (region) {
    case 3:
      return "SMS JAPAN";
    case 4:
      return "SMS EXPORT";
    case 5:
      return "GG JAPAN";
    case 6:
      return "GG EXPORT";
    case 7:
      return "GG INTERNATIONAL";
    default:
      return "INVALID";
  }
}

static const char* sizeName(uint8_t sizeCode) {
  static const char* const kNames[16] = {
      [0x0] = "256 KB", [0x1] = "512 KB", [0x2] = "1 MB",  [0xA] = "8 KB",   [0xB] = "16 KB",
      [0xC] = "32 KB",  [0xD] = "48 KB",  [0xE] = "64 KB", [0xF] = "128 KB",
  };
  return kNames[sizeCode & 0xF] ? kNames[sizeCode & 0xF] : "INVALID";
}

// "LABEL     value": the label padded to ten columns.
static void showField(int row, const char* label, const char* value) {
  char line[kTextColumns + 1];
  char* end = append(line, label);
  while (end < line + 10) *end++ = ' ';
  *end = '\0';
  textPut(kLeft, row, kInkWhite, line);
  textPut(kValueColumn, row, kInkWhite, value);
}

static void showHexField(int row, const char* label, uint32_t value, int digits) {
  char text[9];
  textHex(text, value, digits);
  showField(row, label, text);
}

static void showHeader(const SmsRomInfo* info) {
  char text[kTextColumns + 1];
  char* end = append(text, "TMR SEGA AT ");
  textHex(end, info->headerOffset, 4);
  showField(4, "HEADER", text);

  textDecimal(text, info->product);
  showField(5, "PRODUCT", text);
  textHex(text, info->version, 1);
  showField(6, "VERSION", text);
  textHex(text, info->region, 1);
  append(append(text + 1, " "), regionName(info->region));
  showField(7, "REGION", text);
  textHex(text, info->sizeCode, 1);
  append(append(text + 1, " "), sizeName(info->sizeCode));
  showField(8, "SIZE", text);
  showHexField(9, "STORED", info->storedChecksum, 4);
  showHexField(10, "COMPUTED", info->computedChecksum, 4);

  textPut(kLeft, 11, kInkWhite, "CHECKSUM");
  if (!info->hasRange)
    textPut(kValueColumn, 11, kInkYellow, "NO RANGE");
  else if (info->checksumOk)
    textPut(kValueColumn, 11, kInkGreen, "OK");
  else
    textPut(kValueColumn, 11, kInkRed, "MISMATCH");
}

static void showFirstBytes(const SmsRomInfo* info) {
  textPut(kLeft, 13, kInkWhite, "FIRST 16 BYTES");
  for (int half = 0; half < 2; ++half) {
    char line[8 * 3];
    for (int i = 0; i < 8; ++i) {
      textHex(line + 3 * i, info->first[half * 8 + i], 2);
      line[3 * i + 2] = ' ';
    }
    line[sizeof line - 1] = '\0';
    textPut(kLeft, 14 + half, kInkWhite, line);
  }
}

static void show(const SmsRomInfo* info) {
  textInit();
  textPut(kLeft, 1, kInkYellow, "RURARIOR PAYLOAD");
  showHexField(3, "ROM AT", info->address, 8);
  if (!info->romPresent)
    textPut(kLeft, 4, kInkRed, "NO ROM APPENDED");
  else if (info->headerOffset == kNoHeader)
    showField(4, "HEADER", "NONE FOUND");
  else
    showHeader(info);
  showFirstBytes(info);
}

static uint32_t littleEndianWord(const uint8_t* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}

// The record's layout is fixed: tests read it through the emulator's bus. The magic goes in
// last, so a reader that sees it sees a finished record.
static void writeRecord(const SmsRomInfo* info) {
  volatile uint32_t* record = GBA_RESULT_RECORD;
  record[1] = info->address;
  record[2] = info->headerOffset;
  record[3] = info->product;
  record[4] =
      info->version | info->region << 8 | info->sizeCode << 16 | (uint32_t)info->checksumOk << 24;
  record[5] = info->storedChecksum | (uint32_t)info->computedChecksum << 16;
  for (int i = 0; i < kFirstBytes / 4; ++i) record[6 + i] = littleEndianWord(info->first + 4 * i);
  record[0] = kRecordMagic;
}

__attribute__((noreturn)) void payloadMain(void) {
  GBA_RESULT_RECORD[0] = 0;  // a soft reset may have left an old record behind
  REG_WAITCNT = kWaitcntFastRom;

  SmsRomInfo info;
  smsExamine(__payload_end, &info);
  show(&info);
  writeRecord(&info);
  for (;;) {
  }
}
