// Writes the game title and game code into a payload's GBA cartridge header.
#pragma once

#include <string>
#include <vector>

namespace rurarior {

// Checks a title: up to 12 printable ASCII characters. Empty when fine, else why not.
std::string checkGbaTitle(const std::string& title);
// Checks a game code: exactly 4 ASCII letters or digits. Empty when fine, else why not.
std::string checkGbaCode(const std::string& code);

// Sets the title (0xA0, 12 bytes, NUL-padded) and/or code (0xAC, 4 bytes) of `image` when the
// matching pointer is not null, then the header's complement check (0xBD) over 0xA0-0xBC.
// Nothing else changes. False when the image is too short to hold a header.
bool setGbaHeader(std::vector<unsigned char>& image, const std::string* title,
                  const std::string* code);

// The complement check byte of a GBA header over image[0xA0 .. 0xBC].
unsigned char gbaHeaderComplement(const unsigned char* image);

}  // namespace rurarior
