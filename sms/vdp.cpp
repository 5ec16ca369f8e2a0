// The 315-5124 VDP: the port protocol, per-line counters and interrupts, sprite flags, and the
// mode 4 line renderer.
#include "vdp.h"

#include <cstring>

namespace sms {
namespace {

constexpr std::uint8_t kFrameFlag = 0x80;
constexpr std::uint8_t kOverflowFlag = 0x40;
constexpr std::uint8_t kCollisionFlag = 0x20;
// The chip drives only the top three status bits; the rest read as the data bus last held,
// which after "in a,(0xBF)" is the port byte itself, and on later consoles is pulled up.
constexpr std::uint8_t kStatusUndriven = 0x1F;
constexpr std::uint8_t kNoSprites = 0;
constexpr std::uint8_t kOverflowed = 9;
constexpr std::uint8_t kEndOfSprites = 0xD0;

// A plane byte spread to bit 0 of eight bytes, the leftmost pixel in the lowest byte (and the
// other way round for flipped tiles): a row's eight pixel bytes in four look-ups. For the
// drawing path, which runs on the host only (the GBA draws with its own hardware).
struct ByteSpreadTables {
  std::uint64_t normal[256];
  std::uint64_t flipped[256];
  constexpr ByteSpreadTables() : normal(), flipped() {
    for (int b = 0; b < 256; ++b) {
      std::uint64_t n = 0;
      std::uint64_t f = 0;
      for (int x = 0; x < 8; ++x) {
        if (b & (0x80 >> x)) n |= std::uint64_t{1} << (8 * x);
        if (b & (1 << x)) f |= std::uint64_t{1} << (8 * x);
      }
      normal[b] = n;
      flipped[b] = f;
    }
  }
};
constexpr ByteSpreadTables kByteSpread{};

inline std::uint64_t rowPixelBytes(const std::uint8_t* planes01, const std::uint8_t* planes23,
                                   bool flip) {
  const std::uint64_t* t = flip ? kByteSpread.flipped : kByteSpread.normal;
  return t[planes01[0]] | t[planes01[1]] << 1 | t[planes23[0]] << 2 | t[planes23[1]] << 3;
}

// 0xFF in every byte of a 64-bit word that is not zero (bytes below 0x80), 0 elsewhere.
inline std::uint64_t nonZeroBytes64(std::uint64_t word) {
  const std::uint64_t high = (word + 0x7F7F7F7F7F7F7F7Full) & 0x8080808080808080ull;
  return (high >> 7) * 0xFFu;
}

// An 8-pixel opacity byte with every pixel doubled, for zoomed sprites.
struct DoubleTable {
  std::uint16_t wide[256];
  constexpr DoubleTable() : wide() {
    for (int b = 0; b < 256; ++b) {
      std::uint16_t w = 0;
      for (int x = 0; x < 8; ++x) {
        if (b & (1 << x)) w |= static_cast<std::uint16_t>(3u << (2 * x));
      }
      wide[b] = w;
    }
  }
};
constexpr DoubleTable kDouble{};

inline std::uint8_t backdrop(const Vdp& v) {
  return static_cast<std::uint8_t>(16 | (v.reg[7] & 15));
}

// Mode 4 needs M4; on this chip M1 with M4 gives the text mode instead (M2 and M3 change
// nothing, which is why the 240-line setting shows an ordinary 192-line picture).
inline bool mode4(const Vdp& v) {
  return (v.reg[0] & 0x04) && !(v.reg[1] & 0x10);
}
inline bool textMode(const Vdp& v) {
  return (v.reg[0] & 0x04) && (v.reg[1] & 0x10);
}
inline bool displayOn(const Vdp& v) {
  return v.reg[1] & 0x40;
}

inline unsigned satBase(const Vdp& v) {
  return (v.reg[5] & 0x7Eu) << 7;
}

// Marks the sprite lines for a rebuild, leaving a 0 (everything stale) as it is.
inline void staleSpriteLines(Vdp& v) {
  if (v.spriteCacheValid) v.spriteCacheValid = kSpriteLinesStale;
}

void writeRegister(Vdp& v, unsigned r, std::uint8_t value) {
  if (r > 10) return;
  // The sprite cache depends on the sprite size and the Y table's address.
  if ((r == 1 && ((v.reg[1] ^ value) & 0x03)) || (r == 5 && ((v.reg[5] ^ value) & 0x7E))) {
    staleSpriteLines(v);
  }
  v.reg[r] = value;
}

// Which sprites every active line holds: for each sprite, in table order, the lines it covers
// get it appended, up to eight; a ninth marks the line as overflowed. The same as scanning the
// Y table on every line, since any change to what this reads marks it stale. It runs
// once a frame when the table is written in vertical blank as games do: about 64 sprites x 8
// lines of appends instead of 64 comparisons on each of the 192 lines.
// The first line a sprite shows on: the line after its Y. Zoomed sprites double their rows in
// pairs of lines that start on an odd line, so they start at Y | 1 (one line early for an odd
// Y), as MAME's Mark III draws them.
inline int spriteTop(unsigned y, bool zoomed) {
  return static_cast<int>(zoomed ? (y | 1) : y + 1);
}

SMS_LINE_ATTRIBUTES void buildSpriteCache(Vdp& v) {
  // After a reset or a restored state VRAM may hold anything: no tile's rows are trusted.
  if (!v.spriteCacheValid) {
    __builtin_memset(v.tileDirty, 0xFF, sizeof v.tileDirty);
    v.tilesDirty = 1;
  }
  std::memset(v.lineSpriteCount, kNoSprites, sizeof v.lineSpriteCount);
  const int height = (v.reg[1] & 2 ? 16 : 8) << (v.reg[1] & 1);
  const bool zoomed = v.reg[1] & 1;
  const std::uint8_t* y = v.vram + satBase(v);
  for (int i = 0; i < 64; ++i) {
    if (y[i] == kEndOfSprites) break;  // ends the list in 192-line mode, the only one here
    const int top = spriteTop(y[i], zoomed), bottom = top + height;
    // The lines it covers, top to bottom wrapping past 255, that are active: at most two spans.
    const int spans[2][2] = {{top, bottom < kVdpActiveLines ? bottom : kVdpActiveLines},
                             {0, bottom - 256}};
    for (const auto& span : spans) {
      for (int line = span[0]; line < span[1]; ++line) {
        std::uint8_t& n = v.lineSpriteCount[line];
        if (n < 8) {
          v.lineSprite[line][n++] = static_cast<std::uint8_t>(i);
        } else {
          n = kOverflowed;
        }
      }
    }
  }
  v.spriteCacheValid = 1;
}

// Where a sprite of the line is: its X (less 8 with register 0 bit 3), whether it is drawn twice
// as wide, and the address of its pattern row (planes 0-3 from there). Slot is its place among
// the count found on the line. The table addresses go through this chip's masks: register 5
// bit 0 ANDs address bit 7 of the X/pattern fetch, register 6 bits 1-0 AND address bits 12-11
// (pattern index bits 7-6).
struct SpriteAt {
  int x;
  bool wide;
  unsigned xAddr;
};

SpriteAt locateSprite(const Vdp& v, int line, int slot) {
  const unsigned number = v.lineSprite[line][slot];
  SpriteAt s;
  s.xAddr = satBase(v) | ((0x80u | number << 1) & (((v.reg[5] & 1u) << 7) | 0x7Fu));
  s.x = v.vram[s.xAddr] - (v.reg[0] & 0x08 ? 8 : 0);
  // The first chip doubles the width of only the first four sprites of a line, as MAME's Mark
  // III draws them (MacDonald's notes say the same); all of them get their height doubled.
  s.wide = (v.reg[1] & 1) && slot < 4;
  return s;
}

// The VRAM address of the pattern row a sprite shows on the line, from its Y and tile bytes. In
// line in both users: the lines that only count sprites run it from fast memory.
inline __attribute__((always_inline)) unsigned spriteRow(const Vdp& v, int line, unsigned y,
                                                         unsigned tile) {
  const unsigned top = spriteTop(y, v.reg[1] & 1);
  unsigned delta = (static_cast<unsigned>(line) - top) & 0xFF;
  if (v.reg[1] & 1) delta >>= 1;                          // zoom: every row twice
  if (v.reg[1] & 2) tile = (tile & 0xFE) | (delta >> 3);  // 8x16: the second tile below
  return ((v.reg[6] & 4u) << 11) | ((tile << 5) & (((v.reg[6] & 3u) << 11) | 0x7E0u)) |
         ((delta & 7) << 2);
}

// What spritesCollide finds on a line: no two of its sprites share a column that counts; some
// do, but no two opaque pixels meet; two meet.
enum SpriteMeeting { kApart, kMissed, kCollided };

// Sprite collision without drawing, in up to two passes over a 256-bit map of the line: each
// sprite's pixels as a bit mask (bit 31 the leftmost) are tested against the map, then added to
// it. Pixels off either edge, or under the blanked left column, do not count. The first pass
// takes every pixel as opaque, which from the X positions alone ends it for sprites side by
// side, the common case; the second takes the opaque pixels of the pattern rows.
// Out of line, as the drawing below is: their frames are large, and the GBA build runs the lines
// that only count sprites on a small stack.
__attribute__((noinline)) SMS_LINE_ATTRIBUTES SpriteMeeting spritesCollide(const Vdp& v, int line,
                                                                           int count,
                                                                           std::uint8_t* xs) {
  const std::uint8_t* numbers = v.lineSprite[line];
  const unsigned sat = satBase(v);
  const unsigned xMask = ((v.reg[5] & 1u) << 7) | 0x7Fu;
  const int left = (v.reg[0] & 0x08) ? 8 : 0;
  const int lo = (v.reg[0] & 0x20) ? 8 : 0;
  const int wideSlots = (v.reg[1] & 1) ? 4 : 0;
  SpriteMeeting found = kApart;
  // Sprites left unused often share their Y and tile (a table of zeros): their row is found once.
  unsigned rowOf = ~0u;
  unsigned opaque = 0xFF;  // bit 7 the leftmost pixel; all of them in the first pass
  for (;;) {
    std::uint32_t cover[9];
    for (std::uint32_t& word : cover) word = 0;
    int slot = 0;
    for (; slot < count; ++slot) {
      const unsigned number = numbers[slot];
      const unsigned xAddr = sat | ((0x80u | number << 1) & xMask);
      if (found != kApart) {
        const unsigned y = v.vram[sat + number], tile = v.vram[xAddr + 1];
        if ((y | tile << 8) != rowOf) {
          rowOf = y | tile << 8;
          const std::uint8_t* p = v.vram + spriteRow(v, line, y, tile);
          opaque = p[0] | p[1] | p[2] | p[3];
        }
      }
      std::uint32_t mask =
          slot < wideSlots ? std::uint32_t{kDouble.wide[opaque]} << 16 : opaque << 24;
      xs[slot] = v.vram[xAddr];
      int x = xs[slot] - left;
      if (x < lo) {
        mask <<= lo - x;
        x = lo;
      }
      if (!mask) continue;
      const int room = kScreenWidth - x;  // 1..256
      if (room < 32) mask &= ~0u << (32 - room);
      const int w = x >> 5;
      const int shift = x & 31;
      const std::uint32_t part0 = mask >> shift;
      const std::uint32_t part1 = shift ? mask << (32 - shift) : 0;
      if ((cover[w] & part0) | (cover[w + 1] & part1)) break;
      cover[w] |= part0;
      cover[w + 1] |= part1;
    }
    if (slot == count) return found;
    if (found != kApart) return kCollided;
    found = kMissed;
  }
}

// A line's eight sprite numbers read as one word (an 8-byte aligned row of lineSprite).
typedef std::uint64_t __attribute__((may_alias)) SpriteNumbers;

// Where the X byte of a sprite of the line lies (as spritesCollide and locateSprite read it).
inline unsigned spriteXAddress(const Vdp& v, unsigned number) {
  return satBase(v) | ((0x80u | number << 1) & (((v.reg[5] & 1u) << 7) | 0x7Fu));
}
inline std::uint8_t apartRegisters(const Vdp& v) {
  return static_cast<std::uint8_t>((v.reg[0] & 0x28) | (v.reg[1] & 1));
}

// The entry of Vdp::apart kept for this set of the line's sprites with the registers as they
// are, or null.
inline Vdp::SpritesApart* apartEntry(Vdp& v, int count, std::uint64_t sprites) {
  const std::uint8_t registers = apartRegisters(v);
  for (Vdp::SpritesApart& a : v.apart)
    if (a.sprites == sprites && a.count == count && a.registers == registers) return &a;
  return nullptr;
}

// Whether the count sprites of the line are the set of entry (apartEntry), their X bytes as
// they were.
inline bool sameX(const Vdp& v, int line, int count, const Vdp::SpritesApart* entry) {
  if (entry == nullptr) return false;
  int k = 0;
  while (k < count && v.vram[spriteXAddress(v, v.lineSprite[line][k])] == entry->x[k]) ++k;
  return k == count;
}

// Whether the count sprites of the line (their numbers the word sprites) meet. Sets found apart
// by their X positions stay so across lines and frames while those and the registers they
// depend on stay (sprites standing still, or a row of them): spritesCollide is not asked again.
// Out of line, so that the loop over the lines that calls it stays small.
__attribute__((noinline)) SMS_LINE_ATTRIBUTES SpriteMeeting spritesMeet(Vdp& v, int line, int count,
                                                                        std::uint64_t sprites) {
  Vdp::SpritesApart* entry = apartEntry(v, count, sprites);
  if (sameX(v, line, count, entry)) return kApart;
  // The set's entry, or the oldest, takes the X bytes as spritesCollide reads them; it holds
  // the set only where they were found apart.
  Vdp::SpritesApart& kept = entry ? *entry : v.apart[v.apartNext & 3];
  const SpriteMeeting found = spritesCollide(v, line, count, kept.x);
  kept.count = 0;
  if (found == kApart) {
    kept.sprites = sprites;
    kept.count = static_cast<std::uint8_t>(count);
    kept.registers = apartRegisters(v);
    if (!entry) ++v.apartNext;
  }
  return found;
}

// The sprite flags of the active lines from to to - 1, none of them drawn, which start with the
// same registers and VRAM: overflow from the cache, and while shown (the display on) collision
// where two or more share a line and the flag is not already up. As nothing changes between the
// lines, one holding the same sprites as a line that found them apart finds them apart too, its
// overflow already flagged.
__attribute__((noinline)) SMS_LINE_ATTRIBUTES void spriteFlags(Vdp& v, int from, int to,
                                                               bool shown) {
  if (v.spriteCacheValid != 1) buildSpriteCache(v);
  std::uint64_t apart = 0;
  int apartCount = 0;
  for (int line = from; line < to; ++line) {
    const int held = v.lineSpriteCount[line];
    if (held < 2) continue;
    const std::uint64_t sprites = *reinterpret_cast<const SpriteNumbers*>(v.lineSprite[line]);
    if (held == apartCount && sprites == apart) continue;
    if (held == kOverflowed) v.status |= kOverflowFlag;
    if (!shown || (v.status & kCollisionFlag)) continue;
    const SpriteMeeting found = spritesMeet(v, line, held == kOverflowed ? 8 : held, sprites);
    if (found == kCollided) v.status |= kCollisionFlag;
    if (found == kApart) {
      apartCount = held;
      apart = sprites;
    }
  }
}

// The sprites of a drawn line: how many to draw, the overflow flagged; the drawing finds the
// collisions.
inline int spritesToDraw(Vdp& v, int line) {
  if (v.spriteCacheValid != 1) buildSpriteCache(v);
  const int count = v.lineSpriteCount[line];
  if (count != kOverflowed) return count;
  v.status |= kOverflowFlag;
  return 8;
}

// A row of pixel bytes mirrored, for horizontally flipped tiles (compilers make it one
// byte-swap instruction where there is one).
inline std::uint64_t mirror(std::uint64_t w) {
  w = (w >> 32) | (w << 32);
  w = ((w >> 16) & 0x0000FFFF0000FFFFull) | ((w & 0x0000FFFF0000FFFFull) << 16);
  return ((w >> 8) & 0x00FF00FF00FF00FFull) | ((w & 0x00FF00FF00FF00FFull) << 8);
}

// The opaque pixels of a row of pixel bytes as eight bits, bit k for byte k.
inline unsigned opaqueBits(std::uint64_t row) {
  return static_cast<unsigned>(
      ((nonZeroBytes64(row) & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56);
}

// Eight bits made eight bytes of 0xFF or 0, bit k for byte k.
inline std::uint64_t byteMask(unsigned bits) {
  return kByteSpread.flipped[bits & 0xFF] * 0xFFu;
}

// Eight pixel bytes doubled into sixteen, for zoomed sprites: the low four bytes give the first
// word, the high four the second.
inline std::uint64_t doubleBytes(std::uint32_t four) {
  std::uint64_t w = four;
  w = (w | w << 16) & 0x0000FFFF0000FFFFull;
  w = (w | w << 8) & 0x00FF00FF00FF00FFull;
  return w | w << 8;
}

// Decodes again the tiles that data-port writes have touched since the last drawn line.
void decodeDirtyTiles(Vdp& v) {
  for (unsigned word = 0; word < 16; ++word) {
    std::uint32_t bits = v.tileDirty[word];
    v.tileDirty[word] = 0;
    for (unsigned tile = word * 32; bits != 0; ++tile, bits >>= 1) {
      if (!(bits & 1)) continue;
      const std::uint8_t* p = v.vram + (tile << 5);
      std::uint64_t* rows = v.tileRows + (tile << 3);
      for (int row = 0; row < 8; ++row, p += 4) rows[row] = rowPixelBytes(p, p + 2, false);
    }
  }
  v.tilesDirty = 0;
}

// A bit per pixel of a line, pixel x at bit x + kMapLeft: room for sprites from x = -8 and up to
// 16 pixels wide starting at 255.
constexpr int kMapLeft = 8;
struct LineBits {
  std::uint64_t word[5];
  // Word by word: a clear of the struct is a library call on the GBA, made for every drawn line.
  void clear() {
    for (std::uint64_t& w : word) w = 0;
  }
};

// Eight bits of the map from pixel x on.
inline unsigned bitsAt(const LineBits& map, int x) {
  const unsigned at = static_cast<unsigned>(x + kMapLeft);
  const unsigned shift = at & 63;
  std::uint64_t bits = map.word[at >> 6] >> shift;
  if (shift > 56) bits |= map.word[(at >> 6) + 1] << (64 - shift);
  return static_cast<unsigned>(bits) & 0xFF;
}

inline void setBits(LineBits& map, int x, unsigned bits) {
  const unsigned at = static_cast<unsigned>(x + kMapLeft);
  const unsigned shift = at & 63;
  map.word[at >> 6] |= std::uint64_t{bits} << shift;
  if (shift > 56) map.word[(at >> 6) + 1] |= std::uint64_t{bits} >> (64 - shift);
}

// Which of the eight pixels from x on lie in [from, 256).
inline unsigned shownBits(int x, int from) {
  unsigned bits = 0xFF;
  if (x < from) bits = from - x >= 8 ? 0 : (bits << (from - x)) & 0xFF;
  if (x > kScreenWidth - 8) bits = x >= kScreenWidth ? 0 : bits >> (x - (kScreenWidth - 8));
  return bits;
}

// One line's row of the name table: where its entries are and which row of their patterns the
// line shows. Register 2 bits 3-1 give address bits 13-11 and bit 0 ANDs address bit 10, so
// with it clear rows 16-27 show rows 0-11.
// Rows and flippedRows: the decoded row the line shows of tile 0, plain and flipped vertically;
// tile t's is 8 t words on.
struct NameRow {
  const std::uint8_t* entries;
  unsigned row;
  const std::uint64_t* rows;
  const std::uint64_t* flippedRows;
};

inline NameRow nameRow(const Vdp& v, unsigned y) {
  const unsigned nameMask = ((v.reg[2] & 1u) << 10) | 0x3FFu;
  return {v.vram + (((v.reg[2] & 0x0Eu) << 10) | (((y >> 3) << 6) & nameMask)), y & 7,
          v.tileRows + (y & 7), v.tileRows + (~y & 7)};
}

// Pattern fetches, as on this chip: planes 0-1 and planes 2-3 are read as two words whose
// addresses are ANDed with register 3 (bits 13-6) and register 4 (bits 13-11). Games set both
// to all ones, which reads whole tiles and lets the decoded rows serve; with anything else the
// planes come from other tiles, which the export BIOS avoids by leaving both at 0xFF (see
// vdpReset).
struct PatternFetch {
  unsigned mask01;
  unsigned mask23;
  bool wholeTiles;
};

inline PatternFetch patternFetch(const Vdp& v) {
  const unsigned mask01 = (static_cast<unsigned>(v.reg[3]) << 6) | 0x3Fu;
  const unsigned mask23 = ((v.reg[4] & 7u) << 11) | 0x7FFu;
  return {mask01, mask23, (mask01 & mask23) == 0x3FFFu};
}

// The eight pixels of one background column (colour numbers, 16 up for the sprite palette).
// With a map, the opaque pixels of a priority tile are marked in it at x, the column's first
// pixel. The name table entry is read as one little-endian word: bits 8-0 the tile, 9
// horizontal and 10 vertical flip, 11 the sprite palette, 12 priority.
template <bool kWholeTiles, bool kFront>
inline std::uint64_t columnPixels(const Vdp& v, const NameRow& names, unsigned column,
                                  const PatternFetch& fetch, LineBits* front, int x) {
  std::uint16_t entry;
  // Entries lie at even addresses of VRAM: one halfword load on the GBA's ARM too.
  __builtin_memcpy(
      &entry,
      static_cast<const std::uint8_t*>(__builtin_assume_aligned(names.entries, 2)) + column * 2, 2);
  std::uint64_t colours;
  if (kWholeTiles) {
    const std::uint64_t* rows = (entry & 0x400) ? names.flippedRows : names.rows;
    colours = rows[(entry & 0x1FFu) * 8];
    if (entry & 0x200) colours = mirror(colours);
  } else {
    const unsigned row = (entry & 0x400) ? names.row ^ 7 : names.row;
    const unsigned addr = (entry & 0x1FFu) << 5 | row << 2;
    colours = rowPixelBytes(v.vram + (addr & fetch.mask01), v.vram + ((addr | 2) & fetch.mask23),
                            entry & 0x200);
  }
  if (kFront && (entry & 0x1000)) setBits(*front, x, opaqueBits(colours));
  return (entry & 0x800) ? colours | 0x1010101010101010ull : colours;
}

// Word k of a word-aligned line of pixel bytes (Machine::picture), read and written by aligned
// accesses: the GBA's ARM has no unaligned access, so the compiler would otherwise call memcpy.
inline std::uint32_t loadWord(const std::uint8_t* line, unsigned k) {
  std::uint32_t word;
  __builtin_memcpy(&word,
                   static_cast<const std::uint8_t*>(__builtin_assume_aligned(line, 4)) + 4 * k, 4);
  return word;
}
inline void storeWord(std::uint8_t* line, unsigned k, std::uint32_t word) {
  __builtin_memcpy(static_cast<std::uint8_t*>(__builtin_assume_aligned(line, 4)) + 4 * k, &word, 4);
}

// A line's pixels written as aligned words (storeWord), the columns moved `fine` pixels right.
// Word k of the line takes the bytes of column words that fall in it; the pixels left of the
// first column are 0.
struct ShiftedLine {
  std::uint8_t* out;    // word-aligned (Machine::picture)
  unsigned at;          // the next word of the line written
  unsigned shift;       // 8 * (fine % 4): bytes a column word moves into the next
  std::uint32_t carry;  // the column word put before, for the bytes it moves into this one

  // From column `first` on. Left of column 0 the pixels are 0; left of a later one, only those
  // in the first word written are touched (they become 0).
  ShiftedLine(std::uint8_t* line, int fine, int first)
      : out(line),
        at((static_cast<unsigned>(fine) >> 2) + 2u * static_cast<unsigned>(first)),
        shift(8u * (fine & 3)),
        carry(0) {
    if (first == 0 && at) storeWord(out, 0, 0);  // four pixels or more before the first column
  }
  void put(std::uint32_t w) {
    const std::uint32_t value = shift ? (w << shift) | (carry >> (32 - shift)) : w;
    carry = w;
    if (at < kScreenWidth / 4) storeWord(out, at, value);  // column 31 overhangs the line's end
    ++at;
  }
  void put(std::uint64_t pixels) {
    put(static_cast<std::uint32_t>(pixels));
    put(static_cast<std::uint32_t>(pixels >> 32));
  }
};

// Columns from to to, in order, into the line.
template <bool kWholeTiles, bool kFront>
inline void drawColumns(const Vdp& v, const NameRow names, int from, int to, unsigned coarse,
                        int fine, const PatternFetch& fetch, LineBits* front, ShiftedLine& out) {
  for (int column = from; column < to; ++column) {
    const int x = fine + column * 8;
    out.put(columnPixels<kWholeTiles, kFront>(v, names, (column - coarse) & 31, fetch, front, x));
  }
}

// The background's 32 columns into out, marking the opaque pixels of priority tiles in front
// when it is not null. Fine scroll pushes the columns right; coarse scroll picks the name table
// column the first of them shows. The pixels left of the first column come from an empty
// pattern: colour 0 of the background palette, as MAME draws them (MacDonald's notes call it
// the backdrop colour, which games usually make the same).
// Each of the four kinds out of line: inlined, their frames add up in drawMode4's.
template <bool kWholeTiles, bool kFront>
__attribute__((noinline)) void drawBackground(const Vdp& v, int line, LineBits* front,
                                              std::uint8_t* out, int from) {
  const unsigned hscroll = ((v.reg[0] & 0x40) && line < 16) ? 0 : v.reg[8];
  const int fine = hscroll & 7;
  const unsigned coarse = hscroll >> 3;
  // The lock looks at the column counter, not at the name table column shown: columns 24-31
  // ignore the vertical scroll.
  const int lockedFrom = (v.reg[0] & 0x80) ? 24 : 32;
  unsigned scrolledY = static_cast<unsigned>(line) + v.vScrollLatch;
  if (scrolledY >= 224) scrolledY -= 224;  // the name table is 28 rows tall
  const NameRow scrolled = nameRow(v, scrolledY);
  const NameRow locked = nameRow(v, static_cast<unsigned>(line));
  const PatternFetch fetch = patternFetch(v);
  // The columns wholly left of from are skipped: the first one drawn starts at or before it.
  const int first = from > fine ? (from - fine) >> 3 : 0;
  // The scrolled columns, then the locked ones, each from a name row held in registers.
  ShiftedLine pixels(out, fine, first);
  const int split = lockedFrom > first ? lockedFrom : first;
  drawColumns<kWholeTiles, kFront>(v, scrolled, first, split, coarse, fine, fetch, front, pixels);
  drawColumns<kWholeTiles, kFront>(v, locked, split, 32, coarse, fine, fetch, front, pixels);
}

// Eight pixels of a sprite at x: colours (16 + colour) where opaque is set. Where no earlier
// sprite of the line has a pixel (taken) they are drawn, unless a priority tile's pixel is in
// front; they take their places either way. Returns whether one landed on an earlier sprite's
// pixel at or right of lo, the first column that counts for collisions.
inline bool drawSpritePixels(std::uint8_t* out, int x, std::uint64_t colours, unsigned opaque,
                             LineBits& taken, const LineBits& front, int lo) {
  const unsigned before = bitsAt(taken, x);
  setBits(taken, x, opaque);
  const unsigned drawn = opaque & ~before & ~bitsAt(front, x) & shownBits(x, 0);
  if (drawn) {
    if (x >= 0 && x <= kScreenWidth - 8) {
      // The aligned words the eight bytes fall in.
      const std::uint64_t mask = byteMask(drawn);
      const unsigned shift = 8u * (x & 3);
      const auto spread = [shift](std::uint64_t w, std::uint32_t* words) {
        const std::uint32_t lo = static_cast<std::uint32_t>(w),
                            hi = static_cast<std::uint32_t>(w >> 32);
        words[0] = lo << shift;
        words[1] = shift ? (hi << shift) | (lo >> (32 - shift)) : hi;
        words[2] = shift ? hi >> (32 - shift) : 0;
      };
      std::uint32_t value[3], keep[3];
      spread(colours & mask, value);
      spread(mask, keep);
      const unsigned first = static_cast<unsigned>(x) >> 2;
      for (unsigned k = 0; k < (shift ? 3u : 2u); ++k)
        storeWord(out, first + k, (loadWord(out, first + k) & ~keep[k]) | value[k]);
    } else {
      for (int k = 0; k < 8; ++k) {
        if (drawn & (1u << k)) out[x + k] = static_cast<std::uint8_t>(colours >> (8 * k));
      }
    }
  }
  return (opaque & before & shownBits(x, lo)) != 0;
}

__attribute__((noinline)) void drawMode4(Vdp& v, int line, std::uint8_t* out, int from) {
  const int count = spritesToDraw(v, line);
  if (v.tilesDirty) decodeDirtyTiles(v);
  // The priority tiles' pixels are marked only where sprites can meet them.
  LineBits front;
  front.clear();
  const bool wholeTiles = patternFetch(v).wholeTiles;
  if (count) {
    if (wholeTiles) {
      drawBackground<true, true>(v, line, &front, out, from);
    } else {
      drawBackground<false, true>(v, line, &front, out, from);
    }
  } else if (wholeTiles) {
    drawBackground<true, false>(v, line, nullptr, out, from);
  } else {
    drawBackground<false, false>(v, line, nullptr, out, from);
  }

  if (count) {
    LineBits taken;
    taken.clear();
    const int lo = (v.reg[0] & 0x20) ? 8 : 0;
    bool collided = false;
    // Earlier sprites in the table win where two overlap.
    for (int slot = 0; slot < count; ++slot) {
      const SpriteAt s = locateSprite(v, line, slot);
      const std::uint64_t row =
          v.tileRows[spriteRow(v, line, v.vram[satBase(v) + v.lineSprite[line][slot]],
                               v.vram[s.xAddr + 1]) >>
                     2];
      const std::uint64_t colours = row | 0x1010101010101010ull;
      const unsigned opaque = opaqueBits(row);
      if (s.wide) {
        const unsigned wide = kDouble.wide[opaque];
        collided |= drawSpritePixels(out, s.x, doubleBytes(static_cast<std::uint32_t>(colours)),
                                     wide & 0xFF, taken, front, lo);
        collided |=
            drawSpritePixels(out, s.x + 8, doubleBytes(static_cast<std::uint32_t>(colours >> 32)),
                             wide >> 8, taken, front, lo);
      } else {
        collided |= drawSpritePixels(out, s.x, colours, opaque, taken, front, lo);
      }
    }
    if (collided) v.status |= kCollisionFlag;
  }

  if (v.reg[0] & 0x20) {
    const std::uint32_t word = backdrop(v) * 0x01010101u;
    storeWord(out, 0, word);
    storeWord(out, 1, word);
  }
}

// The text mode this chip shows when M1 is set with M4, drawn as the TMS9918 text mode it comes
// from (40 cells of 6x8 between 8-pixel borders, one-bit patterns, register 7 for the two
// colours) with colours from the sprite palette. The chip's further oddities in this mode
// (cells repeated, scroll moving the pattern inside its cell) are not reproduced.
__attribute__((noinline)) void drawText(const Vdp& v, int line, std::uint8_t* out) {
  const std::uint8_t back = backdrop(v);
  const std::uint8_t fore = static_cast<std::uint8_t>(16 | (v.reg[7] >> 4));
  std::memset(out, back, kScreenWidth);
  const unsigned names = ((v.reg[2] & 0x0Fu) << 10) + static_cast<unsigned>(line >> 3) * 40;
  const unsigned patterns = ((v.reg[4] & 7u) << 11) | (line & 7);
  for (unsigned column = 0; column < 40; ++column) {
    const unsigned name = v.vram[(names + column) & 0x3FFF];
    const unsigned bits = v.vram[patterns | name << 3];
    for (unsigned k = 0; k < 6; ++k) {
      if (bits & (0x80u >> k)) out[8 + column * 6 + k] = fore;
    }
  }
}

// Outside mode 4 the chip colours the backdrop from the TMS9918's fixed palette (entry
// kTmsColours + register 7's low bits), as MAME shows it; mode 4 takes it from CRAM.
std::uint8_t lineBackdrop(const Vdp& v) {
  if (v.reg[0] & 0x04) return backdrop(v);
  return static_cast<std::uint8_t>(kTmsColours + (v.reg[7] & 15));
}

inline __attribute__((always_inline)) void runActiveLine(Vdp& v, int line, std::uint8_t* out,
                                                         int from) {
  // Blanking hides the picture, but the sprites are still counted: a program that fills VRAM
  // with the display off finds the overflow flag set, as on MAME's Mark III. Only the overflow:
  // with nothing drawn no two pixels meet. Fewer than two sprites flag nothing.
  if (!out || !displayOn(v)) {
    if (mode4(v) && (v.spriteCacheValid != 1 || v.lineSpriteCount[line] >= 2))
      spriteFlags(v, line, line + 1, displayOn(v));
    if (out) std::memset(out, lineBackdrop(v), kScreenWidth);
    return;
  }
  if (mode4(v)) {
    drawMode4(v, line, out, from);
  } else if (textMode(v)) {
    drawText(v, line, out);
  } else {
    // The TMS9918 modes are not drawn; their pictures show as the backdrop.
    std::memset(out, lineBackdrop(v), kScreenWidth);
  }
}

}  // namespace

void vdpReset(Vdp& v, int pal) {
  std::memset(&v, 0, sizeof v);
  // Mode 4 with the tables where the BIOS puts them: name table 0x3800, sprites at 0x3F00,
  // sprite patterns from 0x0000; every mask bit set; display off; no scroll.
  static const std::uint8_t kRegisters[11] = {0x36, 0x80, 0xFF, 0xFF, 0xFF, 0xFF,
                                              0xFB, 0x00, 0x00, 0x00, 0xFF};
  std::memcpy(v.reg, kRegisters, sizeof v.reg);
  v.pal = pal ? 1 : 0;
  std::memset(v.tileChanged, 0xFF, sizeof v.tileChanged);
  v.lineCounter = 0xFF;
  v.line = kVdpActiveLines;
}

std::uint8_t vdpReadControl(Vdp& v) {
  const std::uint8_t value = v.status | kStatusUndriven;
  v.status = 0;
  v.lineIrq = 0;
  v.latchFull = 0;
  return value;
}

std::uint8_t vdpReadData(Vdp& v) {
  v.latchFull = 0;
  const std::uint8_t value = v.readBuffer;
  v.readBuffer = v.vram[v.address];
  v.address = (v.address + 1) & 0x3FFF;
  return value;
}

void vdpWriteControl(Vdp& v, std::uint8_t value) {
  if (!v.latchFull) {
    // The first byte goes straight into the address's low half.
    v.latch = value;
    v.address = (v.address & 0x3F00) | value;
    v.latchFull = 1;
    return;
  }
  v.latchFull = 0;
  v.code = value >> 6;
  v.address = static_cast<std::uint16_t>(((value & 0x3F) << 8) | v.latch);
  if (v.code == 0) {
    v.readBuffer = v.vram[v.address];
    v.address = (v.address + 1) & 0x3FFF;
  } else if (v.code == 2) {
    writeRegister(v, value & 0x0F, v.latch);
  }
}

std::uint8_t vdpHCounter(int cycleInLine) {
  // 228 CPU cycles are 342 pixels, the counter steps every two of them. Cycle 0 is about pixel
  // 303 (the line's interrupts, just after the V counter steps), so the active pixels, counts
  // 0x00-0x7F, start at cycle 26. The count runs 0x00-0x93, then jumps to 0xE9-0xFF.
  int pixel = 303 + ((cycleInLine * 3) >> 1);
  while (pixel >= 342) pixel -= 342;
  const int count = pixel >> 1;
  return static_cast<std::uint8_t>(count <= 0x93 ? count : count + 0x55);
}

namespace {

// The end of a line's step, after its picture: the counters and the frame flag, line moved on.
inline __attribute__((always_inline)) int endOfLine(Vdp& v, int line) {
  // The line counter counts down on the active lines and the first line below them, and is
  // reloaded on every other line; counting down past zero reloads it and raises the interrupt.
  if (line <= kVdpActiveLines) {
    if (v.lineCounter == 0) {
      v.lineCounter = v.reg[10];
      v.lineIrq = 1;
    } else {
      --v.lineCounter;
    }
  } else {
    v.lineCounter = v.reg[10];
  }
  if (line == kVdpActiveLines + 1) v.status |= kFrameFlag;

  v.line = static_cast<std::uint16_t>(line + 1 >= vdpLinesPerFrame(v) ? 0 : line + 1);
  return line;
}

// The start of a line's step: register 9 taken as the picture starts, an active line drawn.
inline __attribute__((always_inline)) int startOfLine(Vdp& v, std::uint8_t* out, int from) {
  const int line = v.line;
  if (line == 0) {
    // Register 9 is taken once, as the picture starts; writes during it wait for the next.
    v.vScrollLatch = v.reg[9];
  }
  // Drawn with the registers as the line starts; its interrupt below can only change later
  // lines, as on the chip where the handler runs after the line's scroll has been taken.
  if (line < kVdpActiveLines) runActiveLine(v, line, out, from);
  return line;
}

// One line; in line in the runs, so that the lines nothing draws lose the drawing.
inline __attribute__((always_inline)) int stepOneLine(Vdp& v, std::uint8_t* out, int from) {
  return endOfLine(v, startOfLine(v, out, from));
}

// The end of a single line's step, drawn or not, once: with the lines' functions (their
// attributes), where a drawn line's start need not be.
__attribute__((noinline)) SMS_LINE_ATTRIBUTES int vdpLineEnd(Vdp& v, int line) {
  return endOfLine(v, line);
}

}  // namespace

int vdpLine(Vdp& v, std::uint8_t* out, int from) {
  if (from >= kScreenWidth) out = nullptr;
  return vdpLineEnd(v, startOfLine(v, out, from));
}

SMS_LINE_ATTRIBUTES int vdpLineUndrawn(Vdp& v) {
  return vdpLineEnd(v, startOfLine(v, nullptr, 0));
}

bool vdpQuietAccess(const Vdp& v, unsigned port, unsigned value) {
  if (port & 1) return value <= 0xFF && !(v.latchFull && (value & 0xC0) == 0x80);
  // A read of the Y table is taken for a write: rare, and only the slower for it.
  return v.code == 3 || ((v.address - satBase(v)) & 0x3FFFu) >= 64;
}

namespace {
typedef std::uint32_t __attribute__((may_alias)) CountWord;
// The first line from `from` up to `to` (active lines) that holds two sprites or more, else `to`:
// four counts a word where it can (a count of 2-9 has one of bits 1-3 set, 0 and 1 neither).
int firstCrowded(const Vdp& v, int from, int to) {
  const std::uint8_t* count = v.lineSpriteCount;
  int line = from;
  for (; line < to && (line & 3); ++line)
    if (count[line] >= 2) return line;
  for (; line + 4 <= to; line += 4) {
    // Aligned (lineSpriteCount is, and line is a multiple of 4): one load, no library call.
    if (*reinterpret_cast<const CountWord*>(count + line) & 0x0E0E0E0Eu) break;
  }
  for (; line < to; ++line)
    if (count[line] >= 2) return line;
  return to;
}
}  // namespace

int vdpQuietLines(const Vdp& v, int count) {
  const int lines = vdpLinesPerFrame(v), line = v.line;
  int quiet = count;
  if (!(v.status & kFrameFlag)) {
    const int ahead = kVdpActiveLines + 1 - line;
    if (ahead >= 0 && ahead < quiet) quiet = ahead;
    if (ahead < 0 && ahead + lines < quiet) quiet = ahead + lines;
  }
  if (!v.lineIrq) {
    // Found at 0 that many lines on, counting down on lines 0-192 and reloaded on the others.
    int ahead = line <= kVdpActiveLines ? v.lineCounter : kVdpActiveLines + 1;
    if (line + ahead > kVdpActiveLines)
      ahead = v.reg[10] <= kVdpActiveLines ? lines - line + v.reg[10] : quiet;
    if (ahead < quiet) quiet = ahead;
  }
  if (quiet > 0 && mode4(v) && displayOn(v) && !(v.status & kCollisionFlag)) {
    // The sprite lines are rebuilt from the Y table alone, which quiet accesses leave as it is;
    // how many sprites a line holds is known only while they are up to date.
    if (v.spriteCacheValid != 1) return 0;
    if (line < kVdpActiveLines) {
      const int to = line + quiet < kVdpActiveLines ? line + quiet : kVdpActiveLines;
      const int crowded = firstCrowded(v, line, to);
      if (crowded < to) quiet = crowded - line;
    } else if (quiet > lines - line) {
      // Past the frame's last line to the active lines from 0.
      const int from = lines - line;
      const int to = quiet - from < kVdpActiveLines ? quiet - from : kVdpActiveLines;
      const int crowded = firstCrowded(v, 0, to);
      if (crowded < to) quiet = from + crowded;
    }
  }
  return quiet;
}

SMS_LINE_ATTRIBUTES int vdpLines(Vdp& v, int count) {
  const bool raised = vdpIrq(v);
  int run = 0;
  while (run < count) {
    const int line = v.line;
    if (line > 0 && line < kVdpActiveLines && v.lineCounter != 0) {
      // Active lines past the first with the counter above 0: each only counts it down (it
      // reaches 0 at the earliest on the last of them, raising nothing) and, in mode 4, looks
      // at its sprites, as runActiveLine does.
      int lines = count - run;
      if (lines > kVdpActiveLines - line) lines = kVdpActiveLines - line;
      if (lines > v.lineCounter) lines = v.lineCounter;
      if (mode4(v)) spriteFlags(v, line, line + lines, displayOn(v));
      v.lineCounter = static_cast<std::uint8_t>(v.lineCounter - lines);
      v.line = static_cast<std::uint16_t>(line + lines);
      run += lines;
      continue;
    }
    stepOneLine(v, nullptr, 0);
    ++run;
    if (!raised && vdpIrq(v)) break;
  }
  return run;
}

}  // namespace sms
