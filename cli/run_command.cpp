// rurarior-cli run: powers the emulator core on with a ROM, runs it headless for a number of
// frames with scripted pad input, and writes the picture, sound, memories and state.
#include "run_command.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "build_image.h"
#include "machine.h"
#include "rom_input.h"
#include "snapshot.h"
#include "state.h"

#ifdef RURARIOR_HAVE_PNG
#include <png.h>
#endif

namespace rurarior {
namespace {

const char kProgram[] = "rurarior-cli";
constexpr int kSampleRate = 44100;
// An hour of play: longer runs would hold gigabytes of sound in memory.
constexpr long kMaxFrames = 216000;

const char kUsage[] =
    "Usage: rurarior-cli run ROM [OPTIONS]\n"
    "\n"
    "Runs a Master System ROM on Rurarior's own emulator from power-on (no BIOS),\n"
    "headless and as fast as it can, and writes what the machine shows and holds at\n"
    "the end. A frame ends where vertical blank starts.\n"
    "\n"
    "Options:\n"
    "  --frames N            run N frames (default 60).\n"
    "  --pal                 313-line PAL timing instead of 262-line NTSC.\n"
    "  --press KEYS@A-B      hold pad 1's KEYS during frames A to B (counted from 1);\n"
    "                        KEYS from U D L R 1 2, and P for Pause (an NMI at A).\n"
    "                        Repeatable; @A alone means one frame.\n"
    "                          rurarior-cli run game.sms --press R1@10-20 --press P@30\n"
    "  --png FILE            frame N's picture, 256 pixels wide and 192 (224, 240) high.\n"
    "  --png-every FOLDER    every frame's picture, as FOLDER/frame-00001.png and on\n"
    "                        (the folder must exist).\n"
    "  --ram FILE            the 8,192 bytes of RAM (C000-DFFF).\n"
    "  --vram FILE           the 16,384 bytes of video RAM.\n"
    "  --cram FILE           the 32 palette entries, one byte each (--BBGGRR).\n"
    "  --wav FILE            the whole run's sound, 16-bit mono PCM at 44,100 Hz.\n"
    "  --state-out FILE      the machine's state at the end, as a snapshot stream.\n"
    "  --state-in FILE       start from a state saved by --state-out instead of\n"
    "                        power-on, and run N more frames.\n"
    "  --cart-ram FILE       battery save: cartridge RAM is read from FILE when it\n"
    "                        exists, and written back if the game used it.\n"
    "  --trace FILE          one line per instruction: PC, opcode bytes, registers\n"
    "                        (written as the run goes; slow).\n"
    "  -h, --help            show this text.\n"
    "\n"
    "An output file is replaced only when complete; a failed run writes nothing.\n";

struct Press {
  std::uint8_t buttons = 0;
  bool pause = false;
  long from = 0, to = 0;
};

struct RunOptions {
  std::string rom;
  long frames = 60;
  bool pal = false;
  std::vector<Press> presses;
  std::string png, pngEvery, ram, vram, cram, wav, stateOut, stateIn, cartRam, trace;
  bool help = false;
};

int usageError(std::FILE* err, const std::string& text) {
  std::fprintf(err, "%s: run: %s\nTry '%s run --help'.\n", kProgram, text.c_str(), kProgram);
  return 2;
}

bool parseCount(const std::string& text, long& value) {
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value > 0;
}

bool parsePress(const std::string& text, Press& press) {
  const std::size_t at = text.find('@');
  if (at == std::string::npos || at == 0) return false;
  for (std::size_t i = 0; i < at; ++i) {
    switch (text[i]) {
      case 'U':
      case 'u':
        press.buttons |= sms::kUp;
        break;
      case 'D':
      case 'd':
        press.buttons |= sms::kDown;
        break;
      case 'L':
      case 'l':
        press.buttons |= sms::kLeft;
        break;
      case 'R':
      case 'r':
        press.buttons |= sms::kRight;
        break;
      case '1':
        press.buttons |= sms::kButton1;
        break;
      case '2':
        press.buttons |= sms::kButton2;
        break;
      case 'P':
      case 'p':
        press.pause = true;
        break;
      default:
        return false;
    }
  }
  const std::string range = text.substr(at + 1);
  const std::size_t dash = range.find('-');
  if (dash == std::string::npos) {
    if (!parseCount(range, press.from)) return false;
    press.to = press.from;
    return true;
  }
  return parseCount(range.substr(0, dash), press.from) &&
         parseCount(range.substr(dash + 1), press.to) && press.from <= press.to;
}

int parse(const std::vector<std::string>& args, RunOptions& options, std::FILE* err) {
  struct FileOption {
    const char* name;
    std::string* into;
  };
  const FileOption files[] = {
      {"--png", &options.png},
      {"--png-every", &options.pngEvery},
      {"--ram", &options.ram},
      {"--vram", &options.vram},
      {"--cram", &options.cram},
      {"--wav", &options.wav},
      {"--state-out", &options.stateOut},
      {"--state-in", &options.stateIn},
      {"--cart-ram", &options.cartRam},
      {"--trace", &options.trace},
  };
  bool haveRom = false, haveFrames = false, optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      if (haveRom) return usageError(err, "only one ROM may be given ('" + arg + "')");
      options.rom = arg;
      haveRom = true;
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      continue;
    }
    if (arg == "--pal") {
      options.pal = true;
      continue;
    }
    std::string name = arg, value;
    bool haveValue = false;
    const std::size_t equals = arg.find('=');
    if (equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      haveValue = true;
    }
    auto takeValue = [&]() -> bool {
      if (haveValue) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    if (name == "--frames") {
      if (!takeValue()) return usageError(err, "option --frames needs a value");
      if (haveFrames) return usageError(err, "option --frames given twice");
      if (!parseCount(value, options.frames))
        return usageError(err, "--frames takes a positive whole number, not '" + value + "'");
      if (options.frames > kMaxFrames)
        return usageError(
            err, "--frames may be at most " + std::to_string(kMaxFrames) + " (an hour of play)");
      haveFrames = true;
      continue;
    }
    if (name == "--press") {
      if (!takeValue()) return usageError(err, "option --press needs a value");
      Press press;
      if (!parsePress(value, press))
        return usageError(err,
                          "--press takes KEYS@FROM-TO such as R1@10-20 (keys U D L R 1 2 "
                          "P, frames from 1), not '" +
                              value + "'");
      options.presses.push_back(press);
      continue;
    }
    const FileOption* file = nullptr;
    for (const FileOption& candidate : files)
      if (name == candidate.name) file = &candidate;
    if (!file) return usageError(err, "unknown option '" + arg + "'");
    if (!takeValue()) return usageError(err, "option " + name + " needs a value");
    if (value.empty()) return usageError(err, "option " + name + " needs a non-empty value");
    if (!file->into->empty()) return usageError(err, "option " + name + " given twice");
    *file->into = value;
  }
  if (options.help) return 0;
  if (!haveRom) return usageError(err, "no ROM given");
  // Two outputs into one file would leave only the last; refuse before running.
  const std::string* outputs[] = {&options.png, &options.ram,      &options.vram, &options.cram,
                                  &options.wav, &options.stateOut, &options.trace};
  for (const std::string* a : outputs)
    for (const std::string* b : outputs)
      if (a < b && !a->empty() && *a == *b)
        return usageError(err, "two outputs name the same file '" + *a + "'");
  return 0;
}

bool readFile(const std::string& path, std::vector<unsigned char>& bytes, std::size_t limit,
              std::string& reason) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    reason = std::strerror(errno);
    return false;
  }
  unsigned char buffer[65536];
  std::size_t count;
  while (bytes.size() <= limit && (count = std::fread(buffer, 1, sizeof buffer, file)) != 0)
    bytes.insert(bytes.end(), buffer, buffer + count);
  const bool failed = std::ferror(file) != 0;
  if (failed) reason = errno != 0 ? std::strerror(errno) : "read error";
  std::fclose(file);
  return !failed;
}

bool fileExists(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  std::fclose(file);
  return true;
}

// Writes one output through the image build's safe path: a complete temporary file replaces the
// old one, and a file that is the ROM is refused.
bool writeOutput(const std::string& path, const std::vector<unsigned char>& bytes,
                 const std::string& romFile, std::FILE* err) {
  static const std::vector<unsigned char> nothing;
  BuildOptions options;
  options.romBytes = &nothing;
  const BuildResult result =
      buildImage(bytes.data(), bytes.size(), path.c_str(), romFile.c_str(), options);
  if (result.ok()) return true;
  std::string message = result.message;
  for (char& c : message)
    if (c == '\n') c = ' ';
  if (result.status == BuildStatus::sameFile)
    message = "this is the ROM itself; choose another file (the ROM was left as it is)";
  std::fprintf(err, "%s: run: %s: %s%s%s\n", kProgram, path.c_str(), message.c_str(),
               result.detail.empty() ? "" : ": ", result.detail.c_str());
  return false;
}

// Stores value little-endian in at[0 .. bytes-1].
void putLittle(unsigned char* at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::vector<unsigned char> makeWav(const std::vector<std::int16_t>& samples) {
  const std::uint32_t dataSize = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<unsigned char> out(44 + static_cast<std::size_t>(dataSize));
  unsigned char* h = out.data();
  std::memcpy(h, "RIFF", 4);
  putLittle(h + 4, 36 + dataSize, 4);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  putLittle(h + 16, 16, 4);  // format chunk size
  putLittle(h + 20, 1, 2);   // PCM
  putLittle(h + 22, 1, 2);   // mono
  putLittle(h + 24, kSampleRate, 4);
  putLittle(h + 28, kSampleRate * 2, 4);
  putLittle(h + 32, 2, 2);
  putLittle(h + 34, 16, 2);
  std::memcpy(h + 36, "data", 4);
  putLittle(h + 40, dataSize, 4);
  for (std::size_t i = 0; i < samples.size(); ++i)
    putLittle(h + 44 + 2 * i, static_cast<std::uint16_t>(samples[i]), 2);
  return out;
}

#ifdef RURARIOR_HAVE_PNG
// One --BBGGRR colour's channel (shift 0, 2, 4) as an 8-bit level.
unsigned char level(std::uint8_t colour, int shift) {
  return static_cast<unsigned char>(((colour >> shift) & 3) * 85);
}

void appendPng(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

bool makePng(const std::uint8_t* picture, int height, std::vector<unsigned char>& out,
             std::string& reason) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    reason = "out of memory";
    return false;
  }
  std::vector<unsigned char> rgb(static_cast<std::size_t>(sms::kScreenWidth) * 3 * height);
  for (int i = 0; i < sms::kScreenWidth * height; ++i) {
    rgb[i * 3] = level(picture[i], 0);
    rgb[i * 3 + 1] = level(picture[i], 2);
    rgb[i * 3 + 2] = level(picture[i], 4);
  }
  std::vector<png_bytep> rows(height);
  for (int y = 0; y < height; ++y)
    rows[y] = &rgb[static_cast<std::size_t>(y) * sms::kScreenWidth * 3];
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    reason = "the picture could not be encoded";
    return false;
  }
  png_set_write_fn(png, &out, appendPng, nullptr);
  png_set_IHDR(png, info, sms::kScreenWidth, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}
#endif

struct Trace {
  std::FILE* file;
  sms::Machine* machine;
};

void traceLine(void* user, const sms::Z80& cpu) {
  auto* trace = static_cast<Trace*>(user);
  const sms::Machine& m = *trace->machine;
  auto peek = [&](std::uint16_t address) {
    return m.readPage[address >> sms::kPageShift][address & (sms::kPageSize - 1)];
  };
  std::fprintf(trace->file,
               "%04X %02X %02X %02X %02X AF=%04X BC=%04X DE=%04X HL=%04X IX=%04X IY=%04X "
               "SP=%04X I=%02X R=%02X IFF=%d%d IM%d line=%d cycle=%d\n",
               cpu.pc, peek(cpu.pc), peek(static_cast<std::uint16_t>(cpu.pc + 1)),
               peek(static_cast<std::uint16_t>(cpu.pc + 2)),
               peek(static_cast<std::uint16_t>(cpu.pc + 3)), cpu.af, cpu.bc, cpu.de, cpu.hl, cpu.ix,
               cpu.iy, cpu.sp, cpu.i, cpu.r, cpu.iff1, cpu.iff2, cpu.im, m.vdp.line, cpu.cycles);
}

std::string stateProblem(sms::StateResult result) {
  switch (result) {
    case sms::StateResult::notAState:
      return "this snapshot stream is not a Rurarior machine state";
    case sms::StateResult::otherRom:
      return "this state belongs to another ROM (or to the other of NTSC and PAL)";
    case sms::StateResult::damaged:
      return "this state is damaged: a value is out of range or a page is missing";
    case sms::StateResult::ok:
      break;
  }
  return "";
}

}  // namespace

bool runWritesPng() {
#ifdef RURARIOR_HAVE_PNG
  return true;
#else
  return false;
#endif
}

int runRunCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  RunOptions options;
  if (const int status = parse(args, options, err)) return status;
  if (options.help) {
    std::fputs(kUsage, out);
    return 0;
  }
#ifndef RURARIOR_HAVE_PNG
  if (!options.png.empty() || !options.pngEvery.empty()) {
    std::fprintf(err, "%s: run: this build cannot write PNG pictures (--png)\n", kProgram);
    return 1;
  }
#endif

  RomInput rom;
  parseRomArgument(options.rom, rom);
  std::string reason;
  if (!loadRomInput(rom, reason)) {
    std::fprintf(err, "%s: run: %s: %s\n", kProgram, options.rom.c_str(), reason.c_str());
    return 1;
  }
  std::vector<unsigned char> romBytes;
  const std::size_t limit = sms::kMaxRomSize + sms::kCopierHeaderSize;
  if (rom.inArchive) {
    romBytes = rom.bytes;
  } else if (!readFile(rom.file, romBytes, limit, reason)) {
    std::fprintf(err, "%s: run: %s: the ROM could not be read: %s\n", kProgram, options.rom.c_str(),
                 reason.c_str());
    return 1;
  }
  if (romBytes.empty()) {
    std::fprintf(err, "%s: run: %s: the ROM is empty\n", kProgram, options.rom.c_str());
    return 1;
  }
  const std::uint32_t start =
      romBytes.size() > limit ? 0
                              : sms::romStartOffset(static_cast<std::uint32_t>(romBytes.size()));
  if (romBytes.size() - start > sms::kMaxRomSize) {
    std::fprintf(err,
                 "%s: run: %s: the ROM is larger than 4 MiB, the most a Master System "
                 "cartridge maps\n",
                 kProgram, options.rom.c_str());
    return 1;
  }

  auto machine = std::make_unique<sms::Machine>();
  sms::Machine& m = *machine;
  if (!sms::machinePowerOn(m, romBytes.data(), static_cast<std::uint32_t>(romBytes.size()),
                           options.pal ? 1 : 0, kSampleRate)) {
    std::fprintf(err, "%s: run: %s: the ROM could not be mapped\n", kProgram, options.rom.c_str());
    return 1;
  }

  if (!options.cartRam.empty() && fileExists(options.cartRam)) {
    std::vector<unsigned char> save;
    if (!readFile(options.cartRam, save, sizeof m.cartRam, reason)) {
      std::fprintf(err, "%s: run: %s: the battery save could not be read: %s\n", kProgram,
                   options.cartRam.c_str(), reason.c_str());
      return 1;
    }
    if (save.size() > sizeof m.cartRam) {
      std::fprintf(err, "%s: run: %s: a battery save holds at most 32,768 bytes\n", kProgram,
                   options.cartRam.c_str());
      return 1;
    }
    std::memcpy(m.cartRam, save.data(), save.size());
  }

  if (!options.stateIn.empty()) {
    std::vector<unsigned char> stream;
    if (!readFile(options.stateIn, stream, 0x7FFFFFFF, reason)) {
      std::fprintf(err, "%s: run: %s: the state could not be read: %s\n", kProgram,
                   options.stateIn.c_str(), reason.c_str());
      return 1;
    }
    Snapshot record;
    std::vector<std::vector<std::uint8_t>> pages(Snapshot::kPageCount,
                                                 std::vector<std::uint8_t>(Snapshot::kPageSize));
    // What the stream leaves out is what save() skips: page 0 as the reference page, the
    // others as zeros.
    std::memcpy(pages[0].data(), kReferencePage, Snapshot::kPageSize);
    for (int i = 0; i < Snapshot::kPageCount; ++i) record.setPage(i, pages[i].data());
    const std::int32_t used =
        stream.size() > 0x7FFFFFFF
            ? -1
            : record.load(stream.data(), static_cast<std::int32_t>(stream.size()));
    if (used < 0) {
      std::fprintf(err, "%s: run: %s: not a snapshot stream, or a damaged one\n", kProgram,
                   options.stateIn.c_str());
      return 1;
    }
    const sms::StateResult result = sms::stateLoad(m, record);
    if (result != sms::StateResult::ok) {
      std::fprintf(err, "%s: run: %s: %s\n", kProgram, options.stateIn.c_str(),
                   stateProblem(result).c_str());
      return 1;
    }
  }

  std::FILE* traceFile = nullptr;
  if (!options.trace.empty()) {
    // A trace can run to gigabytes, so it is streamed to its file rather than held.
    traceFile = std::fopen(options.trace.c_str(), "w");
    if (!traceFile) {
      std::fprintf(err, "%s: run: %s: the trace could not be created: %s\n", kProgram,
                   options.trace.c_str(), std::strerror(errno));
      return 1;
    }
  }
  Trace trace{traceFile, &m};

  std::vector<std::uint8_t> picture(static_cast<std::size_t>(sms::kScreenWidth) *
                                    sms::kMaxActiveLines);
  std::vector<std::int16_t> sound;
  std::vector<std::int16_t> frameSound(4096);
  std::vector<std::uint8_t> colours(picture.size());
  m.picture = picture.data();
  std::uint64_t cyclesRun = 0;
  for (long frame = 1; frame <= options.frames; ++frame) {
    m.pad1 = 0;
    m.pauseHeld = 0;
    for (const Press& press : options.presses) {
      if (frame < press.from || frame > press.to) continue;
      m.pad1 |= press.buttons;
      if (press.pause) m.pauseHeld = 1;
    }
    m.audio = options.wav.empty() ? nullptr : frameSound.data();
    m.audioCapacity = static_cast<int>(frameSound.size());
    const int samples =
        traceFile ? sms::machineRunFrameTraced(m, traceLine, &trace) : sms::machineRunFrame(m);
    cyclesRun += static_cast<std::uint64_t>(m.lastFrameCycles);
    if (m.audio) sound.insert(sound.end(), frameSound.begin(), frameSound.begin() + samples);
#ifdef RURARIOR_HAVE_PNG
    if (!options.pngEvery.empty()) {
      char name[32];
      std::snprintf(name, sizeof name, "/frame-%05ld.png", frame);
      const std::string path = options.pngEvery + name;
      std::vector<unsigned char> png;
      sms::machinePictureColours(m, colours.data());
      const bool made = makePng(colours.data(), sms::vdpActiveLines(m.vdp), png, reason);
      if (!made) std::fprintf(err, "%s: run: %s: %s\n", kProgram, path.c_str(), reason.c_str());
      if (!made || !writeOutput(path, png, rom.file, err)) {
        if (traceFile) std::fclose(traceFile);
        return 1;
      }
    }
#endif
  }
  m.picture = nullptr;
  m.audio = nullptr;
  if (traceFile && std::fclose(traceFile) != 0) {
    std::fprintf(err, "%s: run: %s: the trace could not be written\n", kProgram,
                 options.trace.c_str());
    return 1;
  }

  bool ok = true;
  auto write = [&](const std::string& path, const std::vector<unsigned char>& bytes) {
    if (!path.empty() && ok) ok = writeOutput(path, bytes, rom.file, err);
  };
#ifdef RURARIOR_HAVE_PNG
  if (!options.png.empty()) {
    std::vector<unsigned char> png;
    m.picture = picture.data();
    sms::machinePictureColours(m, colours.data());
    m.picture = nullptr;
    if (!makePng(colours.data(), sms::vdpActiveLines(m.vdp), png, reason)) {
      std::fprintf(err, "%s: run: %s: %s\n", kProgram, options.png.c_str(), reason.c_str());
      return 1;
    }
    write(options.png, png);
  }
#endif
  write(options.ram, std::vector<unsigned char>(m.ram, m.ram + sizeof m.ram));
  write(options.vram, std::vector<unsigned char>(m.vdp.vram, m.vdp.vram + sizeof m.vdp.vram));
  write(options.cram, std::vector<unsigned char>(m.vdp.cram, m.vdp.cram + sizeof m.vdp.cram));
  if (!options.wav.empty()) {
    // Exactly as many samples as the frames last, also when a state started the run in the
    // middle of a sample.
    const std::uint64_t cycles = cyclesRun;
    const std::uint64_t wanted =
        cycles * kSampleRate / (options.pal ? sms::kClockPal : sms::kClockNtsc);
    const std::int16_t last = sound.empty() ? 0 : sound.back();
    sound.resize(static_cast<std::size_t>(wanted), last);
    write(options.wav, makeWav(sound));
  }
  if (!options.stateOut.empty()) {
    Snapshot record;
    std::vector<std::uint8_t> scratch(sms::kStatePageSize);
    sms::stateSave(m, record, scratch.data());
    const std::int32_t size = record.save(nullptr, 0);
    std::vector<unsigned char> stream(static_cast<std::size_t>(size));
    record.save(stream.data(), size);
    write(options.stateOut, stream);
  }
  if (!options.cartRam.empty() && m.cartRamUsed)
    write(options.cartRam, std::vector<unsigned char>(m.cartRam, m.cartRam + sizeof m.cartRam));
  return ok ? 0 : 1;
}

}  // namespace rurarior
