// The machine's state mapped onto the snapshot record and back. Only the record's public
// fields are used, so this builds freestanding beside the core.
#include "state.h"

#include <cstring>

namespace sms {
namespace {

using rurarior::Snapshot;

constexpr std::uint32_t kFormat = 0x52534D31;  // "RSM1": this mapping, version 1
constexpr int kRamAt = 0x0000;
constexpr int kCramAt = 0x2000;
constexpr int kExtrasAt = 0x2020;
constexpr int kExtrasEnd = 0x2100;
constexpr int kChecksumWord = 15;
constexpr std::int32_t kMostLevel = 4 * 8191;  // the PSG's four channels at full volume

// Little-endian fields in page 0's extras area.
struct Writer {
  std::uint8_t* at;
  void u8(std::uint32_t v) { *at++ = static_cast<std::uint8_t>(v); }
  void u16(std::uint32_t v) {
    u8(v);
    u8(v >> 8);
  }
  void u32(std::uint32_t v) {
    u16(v);
    u16(v >> 16);
  }
};

struct Reader {
  const std::uint8_t* at;
  std::uint8_t u8() { return *at++; }
  std::uint16_t u16() {
    const std::uint16_t low = u8();
    return static_cast<std::uint16_t>(low | (u8() << 8));
  }
  std::uint32_t u32() {
    const std::uint32_t low = u16();
    return low | (static_cast<std::uint32_t>(u16()) << 16);
  }
};

// The CRC's byte table, made at compile time: a byte costs one look-up instead of eight shifts,
// which the GBA feels when a state takes in the whole ROM and 64 KiB of pages.
struct CrcTable {
  std::uint32_t entry[256];
  constexpr CrcTable() : entry() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t crc = i;
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
      entry[i] = crc;
    }
  }
};
constexpr CrcTable kCrcTable;

std::uint32_t crcStep(std::uint32_t crc, const std::uint8_t* bytes, std::uint32_t size) {
  for (std::uint32_t i = 0; i < size; ++i)
    crc = (crc >> 8) ^ kCrcTable.entry[(crc ^ bytes[i]) & 0xFF];
  return crc;
}

// The CRC of everything the state holds but the checksum word itself.
std::uint32_t contentChecksum(const Snapshot& record) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (int i = 0; i < 4; ++i) crc = crcStep(crc, record.pages[i], kStatePageSize);
  crc = crcStep(crc, record.byteBlock, Snapshot::kByteBlockSize);
  crc = crcStep(crc, record.quadBlock, Snapshot::kQuadBlockSize);
  for (int i = 0; i < Snapshot::kWordCount; ++i) {
    if (i == kChecksumWord) continue;
    std::uint8_t word[4];
    Writer{word}.u32(record.wordBlock[i]);
    crc = crcStep(crc, word, 4);
  }
  return ~crc;
}

// "rurarior-sms crc=XXXXXXXX size=N pal=P" without a formatting library.
void stateName(const Machine& m, std::uint32_t crc, char* out) {
  const char* parts[] = {"rurarior-sms crc=", " size=", " pal="};
  char* p = out;
  auto text = [&](const char* s) {
    while (*s) *p++ = *s++;
  };
  auto decimal = [&](std::uint32_t v) {
    char digits[10];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0) *p++ = digits[--n];
  };
  text(parts[0]);
  for (int shift = 28; shift >= 0; shift -= 4) *p++ = "0123456789ABCDEF"[(crc >> shift) & 15];
  text(parts[1]);
  decimal(m.romSize);
  text(parts[2]);
  decimal(m.vdp.pal);
  *p = '\0';
}

void putPsg(Writer& w, const Psg& psg) {
  for (int i = 0; i < 4; ++i) w.u16(psg.period[i]);
  for (int i = 0; i < 4; ++i) w.u8(psg.volume[i]);
  w.u8(psg.latched);
  for (int i = 0; i < 4; ++i) w.u16(psg.counter[i]);
  for (int i = 0; i < 4; ++i) w.u8(psg.output[i]);
  w.u16(psg.noise);
  w.u8(psg.tickPhase);
  // Where the sound's current output sample stands; meaningful only at the same sample rate.
  w.u32(psg.sampleRate);
  w.u32(static_cast<std::uint32_t>(psg.lengthError));
  w.u32(psg.toBoundary);
  w.u32(static_cast<std::uint32_t>(psg.accum));
}

bool getPsg(Reader& r, Psg& psg) {
  for (int i = 0; i < 4; ++i) psg.period[i] = r.u16();
  for (int i = 0; i < 4; ++i) psg.volume[i] = r.u8();
  psg.latched = r.u8();
  for (int i = 0; i < 4; ++i) psg.counter[i] = r.u16();
  for (int i = 0; i < 4; ++i) psg.output[i] = r.u8();
  psg.noise = r.u16();
  psg.tickPhase = r.u8();
  const std::uint32_t rate = r.u32();
  const std::int32_t lengthError = static_cast<std::int32_t>(r.u32());
  const std::uint32_t toBoundary = r.u32();
  const std::int32_t accum = static_cast<std::int32_t>(r.u32());
  bool ok = true;
  if (rate == psg.sampleRate && rate != 0) {
    // Only where a sample can stand: anything else makes the PSG's sums overflow.
    const std::int32_t most = kMostLevel * static_cast<std::int32_t>(psg.lengthBase + 1);
    ok = lengthError >= 0 && static_cast<std::uint32_t>(lengthError) < rate && toBoundary != 0 &&
         toBoundary <= psg.lengthBase + 1 && accum <= most && accum >= -most;
    psg.lengthError = lengthError;
    psg.toBoundary = toBoundary;
    psg.accum = accum;
  }
  ok = ok && psg.latched < 8 && psg.tickPhase < 16 && psg.period[3] < 8;
  for (int i = 0; i < 4; ++i) {
    ok = ok && psg.volume[i] < 16 && psg.output[i] < 2 && psg.counter[i] != 0;
    if (i < 3) ok = ok && psg.period[i] < 1024;
  }
  return ok;
}

}  // namespace

std::uint32_t crc32(const std::uint8_t* bytes, std::uint32_t size) {
  return ~crcStep(0xFFFFFFFFu, bytes, size);
}

void stateSave(const Machine& m, Snapshot& record, std::uint8_t* scratch) {
  stateSave(m, record, scratch, crc32(m.rom, m.romSize));
}

void stateSave(const Machine& m, Snapshot& record, std::uint8_t* scratch, std::uint32_t romCrc) {
  std::memset(scratch, 0, kStatePageSize);
  std::memcpy(scratch + kRamAt, m.ram, sizeof m.ram);
  std::memcpy(scratch + kCramAt, m.vdp.cram, sizeof m.vdp.cram);
  Writer extras{scratch + kExtrasAt};
  putPsg(extras, m.psg);
  extras.u32(static_cast<std::uint32_t>(m.psgCycle));

  // The record never writes through its pages when saving.
  record.pages[0] = scratch;
  record.pages[1] = const_cast<std::uint8_t*>(m.vdp.vram);
  record.pages[2] = const_cast<std::uint8_t*>(m.cartRam);
  record.pages[3] = const_cast<std::uint8_t*>(m.cartRam + kStatePageSize);
  for (int i = 4; i < Snapshot::kPageCount; ++i) record.pages[i] = nullptr;

  stateName(m, romCrc, record.name);

  const Z80& c = m.cpu;
  std::uint32_t* w = record.wordBlock;
  w[0] = c.af | (static_cast<std::uint32_t>(c.bc) << 16);
  w[1] = c.de | (static_cast<std::uint32_t>(c.hl) << 16);
  w[2] = c.af2 | (static_cast<std::uint32_t>(c.bc2) << 16);
  w[3] = c.de2 | (static_cast<std::uint32_t>(c.hl2) << 16);
  w[4] = c.ix | (static_cast<std::uint32_t>(c.iy) << 16);
  w[5] = c.sp | (static_cast<std::uint32_t>(c.pc) << 16);
  w[6] = c.wz | (static_cast<std::uint32_t>(c.i) << 16) | (static_cast<std::uint32_t>(c.r) << 24);
  w[7] = (c.iff1 & 1) | ((c.iff2 & 1) << 1) | ((c.halted & 1) << 2) | ((c.eiPending & 1) << 3) |
         ((c.nmi & 1) << 4) | ((c.irq & 1) << 5) | (static_cast<std::uint32_t>(c.im) << 8) |
         (static_cast<std::uint32_t>(c.q) << 16) | (static_cast<std::uint32_t>(c.dataBus) << 24);
  w[8] = static_cast<std::uint32_t>(c.cycles);
  w[9] = m.frame;
  w[10] = kFormat;
  w[11] = romCrc;
  w[12] = m.romSize;
  w[13] = m.vdp.pal;
  w[14] = 0;

  const Vdp& v = m.vdp;
  std::uint8_t* b = record.byteBlock;
  std::memcpy(b, v.reg, 11);
  b[11] = v.status;
  b[12] = v.code;
  b[13] = v.latchFull;
  b[14] = v.latch;
  b[15] = v.readBuffer;
  b[16] = v.lineIrq;
  b[17] = v.lineCounter;
  b[18] = v.hCounter;
  b[19] = static_cast<std::uint8_t>(v.line);
  b[20] = static_cast<std::uint8_t>(v.line >> 8);
  b[21] = v.vScrollLatch;
  b[22] = static_cast<std::uint8_t>(v.address);
  b[23] = static_cast<std::uint8_t>(v.address >> 8);
  b[24] = m.memoryControl;
  b[25] = m.ioControl;
  b[26] = m.pauseLatch;
  b[27] = m.cartRamUsed;
  b[28] = 0;
  b[29] = 0;

  std::memcpy(record.quadBlock, m.mapper, 4);
  w[kChecksumWord] = contentChecksum(record);
}

StateResult stateLoad(Machine& m, const Snapshot& record) {
  return stateLoad(m, record, crc32(m.rom, m.romSize));
}

StateResult stateLoad(Machine& m, const Snapshot& record, std::uint32_t romCrc) {
  const std::uint32_t* w = record.wordBlock;
  if (w[10] != kFormat || std::memcmp(record.name, "rurarior-sms ", 13) != 0)
    return StateResult::notAState;
  if (w[11] != romCrc || w[12] != m.romSize || w[13] != m.vdp.pal) return StateResult::otherRom;
  for (int i = 0; i < 4; ++i)
    if (record.pages[i] == nullptr) return StateResult::damaged;
  if (w[kChecksumWord] != contentChecksum(record)) return StateResult::damaged;

  // Everything is decoded and checked before anything changes, so a refused state leaves the
  // machine as it was.
  const std::uint8_t* page0 = record.pages[0];
  Reader extras{page0 + kExtrasAt};
  Psg psg = m.psg;
  if (!getPsg(extras, psg)) return StateResult::damaged;
  const std::int32_t psgCycle = static_cast<std::int32_t>(extras.u32());
  static_assert(kExtrasAt + 64 <= kExtrasEnd, "the extras outgrew their area");

  Z80 c = m.cpu;
  c.af = static_cast<std::uint16_t>(w[0]);
  c.bc = static_cast<std::uint16_t>(w[0] >> 16);
  c.de = static_cast<std::uint16_t>(w[1]);
  c.hl = static_cast<std::uint16_t>(w[1] >> 16);
  c.af2 = static_cast<std::uint16_t>(w[2]);
  c.bc2 = static_cast<std::uint16_t>(w[2] >> 16);
  c.de2 = static_cast<std::uint16_t>(w[3]);
  c.hl2 = static_cast<std::uint16_t>(w[3] >> 16);
  c.ix = static_cast<std::uint16_t>(w[4]);
  c.iy = static_cast<std::uint16_t>(w[4] >> 16);
  c.sp = static_cast<std::uint16_t>(w[5]);
  c.pc = static_cast<std::uint16_t>(w[5] >> 16);
  c.wz = static_cast<std::uint16_t>(w[6]);
  c.i = static_cast<std::uint8_t>(w[6] >> 16);
  c.r = static_cast<std::uint8_t>(w[6] >> 24);
  c.iff1 = w[7] & 1;
  c.iff2 = (w[7] >> 1) & 1;
  c.halted = (w[7] >> 2) & 1;
  c.eiPending = (w[7] >> 3) & 1;
  c.nmi = (w[7] >> 4) & 1;
  c.irq = (w[7] >> 5) & 1;
  c.im = static_cast<std::uint8_t>(w[7] >> 8);
  c.q = static_cast<std::uint8_t>(w[7] >> 16);
  c.dataBus = static_cast<std::uint8_t>(w[7] >> 24);
  c.cycles = static_cast<std::int32_t>(w[8]);
  // A state is taken between frames: at most one instruction's overshoot into the next.
  if (c.im > 2 || c.cycles < 0 || c.cycles > 64 || psgCycle < 0 || psgCycle > c.cycles)
    return StateResult::damaged;

  const std::uint8_t* b = record.byteBlock;
  const std::uint16_t line = static_cast<std::uint16_t>(b[19] | (b[20] << 8));
  const std::uint16_t address = static_cast<std::uint16_t>(b[22] | (b[23] << 8));
  if (b[12] > 3 || b[13] > 1 || b[16] > 1 || address > 0x3FFF || line >= vdpLinesPerFrame(m.vdp))
    return StateResult::damaged;
  // Colours are --BBGGRR: a front end looks them up in a table of 64.
  for (int i = 0; i < 32; ++i)
    if (page0[kCramAt + i] > 0x3F) return StateResult::damaged;

  std::memcpy(m.ram, page0 + kRamAt, sizeof m.ram);
  std::memcpy(m.vdp.cram, page0 + kCramAt, sizeof m.vdp.cram);
  std::memcpy(m.vdp.vram, record.pages[1], sizeof m.vdp.vram);
  std::memcpy(m.cartRam, record.pages[2], kStatePageSize);
  std::memcpy(m.cartRam + kStatePageSize, record.pages[3], kStatePageSize);
  m.psg = psg;
  m.psgCycle = psgCycle;
  m.cpu = c;
  m.frame = w[9];

  Vdp& v = m.vdp;
  std::memcpy(v.reg, b, 11);
  v.status = b[11];
  v.code = b[12];
  v.latchFull = b[13];
  v.latch = b[14];
  v.readBuffer = b[15];
  v.lineIrq = b[16];
  v.lineCounter = b[17];
  v.hCounter = b[18];
  v.line = line;
  v.vScrollLatch = b[21];
  v.address = address;
  v.spriteCacheValid = 0;
  std::memset(v.tileChanged, 0xFF, sizeof v.tileChanged);  // all of VRAM is new to a front end
  m.memoryControl = b[24];
  m.ioControl = b[25];
  m.pauseLatch = b[26];

  std::memcpy(m.mapper, record.quadBlock, 4);
  machineRemap(m);
  m.cartRamUsed = b[27];
  return StateResult::ok;
}

}  // namespace sms
