// Battery saves and the save-state slot in the cartridge's flash.
//
// Save memory is a 128 KiB flash chip (FLASH1M): the save state must fit beside the game's
// 32 KiB of cartridge RAM, and 32 KiB of SRAM holds the RAM alone. Layout, by flash offset:
//   0x00000-0x07FFF  cartridge RAM, byte for byte as the game sees it (the first 32 KiB of an
//                    emulator's .sav file is the Master System battery save as it is)
//   0x08000-0x0802B  its header: "RSMB", version 1, size 32768, then the sum of each 4 KiB
//                    sector (little-endian words); without a header whose sums all match, the
//                    RAM is taken as blank
//   0x0802C-0x0FFFF  unused
//   0x10000-0x1FFFF  the save-state slot (bank 1): a snapshot stream as `rurarior-cli run
//                    --state-out` writes it, its length in its own container header
// Flash is erased in 4 KiB sectors and written a byte at a time; only sectors in which the game
// changed something are erased and written again.
#include "saves.h"

#include <new>
#include <string.h>

#include "gba.h"
#include "snapshot.h"
#include "state.h"

extern "C" uint8_t __ewcode_start[];
extern "C" uint8_t __ewcode_end[];
extern "C" const uint8_t __ewcode_load[];

namespace saves {
namespace {

// Emulators and flash carts look for this in the image to give it 128 KiB of flash.
__attribute__((aligned(4))) const char kSaveType[] = "FLASH1M_V103";

constexpr uint32_t kSectorSize = 4096;
constexpr uint32_t kBankBytes = 0x10000;
constexpr uint32_t kCartRamAt = 0x00000;
constexpr uint32_t kHeaderAt = 0x08000;
constexpr uint32_t kSlotAt = 0x10000;
constexpr int32_t kSlotSize = 0x10000;
constexpr uint32_t kHeaderMagic = 0x424D5352;  // "RSMB"
constexpr uint32_t kHeaderVersion = 1;
constexpr uint32_t kCartRamSize = sizeof(sms::Machine::cartRam);

// Change detection: a sum of one 1 KiB slice a frame, so a change shows within 32 frames at a
// cost of a few thousand cycles; written back once nothing changed for 64 frames.
constexpr int kSliceWords = 256;
constexpr int kSlices = kCartRamSize / (kSliceWords * 4);
constexpr uint32_t kQuietFrames = 64;
constexpr int kSectors = kCartRamSize / kSectorSize;
constexpr uint32_t kHeaderSize = 12 + 4 * kSectors;
// Write-back pace: 64 bytes a frame cost the frame some tens of thousands of cycles (a byte
// takes the chip some hundreds), so a changed sector is written in about a second of play.
constexpr uint32_t kBytesPerFrame = 64;
constexpr uint32_t kEraseFrames = 600;  // an erase that takes longer has failed

// The flash chip, byte-wide, at the cartridge's save-memory address.
volatile uint8_t* const kFlash = reinterpret_cast<volatile uint8_t*>(0x0E000000);

// Everything that touches the flash runs from EWRAM: the cartridge's save memory is not to be
// read by code running from the cartridge's ROM. No call out of here while the chip is used.
#define SAVE_CODE __attribute__((section(".ewcode"), noinline))

SAVE_CODE void command(uint8_t code) {
  kFlash[0x5555] = 0xAA;
  kFlash[0x2AAA] = 0x55;
  kFlash[0x5555] = code;
}

SAVE_CODE void selectBank(uint32_t offset) {
  command(0xB0);
  kFlash[0] = static_cast<uint8_t>(offset >> 16);
}

// Waits until the byte at offset reads value; the chip answers with status bits until its
// operation ends. A chip that never gets there is told to stop.
SAVE_CODE bool waitFor(uint32_t offset, uint8_t value, uint32_t tries) {
  for (; tries > 0; --tries)
    if (kFlash[offset] == value) return true;
  command(0xF0);
  return false;
}

// Reads count bytes from offset (within one 64 KiB bank).
SAVE_CODE void flashRead(uint32_t offset, uint8_t* out, uint32_t count) {
  selectBank(offset);
  const uint32_t at = offset & (kBankBytes - 1);
  for (uint32_t i = 0; i < count; ++i) out[i] = kFlash[at + i];
}

// Starts erasing the 4 KiB sector at offset; flashErased tells when it is done.
SAVE_CODE void flashEraseStart(uint32_t offset) {
  selectBank(offset);
  command(0x80);
  kFlash[0x5555] = 0xAA;
  kFlash[0x2AAA] = 0x55;
  kFlash[offset & (kBankBytes - 1)] = 0x30;
}

// Whether the erase started at offset is done: the chip reads status bits until then. No
// command may go to the chip meanwhile, so the bank is the one the erase selected.
SAVE_CODE bool flashErased(uint32_t offset) {
  return kFlash[offset & (kBankBytes - 1)] == 0xFF;
}

// Waits for the erase at offset; a sector takes up to about half a second.
SAVE_CODE bool flashWaitErased(uint32_t offset) {
  return waitFor(offset & (kBankBytes - 1), 0xFF, 1u << 22);
}

// Writes count bytes of data at offset (within one bank, erased), a byte at a time; some tens
// of microseconds each.
SAVE_CODE bool flashProgram(uint32_t offset, const uint8_t* data, uint32_t count) {
  selectBank(offset);
  const uint32_t at = offset & (kBankBytes - 1);
  for (uint32_t i = 0; i < count; ++i) {
    if (data[i] == 0xFF) continue;  // erased already
    command(0xA0);
    kFlash[at + i] = data[i];
    if (!waitFor(at + i, data[i], 1u << 16)) return false;
  }
  return true;
}

bool flashWriteSector(uint32_t offset, const uint8_t* data, uint32_t count) {
  flashEraseStart(offset);
  return flashWaitErased(offset) && flashProgram(offset, data, count);
}

// A Fletcher-style sum of words: any single change and nearly every reordering changes it.
uint32_t sumWords(const uint32_t* words, int count) {
  uint32_t a = 0, b = 0;
  for (int i = 0; i < count; i += 4) {
    a += words[i];
    b += a;
    a += words[i + 1];
    b += a;
    a += words[i + 2];
    b += a;
    a += words[i + 3];
    b += a;
  }
  return a ^ (b << 16 | b >> 16);
}

void putWord(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t getWord(const uint8_t* at) {
  return at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24;
}

uint32_t sectorSum(const uint8_t* sector) {
  return sumWords(reinterpret_cast<const uint32_t*>(sector), kSectorSize / 4);
}

// What the game's cartridge RAM looked like, slice by slice, and what flash holds of it.
struct Watch {
  uint32_t sums[kSlices];
  uint32_t sectorSums[kSectors];  // of each sector as flash holds it (valid where not dirty)
  int next;                       // the slice looked at next
  uint8_t pending;                // a change not yet written back
  uint8_t dirty;                  // sectors that differ from flash, a bit each
  uint32_t quiet;                 // frames since the last change seen
  uint32_t writes;                // write-backs finished since start-up
};
__attribute__((section(".ewram"))) Watch watch;

// A write-back under way, a little each frame, so that the game does not stop for it: the
// header is erased first (an interrupted write-back leaves no header, and the next power-on
// blank RAM rather than a mixture of two saves), then each dirty sector is copied as it stands,
// erased and written, then the header with every sector's sum.
struct WriteBack {
  uint8_t active;
  uint8_t sectors;  // still to write, a bit each
  int8_t sector;    // the one under way: -1 the header's erase, kSectors the header, or a sector
  uint8_t erasing;  // its erase has been started and not yet seen done
  uint32_t waited;  // frames that erase has taken
  uint32_t next;    // its next byte to write
  uint32_t count;   // its bytes
  uint32_t sum;     // the copy's sum
  uint8_t copy[kSectorSize];
};
__attribute__((section(".ewram"), aligned(4))) WriteBack writeBack;

// The stream's room and page 0's, and the record that maps between them and the machine.
__attribute__((section(".ewram"), aligned(4))) uint8_t stream[kSlotSize];
__attribute__((section(".ewram"), aligned(4))) uint8_t scratch[sms::kStatePageSize];
__attribute__((section(".ewram"), aligned(alignof(rurarior::Snapshot))))
uint8_t recordRoom[sizeof(rurarior::Snapshot)];
// The ROM's CRC-32, which names the game in every state: summed at the first save or load.
struct RomCrc {
  const uint8_t* rom;
  uint32_t size;
  uint32_t crc;
};
__attribute__((section(".ewram"))) RomCrc romCrc;

uint32_t romCrcOf(const sms::Machine& machine) {
  if (romCrc.rom != machine.rom || romCrc.size != machine.romSize) {
    romCrc.crc = sms::crc32(machine.rom, machine.romSize);
    romCrc.rom = machine.rom;
    romCrc.size = machine.romSize;
  }
  return romCrc.crc;
}

// Made in place by install(); nothing of the payload goes to IWRAM, which the interpreter fills.
rurarior::Snapshot& record() {
  return *reinterpret_cast<rurarior::Snapshot*>(recordRoom);
}

uint32_t sliceSum(const sms::Machine& machine, int slice) {
  return sumWords(reinterpret_cast<const uint32_t*>(machine.cartRam) + slice * kSliceWords,
                  kSliceWords);
}

void noteChange(int slice, uint32_t sum) {
  watch.sums[slice] = sum;
  watch.dirty |= static_cast<uint8_t>(1u << (slice / (kSlices / kSectors)));
  watch.pending = 1;
  watch.quiet = 0;
}

uint32_t flashOffset(int sector) {
  return sector < 0 || sector == kSectors
             ? kHeaderAt
             : kCartRamAt + static_cast<uint32_t>(sector) * kSectorSize;
}

// The next piece of work: the next sector copied and its erase started, or the header made.
void nextSector(const sms::Machine& machine) {
  WriteBack& w = writeBack;
  w.next = 0;
  w.erasing = 0;
  if (w.sectors == 0) {
    w.sector = kSectors;
    putWord(w.copy, kHeaderMagic);
    putWord(w.copy + 4, kHeaderVersion);
    putWord(w.copy + 8, kCartRamSize);
    for (int i = 0; i < kSectors; ++i) putWord(w.copy + 12 + 4 * i, watch.sectorSums[i]);
    w.count = kHeaderSize;  // on the erase the write-back began with
    return;
  }
  int sector = 0;
  while (!(w.sectors & (1u << sector))) ++sector;
  w.sectors = static_cast<uint8_t>(w.sectors & ~(1u << sector));
  w.sector = static_cast<int8_t>(sector);
  memcpy(w.copy, machine.cartRam + sector * kSectorSize, kSectorSize);
  w.sum = sectorSum(w.copy);
  w.count = kSectorSize;
  flashEraseStart(flashOffset(sector));
  w.erasing = 1;
  w.waited = 0;
}

// Gives up: flash holds no header now; the sectors not written stay dirty for the next time.
void abandon() {
  WriteBack& w = writeBack;
  watch.dirty |= w.sectors;
  if (w.sector >= 0 && w.sector < kSectors) watch.dirty |= static_cast<uint8_t>(1u << w.sector);
  w.active = 0;
}

// Moves the write-back on by at most `budget` bytes written; `wait` waits for erases rather
// than looking once.
void stepWriteBack(const sms::Machine& machine, uint32_t budget, bool wait) {
  WriteBack& w = writeBack;
  while (w.active && budget > 0) {
    if (w.erasing) {
      const uint32_t at = flashOffset(w.sector);
      if (wait ? !flashWaitErased(at) : !flashErased(at)) {
        if (wait || ++w.waited > kEraseFrames) abandon();
        return;
      }
      w.erasing = 0;
      if (w.sector < 0) {
        nextSector(machine);
        continue;
      }
    }
    uint32_t count = w.count - w.next;
    if (count > budget) count = budget;
    if (!flashProgram(flashOffset(w.sector) + w.next, w.copy + w.next, count)) {
      abandon();
      return;
    }
    budget -= count;
    w.next += count;
    if (w.next < w.count) return;
    if (w.sector == kSectors) {
      w.active = 0;
      ++watch.writes;
      return;
    }
    watch.sectorSums[w.sector] = w.sum;
    nextSector(machine);
  }
}

void startWriteBack() {
  WriteBack& w = writeBack;
  watch.pending = 0;
  watch.quiet = 0;
  w.active = 1;
  w.sectors = watch.dirty;
  watch.dirty = 0;
  w.sector = -1;
  flashEraseStart(kHeaderAt);
  w.erasing = 1;
  w.waited = 0;
}

void startWatch(const sms::Machine& machine) {
  for (int i = 0; i < kSlices; ++i) watch.sums[i] = sliceSum(machine, i);
  watch.next = 0;
  watch.pending = 0;
  watch.quiet = 0;
}

}  // namespace

void install() {
  memcpy(__ewcode_start, __ewcode_load, static_cast<size_t>(__ewcode_end - __ewcode_start));
  asm volatile("" ::"r"(kSaveType));  // kept in the image for whoever looks for it
  // Emulators that size the chip by use see it as 128 KiB from the start.
  selectBank(kBankBytes);
  selectBank(0);
  memset(&watch, 0, sizeof watch);
  writeBack.active = 0;
  romCrc.rom = nullptr;
  new (recordRoom) rurarior::Snapshot;
}

void loadCartRam(sms::Machine& machine) {
  uint8_t header[kHeaderSize];
  flashRead(kHeaderAt, header, sizeof header);
  bool valid = getWord(header) == kHeaderMagic && getWord(header + 4) == kHeaderVersion &&
               getWord(header + 8) == kCartRamSize;
  if (valid) {
    flashRead(kCartRamAt, machine.cartRam, kCartRamSize);
    for (int i = 0; i < kSectors; ++i) {
      watch.sectorSums[i] = getWord(header + 12 + 4 * i);
      valid = valid && sectorSum(machine.cartRam + i * kSectorSize) == watch.sectorSums[i];
    }
  }
  // Damaged or none: blank, as a first power-on has it, and none of it is in flash yet.
  if (!valid) memset(machine.cartRam, 0, kCartRamSize);
  watch.dirty = valid ? 0 : static_cast<uint8_t>((1u << kSectors) - 1);
  // What the game finds is what save memory holds (or will, once written): changes count
  // from here, also those of its very first frame.
  startWatch(machine);
}

void watchCartRam(const sms::Machine& machine) {
  if (!machine.cartRamUsed) return;
  stepWriteBack(machine, kBytesPerFrame, false);
  const int slice = watch.next;
  watch.next = (slice + 1) % kSlices;
  const uint32_t sum = sliceSum(machine, slice);
  if (sum != watch.sums[slice]) {
    noteChange(slice, sum);
    return;
  }
  if (!watch.pending || writeBack.active || ++watch.quiet < kQuietFrames) return;
  startWriteBack();
}

void flushCartRam(const sms::Machine& machine) {
  stepWriteBack(machine, ~0u, true);
  if (!machine.cartRamUsed) return;
  // Every slice looked at now, not in turn: a change of the last frames is written too.
  for (int i = 0; i < kSlices; ++i) {
    const uint32_t sum = sliceSum(machine, i);
    if (sum != watch.sums[i]) noteChange(i, sum);
  }
  if (!watch.pending) return;
  startWriteBack();
  stepWriteBack(machine, ~0u, true);
}

uint32_t cartRamWrites() {
  return watch.writes;
}

SlotResult saveState(const sms::Machine& machine, uint32_t* size) {
  flushCartRam(machine);  // the chip takes one thing at a time
  sms::stateSave(machine, record(), scratch, romCrcOf(machine));
  const int32_t length = record().save(stream, kSlotSize);
  *size = static_cast<uint32_t>(length);
  if (length > kSlotSize) return kSlotTooLarge;
  for (int32_t at = 0; at < length; at += kSectorSize) {
    const int32_t left = length - at;
    const uint32_t count = left < static_cast<int32_t>(kSectorSize) ? left : kSectorSize;
    if (!flashWriteSector(kSlotAt + at, stream + at, count)) return kSlotWriteFailed;
  }
  return kSlotSaved;
}

SlotResult loadState(sms::Machine& machine, uint8_t* picture) {
  flushCartRam(machine);
  flashRead(kSlotAt, stream, 8);
  const uint32_t tag =
      static_cast<uint32_t>(stream[0]) << 24 | stream[1] << 16 | stream[2] << 8 | stream[3];
  const uint32_t declared =
      static_cast<uint32_t>(stream[4]) << 24 | stream[5] << 16 | stream[6] << 8 | stream[7];
  if (tag == 0xFFFFFFFFu) return kSlotEmpty;  // erased flash
  if (tag != rurarior::Snapshot::TAG_CONTAINER || declared > kSlotSize - 8) return kSlotDamaged;
  flashRead(kSlotAt, stream, declared + 8);

  // Page 0 goes to the scratch page, VRAM and cartridge RAM to the picture's room: the machine
  // is not touched until the whole state has been read and checked.
  rurarior::Snapshot& r = record();
  static_assert(sms::kVdpActiveLines * sms::kScreenWidth >= 3 * sms::kStatePageSize,
                "the picture's room holds three pages");
  r.pages[0] = scratch;
  for (int i = 1; i < 4; ++i) r.pages[i] = picture + (i - 1) * sms::kStatePageSize;
  for (int i = 4; i < rurarior::Snapshot::kPageCount; ++i) r.pages[i] = nullptr;
  r.reset();
  if (r.load(stream, static_cast<int32_t>(declared + 8)) < 0) return kSlotDamaged;
  switch (sms::stateLoad(machine, r, romCrcOf(machine))) {
    case sms::StateResult::ok:
      return kSlotLoaded;
    case sms::StateResult::otherRom:
      return kSlotOtherGame;
    default:
      return kSlotDamaged;
  }
}

}  // namespace saves
