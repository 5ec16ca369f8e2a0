// The payload's font: glyphs for the characters kFontFirst .. kFontFirst + kFontGlyphs - 1.
#ifndef RURARIOR_PAYLOAD_FONT_H
#define RURARIOR_PAYLOAD_FONT_H

enum { kFontFirst = 0x20, kFontGlyphs = 64 };

extern const unsigned char kFont[kFontGlyphs][8];

#endif
