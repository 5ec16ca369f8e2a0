// A text screen on background 0: 30 columns by 20 rows of the payload's font.
#ifndef RURARIOR_PAYLOAD_TEXT_H
#define RURARIOR_PAYLOAD_TEXT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { kTextColumns = 30, kTextRows = 20 };

// The colours text can be drawn in; each is one background palette.
typedef enum { kInkWhite, kInkYellow, kInkGreen, kInkRed } Ink;

// Loads the font and palettes, clears the screen and turns the display on.
void textInit(void);

// Writes text from (column, row) on; what does not fit on the row is cut.
void textPut(int column, int row, Ink ink, const char* text);

// Writes value as `digits` upper-case hex digits into out, followed by a NUL.
void textHex(char* out, uint32_t value, int digits);

// Writes value in decimal into out (at least 11 bytes), followed by a NUL.
void textDecimal(char* out, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
