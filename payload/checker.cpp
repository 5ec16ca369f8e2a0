// The header page: what the ROM behind the payload says of itself and whether its checksum
// holds. Shown instead of the game when there is nothing to run, or when asked for at start-up.
#include "checker.h"

#include "gba.h"
#include "header.h"
#include "text.h"

namespace {

constexpr uint32_t kCartEnd = 0x0A000000;

enum {
  kLeft = 1,  // a blank column and row around the text, which some screens cut off
  kValueColumn = kLeft + 10,
};

char* append(char* out, const char* text) {
  while (*text != '\0') *out++ = *text++;
  *out = '\0';
  return out;
}

const char* orInvalid(const char* name) {
  return name != nullptr ? name : "INVALID";
}

// "LABEL     value": the label padded to ten columns.
void showField(int row, const char* label, const char* value) {
  char line[kTextColumns + 1];
  char* end = append(line, label);
  while (end < line + 10) *end++ = ' ';
  *end = '\0';
  textPut(kLeft, row, kInkWhite, line);
  textPut(kValueColumn, row, kInkWhite, value);
}

void showHexField(int row, const char* label, uint32_t value, int digits) {
  char text[9];
  textHex(text, value, digits);
  showField(row, label, text);
}

void showHeader(const sms::Header& header) {
  char text[kTextColumns + 1];
  char* end = append(text, "TMR SEGA AT ");
  textHex(end, header.offset, 4);
  showField(4, "HEADER", text);

  textDecimal(text, header.productCode);
  showField(5, "PRODUCT", text);
  textHex(text, header.version, 1);
  showField(6, "VERSION", text);
  textHex(text, header.region, 1);
  append(append(text + 1, " "), orInvalid(sms::regionName(header.region)));
  showField(7, "REGION", text);
  textHex(text, header.sizeCode, 1);
  append(append(text + 1, " "), orInvalid(sms::sizeName(header.sizeCode)));
  showField(8, "SIZE", text);
  // A size code whose range says nothing about the ROM ($d sums its own checksum) gets no sum.
  const bool judged = header.range.lowerEnd != 0 && header.range.trusted;
  showHexField(9, "STORED", header.storedChecksum, 4);
  showHexField(10, "COMPUTED", judged ? header.computedChecksum : 0, 4);

  textPut(kLeft, 11, kInkWhite, "CHECKSUM");
  if (!judged)
    textPut(kValueColumn, 11, kInkYellow, "NO RANGE");
  else if (header.trustedChecksumOk())
    textPut(kValueColumn, 11, kInkGreen, "OK");
  else
    textPut(kValueColumn, 11, kInkRed, "MISMATCH");
}

void showFirstBytes(const uint8_t* rom) {
  textPut(kLeft, 13, kInkWhite, "FIRST 16 BYTES");
  for (int half = 0; half < 2; ++half) {
    char line[8 * 3];
    for (int i = 0; i < 8; ++i) {
      textHex(line + 3 * i, rom[half * 8 + i], 2);
      line[3 * i + 2] = ' ';
    }
    line[sizeof line - 1] = '\0';
    textPut(kLeft, 14 + half, kInkWhite, line);
  }
}

}  // namespace

bool checkerRomPresent(const uint8_t* rom) {
  if (!sms::looksBlank(rom, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(rom)))) return true;
  return sms::readHeader(rom, kCartEnd - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(rom)))
      .found;
}

void checkerShow(const uint8_t* rom, const char* problem) {
  const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(rom));
  // Summed as the console sums, over whatever the bus returns past the ROM's end.
  const sms::Header header = sms::readHeader(rom, kCartEnd - address);
  textInit();
  textPut(kLeft, 1, kInkYellow, "RURARIOR PAYLOAD");
  if (problem != nullptr) textPut(kLeft, 17, kInkRed, problem);
  showHexField(3, "ROM AT", address, 8);
  if (!checkerRomPresent(rom))
    textPut(kLeft, 4, kInkRed, "NO ROM APPENDED");
  else if (!header.found)
    showField(4, "HEADER", "NONE FOUND");
  else
    showHeader(header);
  showFirstBytes(rom);
}
