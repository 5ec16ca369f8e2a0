// The Master System's picture drawn by the GBA's tile hardware.
//
// Layers, front to back: BG0 the name table's priority tiles (other cells empty), sprites, BG1
// every tile with colour 0 transparent, BG2 one solid tile per cell in that cell's colour 0, and
// the backdrop (register 7's colour). So a sprite shows over a tile except where a priority
// tile has a colour other than 0, as on the Master System, and colour 0 of each tile keeps its
// own palette's colour although a GBA tile's colour 0 is always transparent.
//
// The vertical scroll lock (register 0 bit 7: the right eight columns ignore register 9) has no
// such layering: while a game uses it, the core draws the whole picture as on the host, and its
// right 64 pixels are shown as 256-colour tiles on BG3, over everything inside window 0.
//
// VRAM: character block 0 holds the 512 patterns as GBA tiles, block 1 the solid and the empty
// tile, block 2 the drawn columns; screen blocks 27-30 the four maps; the sprite area the same
// 512 patterns again. Palettes: BG bank 0 = CRAM 1-15, bank 1 = CRAM 17-31, banks 2 and 3 entry
// 1 = CRAM 0 and 16 (for the solid tiles), entries 64-111 the drawn columns' colour numbers;
// sprite bank 0 = CRAM 17-31.
#include "screen.h"

#include "gba.h"
#include "kept_lines.h"

namespace screen {
namespace {

constexpr int kLines = sms::kVdpActiveLines;
constexpr int kGbaLines = 160;
constexpr uint32_t kSolidTile = 512;
constexpr uint32_t kEmptyTile = 513;
constexpr int kHighMap = 28;
constexpr int kLowMap = 29;
constexpr int kFillMap = 30;
constexpr int kDrawnMap = 27;
constexpr int kDrawnBlock = 2;
constexpr int kDrawnColumns = 8;    // the locked columns, 24-31
constexpr int kDrawnFirstTile = 0;  // in character block 2, 64 bytes each
constexpr int kDrawnColour = 64;    // palette entry of colour number 0
constexpr uint16_t kLayersOn =
    kDispcntMode0 | kDispcntObj1d | kDispcntBg0 | kDispcntBg1 | kDispcntBg2 | kDispcntObj;
constexpr uint16_t kLayersDrawn = kLayersOn | kDispcntBg3 | kDispcntWin0;
constexpr uint16_t kLayersOff = kDispcntMode0 | kDispcntObj1d;

volatile uint16_t* const kMaps = reinterpret_cast<volatile uint16_t*>(0x06000000);

// What each line of the frame needs, taken as it starts.
struct LineState {
  // Word-aligned, as onLine reads and writes them four lines a word (kLines is a multiple of 4).
  alignas(4) uint8_t hscroll[kLines];  // register 8, or 0 on the top two rows under the lock
  alignas(4) uint8_t on[kLines];       // display enabled
  uint8_t vscroll;                     // register 9 as the frame's first line takes it
  uint8_t locked;                      // some line had the vertical scroll lock on
  uint8_t lockedBefore;                // locked as the frame before had it
  uint8_t changed;  // something above differs from the frame before; present clears it
};
__attribute__((section(".ewram"))) LineState lines;

// The drawn picture's lines kept from the frame before (the core's KeptLines), and which were
// drawn anew this frame: only their columns are converted at present.
struct Kept {
  sms::KeptLines lines;
  uint8_t redrawn[kLines];
};
__attribute__((section(".ewram"))) Kept kept;

// The per-line DMA's tables: three words (BG0-2 HOFS/VOFS) and DISPCNT for each GBA line, two
// of each so that the one the DMA reads is never the one being written.
struct LineTables {
  uint32_t scroll[kGbaLines][4];
  uint16_t dispcnt[kGbaLines];
};
__attribute__((section(".ewram"))) LineTables tables[2];
volatile int shownTable = -1;
// What the shown table was built with, so that an unchanged frame keeps it.
int builtMode = -1;
int builtPanY = -1;
int shownSprites = 0;  // OAM entries in use after the last present
// What OAM was last built from: the registers the sprites depend on (0 bit 3, 1 bits 1-0, 5,
// 6 bit 2), the mode and panY, packed; ~0 to build it anew.
uint32_t builtSprites = ~0u;
unsigned builtMapBase = ~0u;  // register 2 as the maps were built
__attribute__((section(".ewram"))) uint8_t scaledLines[kGbaLines];
volatile uint32_t vblankCount;

// A planar pattern byte spread to bit 0 of the eight nibbles of a GBA tile row, the leftmost
// pixel in the lowest nibble.
__attribute__((section(".ewram"))) uint32_t spread[256];
__attribute__((section(".ewram"))) uint16_t colours[64];  // --BBGGRR to GBA 15-bit colour

uint16_t gbaColour(int c) {
  static const uint8_t kLevel[4] = {0, 10, 21, 31};
  return static_cast<uint16_t>(kLevel[c & 3] | kLevel[(c >> 2) & 3] << 5 |
                               kLevel[(c >> 4) & 3] << 10);
}

// Points the per-line DMA at a table, with its line 0 values written directly: HBlank DMA
// serves lines 1-159 from the end of the line before. Runs once a frame: cartridge code, leaving
// IWRAM to what runs for every instruction or line.
void startLineDma(int which) {
  REG_DMA_CNT_H(0) = 0;
  REG_DMA_CNT_H(2) = 0;
  if (which < 0) return;
  const LineTables& t = tables[which];
  volatile uint32_t* ofs = reinterpret_cast<volatile uint32_t*>(REG_BGOFS_BASE);
  ofs[0] = t.scroll[0][0];
  ofs[1] = t.scroll[0][1];
  ofs[2] = t.scroll[0][2];
  ofs[3] = t.scroll[0][3];
  REG_DISPCNT = t.dispcnt[0];
  REG_DMA_SAD(0) = reinterpret_cast<uint32_t>(&t.scroll[1][0]);
  REG_DMA_DAD(0) = REG_BGOFS_BASE;
  REG_DMA_CNT_L(0) = 4;
  REG_DMA_CNT_H(0) = kDmaEnable | kDmaHBlank | kDma32 | kDmaRepeat | kDmaDestReload;
  REG_DMA_SAD(2) = reinterpret_cast<uint32_t>(&t.dispcnt[1]);
  REG_DMA_DAD(2) = 0x04000000;
  REG_DMA_CNT_L(2) = 1;
  REG_DMA_CNT_H(2) = kDmaEnable | kDmaHBlank | kDmaRepeat | kDmaDestFixed;
}

// The BIOS calls this in ARM state for every interrupt (the VBlank's alone, once a frame).
__attribute__((target("arm"))) void onInterrupt() {
  const uint16_t flags = REG_IF & REG_IE;
  if (flags & kIrqVBlank) {
    ++vblankCount;
    startLineDma(shownTable);
  }
  REG_IF = flags;
  GBA_BIOS_IF = GBA_BIOS_IF | flags;
}

// Whether a pattern in VRAM [from, from + bytes) changed since the last present.
bool changed(const sms::Vdp& vdp, unsigned from, unsigned bytes) {
  for (unsigned tile = from >> 5; tile < (from + bytes + 31) >> 5; ++tile)
    if (vdp.tileChanged[tile >> 5] & (1u << (tile & 31))) return true;
  return false;
}

// Converts the patterns whose VRAM changed since the last present into both tile areas.
void convertTiles(sms::Vdp& vdp) {
  for (int group = 0; group < 16; ++group) {
    uint32_t bits = vdp.tileChanged[group];
    if (bits == 0) continue;
    vdp.tileChanged[group] = 0;
    for (int k = 0; bits != 0; ++k, bits >>= 1) {
      if (!(bits & 1)) continue;
      const int tile = group * 32 + k;
      const uint32_t* in = reinterpret_cast<const uint32_t*>(vdp.vram + tile * 32);
      volatile uint32_t* bg = GBA_VRAM + tile * 8;
      volatile uint32_t* obj = GBA_OBJ_VRAM + tile * 8;
      for (int row = 0; row < 8; ++row) {
        const uint32_t planes = in[row];
        const uint32_t pixels = spread[planes & 0xFF] | spread[(planes >> 8) & 0xFF] << 1 |
                                spread[(planes >> 16) & 0xFF] << 2 | spread[planes >> 24] << 3;
        bg[row] = pixels;
        obj[row] = pixels;
      }
    }
  }
}

// The three maps from the name table, through this chip's register 2 masks (bit 0 clear: rows
// 16-27 show rows 0-11): every half row (16 cells, 32 bytes of the table) whose bytes changed
// since the last present, or all of them.
void buildMaps(const sms::Vdp& vdp, bool all) {
  const unsigned base = (vdp.reg[2] & 0x0Eu) << 10;
  const unsigned mask = ((vdp.reg[2] & 1u) << 10) | 0x3FFu;
  // Two entries a word, in the name table and in the maps (both halves word-aligned).
  volatile uint32_t* high = reinterpret_cast<volatile uint32_t*>(kMaps + kHighMap * 0x400);
  volatile uint32_t* low = reinterpret_cast<volatile uint32_t*>(kMaps + kLowMap * 0x400);
  volatile uint32_t* fill = reinterpret_cast<volatile uint32_t*>(kMaps + kFillMap * 0x400);
  constexpr uint32_t kPair = 0x00010001;
  for (unsigned half = 0; half < 56; ++half) {
    const unsigned from = base | ((half << 5) & mask);
    if (!all && !(vdp.tileChanged[from >> 10] & (1u << ((from >> 5) & 31)))) continue;
    const uint32_t* names =
        static_cast<const uint32_t*>(__builtin_assume_aligned(vdp.vram + from, 4));
    const unsigned first = half * 8;
    for (unsigned k = 0; k < 8; ++k) {
      // Name table: tile bits 0-8, h flip 9, v flip 10, palette 11, priority 12. GBA: tile
      // bits 0-9, h flip 10, v flip 11, palette 12-15.
      const uint32_t two = names[k];
      const uint32_t palette = (two & 0x08000800u) << 1;
      const uint32_t tiles = (two & 0x01FF01FFu) | (two & 0x06000600u) << 1 | palette;
      const uint32_t front = ((two & 0x10001000u) >> 12) * 0xFFFFu;  // the priority entries
      low[first + k] = tiles;
      high[first + k] = (tiles & front) | (kEmptyTile * kPair & ~front);
      fill[first + k] = (kSolidTile | 2u << 12) * kPair | palette;
    }
  }
}

void loadPalettes(const sms::Vdp& vdp) {
  for (int i = 1; i < 16; ++i) {
    GBA_BG_PALETTE[i] = colours[vdp.cram[i] & 63];
    GBA_BG_PALETTE[16 + i] = colours[vdp.cram[16 + i] & 63];
    GBA_OBJ_PALETTE[i] = colours[vdp.cram[16 + i] & 63];
  }
  GBA_BG_PALETTE[2 * 16 + 1] = colours[vdp.cram[0] & 63];
  GBA_BG_PALETTE[3 * 16 + 1] = colours[vdp.cram[16] & 63];
  GBA_BG_PALETTE[0] = colours[vdp.cram[16 + (vdp.reg[7] & 15)] & 63];
}

// OAM from the sprite table: Y list (0xD0 ends it), X and pattern pairs at +128. Pixel rows are
// drawn as the GBA's sprites; positions follow the mode's mapping.
void loadSprites(const sms::Vdp& vdp, Mode mode, int panY) {
  const unsigned sat = (vdp.reg[5] & 0x7Eu) << 7;
  const bool tall = vdp.reg[1] & 2;
  const bool zoomed = vdp.reg[1] & 1;
  const int shift = (vdp.reg[0] & 0x08) ? 8 : 0;
  const unsigned patterns = (vdp.reg[6] & 4u) << 6;
  int count = 0;
  for (int i = 0; i < 64; ++i) {
    const unsigned y = vdp.vram[sat + i];
    if (y == 0xD0) break;
    int top = zoomed ? static_cast<int>(y | 1) : static_cast<int>(y) + 1;
    if (top > 240) top -= 256;  // partly above the picture
    int x = vdp.vram[sat + 128 + 2 * i] - shift;
    unsigned tile = patterns | vdp.vram[sat + 129 + 2 * i];
    if (tall) tile &= ~1u;
    int gy;
    if (mode == kUnscaled) {
      gy = top - panY;
    } else {
      // The first GBA line whose picture line is at or below top: ceil(top * 5 / 6), by
      // multiplying (exact over this range) since the ARM7 has no divide.
      gy = top >= 0 ? ((5 * top + 5) * 10923) >> 16 : -(((5 * -top) * 10923) >> 16);
    }
    const int gx = x - kPanX;
    // attribute 0: Y, affine + double size for zoom, 4-bit colours, shape (0 square, 2 tall)
    uint16_t a0 = static_cast<uint16_t>(gy & 0xFF);
    if (tall) a0 |= 0x8000;
    if (zoomed) a0 |= 0x0300;
    uint16_t a1 = static_cast<uint16_t>(gx & 0x1FF);            // size 0: 8x8 or 8x16
    const uint16_t a2 = static_cast<uint16_t>(tile | 1 << 10);  // priority 1: behind BG0
    GBA_OAM[count * 4 + 0] = a0;
    GBA_OAM[count * 4 + 1] = a1;
    GBA_OAM[count * 4 + 2] = a2;
    ++count;
  }
  for (int i = count; i < shownSprites; ++i) GBA_OAM[i * 4] = 0x0200;  // hidden
  shownSprites = count;
  // Affine group 0 halves the texture step: every pixel twice, for zoomed sprites.
  GBA_OAM[3] = 0x80;
  GBA_OAM[7] = 0;
  GBA_OAM[11] = 0;
  GBA_OAM[15] = 0x80;
}

// The core's picture of the locked columns as 256-colour tiles: colour number n is palette
// entry 64 + n, so that colour 0 stays opaque. By words: colour numbers stay below 64, so adding
// 64 to each byte of a word carries into none, and a tile's row is the picture's eight bytes.
void convertDrawnColumns(const sms::Machine& machine) {
  volatile uint32_t* tiles = GBA_VRAM + kDrawnBlock * 0x1000;
  constexpr uint32_t kAdd = kDrawnColour * 0x01010101u;
  static_assert(kDrawnColour == 64 && sms::kTmsColours + 16 <= 64, "no byte carries into the next");
  for (int line = 0; line < kLines; ++line) {
    if (!kept.redrawn[line]) continue;
    const uint8_t* row = static_cast<const uint8_t*>(__builtin_assume_aligned(
        machine.picture + line * sms::kScreenWidth + 256 - kDrawnColumns * 8, 4));
    volatile uint32_t* to = tiles + ((line >> 3) * kDrawnColumns) * 16 + (line & 7) * 2;
    for (int column = 0; column < kDrawnColumns; ++column, row += 8, to += 16) {
      uint32_t pixels[2];
      __builtin_memcpy(pixels, row, 8);
      to[0] = pixels[0] + kAdd;
      to[1] = pixels[1] + kAdd;
    }
  }
  // The colours as the frame's last line had them (the core keeps each line's CRAM).
  const uint8_t* cram = machine.pictureCram[kLines - 1];
  for (int i = 0; i < 32; ++i) GBA_BG_PALETTE[kDrawnColour + i] = colours[cram[i] & 63];
  for (int i = 0; i < 16; ++i)
    GBA_BG_PALETTE[kDrawnColour + sms::kTmsColours + i] = colours[sms::kTmsPalette[i]];
}

// Whether the line about to be drawn is kept (see KeptLines). Out of onLine's IWRAM: only
// drawn frames call it.
__attribute__((noinline)) void keepOrDraw(sms::Machine& machine, int line) {
  if (line >= kLines) return;
  const bool keep = sms::keptLineUnchanged(kept.lines, machine.vdp, line);
  kept.redrawn[line] = !keep;
  machine.pictureFrom = keep ? sms::kScreenWidth : drawnFrom();
}

// ARM code (in IWRAM, build.sh): its loop takes a quarter fewer cycles than as Thumb code, and is
// hardly larger.
__attribute__((target("arm"))) void buildLineTable(LineTables& t, Mode mode, int panY) {
  for (int gy = 0; gy < kGbaLines; ++gy) {
    const int line = mode == kUnscaled ? gy + panY : scaledLines[gy];
    int row = line + lines.vscroll;
    while (row >= 224) row -= 224;  // the name table is 28 rows tall
    const uint32_t hofs = static_cast<uint32_t>(kPanX - lines.hscroll[line]) & 0x1FF;
    const uint32_t vofs = static_cast<uint32_t>(row - gy) & 0x1FF;
    const uint32_t word = hofs | vofs << 16;
    t.scroll[gy][0] = word;
    t.scroll[gy][1] = word;
    t.scroll[gy][2] = word;
    // The drawn columns are laid out unscrolled, picture x 192 at map x 192.
    t.scroll[gy][3] = kPanX | static_cast<uint32_t>((line - gy) & 0x1FF) << 16;
    t.dispcnt[gy] = !lines.on[line] ? kLayersOff : lines.locked ? kLayersDrawn : kLayersOn;
  }
}

}  // namespace

// Runs for every run of lines of every frame: ARM code in IWRAM.
PAYLOAD_IWRAM("onLine") void onLine(void*, sms::Machine& machine, int line, int count) {
  int end = line + count;
  if (end > kLines) end = kLines;
  if (line >= end) return;
  const sms::Vdp& vdp = machine.vdp;
  const uint8_t on = (vdp.reg[1] & 0x40) && (vdp.reg[0] & 0x04);
  uint8_t differ = 0;
  if (line == 0) {
    differ |= lines.vscroll ^ vdp.reg[9];
    lines.vscroll = vdp.reg[9];
    lines.lockedBefore = lines.locked;
    lines.locked = 0;
  }
  if (vdp.reg[0] & 0x80) lines.locked = 1;
  // Stored only where they change (EWRAM is slow, and a line mostly shows as the last frame's),
  // four lines a word where the run allows: the top two rows under the scroll lock byte by byte.
  const int lockedTo = (vdp.reg[0] & 0x40) ? 16 : 0;
  const uint8_t scrolled = vdp.reg[8];
  typedef uint32_t __attribute__((may_alias)) FourLines;
  static_assert(kLines % 4 == 0, "the words end where the lines do");
  const uint32_t hscrolls = scrolled * 0x01010101u, ons = on * 0x01010101u;
  for (int y = line; y < end;) {
    if (y >= lockedTo && !(y & 3) && y + 4 <= end) {
      FourLines* h = reinterpret_cast<FourLines*>(&lines.hscroll[y]);
      FourLines* o = reinterpret_cast<FourLines*>(&lines.on[y]);
      if ((*h ^ hscrolls) | (*o ^ ons)) {
        *h = hscrolls;
        *o = ons;
        differ = 1;
      }
      y += 4;
      continue;
    }
    const uint8_t hscroll = y < lockedTo ? 0 : scrolled;
    if ((lines.hscroll[y] ^ hscroll) | (lines.on[y] ^ on)) {
      lines.hscroll[y] = hscroll;
      lines.on[y] = on;
      differ = 1;
    }
    ++y;
  }
  if (end == kLines) differ |= lines.locked ^ lines.lockedBefore;
  if (differ) lines.changed |= differ;
}

void start() {
  REG_IME = 0;
  REG_DISPCNT = kDispcntForcedBlank;
  REG_BLDCNT = 0;
  for (int b = 0; b < 256; ++b) {
    uint32_t n = 0;
    for (int x = 0; x < 8; ++x)
      if (b & (0x80 >> x)) n |= 1u << (4 * x);
    spread[b] = n;
  }
  for (int c = 0; c < 64; ++c) colours[c] = gbaColour(c);
  for (int gy = 0; gy < kGbaLines; ++gy) scaledLines[gy] = static_cast<uint8_t>(scaledLine(gy));
  builtMode = -1;
  builtMapBase = ~0u;
  sms::keptLinesForget(kept.lines);
  shownSprites = 128;
  for (uint32_t i = 0; i < 8; ++i) {
    GBA_VRAM[kSolidTile * 8 + i] = 0x11111111;
    GBA_VRAM[kEmptyTile * 8 + i] = 0;
  }
  for (int i = 0; i < 128; ++i) GBA_OAM[i * 4] = 0x0200;
  REG_BG0CNT = GBA_BGCNT_PRIORITY(0) | GBA_BGCNT_CHAR_BLOCK(0) | GBA_BGCNT_SCREEN_BLOCK(kHighMap);
  REG_BG1CNT = GBA_BGCNT_PRIORITY(1) | GBA_BGCNT_CHAR_BLOCK(0) | GBA_BGCNT_SCREEN_BLOCK(kLowMap);
  REG_BG2CNT = GBA_BGCNT_PRIORITY(1) | GBA_BGCNT_CHAR_BLOCK(0) | GBA_BGCNT_SCREEN_BLOCK(kFillMap);
  REG_BG3CNT = GBA_BGCNT_PRIORITY(0) | GBA_BGCNT_CHAR_BLOCK(kDrawnBlock) |
               GBA_BGCNT_SCREEN_BLOCK(kDrawnMap) | GBA_BGCNT_256_COLOURS;
  // The drawn map: the locked columns' tiles, row by row, at map columns 24-31.
  for (int row = 0; row < 32; ++row)
    for (int column = 0; column < 32; ++column)
      kMaps[kDrawnMap * 0x400 + row * 32 + column] =
          column < 32 - kDrawnColumns || row >= kLines / 8
              ? 0
              : static_cast<uint16_t>(kDrawnFirstTile + row * kDrawnColumns + column -
                                      (32 - kDrawnColumns));
  // Window 0: the locked columns, BG3 alone; outside it everything else.
  REG_WIN0H = static_cast<uint16_t>((256 - kDrawnColumns * 8 - kPanX) << 8 | 240);
  REG_WIN0V = kGbaLines;
  REG_WININ = 0x08;
  REG_WINOUT = 0x17;
  shownTable = -1;
  REG_DISPCNT = kLayersOff;
  // The ARM-state attribute makes the handler a type of its own.
  GBA_IRQ_VECTOR = reinterpret_cast<void (*)()>(onInterrupt);
  REG_DISPSTAT = kDispstatVBlankIrq;
  REG_IE = kIrqVBlank;
  REG_IF = 0xFFFF;
  REG_IME = 1;
}

void lendBackground0() {
  // Both tables, so that whichever the per-line DMA reads shows it.
  for (LineTables& t : tables)
    for (int gy = 0; gy < kGbaLines; ++gy) {
      t.scroll[gy][0] = 0;
      t.dispcnt[gy] = static_cast<uint16_t>(t.dispcnt[gy] | kDispcntBg0);
    }
  if (shownTable < 0) REG_DISPCNT = kLayersOn;
  REG_BLDCNT = 0x00C0 | 0x3E;  // darken BG1-3, sprites and the backdrop
  REG_BLDY = 8;
  // Where window 0 is on (the drawn columns) it shows as well, darkened in and out.
  REG_WININ = 0x29;
  REG_WINOUT = 0x37;
}

void restart() {
  // Only background 0, the blending and the windows were lent: the game's tiles, maps and
  // sprites are as it left them (or marked changed by a loaded state or a power-on), so the
  // next present shows it again without a frame of blank screen.
  REG_BG0CNT = GBA_BGCNT_PRIORITY(0) | GBA_BGCNT_CHAR_BLOCK(0) | GBA_BGCNT_SCREEN_BLOCK(kHighMap);
  REG_BLDCNT = 0;
  REG_WININ = 0x08;
  REG_WINOUT = 0x17;
  // The line tables lent BG0 to the menu: the one shown is built again as it was, at once
  // (in vertical blank, which the per-line DMA leaves alone), and the next present builds the
  // other.
  if (shownTable >= 0 && builtMode >= 0)
    buildLineTable(tables[shownTable], static_cast<Mode>(builtMode), builtPanY);
  builtMode = -1;
  builtSprites = ~0u;
  sms::keptLinesForget(kept.lines);  // a loaded state used the picture's room
}

bool wantsDrawing() {
  return lines.locked;
}

int drawnFrom() {
  return sms::kScreenWidth - kDrawnColumns * 8;
}

// The sprite table's 256 bytes are eight patterns' worth, aligned to eight: bits of one word of
// tileChanged.
bool spriteTableChanged(const sms::Vdp& vdp) {
  const unsigned tile = (vdp.reg[5] & 0x7Eu) << 2;
  return (vdp.tileChanged[tile >> 5] >> (tile & 31)) & 0xFF;
}

void present(sms::Machine& machine, Mode mode, int panY) {
  sms::Vdp& vdp = machine.vdp;
  // Most frames leave the sprites where they were: OAM stays as it is then.
  const uint32_t spriteKey =
      static_cast<uint32_t>(vdp.reg[0] & 0x08) | static_cast<uint32_t>(vdp.reg[1] & 3) |
      static_cast<uint32_t>(vdp.reg[5] & 0x7E) << 8 | static_cast<uint32_t>(vdp.reg[6] & 4) << 14 |
      static_cast<uint32_t>(mode) << 20 | static_cast<uint32_t>(panY & 0xFF) << 24;
  const bool spritesStale = spriteKey != builtSprites || spriteTableChanged(vdp);
  const bool drawn = machine.picture != nullptr && lines.locked;
  if (drawn) convertDrawnColumns(machine);
  sms::keptLinesFrameEnd(kept.lines, vdp, drawn);
  const unsigned mapBase = vdp.reg[2] & 0x0F;
  if (mapBase != builtMapBase || changed(vdp, (mapBase & 0x0Eu) << 10, 28 * 64)) {
    buildMaps(vdp, mapBase != builtMapBase);
    builtMapBase = mapBase;
  }
  convertTiles(vdp);
  loadPalettes(vdp);
  if (spritesStale) {
    loadSprites(vdp, mode, panY);
    builtSprites = spriteKey;
  }
  if (mode == builtMode && panY == builtPanY && !lines.changed) return;
  const int back = shownTable == 0 ? 1 : 0;
  buildLineTable(tables[back], mode, panY);
  lines.changed = 0;
  builtMode = mode;
  builtPanY = panY;
  REG_IME = 0;
  shownTable = back;
  // Inside vertical blank the new table takes over at once; otherwise from the next one.
  if (REG_VCOUNT >= kGbaLines) startLineDma(back);
  REG_IME = 1;
}

void onDrawnLine(void* user, sms::Machine& machine, int line, int count) {
  keepOrDraw(machine, line);
  onLine(user, machine, line, count);
}

uint32_t vblanks() {
  return vblankCount;
}

void waitVBlank() {
  // The BIOS's VBlankIntrWait: halts until the interrupt handler reports a VBlank.
  asm volatile("swi 0x05" ::: "r0", "r1", "r2", "r3", "memory");
}

}  // namespace screen
