// The payload: the Master System game behind this program's last byte, run by the emulator core
// from the cartridge in place, a frame per GBA frame, with the pad and the screen modes; or the
// header page when there is no game to run.
#include <stdint.h>
#include <string.h>

#include "checker.h"
#include "gba.h"
#include "machine.h"
#include "menu.h"
#include "saves.h"
#include "screen.h"
#include "sound.h"
#include "z80_arm.h"

// The end of this program's image, placed by the linker script: the ROM starts there.
extern "C" const uint8_t __payload_end[];
extern "C" uint8_t __bss_end[];

namespace {

constexpr uint32_t kRecordMagic = 0x31534D52;
constexpr uint32_t kCartEnd = 0x0A000000;
constexpr uint32_t kProbe = 16;  // bytes looked at to tell a bank from what lies past the ROM

// The record tests read at the start of EWRAM; its first 44 bytes are fixed, what follows is
// where the GBA's time goes (in GBA cycles) for the benchmark.
struct Record {
  uint32_t magic;
  uint32_t frames;      // Master System frames emulated since power-on, written last
  uint32_t gbaFrames;   // VBlanks since power-on
  uint32_t ram;         // address of the emulated 8 KiB of RAM
  uint32_t vram;        // address of the 16 KiB of VRAM, the Master System's layout
  uint32_t cram;        // address of the 32 bytes of CRAM
  uint32_t registers;   // address of the 11 VDP registers
  uint16_t mode;        // 0 scaled, 1 unscaled
  uint16_t panX, panY;  // the picture's x and y at the GBA's (0, 0) in the unscaled mode
  uint16_t reserved;
  uint32_t romAddress;     // where the ROM was found
  uint32_t romSize;        // the ROM's size as found: see romSize()
  uint32_t shownFrame;     // the frame the screen shows from the next GBA line 0 on
  uint32_t emulateCycles;  // the last frame's emulation
  uint32_t presentCycles;  // its conversion to the GBA's tiles, maps, sprites and palettes
  uint32_t waitCycles;     // waiting for the VBlank before it
  uint32_t stackFloor;     // where the payload's own data in IWRAM ends: no stack may reach it
  uint32_t cartRamWrites;  // times cartridge RAM was written back to save memory
  uint16_t menuOpen;       // 1 while the menu is shown over the paused game
  uint16_t menuItem;       // the item it points at
  uint32_t slotResult;     // what the last save or load of the state slot did (saves.h)
  uint32_t slotBytes;      // the length of the last state stream saved
};
static_assert(sizeof(Record) == 80, "the record's layout is fixed");

__attribute__((section(".record"), used)) volatile Record record;
__attribute__((section(".ewram"))) sms::Machine machine;
// The picture as the core draws it, for what the tile hardware cannot show (see screen.cpp).
__attribute__((section(".ewram"))) alignas(
    4) uint8_t picture[sms::kVdpActiveLines * sms::kScreenWidth];

// A GBA program's header: the fixed byte at 0xB2 and the start of the logo at 4.
bool gbaProgram(const uint8_t* rom) {
  static const uint8_t kLogoStart[4] = {0x24, 0xFF, 0xAE, 0x51};
  return rom[0xB2] == 0x96 && memcmp(rom + 4, kLogoStart, sizeof kLogoStart) == 0;
}

// Timers 2 and 3 cascaded: a 32-bit count of GBA cycles.
void startCycleCounter() {
  REG_TM_CNT_H(2) = 0;
  REG_TM_CNT_H(3) = 0;
  REG_TM_CNT_L(2) = 0;
  REG_TM_CNT_L(3) = 0;
  REG_TM_CNT_H(3) = kTimerEnable | kTimerCascade;
  REG_TM_CNT_H(2) = kTimerEnable;
}

uint32_t cycles() {
  uint32_t high = REG_TM_CNT_L(3);
  uint32_t low = REG_TM_CNT_L(2);
  const uint32_t again = REG_TM_CNT_L(3);
  if (again != high) {
    high = again;
    low = REG_TM_CNT_L(2);
  }
  return high << 16 | low;
}

// What the cartridge bus returns where there is nothing: each halfword its own address / 2.
bool openBus(const uint8_t* at, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t address = reinterpret_cast<uintptr_t>(at) + i;
    if (at[i] != static_cast<uint8_t>((address >> 1) >> (8 * (address & 1)))) return false;
  }
  return true;
}

// Whether a bank's words all equal word (0 or 0xFFFFFFFF). ARM code in IWRAM, eight words a load:
// up to 4 MiB of cartridge space behind a small ROM are looked through at start-up, and the
// cartridge bus, two cycles a halfword read in sequence, is most of the cost.
PAYLOAD_IWRAM("sameWords")
__attribute__((noinline)) bool sameWords(const uint32_t* words, uint32_t word) {
  const uint32_t* const end = words + sms::kBankSize / 4;
  uint32_t all = word;
  // OR of every word stays 0 only over zeros; AND stays all ones only over 0xFF.
  if (word == 0) {
    asm volatile(
        "1: ldmia %[p]!, {r2-r9}\n"
        "   orr r2, r2, r3\n   orr r4, r4, r5\n   orr r6, r6, r7\n   orr r8, r8, r9\n"
        "   orr r2, r2, r4\n   orr r6, r6, r8\n   orr r2, r2, r6\n   orr %[all], %[all], r2\n"
        "   cmp %[p], %[end]\n"
        "   beq 2f\n"
        "   cmp %[all], #0\n"
        "   beq 1b\n"
        "2:\n"
        : [p] "+r"(words), [all] "+r"(all)
        : [end] "r"(end)
        : "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "cc", "memory");
  } else {
    asm volatile(
        "1: ldmia %[p]!, {r2-r9}\n"
        "   and r2, r2, r3\n   and r4, r4, r5\n   and r6, r6, r7\n   and r8, r8, r9\n"
        "   and r2, r2, r4\n   and r6, r6, r8\n   and r2, r2, r6\n   and %[all], %[all], r2\n"
        "   cmp %[p], %[end]\n"
        "   beq 2f\n"
        "   cmn %[all], #1\n"
        "   beq 1b\n"
        "2:\n"
        : [p] "+r"(words), [all] "+r"(all)
        : [end] "r"(end)
        : "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "cc", "memory");
  }
  return all == word;
}

// Filler past the ROM: open bus (no game's bank starts with its own bus addresses, so 16 bytes
// tell), or a whole 16 KiB bank of erased flash (0xFF) or of zeros (as mGBA shows the space
// behind an image). A bank of the game's that is all 0x00 or all 0xFF cannot be told from it.
bool fillerBank(const uint8_t* bank) {
  if (openBus(bank, kProbe)) return true;
  const uint8_t fill = bank[0];
  if (fill != 0x00 && fill != 0xFF) return false;
  return sameWords(reinterpret_cast<const uint32_t*>(bank), fill * 0x01010101u);
}

// The ROM's size: up to the last 16 KiB bank, as far as a ROM can reach, that is not filler
// throughout; then, inside that bank, the open-bus bytes at its end are cut, so that a ROM of any
// length ends where it does on a console (zeros and 0xFF could be the game's own and are kept).
// A copier header counts, the core skips it.
uint32_t romSize(const uint8_t* rom) {
  uint32_t limit = kCartEnd - reinterpret_cast<uintptr_t>(rom);
  if (limit > sms::kMaxRomSize + sms::kCopierHeaderSize)
    limit = sms::kMaxRomSize + sms::kCopierHeaderSize;
  uint32_t end = limit / sms::kBankSize * sms::kBankSize;
  while (end > 0 && fillerBank(rom + end - sms::kBankSize)) end -= sms::kBankSize;
  if (end == 0) return 0;
  // Cut open bus from the end, a word at a time, then byte by byte.
  const uint32_t first = end - sms::kBankSize;
  while (end >= first + 4 && openBus(rom + end - 4, 4)) end -= 4;
  while (end > first && openBus(rom + end - 1, 1)) --end;
  return end;
}

void updateRecord(screen::Mode mode, int panY) {
  record.gbaFrames = screen::vblanks();
  record.mode = mode;
  record.panX = screen::kPanX;
  record.panY = static_cast<uint16_t>(panY);
  record.cartRamWrites = saves::cartRamWrites();
  record.frames = machine.frame;
}

// Which buttons of the Master System's pad 1 the GBA's keys hold (active high).
uint8_t padFromKeys(uint32_t held) {
  uint8_t pad = 0;
  if (held & kKeyUp) pad |= sms::kUp;
  if (held & kKeyDown) pad |= sms::kDown;
  if (held & kKeyLeft) pad |= sms::kLeft;
  if (held & kKeyRight) pad |= sms::kRight;
  if (held & kKeyA) pad |= sms::kButton1;
  if (held & kKeyB) pad |= sms::kButton2;
  return pad;
}

void powerOn(const uint8_t* rom, uint32_t size) {
  sms::machinePowerOn(machine, rom, size, 0, 0);
  saves::loadCartRam(machine);
  machine.lineHook = screen::onLine;
  // The GBA's tone channels follow the PSG's registers: the core's generators need not run.
  machine.psgHook = sound::onPsgWrite;
  machine.psgIdle = 1;
  sound::silence();
  record.ram = reinterpret_cast<uintptr_t>(machine.ram);
  record.vram = reinterpret_cast<uintptr_t>(machine.vdp.vram);
  record.cram = reinterpret_cast<uintptr_t>(machine.vdp.cram);
  record.registers = reinterpret_cast<uintptr_t>(machine.vdp.reg);
  record.shownFrame = 0;
}

#ifdef SMS_Z80_ARM
// The ROM pages the game runs from most, copied into IWRAM for the interpreter to fetch from
// (sms::Machine::fastCopy): an opcode or operand read from the cartridge costs four cycles, one
// from IWRAM one. Each sample of where the Z80 spends its time (its PC when the VBlank
// interrupt came in the interpreter, and where a frame ends) that falls on a page not copied
// either takes an empty copy's place or costs the copies a point, and takes the place of the
// one sampled less often once it has none. Never RAM, whose bytes change, nor the padded last
// page.
void followHotPages(uint32_t pc) {
  static_assert(
      sms::kFastCopies == sms::kZ80ArmFastPages && sms::kPageSize == sms::kZ80ArmFastPageSize,
      "a copy for each page the machine may read from one");
  static int score[sms::kFastCopies];
  const uint8_t* page = machine.readPage[(pc & 0xFFFF) >> sms::kPageShift];
  if (page < machine.rom || page + sms::kPageSize > machine.rom + machine.romSize) return;
  int weaker = 0;
  for (int k = 0; k < sms::kFastCopies; ++k) {
    if (page == machine.fastCopyOf[k]) {
      if (score[k] < 8) ++score[k];
      return;
    }
    const bool empty = machine.fastCopyOf[k] == nullptr;
    if (empty || (machine.fastCopyOf[weaker] != nullptr && score[k] < score[weaker])) weaker = k;
  }
  // A miss costs every copy a point, so that a page hot once but no longer sampled gives way in
  // time even while two others take turns at the weakest copy, and the weakest its place once
  // it has none.
  bool replace = machine.fastCopyOf[weaker] == nullptr;
  for (int k = 0; k < sms::kFastCopies; ++k) {
    if (machine.fastCopyOf[k] == nullptr || --score[k] >= 0) continue;
    score[k] = 0;
    if (k == weaker) replace = true;
  }
  if (!replace) return;
  memcpy(sms::z80ArmFastPages[weaker], page, sms::kPageSize);
  sms::z80ArmFastPageChanged();
  machine.fastCopyOf[weaker] = page;
  machine.fastCopy[weaker] = sms::z80ArmFastPages[weaker];
  score[weaker] = 0;
}
#endif

constexpr uint32_t kLR = kKeyL | kKeyR;
constexpr uint32_t kReset = kKeyL | kKeyR | kKeyStart | kKeySelect;

uint32_t keysHeld() {
  return ~REG_KEYINPUT & kKeysAll;
}

// The menu over the paused game, until the player goes back to it: the machine then runs on as
// it stood, or from the slot's state, or from a power-on. It is not stepped meanwhile.
void runMenu(const uint8_t* rom, uint32_t size, screen::Mode& mode, int panY, bool& soundOn) {
  sound::setMuted(true);
  menu::show();
  menu::Item item = menu::kBack;
  saves::SlotResult result = saves::kSlotNone;
  uint32_t bytes = 0;
  uint32_t previous = keysHeld();
  record.menuOpen = 1;
  for (bool open = true; open;) {
    menu::draw(item, mode, soundOn, result, bytes);
    record.menuItem = item;
    record.slotResult = result;
    record.slotBytes = bytes;
    record.gbaFrames = screen::vblanks();
    screen::waitVBlank();
    const uint32_t held = keysHeld();
    const uint32_t pressed = held & ~previous;
    previous = held;
    if ((held & kReset) == kReset) {
      if (pressed & kReset) {
        saves::flushCartRam(machine);
        powerOn(rom, size);
        open = false;
      }
      continue;
    }
    if (pressed & kKeyUp) item = static_cast<menu::Item>((item + menu::kItems - 1) % menu::kItems);
    if (pressed & kKeyDown) item = static_cast<menu::Item>((item + 1) % menu::kItems);
    if ((pressed & kKeyB) || ((held & kLR) == kLR && (pressed & kLR))) break;
    const bool chosen = pressed & kKeyA;
    const bool changed = pressed & (kKeyA | kKeyLeft | kKeyRight);
    switch (item) {
      case menu::kBack:
        open = !chosen;
        break;
      case menu::kScreen:
        if (changed) mode = mode == screen::kScaled ? screen::kUnscaled : screen::kScaled;
        break;
      case menu::kSound:
        if (changed) soundOn = !soundOn;
        break;
      case menu::kSave:
        if (chosen) result = saves::saveState(machine, &bytes);
        break;
      case menu::kLoad:
        if (chosen) result = saves::loadState(machine, picture);
        open = result != saves::kSlotLoaded;
        break;
      case menu::kReset:
        if (chosen) {
          saves::flushCartRam(machine);
          powerOn(rom, size);
          open = false;
        }
        break;
      default:
        break;
    }
  }
  // The picture as the game left it goes up at once, in vertical blank: a frame without the
  // menu, not a blank one.
  screen::waitVBlank();
  screen::restart();
  screen::present(machine, mode, panY);
  // The channels as the machine now stands (a loaded state's notes), heard unless set off.
  sound::follow(machine.psg);
  sound::setMuted(!soundOn);
  updateRecord(mode, panY);
  record.slotResult = result;
  record.slotBytes = bytes;
  record.menuOpen = 0;  // last: the record is whole once it says the menu is gone
}

__attribute__((noreturn)) void play(const uint8_t* rom, uint32_t size) {
  sound::start();
  powerOn(rom, size);
  screen::start();
#ifdef SMS_Z80_ARM
  // Ahead of the screen's handler: where the VBlank finds the interpreter (followHotPages).
  sms::z80ArmIrqNext = GBA_IRQ_VECTOR;
  GBA_IRQ_VECTOR = sms::z80ArmIrq;
#endif
  startCycleCounter();
  screen::Mode mode = screen::kScaled;
  int panY = screen::kDefaultPanY;
  bool soundOn = true;
  uint32_t previousKeys = 0;
  uint32_t masked = 0;  // keys held as the menu closed: the game sees them once released
  uint32_t presentedAt = ~0u;
  updateRecord(mode, panY);
  record.magic = kRecordMagic;
  for (;;) {
    const uint32_t raw = keysHeld();
    const uint32_t pressed = raw & ~previousKeys;
    previousKeys = raw;
    masked &= raw;
    const uint32_t held = raw & ~masked;
    if ((held & kReset) == kReset) {
      if ((pressed & kReset) != 0) {
        saves::flushCartRam(machine);
        powerOn(rom, size);
        updateRecord(mode, panY);
      }
    } else if ((held & kLR) == kLR && (pressed & kLR) && !(held & (kKeyStart | kKeySelect))) {
      runMenu(rom, size, mode, panY, soundOn);
      masked = previousKeys = keysHeld();
      presentedAt = ~0u;
      continue;
    } else {
      if ((pressed & kKeySelect) && !(held & kLR))
        mode = mode == screen::kScaled ? screen::kUnscaled : screen::kScaled;
      if (mode == screen::kUnscaled) {
        if ((held & kKeyL) && panY > 0) --panY;
        if ((held & kKeyR) && panY < screen::kMaxPanY) ++panY;
      }
    }
    machine.pad1 = padFromKeys(held);
    machine.pauseHeld = (held & kKeyStart) ? 1 : 0;

    machine.picture = screen::wantsDrawing() ? picture : nullptr;
    machine.lineHook = machine.picture != nullptr ? screen::onDrawnLine : screen::onLine;
    machine.pictureFrom = screen::drawnFrom();
    const uint32_t begin = cycles();
    sms::machineRunFrame(machine);
    const uint32_t emulated = cycles();
    // At most one frame a GBA frame: wait for a VBlank unless one has passed since the last
    // picture was put up (then this one is late and goes up at once).
    if (screen::vblanks() == presentedAt) screen::waitVBlank();
    const uint32_t waited = cycles();
    screen::present(machine, mode, panY);
    presentedAt = screen::vblanks();
    const uint32_t presented = cycles();
    record.emulateCycles = emulated - begin;
    record.waitCycles = waited - emulated;
    record.presentCycles = presented - waited;
    record.shownFrame = machine.frame;
    saves::watchCartRam(machine);
#ifdef SMS_Z80_ARM
    const uint32_t sampled = sms::z80ArmIrqPc;
    if (sampled >> 31) {
      sms::z80ArmIrqPc = 0;
      followHotPages(sampled);
    }
    followHotPages(machine.cpu.pc);
#endif
    updateRecord(mode, panY);
  }
}

}  // namespace

extern "C" __attribute__((noreturn)) void payloadMain() {
  record.magic = 0;  // a soft reset may have left an old record behind
  saves::install();
  REG_WAITCNT = kWaitcntFastRom;

  const uint8_t* rom = __payload_end;
  // Select held at start-up shows the header page instead of the game.
  const bool headerPage = (~REG_KEYINPUT & kKeySelect) != 0;
  const bool gba = gbaProgram(rom);
  const bool present = checkerRomPresent(rom);
  const uint32_t size = !headerPage && !gba && present ? romSize(rom) : 0;
  record.romAddress = reinterpret_cast<uintptr_t>(rom);
  record.romSize = size;
  record.stackFloor = reinterpret_cast<uintptr_t>(__bss_end);
  if (size == 0 || headerPage) {
    record.frames = 0;
    record.magic = kRecordMagic;
    const char* problem = nullptr;
    if (gba)
      problem = "A GBA PROGRAM, NOT A GAME";
    else if (!present || !headerPage)
      problem = "NOTHING TO RUN";
    sound::off();
    checkerShow(rom, problem);
    for (;;) {
    }
  }
  play(rom, size);
}
