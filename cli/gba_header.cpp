// The GBA cartridge header fields that flash-cart menus show: title, game code and the
// complement check that header-aware tools verify.
#include "gba_header.h"

#include <cstring>

namespace rurarior {
namespace {

constexpr std::size_t kTitleOffset = 0xA0;
constexpr std::size_t kTitleLength = 12;
constexpr std::size_t kCodeOffset = 0xAC;
constexpr std::size_t kCodeLength = 4;
constexpr std::size_t kComplementOffset = 0xBD;

bool isPrintable(char c) {
  return c >= 0x20 && c <= 0x7E;
}
bool isLetterOrDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string checkGbaTitle(const std::string& title) {
  // The characters first: the length of a title in UTF-8 would be counted in bytes.
  for (char c : title)
    if (!isPrintable(c)) return "the title may hold printable ASCII characters only";
  if (title.size() > kTitleLength) return "the title has more than 12 characters";
  return "";
}

std::string checkGbaCode(const std::string& code) {
  if (code.size() != kCodeLength) return "the game code must have exactly 4 characters";
  for (char c : code)
    if (!isLetterOrDigit(c)) return "the game code may hold ASCII letters and digits only";
  return "";
}

unsigned char gbaHeaderComplement(const unsigned char* image) {
  unsigned total = 0;
  for (std::size_t i = 0xA0; i <= 0xBC; ++i) total += image[i];
  return static_cast<unsigned char>(0u - (total + 0x19u));
}

bool setGbaHeader(std::vector<unsigned char>& image, const std::string* title,
                  const std::string* code) {
  if (image.size() <= kComplementOffset) return false;
  if (title) {
    std::memset(image.data() + kTitleOffset, 0, kTitleLength);
    std::memcpy(image.data() + kTitleOffset, title->data(), title->size());
  }
  if (code) std::memcpy(image.data() + kCodeOffset, code->data(), kCodeLength);
  image[kComplementOffset] = gbaHeaderComplement(image.data());
  return true;
}

}  // namespace rurarior
