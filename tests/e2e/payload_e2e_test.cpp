// The shipped payload in a real GBA emulator: each ROM of the table is appended to it by the
// build routine, the image boots headless in mGBA, and the payload's result record and screen
// text are checked against what this test works out for itself from the image's bytes.
#include "build_image.h"

#include <gtest/gtest.h>
#include <png.h>

#include <mgba-util/vfs.h>
#include <mgba/core/core.h>
#include <mgba/core/log.h>
#include <mgba/gba/core.h>

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_files.h"

extern const unsigned char kShippedPayload[];
extern const std::uint32_t kShippedPayloadSize;

namespace rurarior {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

constexpr std::uint32_t kCartBase = 0x08000000;
constexpr std::uint32_t kRecordAddress = 0x02000000;
constexpr std::uint32_t kRecordMagic = 0x4B435252;
constexpr std::uint32_t kNoHeader = 0xFFFFFFFF;
constexpr std::uint32_t kMapAddress = 0x0600F800;  // background 0's map, screen block 31
constexpr int kMapColumns = 32;
constexpr int kScreenColumns = 30;
constexpr int kScreenRows = 20;
constexpr int kFrameLimit = 120;
constexpr std::uint32_t kHeaderSlots[] = {0x7FF0, 0x3FF0, 0x1FF0};  // the BIOS's probe order

// ---- The ROMs: a table of headers, each written into random bytes.

enum class Checksum { good, wrong, zero };

struct HeaderPlan {
  std::uint32_t offset;
  std::uint32_t product;  // up to 159999: four BCD digits and a leading nibble
  std::uint8_t version;
  std::uint8_t region;
  std::uint8_t sizeCode;
  Checksum checksum;
};

// What the ROM's first bytes are: random, or one of the fillers that sit behind a bare image.
enum class Start { random, zeros, ones, openBus };

constexpr std::size_t kFillTo128k = ~std::size_t{0};  // a ROM that makes the image 128 KiB

struct RomCase {
  const char* name;
  std::size_t romSize;              // or kFillTo128k
  std::vector<HeaderPlan> headers;  // the first is the one the payload should find
  Start start = Start::random;
  bool looksEmpty = false;  // the payload should say that no ROM is appended
};

const RomCase kCases[] = {
    {"Valid32k", 0x8000, {{0x7FF0, 107026, 1, 4, 0xC, Checksum::good}}},
    {"Valid64k", 0x10000, {{0x7FF0, 1234, 0, 6, 0xE, Checksum::good}}},
    {"Valid128k", 0x20000, {{0x7FF0, 2345, 0, 4, 0xF, Checksum::good}}},
    {"Valid256k", 0x40000, {{0x7FF0, 98765, 2, 3, 0x0, Checksum::good}}},
    {"Valid512k", 0x80000, {{0x7FF0, 159999, 15, 7, 0x1, Checksum::good}}},
    {"WrongChecksum", 0x8000, {{0x7FF0, 7026, 0, 4, 0xC, Checksum::wrong}}},
    {"NoHeader", 0x8000, {}},
    {"HeaderAt3FF0", 0x4000, {{0x3FF0, 500, 3, 5, 0xB, Checksum::good}}},
    {"HeaderAt1FF0", 0x2000, {{0x1FF0, 42, 0, 4, 0xA, Checksum::good}}},
    // $7FF0 is probed first, so a second header at $3FF0 is never looked at.
    {"FirstSlotWins",
     0x8000,
     {{0x7FF0, 11, 1, 4, 0xC, Checksum::good}, {0x3FF0, 22, 2, 5, 0xB, Checksum::wrong}}},
    // Declares 128 KiB but holds 32: the upper range runs on over the zeros mGBA puts behind
    // an image whose size is no power of two.
    {"ShortRom", 0x8000, {{0x7FF0, 27026, 0, 4, 0xF, Checksum::good}}},
    // Declares 256 KiB in a 128 KiB image: the upper range runs on over the open bus.
    {"ShortRomOpenBus", kFillTo128k, {{0x7FF0, 3, 1, 4, 0x0, Checksum::good}}},
    // No trusted range: never OK, even though stored and computed are both 0.
    {"SizeCodeD", 0xC000, {{0x7FF0, 1, 0, 4, 0xD, Checksum::zero}}},
    {"SizeCode2", 0x8000, {{0x7FF0, 2, 0, 1, 0x2, Checksum::wrong}}},
    {"UnknownSizeCode", 0x8000, {{0x7FF0, 3, 0, 4, 0x5, Checksum::zero}}},
    // Four bytes are a ROM too: they look like none of the fillers.
    {"TinyRom", 4, {}},
    {"PayloadAlone", 0, {}, Start::random, true},
    // Headerless ROMs that begin like the fillers cannot be told from nothing.
    {"StartsAsErasedFlash", 0x4000, {}, Start::ones, true},
    {"StartsAsZeros", 0x4000, {}, Start::zeros, true},
    {"StartsAsOpenBus", 0x4000, {}, Start::openBus, true},
    // With a header, the same start is a ROM.
    {"ZerosWithHeader", 0x8000, {{0x7FF0, 5, 0, 4, 0xC, Checksum::good}}, Start::zeros},
};

// gtest names a case by its name rather than by a dump of its bytes.
void PrintTo(const RomCase& romCase, std::ostream* out) {
  *out << romCase.name;
}

std::uint8_t toBcd(std::uint32_t twoDigits) {
  return static_cast<std::uint8_t>((twoDigits / 10) << 4 | twoDigits % 10);
}

void putHeader(Bytes& rom, const HeaderPlan& plan) {
  const char signature[] = "TMR SEGA";
  std::uint8_t* header = rom.data() + plan.offset;
  std::copy(signature, signature + 8, header);
  header[0x8] = header[0x9] = 0x20;
  header[0xA] = header[0xB] = 0;
  header[0xC] = toBcd(plan.product % 100);
  header[0xD] = toBcd(plan.product / 100 % 100);
  header[0xE] = static_cast<std::uint8_t>((plan.product / 10000) << 4 | plan.version);
  header[0xF] = static_cast<std::uint8_t>(plan.region << 4 | plan.sizeCode);
}

// ---- What the payload should find, worked out from the image's bytes.

std::uint8_t openBusByte(std::uint32_t offset) {
  const std::uint32_t halfword = ((kCartBase + offset) >> 1) & 0xFFFF;
  return static_cast<std::uint8_t>((offset & 1) ? halfword >> 8 : halfword);
}

// The cartridge as mGBA shows it. An image whose size is a power of two is a mask ROM: behind it
// the bus returns the low address bits, as a console's does (the halfword at A holds A/2). Any
// other size is taken for a 32 MiB flash cart, zero behind the image.
std::uint8_t cartByte(const Bytes& image, std::uint32_t offset) {
  if (offset < image.size()) return image[offset];
  if ((image.size() & (image.size() - 1)) != 0) return 0;
  return openBusByte(offset);
}

struct Range {
  std::uint32_t lowerEnd;  // [0, lowerEnd)
  std::uint32_t upperEnd;  // [0x8000, upperEnd), none when 0
};

// The export BIOS's ranges for the size codes the payload trusts ($d and $2 are left out).
const std::map<std::uint8_t, Range> kRanges = {
    {0xA, {0x1FF0, 0}},       {0xB, {0x3FF0, 0}},       {0xC, {0x7FF0, 0}},
    {0xE, {0x7FF0, 0x10000}}, {0xF, {0x7FF0, 0x20000}}, {0x0, {0x7FF0, 0x40000}},
    {0x1, {0x7FF0, 0x80000}},
};

std::uint16_t romChecksum(const Bytes& image, std::uint32_t romStart, const Range& range) {
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < range.lowerEnd; ++i) sum += cartByte(image, romStart + i);
  for (std::uint32_t i = 0x8000; i < range.upperEnd; ++i) sum += cartByte(image, romStart + i);
  return static_cast<std::uint16_t>(sum);
}

// Fills in the checksums the table asks for. The last header first, so that the first one's sum
// runs over final bytes.
void putChecksums(Bytes& rom, const std::vector<HeaderPlan>& headers, std::size_t payloadSize) {
  for (auto plan = headers.rbegin(); plan != headers.rend(); ++plan) {
    const Bytes image = test::concat(kShippedPayload, payloadSize, rom);
    const auto range = kRanges.find(plan->sizeCode);
    std::uint16_t sum =
        range == kRanges.end()
            ? 0
            : romChecksum(image, static_cast<std::uint32_t>(payloadSize), range->second);
    if (plan->checksum == Checksum::wrong) sum ^= 0x5A5A;
    if (plan->checksum == Checksum::zero) sum = 0;
    rom[plan->offset + 0xA] = static_cast<std::uint8_t>(sum);
    rom[plan->offset + 0xB] = static_cast<std::uint8_t>(sum >> 8);
  }
}

struct Expected {
  bool romPresent = true;
  std::uint32_t address = 0;
  std::uint32_t headerOffset = kNoHeader;
  std::uint32_t product = 0;
  std::uint8_t version = 0;
  std::uint8_t region = 0;
  std::uint8_t sizeCode = 0;
  bool hasRange = false;
  std::uint8_t checksumOk = 0;
  std::uint16_t stored = 0;
  std::uint16_t computed = 0;
  std::array<std::uint8_t, 16> first{};
};

Expected expect(const Bytes& image, std::size_t payloadSize, const RomCase& rom) {
  const auto romStart = static_cast<std::uint32_t>(payloadSize);
  Expected e;
  e.romPresent = !rom.looksEmpty;
  e.address = kCartBase + romStart;
  for (std::size_t i = 0; i < e.first.size(); ++i)
    e.first[i] = cartByte(image, romStart + static_cast<std::uint32_t>(i));
  for (std::uint32_t slot : kHeaderSlots) {
    bool match = true;
    for (std::uint32_t i = 0; i < 8; ++i)
      match = match && cartByte(image, romStart + slot + i) == "TMR SEGA"[i];
    if (match) {
      e.headerOffset = slot;
      break;
    }
  }
  if (e.headerOffset == kNoHeader) return e;

  // The header as the table wrote it; the checksum as it landed in the image.
  if (rom.headers.empty()) {
    ADD_FAILURE() << "a header turned up in random bytes";
    return e;
  }
  const HeaderPlan& plan = rom.headers.front();
  EXPECT_EQ(e.headerOffset, plan.offset) << "the table's first header is not the one found";
  e.product = plan.product;
  e.version = plan.version;
  e.region = plan.region;
  e.sizeCode = plan.sizeCode;
  const std::uint32_t at = romStart + e.headerOffset;
  e.stored = static_cast<std::uint16_t>(cartByte(image, at + 0xA) | cartByte(image, at + 0xB) << 8);
  const auto range = kRanges.find(e.sizeCode);
  e.hasRange = range != kRanges.end();
  if (e.hasRange) {
    e.computed = romChecksum(image, romStart, range->second);
    e.checksumOk = e.computed == e.stored;
  }
  EXPECT_EQ(e.checksumOk, e.hasRange && plan.checksum == Checksum::good)
      << "the table's checksum did not come out as it meant";
  return e;
}

std::string hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

std::string regionName(std::uint8_t region) {
  const std::map<std::uint8_t, std::string> names = {{3, "SMS JAPAN"},
                                                     {4, "SMS EXPORT"},
                                                     {5, "GG JAPAN"},
                                                     {6, "GG EXPORT"},
                                                     {7, "GG INTERNATIONAL"}};
  const auto name = names.find(region);
  return name == names.end() ? "INVALID" : name->second;
}

std::string sizeName(std::uint8_t code) {
  const std::map<std::uint8_t, std::string> names = {
      {0xA, "8 KB"},   {0xB, "16 KB"},  {0xC, "32 KB"},  {0xD, "48 KB"}, {0xE, "64 KB"},
      {0xF, "128 KB"}, {0x0, "256 KB"}, {0x1, "512 KB"}, {0x2, "1 MB"}};
  const auto name = names.find(code);
  return name == names.end() ? "INVALID" : name->second;
}

// The screen as rows of text, one blank column and row around it.
std::vector<std::string> expectedScreen(const Expected& e) {
  std::vector<std::string> rows(kScreenRows);
  rows[1] = " RURARIOR PAYLOAD";
  rows[3] = " ROM AT    " + hex(e.address, 8);
  if (!e.romPresent) {
    rows[4] = " NO ROM APPENDED";
  } else if (e.headerOffset == kNoHeader) {
    rows[4] = " HEADER    NONE FOUND";
  } else {
    rows[4] = " HEADER    TMR SEGA AT " + hex(e.headerOffset, 4);
    rows[5] = " PRODUCT   " + std::to_string(e.product);
    rows[6] = " VERSION   " + hex(e.version, 1);
    rows[7] = " REGION    " + hex(e.region, 1) + " " + regionName(e.region);
    rows[8] = " SIZE      " + hex(e.sizeCode, 1) + " " + sizeName(e.sizeCode);
    rows[9] = " STORED    " + hex(e.stored, 4);
    rows[10] = " COMPUTED  " + hex(e.computed, 4);
    rows[11] = std::string(" CHECKSUM  ") + (!e.hasRange    ? "NO RANGE"
                                             : e.checksumOk ? "OK"
                                                            : "MISMATCH");
  }
  rows[13] = " FIRST 16 BYTES";
  for (int half = 0; half < 2; ++half) {
    for (int i = 0; i < 8; ++i) rows[14 + half] += " " + hex(e.first[half * 8 + i], 2);
  }
  return rows;
}

// ---- mGBA, headless.

// mGBA reports every read past the cartridge's end; only its own failures are worth showing.
void logProblems(mLogger*, int category, mLogLevel level, const char* format, va_list args) {
  if (!(level & (mLOG_FATAL | mLOG_ERROR | mLOG_WARN))) return;
  std::fprintf(stderr, "mGBA %s: ", mLogCategoryName(category));
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
}

class Emulator {
 public:
  Emulator() {
    static mLogger logger = {logProblems, nullptr};
    mLogSetDefaultLogger(&logger);
  }
  ~Emulator() {
    if (core_ == nullptr) return;
    mCoreConfigDeinit(&core_->config);
    core_->deinit(core_);  // unloads the ROM and frees the core
  }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Boots `image` as a cartridge, with mGBA's own BIOS. The image must outlive the emulator.
  bool boot(const Bytes& image) {
    core_ = GBACoreCreate();
    if (core_ == nullptr) return false;
    if (!core_->init(core_)) {
      std::free(core_);  // as created; nothing of it was set up
      core_ = nullptr;
      return false;
    }
    mCoreInitConfig(core_, nullptr);
    unsigned width = 0;
    unsigned height = 0;
    core_->desiredVideoDimensions(core_, &width, &height);
    width_ = width;
    height_ = height;
    pixels_.assign(static_cast<std::size_t>(width) * height, 0);
    core_->setVideoBuffer(core_, pixels_.data(), width);
    VFile* file = VFileFromConstMemory(image.data(), image.size());
    if (file == nullptr || !core_->loadROM(core_, file)) return false;
    core_->reset(core_);
    return true;
  }

  // Runs frames until the record's magic appears, then two more so that a whole frame shows the
  // finished screen. Returns the frames it took, or -1 when the limit passed without it.
  int runUntilRecord() {
    for (int frame = 1; frame <= kFrameLimit; ++frame) {
      core_->runFrame(core_);
      if (read32(kRecordAddress) == kRecordMagic) {
        core_->runFrame(core_);
        core_->runFrame(core_);
        return frame;
      }
    }
    return -1;
  }

  std::uint32_t read32(std::uint32_t address) { return core_->busRead32(core_, address); }
  std::uint32_t read16(std::uint32_t address) { return core_->busRead16(core_, address); }
  std::uint32_t read8(std::uint32_t address) { return core_->busRead8(core_, address); }

  // Background 0's map entry at (column, row): tile number (= character) and palette.
  std::uint32_t mapEntry(int column, int row) {
    return read16(kMapAddress + 2 * static_cast<std::uint32_t>(row * kMapColumns + column));
  }

  // The text on screen, one string a row, trailing blanks cut.
  std::vector<std::string> screenText() {
    std::vector<std::string> rows;
    for (int row = 0; row < kScreenRows; ++row) {
      std::string text;
      for (int column = 0; column < kScreenColumns; ++column) {
        const std::uint32_t tile = mapEntry(column, row) & 0x3FF;
        text += tile == 0 ? ' ' : tile >= 0x20 && tile < 0x60 ? static_cast<char>(tile) : '~';
      }
      text.erase(text.find_last_not_of(' ') + 1);
      rows.push_back(text);
    }
    return rows;
  }

  // Writes the last frame as an RGB PNG at twice the size, so that the text reads well. mGBA's
  // pixels are 32-bit, red in the low byte.
  bool savePng(const fs::path& path) const {
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool ok = info != nullptr && setjmp(png_jmpbuf(png)) == 0;
    if (ok) {
      png_init_io(png, file);
      png_set_IHDR(png, info, 2 * width_, 2 * height_, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                   PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
      png_write_info(png, info);
      std::vector<png_byte> row(6 * width_);
      for (unsigned y = 0; y < height_; ++y) {
        for (unsigned x = 0; x < 2 * width_; ++x) {
          const std::uint32_t pixel = pixels_[y * width_ + x / 2];
          row[3 * x] = static_cast<png_byte>(pixel);
          row[3 * x + 1] = static_cast<png_byte>(pixel >> 8);
          row[3 * x + 2] = static_cast<png_byte>(pixel >> 16);
        }
        png_write_row(png, row.data());
        png_write_row(png, row.data());
      }
      png_write_end(png, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && ok;
  }

 private:
  mCore* core_ = nullptr;
  unsigned width_ = 0;
  unsigned height_ = 0;
  std::vector<color_t> pixels_;
};

// ---- The tests.

TEST(ShippedPayload, KeepsTheCartridgeContract) {
  ASSERT_GE(kShippedPayloadSize, 0xC4u);
  EXPECT_EQ(kShippedPayloadSize % 4, 0u) << "the ROM must start on a word boundary";
  const std::uint32_t entry = kShippedPayload[0] | kShippedPayload[1] << 8 |
                              kShippedPayload[2] << 16 | std::uint32_t{kShippedPayload[3]} << 24;
  ASSERT_EQ(entry >> 24, 0xEAu) << "the first word must be an ARM branch";
  const std::uint32_t target = ((entry & 0xFFFFFF) << 2) + 8;
  EXPECT_GE(target, 0xC0u) << "the entry branch must jump over the header";
  EXPECT_LT(target, kShippedPayloadSize);
  for (std::uint32_t i = 4; i < 0xC0; ++i) EXPECT_EQ(kShippedPayload[i], 0) << "header byte " << i;
}

class PayloadInMgba : public ::testing::TestWithParam<RomCase> {};

TEST_P(PayloadInMgba, RecordAndScreenShowWhatTheRomHolds) {
  const RomCase& romCase = GetParam();
  test::TempDir dir;
  const std::size_t romSize =
      romCase.romSize == kFillTo128k ? 0x20000 - kShippedPayloadSize : romCase.romSize;
  Bytes rom = test::randomBytes(romSize, static_cast<std::uint32_t>(romSize) + 1);
  for (std::uint32_t i = 0; i < 16 && romCase.start != Start::random; ++i)
    rom[i] = romCase.start == Start::zeros  ? 0x00
             : romCase.start == Start::ones ? 0xFF
                                            : openBusByte(kShippedPayloadSize + i);
  for (const HeaderPlan& plan : romCase.headers) putHeader(rom, plan);
  putChecksums(rom, romCase.headers, kShippedPayloadSize);
  test::writeFile(dir / "game.sms", rom);
  const BuildResult built =
      buildImage(kShippedPayload, kShippedPayloadSize, (dir / "game.gba").string().c_str(),
                 (dir / "game.sms").string().c_str());
  ASSERT_TRUE(built.ok()) << built.message << " " << built.detail;
  const Bytes image = test::readFile(dir / "game.gba");
  ASSERT_EQ(image, test::concat(kShippedPayload, kShippedPayloadSize, rom));
  const Expected e = expect(image, kShippedPayloadSize, romCase);

  Emulator gba;
  ASSERT_TRUE(gba.boot(image)) << "mGBA did not take the image";
  const int frames = gba.runUntilRecord();
  fs::create_directories(RURARIOR_SCREEN_DIR);
  EXPECT_TRUE(gba.savePng(fs::path(RURARIOR_SCREEN_DIR) / (std::string(romCase.name) + ".png")));
  ASSERT_GT(frames, 0) << "no record after " << kFrameLimit << " frames";
  RecordProperty("frames", frames);

  const std::uint32_t r = kRecordAddress;
  EXPECT_EQ(gba.read32(r + 4), e.address);
  EXPECT_EQ(gba.read32(r + 4), kCartBase + kShippedPayloadSize);
  EXPECT_EQ(gba.read32(r + 8), e.headerOffset);
  EXPECT_EQ(gba.read32(r + 12), e.product);
  EXPECT_EQ(gba.read8(r + 16), e.version);
  EXPECT_EQ(gba.read8(r + 17), e.region);
  EXPECT_EQ(gba.read8(r + 18), e.sizeCode);
  EXPECT_EQ(gba.read8(r + 19), e.checksumOk);
  EXPECT_EQ(gba.read16(r + 20), e.stored);
  EXPECT_EQ(gba.read16(r + 22), e.computed);
  for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(gba.read8(r + 24 + i), e.first[i]) << i;

  EXPECT_EQ(gba.screenText(), expectedScreen(e));
  if (e.headerOffset != kNoHeader) {
    // The verdict's colour: palette 2 is green, 3 red, 1 yellow.
    const std::uint32_t palette = gba.mapEntry(11, 11) >> 12;
    EXPECT_EQ(palette, !e.hasRange ? 1u : e.checksumOk ? 2u : 3u);
  }
}

INSTANTIATE_TEST_SUITE_P(Roms, PayloadInMgba, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RomCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace rurarior
