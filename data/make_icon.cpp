// Writes the dialog program's icon, data/rurarior.ico: one 32 x 32 image in 16 colours, drawn
// below as text. The .ico is committed for the Windows cross build; a test checks that this
// program still makes exactly those bytes.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const int kSize = 32;

// One character a pixel, top row first: a hex digit picks a palette entry, '.' is transparent.
// A grey cartridge with its contacts, and a label with an arrow: a game goes into a cartridge.
const char* const kPixels[kSize] = {
    "................................", "................................",
    "....000000000000000000000000....", "....077777777777777777777780....",
    "....078787878787878787878780....", "....077777777777777777777780....",
    "....077777777777777777777780....", "....077000000000000000000780....",
    "....077099999999999999990780....", "....077099999999999999990780....",
    "....077099999999999999990780....", "....077099999999999999990780....",
    "....0770FFFFFFFFFFFFFFFF0780....", "....07700000000B000000000780....",
    "....07700000000BB00000000780....", "....0770000BBBBBBB0000000780....",
    "....0770000BBBBBBBB000000780....", "....0770000BBBBBBB0000000780....",
    "....07700000000BB00000000780....", "....07700000000B000000000780....",
    "....077000000000000000000780....", "....077000000000000000000780....",
    "....077777777777777777777780....", "....077777777777777777777780....",
    "....0777B7B7B7B7B7B7B7B77780....", "....0777B7B7B7B7B7B7B7B77780....",
    "....0777B7B7B7B7B7B7B7B77780....", "....0777B7B7B7B7B7B7B7B77780....",
    "....088888888888888888888880....", ".....0000000000000000000000.....",
    "................................", "................................",
};

// The classic 16-colour palette, as red, green, blue.
const std::uint8_t kPalette[16][3] = {
    {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00},
    {0x00, 0x00, 0x80}, {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0xC0, 0xC0, 0xC0},
    {0x80, 0x80, 0x80}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
    {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};

void put16(std::vector<std::uint8_t>& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// Palette index of one pixel; transparent pixels are black under a set mask bit. -1 on a bad
// character, so that a typo in the drawing stops the build.
int indexOf(char c) {
  if (c == '.') return 0;
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool makeIcon(std::vector<std::uint8_t>& out) {
  const std::uint32_t xorBytes = kSize * kSize / 2;  // 4 bits a pixel, rows of 16 bytes
  const std::uint32_t andBytes = kSize * kSize / 8;  // 1 bit a pixel, rows of 4 bytes
  const std::uint32_t imageBytes = 40 + 16 * 4 + xorBytes + andBytes;

  // ICONDIR and its one ICONDIRENTRY.
  put16(out, 0);
  put16(out, 1);  // an icon, not a cursor
  put16(out, 1);  // one image
  out.push_back(kSize);
  out.push_back(kSize);
  out.push_back(16);  // colours
  out.push_back(0);
  put16(out, 1);  // planes
  put16(out, 4);  // bits a pixel
  put32(out, imageBytes);
  put32(out, 6 + 16);  // the image follows the directory

  // BITMAPINFOHEADER; the height counts the colour rows and the mask rows.
  put32(out, 40);
  put32(out, kSize);
  put32(out, kSize * 2);
  put16(out, 1);
  put16(out, 4);
  put32(out, 0);  // uncompressed
  put32(out, xorBytes + andBytes);
  put32(out, 0);
  put32(out, 0);
  put32(out, 16);
  put32(out, 0);
  for (const auto& colour : kPalette) {
    out.push_back(colour[2]);
    out.push_back(colour[1]);
    out.push_back(colour[0]);
    out.push_back(0);
  }

  // Bitmaps are stored bottom row first.
  for (int y = kSize - 1; y >= 0; --y) {
    if (std::string(kPixels[y]).size() != kSize) return false;
    for (int x = 0; x < kSize; x += 2) {
      const int high = indexOf(kPixels[y][x]);
      const int low = indexOf(kPixels[y][x + 1]);
      if (high < 0 || low < 0) return false;
      out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
  }
  for (int y = kSize - 1; y >= 0; --y) {
    for (int x = 0; x < kSize; x += 8) {
      std::uint8_t bits = 0;
      for (int bit = 0; bit < 8; ++bit)
        if (kPixels[y][x + bit] == '.') bits |= static_cast<std::uint8_t>(0x80 >> bit);
      out.push_back(bits);
    }
  }
  return out.size() == 6 + 16 + imageBytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icon OUTPUT.ico\n");
    return 2;
  }
  std::vector<std::uint8_t> icon;
  if (!makeIcon(icon)) {
    std::fprintf(stderr, "make_icon: the drawing is not 32 x 32 pixels of known colours\n");
    return 1;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(icon.data(), 1, icon.size(), out) == icon.size();
  if (std::fclose(out) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
