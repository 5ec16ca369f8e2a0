// The header page: what the ROM behind the payload says of itself and whether its checksum
// holds. Shown instead of the game when there is nothing to run, or when asked for at start-up.
#include "checker.h"

#include "gba.h"
#include "text.h"

enum {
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

void checkerShow(const SmsRomInfo* info, const char* problem) {
  textInit();
  textPut(kLeft, 1, kInkYellow, "RURARIOR PAYLOAD");
  if (problem != 0) textPut(kLeft, 17, kInkRed, problem);
  showHexField(3, "ROM AT", info->address, 8);
  if (!info->romPresent)
    textPut(kLeft, 4, kInkRed, "NO ROM APPENDED");
  else if (info->headerOffset == kNoHeader)
    showField(4, "HEADER", "NONE FOUND");
  else
    showHeader(info);
  showFirstBytes(info);
}
