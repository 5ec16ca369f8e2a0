// Battery saves and the save-state slot in the cartridge's flash.
//
// Save memory is a 128 KiB flash chip (FLASH1M): the save state must fit beside the game's
// 32 KiB of cartridge RAM, and 32 KiB of SRAM holds the RAM alone. Cartridge RAM is kept twice,
// copies A and B written in turn: a write-back goes to the older copy, whose header is erased
// first and written last, so whenever the power goes the newer copy is still whole. Layout, by
// flash offset:
//   0x00000-0x07FFF  copy A of cartridge RAM, byte for byte as the game sees it
//   0x08000-0x08033  copy A's header (below)
//   0x09000-0x09033  copy B's header
//   0x0A000-0x0FFFF  copy B, sectors 0-5
//   0x10000-0x1DFFF  the save-state slot: a snapshot stream as `rurarior-cli run --state-out`
//                    writes it, its length in its own container header
//   0x1E000-0x1FFFF  copy B, sectors 6 and 7
// A header: "RSMB", version 2, size 32768, the copy's sequence number (one more than the copy
// before), the sum of each 4 KiB sector, then the sum of the header's words before it
// (little-endian words). A copy counts when its header and every sector's sum match; power-on
// takes the one with the higher number. The first layout (version 1: copy A alone, its header
// without sequence number or own sum) is read as copy A numbered 0, so the first write-back
// after it goes to copy B. The slot starts where it did; copy B's last two sectors take the top
// of what was once a 64 KiB slot.
// Flash is erased in 4 KiB sectors and written a byte at a time; only sectors in which the copy
// written differs from the game's RAM are erased and written again.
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
constexpr uint32_t kSlotAt = 0x10000;
constexpr int32_t kSlotSize = kSlotBytes;
constexpr uint32_t kHeaderMagic = 0x424D5352;  // "RSMB"
constexpr uint32_t kFirstVersion = 1;
constexpr uint32_t kHeaderVersion = 2;
constexpr uint32_t kCartRamSize = sizeof(sms::Machine::cartRam);

// Change detection: a sum of one 1 KiB slice a frame, so a change shows within 32 frames at a
// cost of a few thousand cycles; written back once nothing changed for 64 frames.
constexpr int kSliceWords = 256;
constexpr int kSlices = kCartRamSize / (kSliceWords * 4);
constexpr uint32_t kQuietFrames = 64;
constexpr int kSectors = kCartRamSize / kSectorSize;
constexpr uint8_t kAllSectors = (1u << kSectors) - 1;
constexpr uint32_t kFirstHeaderSize = 12 + 4 * kSectors;
constexpr uint32_t kHeaderSize = 16 + 4 * kSectors + 4;
constexpr uint32_t kHeaderAt[2] = {0x08000, 0x09000};
static_assert(kSlotAt + kSlotBytes == 0x1E000, "copy B's last sectors follow the slot");
// Write-back pace: 64 bytes a frame cost the frame some tens of thousands of cycles (a byte
// takes the chip some hundreds), so a changed sector is written in about a second of play.
constexpr uint32_t kBytesPerFrame = 64;
constexpr uint32_t kEraseFrames = 600;  // an erase that takes longer has failed

// Where sector `sector` of copy `copy` lies.
uint32_t sectorAt(int copy, int sector) {
  if (copy == 0) return static_cast<uint32_t>(sector) * kSectorSize;
  return sector < 6 ? 0x0A000 + static_cast<uint32_t>(sector) * kSectorSize
                    : 0x1E000 + static_cast<uint32_t>(sector - 6) * kSectorSize;
}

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
  uint32_t sectorSums[kSectors];  // of each sector of the newest copy
  uint32_t sequence;              // the newest copy's number (0 with none)
  int8_t newest;                  // the newest whole copy, -1 with none
  uint8_t stale[2];               // sectors in which each copy differs from the newest, a bit each
  uint8_t pending;                // a change not yet written back
  uint8_t dirty;                  // sectors in which RAM differs from the newest copy
  int next;                       // the slice looked at next
  uint32_t quiet;                 // frames since the last change seen
  uint32_t writes;                // write-backs finished since start-up
};
__attribute__((section(".ewram"))) Watch watch;

// A write-back under way, a little each frame, so that the game does not stop for it. The
// sectors it writes are copied out of cartridge RAM at its start, all in the same frame: the copy
// is RAM as the game had it at one moment, whatever it writes meanwhile. They go to the older
// copy: its header erased first (from then on power-on takes the newer one), then each sector
// erased and written, then its header with every sector's sum and the next number.
struct WriteBack {
  uint8_t active;
  uint8_t target;   // the copy written
  uint8_t all;      // the sectors this write-back writes, a bit each
  uint8_t sectors;  // those still to write
  int8_t sector;    // the one under way: -1 the header's erase, kSectors the header, or a sector
  uint8_t erasing;  // its erase has been started and not yet seen done
  uint32_t waited;  // frames that erase has taken
  uint32_t at;      // where it goes in flash
  const uint8_t* data;      // its bytes
  uint32_t next;            // its next byte to write
  uint32_t count;           // its bytes
  uint32_t sums[kSectors];  // of every sector of the copy being made
};
__attribute__((section(".ewram"), aligned(4))) WriteBack writeBack;

// The stream's room and page 0's, and the record that maps between them and the machine. A
// write-back keeps its copy of cartridge RAM and the header it writes in the stream's room:
// the slot actions finish a write-back first.
__attribute__((section(".ewram"), aligned(4))) uint8_t stream[kSlotSize];
static_assert(kSlotSize >= kCartRamSize + kHeaderSize, "a write-back's copy fits the room");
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

uint32_t headerSum(const uint8_t* header) {
  uint32_t a = 0, b = 0;
  for (uint32_t i = 0; i + 4 < kHeaderSize; i += 4) {
    a += getWord(header + i);
    b += a;
  }
  return a ^ (b << 16 | b >> 16);
}

// The next piece of work: the next sector's erase started, or the header made.
void nextSector() {
  WriteBack& w = writeBack;
  w.next = 0;
  w.erasing = 0;
  if (w.sectors == 0) {
    uint8_t* header = stream + kCartRamSize;
    putWord(header, kHeaderMagic);
    putWord(header + 4, kHeaderVersion);
    putWord(header + 8, kCartRamSize);
    putWord(header + 12, watch.sequence + 1);
    for (int i = 0; i < kSectors; ++i) putWord(header + 16 + 4 * i, w.sums[i]);
    putWord(header + kHeaderSize - 4, headerSum(header));
    w.sector = kSectors;
    w.at = kHeaderAt[w.target];  // erased as the write-back began
    w.data = header;
    w.count = kHeaderSize;
    return;
  }
  int sector = 0;
  while (!(w.sectors & (1u << sector))) ++sector;
  w.sectors = static_cast<uint8_t>(w.sectors & ~(1u << sector));
  w.sector = static_cast<int8_t>(sector);
  w.at = sectorAt(w.target, sector);
  w.data = stream + sector * kSectorSize;
  w.count = kSectorSize;
  w.sums[sector] = sectorSum(w.data);
  flashEraseStart(w.at);
  w.erasing = 1;
  w.waited = 0;
}

// Gives up: the copy written has no header now and is made whole the next time; the newer one
// stands, and what this write-back had of RAM is to be written again.
void abandon() {
  WriteBack& w = writeBack;
  watch.stale[w.target] = kAllSectors;
  watch.dirty |= w.all;
  w.active = 0;
}

// The copy written is the newest now; the other lacks what was written.
void finish() {
  WriteBack& w = writeBack;
  w.active = 0;
  watch.newest = static_cast<int8_t>(w.target);
  ++watch.sequence;
  watch.stale[w.target] = 0;
  watch.stale[1 - w.target] |= w.all;
  memcpy(watch.sectorSums, w.sums, sizeof w.sums);
  ++watch.writes;
}

// Moves the write-back on by at most `budget` bytes written; `wait` waits for erases rather
// than looking once.
void stepWriteBack(uint32_t budget, bool wait) {
  WriteBack& w = writeBack;
  while (w.active && budget > 0) {
    if (w.erasing) {
      if (wait ? !flashWaitErased(w.at) : !flashErased(w.at)) {
        if (wait || ++w.waited > kEraseFrames) abandon();
        return;
      }
      w.erasing = 0;
      if (w.sector < 0) {
        nextSector();
        continue;
      }
    }
    uint32_t count = w.count - w.next;
    if (count > budget) count = budget;
    if (!flashProgram(w.at + w.next, w.data + w.next, count)) {
      abandon();
      return;
    }
    budget -= count;
    w.next += count;
    if (w.next < w.count) return;
    if (w.sector == kSectors) {
      finish();
      return;
    }
    nextSector();
  }
}

// Into the older copy (A when neither is whole) go the sectors in which RAM differs from it.
void startWriteBack(const sms::Machine& machine) {
  WriteBack& w = writeBack;
  watch.pending = 0;
  watch.quiet = 0;
  w.active = 1;
  w.target = watch.newest == 0 ? 1 : 0;
  w.all = static_cast<uint8_t>(watch.dirty | watch.stale[w.target]);
  w.sectors = w.all;
  watch.dirty = 0;
  memcpy(w.sums, watch.sectorSums, sizeof w.sums);
  for (int i = 0; i < kSectors; ++i)
    if (w.all & (1u << i))
      memcpy(stream + i * kSectorSize, machine.cartRam + i * kSectorSize, kSectorSize);
  w.sector = -1;
  w.at = kHeaderAt[w.target];
  flashEraseStart(w.at);
  w.erasing = 1;
  w.waited = 0;
}

void startWatch(const sms::Machine& machine) {
  for (int i = 0; i < kSlices; ++i) watch.sums[i] = sliceSum(machine, i);
  watch.next = 0;
  watch.pending = 0;
  watch.quiet = 0;
}

// Reads copy `copy` into ram, its number into *sequence and its sums into sums: whether it is
// whole, its header and every sector's sum as they should be.
bool readCopy(int copy, uint8_t* ram, uint32_t* sequence, uint32_t* sums) {
  uint8_t header[kHeaderSize];
  flashRead(kHeaderAt[copy], header, sizeof header);
  if (getWord(header) != kHeaderMagic || getWord(header + 8) != kCartRamSize) return false;
  const uint8_t* sectorSums = header + 16;
  if (getWord(header + 4) == kHeaderVersion) {
    if (getWord(header + kHeaderSize - 4) != headerSum(header)) return false;
    *sequence = getWord(header + 12);
  } else if (copy == 0 && getWord(header + 4) == kFirstVersion) {
    static_assert(kFirstHeaderSize <= kHeaderSize, "the first header is read whole");
    *sequence = 0;
    sectorSums = header + 12;
  } else {
    return false;
  }
  for (int i = 0; i < kSectors; ++i) {
    flashRead(sectorAt(copy, i), ram + i * kSectorSize, kSectorSize);
    sums[i] = getWord(sectorSums + 4 * i);
    if (sectorSum(ram + i * kSectorSize) != sums[i]) return false;
  }
  return true;
}

}  // namespace

void install() {
  memcpy(__ewcode_start, __ewcode_load, static_cast<size_t>(__ewcode_end - __ewcode_start));
  asm volatile("" ::"r"(kSaveType));  // kept in the image for whoever looks for it
  // Emulators that size the chip by use see it as 128 KiB from the start.
  selectBank(kBankBytes);
  selectBank(0);
  memset(&watch, 0, sizeof watch);
  watch.newest = -1;
  writeBack.active = 0;
  romCrc.rom = nullptr;
  new (recordRoom) rurarior::Snapshot;
}

void loadCartRam(sms::Machine& machine) {
  // Copy A into cartridge RAM, B into the stream's room, with their sums beside.
  uint32_t sequence[2] = {0, 0};
  const bool whole[2] = {readCopy(0, machine.cartRam, &sequence[0], watch.sectorSums),
                         readCopy(1, stream, &sequence[1], writeBack.sums)};
  int newest = -1;
  if (whole[0] && whole[1])
    newest = static_cast<int32_t>(sequence[1] - sequence[0]) > 0 ? 1 : 0;
  else if (whole[0] || whole[1])
    newest = whole[0] ? 0 : 1;
  watch.newest = static_cast<int8_t>(newest);
  watch.stale[0] = watch.stale[1] = kAllSectors;
  watch.dirty = kAllSectors;
  if (newest < 0) {
    // None whole: blank, as a first power-on has it, and none of it is in flash yet.
    memset(machine.cartRam, 0, kCartRamSize);
    watch.sequence = 0;
  } else {
    const int older = 1 - newest;
    watch.stale[newest] = 0;
    watch.dirty = 0;
    watch.sequence = sequence[newest];
    if (whole[older]) {
      watch.stale[older] = 0;
      for (int i = 0; i < kSectors; ++i)
        if (memcmp(machine.cartRam + i * kSectorSize, stream + i * kSectorSize, kSectorSize) != 0)
          watch.stale[older] = static_cast<uint8_t>(watch.stale[older] | 1u << i);
    }
    if (newest == 1) {
      memcpy(machine.cartRam, stream, kCartRamSize);
      memcpy(watch.sectorSums, writeBack.sums, sizeof watch.sectorSums);
    }
  }
  // What the game finds is what save memory holds (or will, once written): changes count
  // from here, also those of its very first frame.
  startWatch(machine);
}

void watchCartRam(const sms::Machine& machine) {
  if (!machine.cartRamUsed) return;
  stepWriteBack(kBytesPerFrame, false);
  const int slice = watch.next;
  watch.next = (slice + 1) % kSlices;
  const uint32_t sum = sliceSum(machine, slice);
  if (sum != watch.sums[slice]) {
    noteChange(slice, sum);
    return;
  }
  if (!watch.pending || writeBack.active || ++watch.quiet < kQuietFrames) return;
  startWriteBack(machine);
}

void flushCartRam(const sms::Machine& machine) {
  stepWriteBack(~0u, true);
  if (!machine.cartRamUsed) return;
  // Every slice looked at now, not in turn: a change of the last frames is written too.
  for (int i = 0; i < kSlices; ++i) {
    const uint32_t sum = sliceSum(machine, i);
    if (sum != watch.sums[i]) noteChange(i, sum);
  }
  if (!watch.pending) return;
  startWriteBack(machine);
  stepWriteBack(~0u, true);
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
