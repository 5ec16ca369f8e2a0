// The payload booted headless in mGBA (Debian's libmgba), with its result record read back and
// Master System frames reached exactly; shared by the payload's tests, benchmark and captures.
#pragma once

// The library's build flags first: they decide the layout of mCore and the GBA's structs.
#include <mgba/flags.h>

#include <mgba-util/vfs.h>
#include <mgba/core/blip_buf.h>
#include <mgba/core/core.h>
#include <mgba/core/log.h>
#include <mgba/core/timing.h>
#include <mgba/gba/core.h>
#include <mgba/internal/gba/gba.h>
#include <mgba/internal/gba/input.h>
#include <mgba/internal/arm/arm.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace rurarior::gba {

constexpr std::uint32_t kRecordAddress = 0x02000000;
constexpr std::uint32_t kRecordMagic = 0x31534D52;
constexpr std::uint32_t kCyclesPerFrame = 280896;  // 228 lines of 1,232 cycles
constexpr int kWidth = 240;
constexpr int kHeight = 160;
constexpr std::uint32_t kVcount = 0x04000006;
constexpr std::uint32_t kClock = 16777216;
constexpr int kAudioRate = 65536;  // the rate audio() gives samples at

// GBA keys as mGBA's setKeys takes them.
constexpr std::uint32_t kKeyA = 1u << GBA_KEY_A;
constexpr std::uint32_t kKeyB = 1u << GBA_KEY_B;
constexpr std::uint32_t kKeySelect = 1u << GBA_KEY_SELECT;
constexpr std::uint32_t kKeyStart = 1u << GBA_KEY_START;
constexpr std::uint32_t kKeyRight = 1u << GBA_KEY_RIGHT;
constexpr std::uint32_t kKeyLeft = 1u << GBA_KEY_LEFT;
constexpr std::uint32_t kKeyUp = 1u << GBA_KEY_UP;
constexpr std::uint32_t kKeyDown = 1u << GBA_KEY_DOWN;
constexpr std::uint32_t kKeyR = 1u << GBA_KEY_R;
constexpr std::uint32_t kKeyL = 1u << GBA_KEY_L;

// The payload's record at the start of EWRAM, field by field.
struct Record {
  std::uint32_t magic, frames, gbaFrames, ram, vram, cram, registers;
  std::uint16_t mode, panX, panY, reserved;
  std::uint32_t romAddress, romSize, shownFrame, emulateCycles, presentCycles, waitCycles;
  std::uint32_t stackFloor;
};

// mGBA reports every read past the cartridge's end; only its own failures are worth showing.
inline void logProblems(mLogger*, int category, mLogLevel level, const char* format, va_list args) {
  if (!(level & (mLOG_FATAL | mLOG_ERROR))) return;
  std::fprintf(stderr, "mGBA %s: ", mLogCategoryName(category));
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
}

class Emulator {
 public:
  Emulator() {
    static mLogger logger = {logProblems, nullptr};
    mLogSetDefaultLogger(&logger);
  }
  ~Emulator() {
    if (core_ == nullptr) return;
    mCoreConfigDeinit(&core_->config);
    core_->deinit(core_);  // unloads the ROM and frees the core
  }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Boots `image` as a cartridge with mGBA's own BIOS, `keys` held from the start, and with
  // `save` as its save memory when given (else mGBA's blank one). The image must outlive the
  // emulator.
  bool boot(const std::vector<unsigned char>& image, std::uint32_t keys = 0,
            const std::vector<unsigned char>* save = nullptr) {
    core_ = GBACoreCreate();
    if (core_ == nullptr) return false;
    if (!core_->init(core_)) {
      std::free(core_);  // as created; nothing of it was set up
      core_ = nullptr;
      return false;
    }
    mCoreInitConfig(core_, nullptr);
    pixels_.assign(static_cast<std::size_t>(kWidth) * kHeight, 0);
    core_->setVideoBuffer(core_, pixels_.data(), kWidth);
    VFile* file = VFileFromConstMemory(image.data(), image.size());
    if (file == nullptr || !core_->loadROM(core_, file)) return false;
    core_->reset(core_);
    if (save != nullptr) {
      // Taken as the 128 KiB flash the image asks for, before the payload first looks at it.
      GBASavedataForceType(&static_cast<GBA*>(core_->board)->memory.savedata, SAVEDATA_FLASH1M);
      if (!core_->savedataRestore(core_, save->data(), save->size(), true)) return false;
    }
    // Room for seven frames of sound: audio() must be called at least that often, or mGBA drops
    // what does not fit (tests that look at the picture only never call it, which is harmless).
    core_->setAudioBufferSize(core_, 8192);
    for (int side = 0; side < 2; ++side)
      blip_set_rates(core_->getAudioChannel(core_, side), kClock, kAudioRate);
    setKeys(keys);
    return true;
  }

  // The sound made since the last call, left and right averaged, at kAudioRate.
  std::vector<std::int16_t> audio() {
    blip_t* left = core_->getAudioChannel(core_, 0);
    blip_t* right = core_->getAudioChannel(core_, 1);
    const int count = blip_samples_avail(left);
    std::vector<short> l(static_cast<std::size_t>(count)), r(l.size());
    blip_read_samples(left, l.data(), count, 0);
    blip_read_samples(right, r.data(), count, 0);
    std::vector<std::int16_t> mono(l.size());
    for (std::size_t i = 0; i < mono.size(); ++i)
      mono[i] = static_cast<std::int16_t>((l[i] + r[i]) / 2);
    return mono;
  }

  void runFrame() { core_->runFrame(core_); }
  void step() { core_->step(core_); }
  void setKeys(std::uint32_t keys) { core_->setKeys(core_, keys); }
  std::uint32_t read32(std::uint32_t address) { return core_->busRead32(core_, address); }
  std::uint32_t read16(std::uint32_t address) { return core_->busRead16(core_, address); }
  std::uint32_t read8(std::uint32_t address) { return core_->busRead8(core_, address); }
  std::uint64_t now() const { return mTimingGlobalTime(core_->timing); }
  std::uint32_t line() { return read16(kVcount); }
  std::uint32_t pc() const { return static_cast<ARMCore*>(core_->cpu)->gprs[ARM_PC]; }
  bool thumb() const { return static_cast<ARMCore*>(core_->cpu)->executionMode == MODE_THUMB; }

  std::vector<unsigned char> readBlock(std::uint32_t address, std::size_t size) {
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<unsigned char>(read8(address + static_cast<std::uint32_t>(i)));
    return bytes;
  }

  Record record() {
    Record r;
    const std::uint32_t a = kRecordAddress;
    r.magic = read32(a);
    r.frames = read32(a + 4);
    r.gbaFrames = read32(a + 8);
    r.ram = read32(a + 12);
    r.vram = read32(a + 16);
    r.cram = read32(a + 20);
    r.registers = read32(a + 24);
    r.mode = static_cast<std::uint16_t>(read16(a + 28));
    r.panX = static_cast<std::uint16_t>(read16(a + 30));
    r.panY = static_cast<std::uint16_t>(read16(a + 32));
    r.reserved = static_cast<std::uint16_t>(read16(a + 34));
    r.romAddress = read32(a + 36);
    r.romSize = read32(a + 40);
    r.shownFrame = read32(a + 44);
    r.emulateCycles = read32(a + 48);
    r.presentCycles = read32(a + 52);
    r.waitCycles = read32(a + 56);
    r.stackFloor = read32(a + 60);
    return r;
  }
  bool running() { return read32(kRecordAddress) == kRecordMagic; }
  std::uint32_t frames() { return read32(kRecordAddress + 4); }
  std::uint32_t shownFrame() { return read32(kRecordAddress + 44); }

  // Runs until the record says Master System frame `frame` has just been completed: whole GBA
  // frames while two or more are still to come, then instruction by instruction, so that the
  // machine stands between that frame's end and the next one's first Z80 instruction. False when
  // it is not reached within `gbaFrameLimit` GBA frames, or was passed already.
  bool runToFrame(std::uint32_t frame, int gbaFrameLimit = 3000) {
    const std::uint32_t start = core_->frameCounter(core_);
    auto within = [&] {
      return static_cast<int>(core_->frameCounter(core_) - start) <= gbaFrameLimit;
    };
    while (within() && (!running() || frames() + 1 < frame)) runFrame();
    while (within() && frames() < frame) step();
    return running() && frames() == frame;
  }

  // Runs until the record's frame count changes; false after `gbaFrameLimit` GBA frames.
  bool stepToNextFrame(int gbaFrameLimit = 60) {
    const std::uint32_t from = frames();
    const std::uint64_t limit = now() + static_cast<std::uint64_t>(gbaFrameLimit) * kCyclesPerFrame;
    while (frames() == from && now() < limit) step();
    return frames() != from;
  }

  // The save memory as mGBA took it from the image, and its bytes now.
  SavedataType saveType() const { return static_cast<GBA*>(core_->board)->memory.savedata.type; }
  std::vector<unsigned char> saveData() {
    void* data = nullptr;
    const std::size_t size = core_->savedataClone(core_, &data);
    std::vector<unsigned char> bytes(static_cast<unsigned char*>(data),
                                     static_cast<unsigned char*>(data) + size);
    std::free(data);
    return bytes;
  }

  // The last frame drawn: 240 x 160 of mGBA's 32-bit pixels, red in the low byte.
  const std::vector<color_t>& pixels() const { return pixels_; }
  std::uint32_t gbaFrame() const { return core_->frameCounter(core_); }

 private:
  mCore* core_ = nullptr;
  std::vector<color_t> pixels_;
};

}  // namespace rurarior::gba
