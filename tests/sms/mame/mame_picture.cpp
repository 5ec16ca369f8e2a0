// Turns MAME's screen bitmap into the PNG that `rurarior-cli run --png` writes, and compares two
// such pictures pixel by pixel.
//
//   mame_picture png SCREEN.raw OUT.png [X Y]   crop 256x192 at (X, Y), default (2, 16)
//   mame_picture diff A.png B.png               exit 0 when the pixels are equal, else list them
//
// SCREEN.raw is what dump.lua writes: "MAMERAW1", width and height (32-bit little-endian), then
// one 32-bit pixel (B, G, R, A bytes) per position. MAME gives each 2-bit channel its own levels
// (red and green 0, 78, 160, 238; blue 0, 98, 160, 238); they are mapped back to c * 85, and the
// PNG is written with the same libpng calls as run --png, so equal pictures give equal files.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 256;
constexpr int kHeight = 192;

bool readFile(const char* path, std::vector<unsigned char>& data) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  unsigned char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    data.insert(data.end(), buffer, buffer + got);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

std::uint32_t little32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// MAME's 8-bit level of one channel back to 0-3; -1 when it is none of them.
int twoBit(unsigned char value, bool blue) {
  const unsigned char levels[2][4] = {{0, 78, 160, 238}, {0, 98, 160, 238}};
  for (int c = 0; c < 4; ++c)
    if (levels[blue][c] == value) return c;
  return -1;
}

void appendPng(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

bool writePng(const std::vector<unsigned char>& rgb, const char* path) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  std::vector<png_bytep> rows(kHeight);
  for (int y = 0; y < kHeight; ++y)
    rows[y] = const_cast<png_bytep>(&rgb[static_cast<std::size_t>(y) * kWidth * 3]);
  std::vector<unsigned char> out;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, appendPng, nullptr);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  return std::fclose(f) == 0 && ok;
}

int toPng(const char* rawPath, const char* pngPath, int left, int top) {
  std::vector<unsigned char> raw;
  if (!readFile(rawPath, raw) || raw.size() < 16 || std::memcmp(raw.data(), "MAMERAW1", 8) != 0) {
    std::fprintf(stderr, "mame_picture: %s is not a screen dump from dump.lua\n", rawPath);
    return 1;
  }
  const std::uint32_t width = little32(&raw[8]), height = little32(&raw[12]);
  if (raw.size() != 16 + std::size_t{width} * height * 4 || left < 0 || top < 0 ||
      left + kWidth > static_cast<int>(width) || top + kHeight > static_cast<int>(height)) {
    std::fprintf(stderr, "mame_picture: %s: a %ux%u bitmap has no 256x192 area at (%d, %d)\n",
                 rawPath, width, height, left, top);
    return 1;
  }
  std::vector<unsigned char> rgb(std::size_t{kWidth} * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const unsigned char* p = &raw[16 + (std::size_t{width} * (top + y) + left + x) * 4];
      const int r = twoBit(p[2], false), g = twoBit(p[1], false), b = twoBit(p[0], true);
      if (r < 0 || g < 0 || b < 0) {
        std::fprintf(stderr,
                     "mame_picture: pixel (%d, %d) is %02X%02X%02X, not a Master System colour\n",
                     x, y, p[2], p[1], p[0]);
        return 1;
      }
      unsigned char* q = &rgb[(std::size_t{kWidth} * y + x) * 3];
      q[0] = static_cast<unsigned char>(r * 85);
      q[1] = static_cast<unsigned char>(g * 85);
      q[2] = static_cast<unsigned char>(b * 85);
    }
  }
  if (!writePng(rgb, pngPath)) {
    std::fprintf(stderr, "mame_picture: cannot write %s\n", pngPath);
    return 1;
  }
  return 0;
}

bool readPng(const char* path, std::vector<unsigned char>& rgb, png_uint_32& width,
             png_uint_32& height) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) return false;
  image.format = PNG_FORMAT_RGB;
  rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return false;
  width = image.width;
  height = image.height;
  return true;
}

int diff(const char* a, const char* b) {
  std::vector<unsigned char> pa, pb;
  png_uint_32 wa = 0, ha = 0, wb = 0, hb = 0;
  if (!readPng(a, pa, wa, ha) || !readPng(b, pb, wb, hb)) {
    std::fprintf(stderr, "mame_picture: cannot read %s or %s as PNG\n", a, b);
    return 2;
  }
  if (wa != wb || ha != hb) {
    std::printf("picture sizes differ: %ux%u and %ux%u\n", wa, ha, wb, hb);
    return 1;
  }
  long count = 0;
  for (png_uint_32 i = 0; i < wa * ha; ++i) {
    if (std::memcmp(&pa[i * 3], &pb[i * 3], 3) == 0) continue;
    if (++count <= 8)
      std::printf("  pixel (%u, %u): %02X%02X%02X and %02X%02X%02X\n", i % wa, i / wa, pa[i * 3],
                  pa[i * 3 + 1], pa[i * 3 + 2], pb[i * 3], pb[i * 3 + 1], pb[i * 3 + 2]);
  }
  if (count) std::printf("%ld of %u pixels differ\n", count, wa * ha);
  return count ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 4 || argc == 6) && std::strcmp(argv[1], "png") == 0)
    return toPng(argv[2], argv[3], argc == 6 ? std::atoi(argv[4]) : 2,
                 argc == 6 ? std::atoi(argv[5]) : 16);
  if (argc == 4 && std::strcmp(argv[1], "diff") == 0) return diff(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: mame_picture png SCREEN.raw OUT.png [X Y]\n"
               "       mame_picture diff A.png B.png\n");
  return 2;
}
