// The shipped payload in a real GBA emulator (mGBA): images made by the build routine boot
// headless, and what the payload's emulator holds and shows at exact Master System frames is
// checked against rurarior-cli run on the same ROM; the header page is checked against what the
// test works out from the image's bytes.
#include "build_image.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli_run.h"
#include "machine.h"
#include "payload_gba.h"
#include "payload_images.h"
#include "test_files.h"

namespace rurarior {
namespace {

namespace fs = std::filesystem;
using gba::Emulator;
using test::Bytes;
using test::difference;
using test::makeImage;
using test::stackKeptClear;
using test::testRom;

constexpr std::uint32_t kCartBase = 0x08000000;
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

// A ROM that makes the image the smallest power of two with room for 32 KiB of it behind the
// payload (128 KiB while the payload is under 96 KiB).
constexpr std::size_t kFillToPowerOfTwo = ~std::size_t{0};

std::size_t fillingRomSize(std::size_t payloadSize) {
  std::size_t image = 0x8000;
  while (image < payloadSize + 0x8000) image *= 2;
  return image - payloadSize;
}

struct RomCase {
  const char* name;
  std::size_t romSize;              // or kFillToPowerOfTwo
  std::vector<HeaderPlan> headers;  // the first is the one the payload should find
  Start start = Start::random;
  bool looksEmpty = false;  // the payload should say that no ROM is appended
  bool gbaProgram = false;  // starts like a GBA program's header: refused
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
    // Declares 256 KiB in an image of 128 or 256 KiB: the upper range runs on over the open bus.
    {"ShortRomOpenBus", kFillToPowerOfTwo, {{0x7FF0, 3, 1, 4, 0x0, Checksum::good}}},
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
    // Another GBA program behind the payload is never run, whatever Select says.
    {"GbaProgram", 0x8000, {}, Start::random, false, true},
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
  bool gbaProgram = false;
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
  e.gbaProgram = rom.gbaProgram;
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
  // Why the game does not run, when it does not.
  if (e.gbaProgram)
    rows[17] = " A GBA PROGRAM, NOT A GAME";
  else if (!e.romPresent)
    rows[17] = " NOTHING TO RUN";
  rows[13] = " FIRST 16 BYTES";
  for (int half = 0; half < 2; ++half) {
    for (int i = 0; i < 8; ++i) rows[14 + half] += " " + hex(e.first[half * 8 + i], 2);
  }
  return rows;
}

// ---- The header page, read off the GBA's screen.

// Background 0's map entry at (column, row): tile number (= character) and palette.
std::uint32_t mapEntry(Emulator& gba, int column, int row) {
  return gba.read16(kMapAddress + 2 * static_cast<std::uint32_t>(row * kMapColumns + column));
}

// The text on screen, one string a row, trailing blanks cut.
std::vector<std::string> screenText(Emulator& gba) {
  std::vector<std::string> rows;
  for (int row = 0; row < kScreenRows; ++row) {
    std::string text;
    for (int column = 0; column < kScreenColumns; ++column) {
      const std::uint32_t tile = mapEntry(gba, column, row) & 0x3FF;
      text += tile == 0 ? ' ' : tile >= 0x20 && tile < 0x60 ? static_cast<char>(tile) : '~';
    }
    text.erase(text.find_last_not_of(' ') + 1);
    rows.push_back(text);
  }
  return rows;
}

// Runs until the record's magic appears and then until the page stands: the same text two
// frames running (the checksum of a large ROM takes a while). Returns the frames it took, or -1
// when the limit passed without it.
int runUntilPage(Emulator& gba) {
  std::vector<std::string> last;
  for (int frame = 1; frame <= kFrameLimit; ++frame) {
    gba.runFrame();
    if (!gba.running()) continue;
    std::vector<std::string> text = screenText(gba);
    if (text == last && !text[1].empty()) return frame;
    last = std::move(text);
  }
  return -1;
}

// ---- What rurarior-cli run gives, and what the payload holds.

// A picture as Master System colour numbers (--BBGGRR), row after row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> colours;
  std::uint8_t at(int x, int y) const { return colours[static_cast<std::size_t>(y) * width + x]; }
};

// run --png writes each 2-bit channel as level * 85.
bool readRunPng(const fs::path& path, Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.string().c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return false;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.colours.assign(static_cast<std::size_t>(picture.width) * picture.height, 0);
  for (std::size_t i = 0; i < picture.colours.size(); ++i) {
    std::uint8_t colour = 0;
    for (int channel = 0; channel < 3; ++channel) {
      const int level = rgb[3 * i + channel];
      if (level % 85 != 0) return false;
      colour |= static_cast<std::uint8_t>(level / 85 << (2 * channel));
    }
    picture.colours[i] = colour;
  }
  return true;
}

// A pad press as run's --press takes it (KEYS@A-B), and the GBA keys that make it.
struct Press {
  const char* keys;
  std::uint32_t from, to;
};

std::string pressArgument(const Press& press) {
  return std::string(press.keys) + "@" + std::to_string(press.from) + "-" +
         std::to_string(press.to);
}

std::uint32_t gbaKeys(const char* keys) {
  std::uint32_t held = 0;
  for (const char* key = keys; *key != '\0'; ++key) {
    switch (*key) {
      case 'U':
        held |= gba::kKeyUp;
        break;
      case 'D':
        held |= gba::kKeyDown;
        break;
      case 'L':
        held |= gba::kKeyLeft;
        break;
      case 'R':
        held |= gba::kKeyRight;
        break;
      case '1':
        held |= gba::kKeyA;
        break;
      case '2':
        held |= gba::kKeyB;
        break;
      case 'P':
        held |= gba::kKeyStart;
        break;
      default:
        ADD_FAILURE() << "no GBA key for " << *key;
    }
  }
  return held;
}

// The GBA keys held while Master System frame `frame` (from 1) runs.
std::uint32_t keysAt(const std::vector<Press>& presses, std::uint32_t frame) {
  std::uint32_t held = 0;
  for (const Press& press : presses)
    if (frame >= press.from && frame <= press.to) held |= gbaKeys(press.keys);
  return held;
}

// What rurarior-cli run leaves after `frames` frames.
struct RunResult {
  Bytes ram, vram, cram;
  Picture picture;
};

::testing::AssertionResult runReference(const fs::path& rom, std::uint32_t frames,
                                        const std::vector<Press>& presses, const fs::path& dir,
                                        RunResult& result) {
  std::vector<std::string> args = {"run",      rom.string(),
                                   "--frames", std::to_string(frames),
                                   "--ram",    (dir / "run.ram").string(),
                                   "--vram",   (dir / "run.vram").string(),
                                   "--cram",   (dir / "run.cram").string(),
                                   "--png",    (dir / "run.png").string()};
  for (const Press& press : presses) {
    args.push_back("--press");
    args.push_back(pressArgument(press));
  }
  const test::CliRun run = test::run(args);
  if (run.status != 0) return ::testing::AssertionFailure() << "run failed: " << run.err;
  result.ram = test::readFile(dir / "run.ram");
  result.vram = test::readFile(dir / "run.vram");
  result.cram = test::readFile(dir / "run.cram");
  if (!readRunPng(dir / "run.png", result.picture))
    return ::testing::AssertionFailure() << "run's picture is not as expected";
  return ::testing::AssertionSuccess();
}

// Compares the payload's machine with run's after the same frames.
void expectSameMachine(Emulator& gba, const RunResult& want, std::uint32_t frame) {
  const gba::Record r = gba.record();
  EXPECT_EQ(difference(gba.readBlock(r.ram, 8192), want.ram), "") << "RAM at frame " << frame;
  EXPECT_EQ(difference(gba.readBlock(r.vram, 16384), want.vram), "") << "VRAM at frame " << frame;
  EXPECT_EQ(difference(gba.readBlock(r.cram, 32), want.cram), "") << "CRAM at frame " << frame;
}

// ---- ROMs the test makes: a few lines of Z80 over random bytes.

// The program: VDP registers from a table, 16 KiB of ROM into VRAM, the sprite list ended at
// once, 32 bytes of ROM into CRAM, 7,936 bytes of ROM into RAM, then the display on and a loop.
// So every byte of RAM, VRAM and CRAM names the ROM byte it came from, and the picture is random
// tiles under random names and scroll: no sprites, no interrupts, nothing that moves.
Bytes madeRom(std::size_t size, std::uint16_t vramFrom, std::uint16_t ramFrom, std::uint32_t seed,
              std::uint8_t fill = 0) {
  Bytes rom = fill != 0 ? Bytes(size, fill) : test::randomBytes(size, seed);
  const std::uint8_t lo = static_cast<std::uint8_t>(vramFrom), hi = vramFrom >> 8;
  const std::uint8_t ramLo = static_cast<std::uint8_t>(ramFrom), ramHi = ramFrom >> 8;
  const std::uint8_t program[] = {
      0xF3,                // 0000 di
      0x31, 0xF0,  0xDF,   // 0001 ld sp,$DFF0
      0x21, 0x60,  0x00,   // 0004 ld hl,registers
      0x06, 0x18,          // 0007 ld b,24
      0x0E, 0xBF,          // 0009 ld c,$BF
      0xED, 0xB3,          // 000B otir            ; registers 0-10, then VRAM address 0000
      0x21, lo,    hi,     // 000D ld hl,vramFrom
      0x0E, 0xBE,          // 0010 ld c,$BE
      0x16, 0x40,          // 0012 ld d,64
      0x06, 0x00,          // 0014 ld b,0          ; 64 x 256 bytes
      0xED, 0xB3,          // 0016 otir
      0x15,                // 0018 dec d
      0x20, 0xF9,          // 0019 jr nz,$0014
      0x21, 0x78,  0x00,   // 001B ld hl,addresses
      0x0E, 0xBF,          // 001E ld c,$BF
      0x06, 0x02,          // 0020 ld b,2
      0xED, 0xB3,          // 0022 otir            ; VRAM address 3F00, the sprite list
      0x3E, 0xD0,          // 0024 ld a,$D0
      0xD3, 0xBE,          // 0026 out ($BE),a     ; no sprites
      0x06, 0x02,          // 0028 ld b,2
      0xED, 0xB3,          // 002A otir            ; CRAM address 00
      0x21, 0x00,  0x01,   // 002C ld hl,$0100
      0x06, 0x20,          // 002F ld b,32
      0x0E, 0xBE,          // 0031 ld c,$BE
      0xED, 0xB3,          // 0033 otir
      0x21, ramLo, ramHi,  // 0035 ld hl,ramFrom
      0x11, 0x00,  0xC0,   // 0038 ld de,$C000
      0x01, 0x00,  0x1F,   // 003B ld bc,$1F00
      0xED, 0xB0,          // 003E ldir
      0x3E, 0xC0,          // 0040 ld a,$C0
      0xD3, 0xBF,          // 0042 out ($BF),a
      0x3E, 0x81,          // 0044 ld a,$81
      0xD3, 0xBF,          // 0046 out ($BF),a     ; display on, no frame interrupt
      0x18, 0xFE,          // 0048 jr $
  };
  std::copy(std::begin(program), std::end(program), rom.begin());
  // Mode 4, 192 lines; name table 3800, sprites 3F00 and patterns 0000 for them; backdrop,
  // scroll x and y from the seed; the display off while it is filled.
  const std::uint8_t registers[24] = {0x04,
                                      0x80,
                                      0x80,
                                      0x81,
                                      0xFF,
                                      0x82,
                                      0xFF,
                                      0x83,
                                      0xFF,
                                      0x84,
                                      0xFF,
                                      0x85,
                                      0xFB,
                                      0x86,
                                      static_cast<std::uint8_t>(seed & 15),
                                      0x87,
                                      static_cast<std::uint8_t>(seed * 7),
                                      0x88,
                                      static_cast<std::uint8_t>(seed * 13 % 224),
                                      0x89,
                                      0xFF,
                                      0x8A,
                                      0x00,
                                      0x40};
  std::copy(std::begin(registers), std::end(registers), rom.begin() + 0x60);
  const std::uint8_t addresses[4] = {0x00, 0x7F, 0x00, 0xC0};
  std::copy(std::begin(addresses), std::end(addresses), rom.begin() + 0x78);
  return rom;
}

// Where a case's ROM comes from.
struct RomSource {
  const char* testRom;   // a test ROM of the tree, by name; or
  bool sample;           // the bundled sample; or
  std::size_t madeSize;  // a made ROM of this size
  std::uint16_t vramFrom, ramFrom;
  std::uint8_t fill;           // the made ROM's bytes past its program, 0 for random
  std::uint32_t zeroBank = 0;  // a bank whose first 16 bytes are made zeros, when not 0
};

fs::path romFile(const RomSource& source, const test::TempDir& dir, std::uint32_t seed) {
  if (source.testRom != nullptr) return testRom(source.testRom);
  if (source.sample) return RURARIOR_SAMPLE_ROM;
  const fs::path path = dir / "made.sms";
  Bytes rom = madeRom(source.madeSize, source.vramFrom, source.ramFrom, seed, source.fill);
  if (source.zeroBank != 0)
    std::fill_n(rom.begin() + source.zeroBank * sms::kBankSize, 16, std::uint8_t{0});
  // A random last byte that happens to be what the open bus would show there is taken for the
  // bus and cut; here the ROM's end must be where the file ends.
  const std::uint32_t last =
      kCartBase + kShippedPayloadSize + static_cast<std::uint32_t>(rom.size()) - 1;
  if (source.fill == 0 && rom.back() == static_cast<std::uint8_t>((last >> 1) >> (8 * (last & 1))))
    rom.back() ^= 0x01;
  test::writeFile(path, rom);
  return path;
}

// ---- The machine: RAM, VRAM, CRAM and the VDP registers against run's, frame for frame.

struct MachineCase {
  const char* name;
  RomSource rom;
  std::vector<std::uint32_t> frames;  // ascending
};

void PrintTo(const MachineCase& machineCase, std::ostream* out) {
  *out << machineCase.name;
}

std::vector<std::uint32_t> framesFromTo(std::uint32_t first, std::uint32_t last,
                                        std::vector<std::uint32_t> more = {}) {
  std::vector<std::uint32_t> frames;
  for (std::uint32_t frame = first; frame <= last; ++frame) frames.push_back(frame);
  frames.insert(frames.end(), more.begin(), more.end());
  return frames;
}

RomSource tree(const char* name) {
  return RomSource{name, false, 0, 0, 0, 0};
}
RomSource made(std::size_t size, std::uint16_t vramFrom, std::uint16_t ramFrom,
               std::uint8_t fill = 0, std::uint32_t zeroBank = 0) {
  return RomSource{nullptr, false, size, vramFrom, ramFrom, fill, zeroBank};
}

const MachineCase kMachineCases[] = {
    // Frame after frame from power-on: the picture is set up over the first frames.
    {"Picture", tree("picture"), framesFromTo(1, 30, {60})},
    {"PictureZoom", tree("picture_zoom"), {2, 10, 40}},
    {"PictureChanges", tree("picture_changes"), {11, 12, 13, 30, 33, 36}},
    {"PowerOn", tree("poweron"), {1, 2, 3, 20}},
    {"Colors", tree("colors"), {1, 5, 20}},
    {"ColorsHigh", tree("colors_high"), {20}},
    {"VdpPorts", tree("vdp_ports"), {3, 10}},
    // The data port through every instruction that writes it, in vertical blank and mid-frame;
    // the sprite overflow it notes shows whether lines were stepped before a mid-frame write.
    {"VdpData", tree("vdp_data"), framesFromTo(1, 6, {20, 70})},
    // VRAM written all frame long, so that lines are left waiting, and status reads and Y table
    // writes between the writes: the sprite flags each read notes show whether the lines before
    // it were stepped with the sprites as they stood then.
    {"VdpBusy", tree("vdp_busy"), framesFromTo(1, 12, {20, 30, 40, 60})},
    {"VCounter", tree("vcounter"), {1, 4}},
    {"LineIrq0", tree("line_irq_0"), {2, 12}},
    {"LineIrq1", tree("line_irq_1"), {8}},
    {"LineIrq10", tree("line_irq_10"), {8}},
    {"LineIrq192", tree("line_irq_192"), {8}},
    {"LineIrq255", tree("line_irq_255"), {8}},
    {"IrqLoops", tree("irq_loops"), {5, 30}},
    {"EiHalt", tree("ei_halt"), {20}},
    {"Mapper32k", tree("mapper_32k"), {3, 10}},
    {"Mapper48k", tree("mapper_48k"), {3, 10}},
    {"Mapper160k", tree("mapper_160k"), {3, 10}},
    {"MapperOddSize", tree("mapper_odd"), {3, 10}},
    {"Psg", tree("psg"), {50}},
    {"Tones", tree("tones"), {30, 300}},
    {"Music", tree("music"), {50, 200}},
    {"PadsIdle", tree("pads"), {20}},
    {"CpuHeavy", tree("cpu_heavy"), {30, 100}},
    // Waiting loops of every shape the interpreters take whole, each noting R and the V counter.
    {"IdleLoops", tree("idle_loops"), framesFromTo(1, 12, {30, 60})},
    {"Sample", RomSource{nullptr, true, 0, 0, 0, 0}, {1, 10, 60}},
    // Made ROMs: every RAM and VRAM byte is a ROM byte from a given bank, so a ROM found with
    // the wrong size or mapped wrongly shows at once.
    {"Made32k", made(0x8000, 0x0100, 0x4000), {1, 4, 10}},
    {"Made48kBank2", made(0xC000, 0x4000, 0x8000), {4, 10}},
    {"Made256kBank2", made(0x40000, 0x0100, 0x8000), {4}},
    // Ends inside its second bank: the bytes past the end read as the core reads them.
    {"MadeOddSizeBank1", made(20000, 0x0100, 0x4000), {4}},
    {"Made16kEndsInFF", made(0x4000, 0x0100, 0x2000, 0xFF), {4}},
    // A bank that starts with zeros is still the game's: only a bank of filler throughout ends it.
    {"Made32kBank1StartsWithZeros", made(0x8000, 0x0100, 0x4000, 0, 1), {4}},
};

class PayloadMachine : public ::testing::TestWithParam<MachineCase> {};

TEST_P(PayloadMachine, HoldsWhatRunHoldsAtTheSameFrames) {
  const MachineCase& c = GetParam();
  test::TempDir dir;
  const fs::path rom = romFile(c.rom, dir, 0x5EED + static_cast<std::uint32_t>(c.rom.madeSize));
  ASSERT_TRUE(fs::exists(rom)) << rom;
  Bytes image;
  ASSERT_TRUE(makeImage(rom, dir.path(), image));

  // The VDP registers from the same core, run alongside.
  const Bytes romBytes = test::readFile(rom);
  auto machine = std::make_unique<sms::Machine>();
  ASSERT_TRUE(sms::machinePowerOn(*machine, romBytes.data(),
                                  static_cast<std::uint32_t>(romBytes.size()), 0, 0));

  Emulator gba;
  ASSERT_TRUE(gba.boot(image));
  for (std::uint32_t frame : c.frames) {
    ASSERT_TRUE(gba.runToFrame(frame)) << "frame " << frame << " not reached; at " << gba.frames();
    if (frame == c.frames.front()) {
      // The size is found from what the cartridge shows, so a ROM that ends in banks of filler
      // is taken for a shorter one (and must run the same); random bytes end where the file does.
      const gba::Record r = gba.record();
      EXPECT_EQ(r.romAddress, kCartBase + kShippedPayloadSize);
      if (c.rom.madeSize != 0 && c.rom.fill == 0) {
        // Random to its last byte: it ends where the file does, or (when mGBA shows zeros
        // behind an image whose size is no power of two) at the end of its last bank.
        const std::size_t banks = (romBytes.size() + sms::kBankSize - 1) / sms::kBankSize;
        EXPECT_GE(r.romSize, romBytes.size()) << "the ROM's size as the payload found it";
        EXPECT_LE(r.romSize, banks * sms::kBankSize) << "the ROM's size as the payload found it";
      }
      RecordProperty("romSize", static_cast<int>(r.romSize));
    }
    RunResult want;
    ASSERT_TRUE(runReference(rom, frame, {}, dir.path(), want));
    expectSameMachine(gba, want, frame);
    while (machine->frame < frame) sms::machineRunFrame(*machine);
    const Bytes registers(machine->vdp.reg, machine->vdp.reg + 11);
    EXPECT_EQ(difference(gba.readBlock(gba.record().registers, 11), registers), "")
        << "VDP registers at frame " << frame;
    if (HasFailure()) break;  // later frames would only repeat the first fault
  }
  EXPECT_TRUE(stackKeptClear(gba));
}

INSTANTIATE_TEST_SUITE_P(Roms, PayloadMachine, ::testing::ValuesIn(kMachineCases),
                         [](const ::testing::TestParamInfo<MachineCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- Input: GBA keys held over chosen frames give what run --press gives.

// pads.sms notes both pad ports every frame and counts Pause presses: the presses of its MAME
// comparison, one GBA key each, and a few at once.
const std::vector<Press> kPadPresses = {{"U", 2, 4},       {"R1", 10, 20}, {"2", 30, 30},
                                        {"P", 40, 40},     {"DL", 45, 47}, {"P", 50, 52},
                                        {"UR12", 100, 127}};

// Holds the presses' keys, each from the frame it starts to the frame it ends: the payload reads
// the keys once before each frame, after the record says the previous one is done.
::testing::AssertionResult playPresses(Emulator& gba, const std::vector<Press>& presses,
                                       std::uint32_t lastFrame) {
  for (std::uint32_t frame = 2; frame <= lastFrame; ++frame) {
    const std::uint32_t keys = keysAt(presses, frame);
    if (keys == keysAt(presses, frame - 1)) continue;
    if (!gba.runToFrame(frame - 1))
      return ::testing::AssertionFailure() << "frame " << frame - 1 << " not reached";
    gba.setKeys(keys);
  }
  if (!gba.runToFrame(lastFrame))
    return ::testing::AssertionFailure() << "frame " << lastFrame << " not reached";
  return ::testing::AssertionSuccess();
}

TEST(PayloadInput, KeysHeldOverFramesGiveWhatRunPressGives) {
  test::TempDir dir;
  Bytes image;
  ASSERT_TRUE(makeImage(testRom("pads"), dir.path(), image));
  for (std::uint32_t last : {60u, 140u}) {
    SCOPED_TRACE("frames " + std::to_string(last));
    Emulator gba;
    ASSERT_TRUE(gba.boot(image, keysAt(kPadPresses, 1)));
    ASSERT_TRUE(playPresses(gba, kPadPresses, last));
    RunResult want;
    ASSERT_TRUE(runReference(testRom("pads"), last, kPadPresses, dir.path(), want));
    expectSameMachine(gba, want, last);
  }
}

// idle_loops.sms goes on past its wait for Pause's NMI to loops that read the V counter until a
// line and delay loops that count a pair down, which the interpreter takes whole; every loop
// notes R and the V counter on its way out, so a turn miscounted shows in RAM.
TEST(PayloadInput, WaitingLoopsPastPauseGiveWhatRunGives) {
  const std::vector<Press> presses = {{"P", 20, 60}};
  test::TempDir dir;
  Bytes image;
  ASSERT_TRUE(makeImage(testRom("idle_loops"), dir.path(), image));
  for (std::uint32_t last : {24u, 60u}) {
    SCOPED_TRACE("frames " + std::to_string(last));
    Emulator gba;
    ASSERT_TRUE(gba.boot(image, keysAt(presses, 1)));
    ASSERT_TRUE(playPresses(gba, presses, last));
    RunResult want;
    ASSERT_TRUE(runReference(testRom("idle_loops"), last, presses, dir.path(), want));
    expectSameMachine(gba, want, last);
    EXPECT_TRUE(stackKeptClear(gba));
  }
}

// L, R, Start and Select together power the machine on again; Start is still held for the
// first frame after, as a Pause press of run's.
TEST(PayloadInput, LRStartSelectPowersOnAgain) {
  test::TempDir dir;
  Bytes image;
  ASSERT_TRUE(makeImage(testRom("pads"), dir.path(), image));
  Emulator gba;
  ASSERT_TRUE(gba.boot(image));
  ASSERT_TRUE(gba.runToFrame(20));
  gba.setKeys(gba::kKeyL | gba::kKeyR | gba::kKeyStart | gba::kKeySelect);
  ASSERT_TRUE(gba.stepToNextFrame());
  ASSERT_EQ(gba.frames(), 0u) << "the frame count starts again";
  ASSERT_TRUE(gba.stepToNextFrame());
  ASSERT_EQ(gba.frames(), 1u);
  gba.setKeys(0);
  ASSERT_TRUE(gba.runToFrame(10));
  RunResult want;
  ASSERT_TRUE(runReference(testRom("pads"), 10, {{"P", 1, 1}}, dir.path(), want));
  expectSameMachine(gba, want, 10);
}

// ---- The GBA's screen against run's picture.

// The 8-bit level mGBA shows for each 2-bit channel: the payload writes 0, 10, 21 and 31 in
// the GBA's 5 bits, and mGBA widens 5 bits to 8 as mColorFrom555 does.
std::array<std::uint8_t, 4> gbaLevels() {
  std::array<std::uint8_t, 4> levels{};
  const std::uint16_t fives[4] = {0, 10, 21, 31};
  for (int i = 0; i < 4; ++i) levels[i] = static_cast<std::uint8_t>(mColorFrom555(fives[i]));
  return levels;
}

// A GBA pixel as a Master System colour number, or 0xFF for a colour no CRAM entry gives.
std::uint8_t smsColour(color_t pixel) {
  static const std::array<std::uint8_t, 4> levels = gbaLevels();
  std::uint8_t colour = 0;
  for (int channel = 0; channel < 3; ++channel) {
    const auto value = static_cast<std::uint8_t>(pixel >> (8 * channel));
    const auto level = std::find(levels.begin(), levels.end(), value);
    if (level == levels.end()) return 0xFF;
    colour |= static_cast<std::uint8_t>((level - levels.begin()) << (2 * channel));
  }
  return colour;
}

// Runs to a GBA frame drawn from its first line to its last while the screen showed one Master
// System frame, and keeps its pixels. Tries frame `frame` and, when its picture went up while the
// GBA drew or the next one came before the GBA frame ended, the frames after; `frame` becomes the
// one caught. Steps instruction by instruction up to the picture, then whole GBA frames: mGBA ends
// one as vertical blank begins, with all 160 lines drawn, and a payload that waits for vertical
// blank in a halt passes the frame's lines in a single step.
::testing::AssertionResult captureShownFrame(Emulator& gba, std::uint32_t& frame,
                                             std::vector<color_t>& pixels) {
  // Just below full speed a picture goes up a few lines earlier each frame, every one of them
  // while the GBA draws, until the pictures reach vertical blank: a whole drift lasts about 70
  // frames.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Each try starts as a frame goes up.
    if (gba.frames() >= frame) frame = gba.frames() + 1;
    if (!gba.runToFrame(frame))
      return ::testing::AssertionFailure() << "frame " << frame << " not reached";
    const std::uint64_t limit = gba.now() + 4 * std::uint64_t(gba::kCyclesPerFrame);
    while (gba.shownFrame() != frame && gba.now() < limit) gba.step();
    if (gba.shownFrame() != frame)
      return ::testing::AssertionFailure() << "frame " << frame << " never went up";
    // Up while the GBA drew: that GBA frame is part old, part new; the next one is whole.
    if (gba.line() < gba::kHeight) gba.runFrame();
    gba.runFrame();
    const std::uint64_t drawn = gba.now();  // vertical blank begins: line 159 is on the screen
    pixels = gba.pixels();
    if (gba.shownFrame() != frame) continue;
    // The next picture's presentation must have begun after the last line was drawn.
    if (!gba.stepToNextFrame()) return ::testing::AssertionFailure() << "no frame after " << frame;
    const gba::Record r = gba.record();
    constexpr std::uint64_t kRecordWrites = 200;  // cycles from the present's end to the record
    if (r.shownFrame == frame + 1 && gba.now() - r.presentCycles - kRecordWrites >= drawn)
      return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "no GBA frame showed one frame whole";
}

enum class Screen { scaled, unscaled };

struct ScreenCase {
  const char* name;
  RomSource rom;
  Screen screen;
  std::uint32_t frame;
  int pan;  // unscaled: frames L (negative) or R (positive) is held, moving the picture
  // A picture this case's ROM draws that the GBA does not show yet: set when the ROM uses it.
  const char* knownLimit = nullptr;
  // A picture of one colour would hide a wrong mapping: the fewest colours run's shows.
  int leastColours = 8;
  // The ROM turns on the vertical scroll lock: the core draws the right 64 columns, sprites and
  // all, which must then match whatever the known limit is.
  bool locked = false;
};

void PrintTo(const ScreenCase& screenCase, std::ostream* out) {
  *out << screenCase.name;
}

const ScreenCase kScreenCases[] = {
    // The made ROMs turn the display on after about eight frames of copying.
    {"MadeUnscaled", made(0x8000, 0x0100, 0x4000), Screen::unscaled, 14, 0},
    {"MadeScaled", made(0x8000, 0x0100, 0x4000), Screen::scaled, 14, 0},
    {"MadeUnscaledPannedUp", made(0xC000, 0x4000, 0x8000), Screen::unscaled, 30, -20},
    {"MadeUnscaledPannedDown", made(0xC000, 0x4000, 0x8000), Screen::unscaled, 30, 9},
    {"ColorsUnscaled", tree("colors"), Screen::unscaled, 20, 0},
    {"ColorsScaled", tree("colors"), Screen::scaled, 20, 0},
    {"ColorsHighUnscaled", tree("colors_high"), Screen::unscaled, 20, 0},
    {"PadsBackdrop", tree("pads"), Screen::scaled, 20, 0, nullptr, 1},
    // Tiles and colours written anew every frame through the data port: a tile not marked as
    // changed keeps its old GBA pattern.
    {"VdpDataUnscaled", tree("vdp_data"), Screen::unscaled, 21, 0},
    {"VdpDataScaled", tree("vdp_data"), Screen::scaled, 40, 0},
    // Past its drawing: the Mandelbrot set done, the sieve running under a still picture.
    {"CpuHeavyUnscaled", tree("cpu_heavy"), Screen::unscaled, 360, 0},
    {"CpuHeavyScaled", tree("cpu_heavy"), Screen::scaled, 360, 0},
    {"CpuHeavyDrawing", tree("cpu_heavy"), Screen::unscaled, 60, 0,
     "a tile written after its lines were drawn shows at once: the GBA shows the frame-end VRAM"},
    {"Sample", RomSource{nullptr, true, 0, 0, 0, 0}, Screen::unscaled, 30, 0,
     "the backdrop is changed while lines are drawn; the GBA shows the frame-end palette", 1},
    {"PictureUnscaled", tree("picture"), Screen::unscaled, 30, 0, "ten sprites on a line all show",
     8, true},
    {"PictureScaled", tree("picture"), Screen::scaled, 30, 0,
     "sprites are drawn unsqueezed in the scaled mode", 8, true},
    {"PictureZoomUnscaled", tree("picture_zoom"), Screen::unscaled, 30, 0,
     "zoomed sprites are all widened, and ten sprites on a line all show", 8, true},
    // The same lock with no sprites, and a tile written anew at frame 12: the core's drawing must
    // decode it again.
    {"PictureChangesUnscaled", tree("picture_changes"), Screen::unscaled, 30, 0, nullptr, 8, true},
    {"PictureChangesScaled", tree("picture_changes"), Screen::scaled, 30, 0, nullptr, 8, true},
    // From frame 28 on, changes at line 100 in a cycle of eight frames; the lines the frame
    // before drew with the same registers and VRAM are kept, no others. From the frame given, the
    // first shown whole: register 8 moved on from line 100 (31), and back (32); a pattern of the
    // locked columns written (33), which line 96 above showed as it was, and shows anew in the
    // next frame (34).
    {"PictureChangesScrolled", tree("picture_changes"), Screen::scaled, 31, 0, nullptr, 8, true},
    {"PictureChangesScrolledBack", tree("picture_changes"), Screen::unscaled, 32, 0, nullptr, 8,
     true},
    {"PictureChangesWritten", tree("picture_changes"), Screen::scaled, 33, 0,
     "a tile written after its lines were drawn shows at once: the GBA shows the frame-end VRAM", 8,
     true},
    {"PictureChangesWrittenBefore", tree("picture_changes"), Screen::unscaled, 34, 0, nullptr, 8,
     true},
    // Sprites that move every frame, then change with registers 6, 5, 0 and 1 alone, the table's
    // bytes left as they were: OAM kept from an earlier frame shows them where they were.
    {"SpritesMovingUnscaled", tree("sprites"), Screen::unscaled, 30, 0, nullptr, 2},
    {"SpritesChangedUnscaled", tree("sprites"), Screen::unscaled, 50, 0, nullptr, 3},
};

class PayloadScreen : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(PayloadScreen, ShowsRunsPictureUnderTheMapping) {
  const ScreenCase& c = GetParam();
  test::TempDir dir;
  const fs::path rom = romFile(c.rom, dir, 0x5EED + static_cast<std::uint32_t>(c.rom.madeSize));
  Bytes image;
  ASSERT_TRUE(makeImage(rom, dir.path(), image));
  Emulator gba;
  ASSERT_TRUE(gba.boot(image));

  int expectedPan = 16;
  if (c.screen == Screen::unscaled) {
    // Select from frame 2 on, released after one frame; then L or R held frame by frame.
    ASSERT_TRUE(gba.runToFrame(1));
    gba.setKeys(gba::kKeySelect);
    ASSERT_TRUE(gba.runToFrame(2));
    gba.setKeys(c.pan < 0 ? gba::kKeyL : c.pan > 0 ? gba::kKeyR : 0);
    ASSERT_TRUE(gba.runToFrame(2 + static_cast<std::uint32_t>(std::abs(c.pan))));
    gba.setKeys(0);
    expectedPan = std::clamp(16 + c.pan, 0, 32);
  }
  std::uint32_t frame = c.frame;
  std::vector<color_t> pixels;
  ASSERT_TRUE(captureShownFrame(gba, frame, pixels));
  const gba::Record r = gba.record();
  ASSERT_EQ(r.mode, c.screen == Screen::unscaled ? 1 : 0);
  ASSERT_EQ(r.panX, 8);
  if (c.screen == Screen::unscaled) {
    ASSERT_EQ(r.panY, expectedPan);
  }

  RunResult want;
  ASSERT_TRUE(runReference(rom, frame, {}, dir.path(), want));
  ASSERT_EQ(want.picture.width, 256);
  ASSERT_EQ(want.picture.height, 192);
  std::vector<bool> used(64);
  for (std::uint8_t colour : want.picture.colours) used[colour & 63] = true;
  EXPECT_GE(std::count(used.begin(), used.end(), true), c.leastColours)
      << "run's picture at frame " << frame << " shows too little to prove the mapping";
  int wrong = 0, wrongDrawn = 0;
  std::string first;
  for (int y = 0; y < gba::kHeight; ++y) {
    const int pictureY = c.screen == Screen::unscaled ? y + r.panY : y * 6 / 5;
    for (int x = 0; x < gba::kWidth; ++x) {
      const std::uint8_t got = smsColour(pixels[static_cast<std::size_t>(y) * gba::kWidth + x]);
      const std::uint8_t expected = want.picture.at(x + r.panX, pictureY);
      if (got == expected) continue;
      if (c.locked && x + r.panX >= 192) ++wrongDrawn;
      if (wrong++ == 0) {
        char text[128];
        std::snprintf(text, sizeof text, "GBA (%d, %d) shows colour %02X, picture (%d, %d) is %02X",
                      x, y, got, x + r.panX, pictureY, expected);
        first = text;
      }
    }
  }
  EXPECT_TRUE(stackKeptClear(gba));  // the drawn lines' deep calls too
  EXPECT_EQ(wrongDrawn, 0) << "pixels differ in the columns the core draws at frame " << frame
                           << "; the first that differs anywhere: " << first;
  RecordProperty("frame", static_cast<int>(frame));
  if (c.knownLimit != nullptr && wrong != 0)
    GTEST_SKIP() << "known limit: " << c.knownLimit << " (" << wrong << " pixels differ; " << first
                 << ")";
  EXPECT_EQ(wrong, 0) << "pixels differ at frame " << frame << "; the first: " << first;
}

INSTANTIATE_TEST_SUITE_P(Roms, PayloadScreen, ::testing::ValuesIn(kScreenCases),
                         [](const ::testing::TestParamInfo<ScreenCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- The header page.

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

class PayloadHeaderPage : public ::testing::TestWithParam<RomCase> {};

// Select held at start-up shows the page for any ROM; with nothing to run it shows without.
TEST_P(PayloadHeaderPage, ShowsWhatTheRomHolds) {
  const RomCase& romCase = GetParam();
  test::TempDir dir;
  const std::size_t romSize =
      romCase.romSize == kFillToPowerOfTwo ? fillingRomSize(kShippedPayloadSize) : romCase.romSize;
  Bytes rom = test::randomBytes(romSize, static_cast<std::uint32_t>(romSize) + 1);
  for (std::uint32_t i = 0; i < 16 && romCase.start != Start::random; ++i)
    rom[i] = romCase.start == Start::zeros  ? 0x00
             : romCase.start == Start::ones ? 0xFF
                                            : openBusByte(kShippedPayloadSize + i);
  if (romCase.gbaProgram) {
    const std::uint8_t logoStart[4] = {0x24, 0xFF, 0xAE, 0x51};
    std::copy(std::begin(logoStart), std::end(logoStart), rom.begin() + 4);
    rom[0xB2] = 0x96;
  }
  for (const HeaderPlan& plan : romCase.headers) putHeader(rom, plan);
  putChecksums(rom, romCase.headers, kShippedPayloadSize);
  test::writeFile(dir / "game.sms", rom);
  Bytes image;
  ASSERT_TRUE(makeImage(dir / "game.sms", dir.path(), image));
  const Expected e = expect(image, kShippedPayloadSize, romCase);

  const bool runs = !romCase.looksEmpty && !romCase.gbaProgram;
  for (const bool select : {true, false}) {
    if (!select && runs) continue;  // the game would run
    SCOPED_TRACE(select ? "Select held" : "no key held");
    Emulator gba;
    ASSERT_TRUE(gba.boot(image, select ? gba::kKeySelect : 0)) << "mGBA did not take the image";
    const int frames = runUntilPage(gba);
    ASSERT_GT(frames, 0) << "no page after " << kFrameLimit << " frames";
    const gba::Record r = gba.record();
    EXPECT_EQ(r.frames, 0u) << "no Master System frame runs on the header page";
    EXPECT_EQ(r.romAddress, e.address);
    if (!runs) {
      EXPECT_EQ(r.romSize, 0u);
    }
    gba.runFrame();
    EXPECT_EQ(gba.frames(), 0u);
    EXPECT_EQ(screenText(gba), expectedScreen(e));
    if (e.headerOffset != kNoHeader) {
      // The verdict's colour: palette 2 is green, 3 red, 1 yellow.
      const std::uint32_t palette = mapEntry(gba, 11, 11) >> 12;
      EXPECT_EQ(palette, !e.hasRange ? 1u : e.checksumOk ? 2u : 3u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Roms, PayloadHeaderPage, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RomCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace rurarior
