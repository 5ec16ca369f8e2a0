// Battery saves and the save-state slot in the cartridge's flash.
//
// Save memory is a 128 KiB flash chip (FLASH1M): the save state must fit beside the game's
// 32 KiB of cartridge RAM, and 32 KiB of SRAM holds the RAM alone. Layout, by flash offset:
//   0x00000-0x07FFF  cartridge RAM, byte for byte as the game sees it (the first 32 KiB of an
//                    emulator's .sav file is the Master System battery save as it is)
//   0x08000-0x0800F  its header: "RSMB", version 1, size 32768, checksum (little-endian words);
//                    without a valid header the RAM is taken as blank
//   0x08010-0x0FFFF  unused
//   0x10000-0x1FFFF  the save-state slot (bank 1): a snapshot stream as `rurarior-cli run
//                    --state-out` writes it, its length in its own container header
// Flash is erased in 4 KiB sectors and written a byte at a time; only sectors whose bytes differ
// are erased and written again.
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

// Whether the count bytes at offset are those of data.
SAVE_CODE bool flashSame(uint32_t offset, const uint8_t* data, uint32_t count) {
  selectBank(offset);
  const uint32_t at = offset & (kBankBytes - 1);
  for (uint32_t i = 0; i < count; ++i)
    if (kFlash[at + i] != data[i]) return false;
  return true;
}

// Erases the 4 KiB sector at offset and writes count bytes of data into it.
SAVE_CODE bool flashWriteSector(uint32_t offset, const uint8_t* data, uint32_t count) {
  selectBank(offset);
  const uint32_t at = offset & (kBankBytes - 1);
  command(0x80);
  kFlash[0x5555] = 0xAA;
  kFlash[0x2AAA] = 0x55;
  kFlash[at] = 0x30;
  // A sector erase takes up to about half a second; a byte, some tens of microseconds.
  if (!waitFor(at, 0xFF, 1u << 22)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (data[i] == 0xFF) continue;  // erased already
    command(0xA0);
    kFlash[at + i] = data[i];
    if (!waitFor(at + i, data[i], 1u << 16)) return false;
  }
  return true;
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

uint32_t cartRamSum(const sms::Machine& machine) {
  return sumWords(reinterpret_cast<const uint32_t*>(machine.cartRam), kCartRamSize / 4);
}

void putWord(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t getWord(const uint8_t* at) {
  return at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24;
}

struct Watch {
  uint32_t sums[kSlices];
  int next;         // the slice looked at next
  uint8_t pending;  // a change not yet written back
  uint32_t quiet;   // frames since the last change seen
  uint32_t writes;  // write-backs since start-up
};
__attribute__((section(".ewram"))) Watch watch;

// The stream's room and page 0's, and the record that maps between them and the machine.
__attribute__((section(".ewram"), aligned(4))) uint8_t stream[kSlotSize];
__attribute__((section(".ewram"), aligned(4))) uint8_t scratch[sms::kStatePageSize];
__attribute__((section(".ewram"), aligned(alignof(rurarior::Snapshot))))
uint8_t recordRoom[sizeof(rurarior::Snapshot)];
// Made in place by install(); nothing of the payload goes to IWRAM, which the interpreter fills.
rurarior::Snapshot& record() {
  return *reinterpret_cast<rurarior::Snapshot*>(recordRoom);
}

// Writes cartridge RAM back: the header is erased first, so that an interrupted write leaves no
// header and reads back as blank rather than as a mixture of two saves.
bool writeCartRam(const sms::Machine& machine) {
  bool headerGone = false;
  for (uint32_t at = 0; at < kCartRamSize; at += kSectorSize) {
    if (flashSame(kCartRamAt + at, machine.cartRam + at, kSectorSize)) continue;
    if (!headerGone) {
      if (!flashWriteSector(kHeaderAt, scratch, 0)) return false;
      headerGone = true;
    }
    if (!flashWriteSector(kCartRamAt + at, machine.cartRam + at, kSectorSize)) return false;
  }
  uint8_t header[16];
  putWord(header, kHeaderMagic);
  putWord(header + 4, kHeaderVersion);
  putWord(header + 8, kCartRamSize);
  putWord(header + 12, cartRamSum(machine));
  if (!headerGone && flashSame(kHeaderAt, header, sizeof header)) return true;
  return flashWriteSector(kHeaderAt, header, sizeof header);
}

void startWatch(const sms::Machine& machine) {
  const uint32_t* words = reinterpret_cast<const uint32_t*>(machine.cartRam);
  for (int i = 0; i < kSlices; ++i) watch.sums[i] = sumWords(words + i * kSliceWords, kSliceWords);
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
  new (recordRoom) rurarior::Snapshot;
}

void loadCartRam(sms::Machine& machine) {
  uint8_t header[16];
  flashRead(kHeaderAt, header, sizeof header);
  if (getWord(header) == kHeaderMagic && getWord(header + 4) == kHeaderVersion &&
      getWord(header + 8) == kCartRamSize) {
    flashRead(kCartRamAt, machine.cartRam, kCartRamSize);
    if (cartRamSum(machine) != getWord(header + 12))
      memset(machine.cartRam, 0, kCartRamSize);  // damaged: blank, as a first power-on has it
  }
  // What the game finds is what save memory holds (or would, once written): changes count
  // from here, also those of its very first frame.
  startWatch(machine);
}

void watchCartRam(const sms::Machine& machine) {
  if (!machine.cartRamUsed) return;
  const int slice = watch.next;
  watch.next = (slice + 1) % kSlices;
  const uint32_t sum = sumWords(
      reinterpret_cast<const uint32_t*>(machine.cartRam) + slice * kSliceWords, kSliceWords);
  if (sum != watch.sums[slice]) {
    watch.sums[slice] = sum;
    watch.pending = 1;
    watch.quiet = 0;
    return;
  }
  if (!watch.pending || ++watch.quiet < kQuietFrames) return;
  flushCartRam(machine);
}

void flushCartRam(const sms::Machine& machine) {
  if (!watch.pending) return;
  watch.pending = 0;
  watch.quiet = 0;
  // Sums of slices not yet seen again may still be old: they catch up, and a change they then
  // show is written back as any other (unchanged sectors are left alone).
  if (writeCartRam(machine)) ++watch.writes;
}

uint32_t cartRamWrites() {
  return watch.writes;
}

SlotResult saveState(const sms::Machine& machine, uint32_t* size) {
  sms::stateSave(machine, record(), scratch);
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
  switch (sms::stateLoad(machine, r)) {
    case sms::StateResult::ok:
      return kSlotLoaded;
    case sms::StateResult::otherRom:
      return kSlotOtherGame;
    default:
      return kSlotDamaged;
  }
}

}  // namespace saves
