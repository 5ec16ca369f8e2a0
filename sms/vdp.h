// The video display processor of the first Master System (315-5124), mode 4: its plain state,
// the port protocol, the per-line timing of counters and interrupts, and a line renderer.
#pragma once

#include <cstdint>

namespace sms {

constexpr int kVdpActiveLines = 192;  // the 315-5124 has no 224- or 240-line mode
constexpr int kLinesNtsc = 262;
constexpr int kLinesPal = 313;

struct Vdp {
  std::uint8_t reg[11];
  std::uint8_t status;      // b7 frame interrupt, b6 sprite overflow, b5 sprite collision
  std::uint16_t address;    // 14-bit VRAM/CRAM address
  std::uint8_t code;        // 0 VRAM read, 1 VRAM write, 2 register write, 3 CRAM write
  std::uint8_t latchFull;   // first control byte received, waiting for the second
  std::uint8_t latch;       // that first byte
  std::uint8_t readBuffer;  // the byte a data-port read returns
  std::uint8_t lineIrq;     // line interrupt pending (cleared by a control-port read)
  std::uint8_t lineCounter;
  std::uint8_t hCounter;  // the H counter as last latched
  std::uint8_t pal;       // 1: 313-line PAL timing, 0: 262-line NTSC
  // The next line vdpLine runs, 0 = the first active line: while the CPU runs a line, this is
  // already the one after it.
  std::uint16_t line;
  std::uint8_t vScrollLatch;  // register 9 as taken at the start of the frame

  // Derived from VRAM and registers, never saved: which sprites each active line holds, in
  // table order (a count of 9 means a ninth sprite overflowed). Rebuilt from the Y table when
  // it is stale; every change to the Y table, register 1's sprite size bits or register 5
  // marks it so (kSpriteLinesStale). 0, as a reset or a restored state leaves it, makes every
  // cache here stale, the pattern rows below included: code that writes vram directly sets it
  // to 0.
  std::uint8_t spriteCacheValid;
  // One bit per 32-byte tile of VRAM, set by every data-port write that changes it, never cleared
  // here: a front end that keeps its own copy of the patterns (the GBA's tile hardware) clears
  // the bits it has converted. All set at power-on. Not saved.
  std::uint32_t tileChanged[16];
  // For the drawing path's tileRows (below): a data-port write that changes a tile marks it in
  // tileDirty (bit t & 31 of word t >> 5) and sets tilesDirty; a drawn line first decodes the
  // marked tiles again.
  std::uint8_t tilesDirty;
  std::uint32_t tileDirty[16];
  // The memories after the small fields, which the port accesses reach with short offsets.
  alignas(4) std::uint8_t vram[16384];
  // --BBGGRR, 16 background colours then 16 sprite colours; aligned, as it is copied by words.
  alignas(4) std::uint8_t cram[32];
  alignas(4) std::uint8_t lineSpriteCount[kVdpActiveLines];
  std::uint8_t lineSprite[kVdpActiveLines][8];
  // Derived from VRAM, never saved, for the drawing path: every 4-byte pattern row of VRAM as
  // eight colour numbers, one byte each, the leftmost pixel in the lowest byte of the word.
  std::uint64_t tileRows[512 * 8];
  // Sets of sprites a line held that the lines that only count sprites found apart by their X
  // positions alone (every pixel taken as opaque), which is all such a finding depends on: the
  // sprites' numbers (a lineSprite row), their X bytes (where register 5 puts them) and
  // registers 0 (bits 5 and 3) and 1 (bit 0). Never saved, nor made stale: a set is taken again
  // only where all of these read as they did, which is checked each time.
  struct SpritesApart {
    std::uint64_t sprites;
    std::uint8_t count;
    std::uint8_t registers;  // register 0 & 0x28 | register 1 & 1
    std::uint8_t x[8];
  } apart[4];
  std::uint8_t apartNext;  // the entry the next set found apart replaces
};

// spriteCacheValid: 1 every cache is up to date, kSpriteLinesStale only the sprite lines are
// not, 0 none is.
constexpr std::uint8_t kSpriteLinesStale = 2;

// What a drawn line's bytes stand for: 0-31 CRAM entries, kTmsColours + 0-15 the TMS9918
// palette's colours, which the chip uses outside mode 4; kTmsPalette gives them as --BBGGRR.
constexpr int kTmsColours = 32;
constexpr std::uint8_t kTmsPalette[16] = {0x00, 0x00, 0x08, 0x0C, 0x10, 0x30, 0x01, 0x3C,
                                          0x02, 0x03, 0x05, 0x0F, 0x04, 0x33, 0x15, 0x3F};

constexpr int kCyclesPerLine = 228;
constexpr int kScreenWidth = 256;

// Power-on state for NTSC (pal 0) or PAL (pal 1); line set to the first line below the picture.
// The registers hold what the export BIOS leaves behind, since cartridges run without it here:
// some programs never write registers 3 and 4 and rely on finding them all ones.
void vdpReset(Vdp& vdp, int pal);

// Port 0xBF/0xBD reads and writes, port 0xBE data.
std::uint8_t vdpReadControl(Vdp& vdp);  // status; clears the flags and the latch
std::uint8_t vdpReadData(Vdp& vdp);
void vdpWriteControl(Vdp& vdp, std::uint8_t value);
// Inline, as the V counter below: games write VRAM and poll the counter by the thousand a frame.
inline void vdpWriteData(Vdp& v, std::uint8_t value) {
  v.latchFull = 0;
  v.readBuffer = value;
  if (v.code == 3) {
    v.cram[v.address & 31] = value & 0x3F;
  } else if (v.vram[v.address] != value) {
    // Games rewrite whole tables a frame with mostly the same bytes: only a change makes the
    // caches and the front end's converted tiles stale.
    v.vram[v.address] = value;
    const std::uint32_t tileBit = 1u << ((v.address >> 5) & 31);
    v.tileChanged[v.address >> 10] |= tileBit;
    v.tileDirty[v.address >> 10] |= tileBit;
    v.tilesDirty = 1;
    // A change in the sprite Y table marks the sprite lines for a rebuild (a 0, all stale, stays).
    const unsigned sat = (v.reg[5] & 0x7Eu) << 7;
    if (((v.address - sat) & 0x3FFFu) < 64 && v.spriteCacheValid)
      v.spriteCacheValid = kSpriteLinesStale;
  }
  v.address = (v.address + 1) & 0x3FFF;
}

// The V counter (vdpVCounter, below) as port 0x7E reads it on the current line; the H counter
// for a cycle 0..227 of it. Cycle 0 of a line is when vdpLine runs it: the V counter has just
// stepped and the interrupts of the line are raised, about 303 pixels into the previous line's 342;
// the line's own pixels are shown from cycle 26 to 196.
std::uint8_t vdpHCounter(int cycleInLine);

// Active lines in the current mode: always 192 on this chip (the mode bits that pick 224 lines
// on later chips give a text mode here, and those for 240 lines plain mode 4).
inline int vdpActiveLines(const Vdp&) {
  return kVdpActiveLines;
}
// 262 or 313.
inline int vdpLinesPerFrame(const Vdp& vdp) {
  return vdp.pal ? kLinesPal : kLinesNtsc;
}

// The V counter as port 0x7E reads it (see vdpHCounter above) while the chip's next line is
// `next` (v.line for now).
inline std::uint8_t vdpVCounterBefore(const Vdp& v, int next) {
  // line is already the next one: the CPU runs inside the line before it.
  const int lines = vdpLinesPerFrame(v);
  const int current = next == 0 ? lines - 1 : next - 1;
  // The counter is 8 bits and jumps back once a frame: NTSC 0x00-0xDA then 0xD5-0xFF,
  // PAL 0x00-0xF2 then 0xBA-0xFF.
  if (v.pal) return static_cast<std::uint8_t>(current <= 0xF2 ? current : current - 57);
  return static_cast<std::uint8_t>(current <= 0xDA ? current : current - 6);
}
inline std::uint8_t vdpVCounter(const Vdp& v) {
  return vdpVCounterBefore(v, v.line);
}

// Level of the VDP's /INT output: a pending frame interrupt with register 1 bit 5 set, or a
// pending line interrupt with register 0 bit 4 set.
// Inline: the machine's clock asks for it at every event.
inline bool vdpIrq(const Vdp& vdp) {
  return ((vdp.status & 0x80) && (vdp.reg[1] & 0x20)) || (vdp.lineIrq && (vdp.reg[0] & 0x10));
}

// Runs the start of the current line: draws it into out (256 colour numbers as above, or skipped
// when out is null or the line is not active), sets the sprite flags of an active line either way,
// steps the line counter and the frame flag. Then moves line on to the next one. Returns the
// line it ran. out is word-aligned; from is the first x of it the caller reads: the background
// columns wholly left of it may be left undrawn, and what lies there is then unspecified
// (kScreenWidth: the whole line is left as it was).
int vdpLine(Vdp& vdp, std::uint8_t* out, int from = 0);

// vdpLine(vdp, nullptr) for up to count lines, stopping after a line that raises the interrupt
// (vdpIrq turning true). Returns the lines run.
// A program may give the functions that step lines (these runs, the sprite lists and flags, the
// machine's catching up) attributes of its own, as z80.h allows for the interpreter: a build for a
// CPU with two instruction sets the faster one for them.
#ifndef SMS_LINE_ATTRIBUTES
#define SMS_LINE_ATTRIBUTES
#endif
SMS_LINE_ATTRIBUTES int vdpLines(Vdp& vdp, int count);
// vdpLine(vdp, nullptr): the single line nothing draws, which a game that keeps reaching the VDP
// steps at nearly every line.
SMS_LINE_ATTRIBUTES int vdpLineUndrawn(Vdp& vdp);

// Lines whose steps may wait past port accesses (a game that writes VRAM all frame long would
// otherwise have each stepped on its own). vdpQuietAccess: whether an access of the VDP, at
// port (its low byte; bit 0 set for the control port), leaves alone everything a line reads but
// the registers and the Y table: a data-port read or write outside the sprite Y table (or to
// CRAM), a control-port write but to a register; value is the byte written, or above 0xFF for a
// read of the control port (the status, never quiet). vdpQuietLines: how many of the next count
// lines to step (from vdp.line, wrapping at the frame's last) read nothing else and raise no
// flag an access could see: not a line that looks for sprite collisions (mode 4, display on,
// the flag down, two sprites or more on it), nor one that finds the line counter at 0 with no
// line interrupt pending, nor the frame flag's line with the flag down. Such lines stepped after
// such accesses come out as stepped on time, the VDP's interrupt line unchanged meanwhile; the
// caller sees that no line is drawn.
bool vdpQuietAccess(const Vdp& vdp, unsigned port, unsigned value);
int vdpQuietLines(const Vdp& vdp, int count);

}  // namespace sms
