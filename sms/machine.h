// The whole Master System as a cartridge finds it without a BIOS: Z80, memory and Sega mapper,
// VDP, PSG and the I/O ports, as one plain struct that the front end owns and steps a frame at
// a time.
#pragma once

#include <cstdint>

#include "psg.h"
#include "vdp.h"
#include "z80.h"

namespace sms {

constexpr std::uint32_t kMaxRomSize = 4u << 20;
constexpr std::uint32_t kCopierHeaderSize = 512;
constexpr std::uint32_t kBankSize = 16384;
constexpr int kPageShift = 10;  // memory is mapped in 1 KiB pages
constexpr int kPageSize = 1 << kPageShift;
constexpr int kPageCount = 65536 >> kPageShift;
constexpr int kFastCopies = 2;  // Machine::fastCopy
constexpr std::uint32_t kClockNtsc = 3579545;
constexpr std::uint32_t kClockPal = 3546895;
constexpr int kMaxActiveLines = 240;

// Pad bits as the front end sets them (1 = held).
enum Button : std::uint8_t {
  kUp = 1,
  kDown = 2,
  kLeft = 4,
  kRight = 8,
  kButton1 = 16,
  kButton2 = 32,
};

struct Machine;

// Called for every line with the VDP's registers as the line starts, so that a front end that
// draws with its own hardware can pick up per-line state: for `count` lines from `line` (0 = the
// first active line; the range never runs past the last line of the chip's count), which all
// started with the same registers, as nothing ran between them. Lines that are not drawn are
// stepped in such runs; the hook is called once the run is stepped, and a drawn line alone, just
// before it is drawn. The CPU's registers in machine.cpu are those the frame began with (the
// interpreter keeps them in its locals until the frame ends); cycles, irq and nmi are current.
typedef void (*LineHook)(void* user, Machine& machine, int line, int count);

// Called after every byte written to the PSG that changes one of its registers or writes the
// noise control (see psgWrite), with the registers as the byte left them (psg.latched names
// the one it went to), so that a front end with sound hardware of its own can play them there.
typedef void (*PsgHook)(void* user, const Psg& psg);

struct Machine {
  Z80 cpu;

  std::uint8_t mapper[4];      // FFFC..FFFF as last written
  std::uint8_t cartRamUsed;    // the game mapped cartridge RAM at some point since power-on
  std::uint8_t memoryControl;  // port 3E
  std::uint8_t ioControl;      // port 3F
  std::uint8_t pad1, pad2;     // Button bits held, set by the front end
  std::uint8_t pauseHeld;      // set by the front end; a press raises the NMI once
  std::uint8_t pauseLatch;     // pauseHeld as last seen, for the edge

  const std::uint8_t* rom;  // the game, copier header already skipped; read in place
  std::uint32_t romSize;
  std::uint32_t romBanks;  // 16 KiB banks, the last one possibly partial

  // Where the running line stands; only meaningful inside machineRunFrame.
  std::int32_t lineStart;    // cycle at which the line the VDP steps next begins
  std::int32_t irqAt;        // cycle at which a newly raised interrupt reaches the CPU, or -1
  std::uint16_t linesLeft;   // lines of the frame the VDP has still to step
  std::uint8_t rescheduled;  // a VDP port was accessed since the frame's clock last looked
  // A front end's interpreter may leave due lines due past port accesses that change nothing
  // they read; while lineStart is below this, it does not look whether they may (they could
  // not, the last time it looked).
  std::int32_t quietRetryAt;

  std::uint32_t frame;           // frames completed since power-on
  std::int32_t psgCycle;         // cpu.cycles up to which the PSG has run this frame
  std::int32_t frameCycles;      // cycles of a whole frame: lines x 228
  std::int32_t lastFrameCycles;  // cycles the last machineRunFrame ran (the first is shorter)

  // Per-frame output, set by machineRunFrame's caller; not part of the saved state.
  // kScreenWidth x active lines of colour numbers as the VDP draws them (CRAM entries, or the
  // TMS9918 palette's from kTmsColours on), or null; machinePictureColours turns them into
  // --BBGGRR with the CRAM each line was drawn with. Word-aligned: lines are stored by words.
  std::uint8_t* picture;
  // The first x of each line the front end reads of picture (0 for all of it): left of it the
  // picture may be left undrawn (vdpLine's from); kScreenWidth, the whole line: a front end's
  // lineHook, which runs before each line is drawn, may set it line by line, for lines it knows
  // would come out as they stand.
  int pictureFrom;
  std::int16_t* audio;  // samples at the rate given to machinePowerOn, or null
  int audioCapacity;
  int audioCount;
  // Copies of the ROM pages that start at fastCopyOf[k] (pages of rom) kept by a front end in
  // faster memory: the Z80 reads those pages' bytes from fastCopy[k], from the next frame on.
  // Null: none. Each copy must hold the same 1 KiB as its page.
  const std::uint8_t* fastCopyOf[kFastCopies];
  const std::uint8_t* fastCopy[kFastCopies];
  LineHook lineHook;
  PsgHook psgHook;
  void* hookUser;  // handed to both hooks
  // Set by a front end that wants no samples (none at all, or the registers played on sound
  // hardware of its own through psgHook): the PSG's registers still take every write, but its
  // generators are not stepped, which saves a slow CPU their cost. Nothing the game can read
  // depends on them.
  std::uint8_t psgIdle;

  // The large parts after the small fields above, which the hot paths reach with short offsets.
  Psg psg;
  Vdp vdp;

  std::uint8_t ram[8192];
  std::uint8_t cartRam[32768];
  std::uint16_t bankOf[256];  // the bank each register value selects: value mod romBanks

  // What each 1 KiB page of the Z80's address space reads and writes; a null write page
  // ignores writes. Rebuilt from mapper whenever it changes. machineRunFrame copies them at its
  // start into a table of its own on the stack (fast memory on the GBA) and keeps that copy in
  // step with mapper writes, so changes made here take effect from the next frame.
  const std::uint8_t* readPage[kPageCount];
  std::uint8_t* writePage[kPageCount];
  // The tail of a ROM whose size is not a whole number of pages, padded with zeros, so that
  // every page pointer covers 1 KiB; and the zeros a partial last bank reads past the end.
  std::uint8_t romTail[kPageSize];
  std::uint8_t pastEnd[kPageSize];

  // CRAM as each line of picture was drawn (aligned, as cram is, for a copy by words).
  alignas(4) std::uint8_t pictureCram[kMaxActiveLines][32];
};

// Powers the machine on with rom[0 .. size-1] (a 512-byte copier header is recognised and
// skipped). pal selects 313-line timing; sampleRate 0 makes no sound samples. The ROM must
// stay valid while the machine runs. Returns false when the ROM is empty or too large.
bool machinePowerOn(Machine& machine, const std::uint8_t* rom, std::uint32_t size, int pal,
                    std::uint32_t sampleRate);

// Strips a copier header: the offset at which the game starts within a file of size bytes.
std::uint32_t romStartOffset(std::uint32_t size);

// Runs one frame: to the start of the next vertical blank (the first frame after power-on
// starts inside vertical blank, as MAME's Mark III does; every later one is whole). Draws the
// active lines into machine.picture and appends sound to machine.audio when they are set. Returns
// the number of samples made this frame.
int machineRunFrame(Machine& machine);

// As machineRunFrame, calling trace(user, cpu) before every instruction the CPU runs (slow;
// for debugging).
typedef void (*TraceHook)(void* user, const Z80& cpu);
int machineRunFrameTraced(Machine& machine, TraceHook trace, void* user);

// Writes the picture of the last frame (drawn into machine.picture) into colours as --BBGGRR,
// kScreenWidth x vdpActiveLines bytes: the lines that frame drew, which are all of them unless it
// began inside the picture (a state saved there); the others are left alone. Does nothing while
// machine.picture is null.
void machinePictureColours(const Machine& machine, std::uint8_t* colours);

// Rebuilds the page tables from the mapper registers and memory control (after a state load).
void machineRemap(Machine& machine);

// The level the game reads on port DC / DD now.
std::uint8_t machinePortA(const Machine& machine);
std::uint8_t machinePortB(const Machine& machine);

}  // namespace sms
