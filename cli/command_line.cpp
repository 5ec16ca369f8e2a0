// Parses the command line and runs the builds; each front end only translates, the build
// routine does the work.
#include "command_line.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "build_image.h"
#include "gba_header.h"
#include "header.h"
#include "payload.h"
#include "platform.h"
#include "rom_input.h"
#include "run_command.h"
#include "snapshot_command.h"

#ifndef RURARIOR_VERSION
#define RURARIOR_VERSION "unknown"
#endif

namespace rurarior {
namespace {

const char kProgram[] = "rurarior-cli";

const char kUsage[] =
    "Usage: rurarior-cli [OPTIONS] ROM...\n"
    "       rurarior-cli info ROM...\n"
    "       rurarior-cli snapshot info FILE\n"
    "       rurarior-cli run ROM [OPTIONS]   (see rurarior-cli run --help)\n"
    "\n"
    "Writes a GBA cartridge image for each Master System ROM: the payload (a GBA\n"
    "program) followed byte for byte by the ROM. Nothing of the ROM is changed.\n"
    "A ROM may also be a zip archive: game.zip reads the one .sms file inside it,\n"
    "game.zip:ENTRY the entry of that name.\n"
    "\n"
    "Options:\n"
    "  -o, --output PATH   with one ROM: the image file to write;\n"
    "                      with several ROMs: an existing folder to write them into.\n"
    "                      Without it each image is written beside its ROM (or its\n"
    "                      archive), the extension replaced by .gba.\n"
    "                        rurarior-cli -o cart.gba game.sms\n"
    "  --payload FILE      use FILE as the payload instead of the built-in one.\n"
    "                        rurarior-cli --payload emulator.bin game.sms\n"
    "  --pad               pad the image with 0xFF bytes to the next power of two\n"
    "                      (an image that already is one stays as it is).\n"
    "                        rurarior-cli --pad game.sms\n"
    "  --pad-to SIZE       pad the image with 0xFF bytes to SIZE bytes; K and M mean\n"
    "                      KiB and MiB. An image larger than SIZE is refused.\n"
    "                        rurarior-cli --pad-to 4M game.sms\n"
    "  --title TEXT        write TEXT (up to 12 printable ASCII characters) as the\n"
    "                      game title of the GBA header (0xA0).\n"
    "                        rurarior-cli --title \"SONIC\" game.sms\n"
    "  --code XXXX         write XXXX (4 ASCII letters or digits) as the game code of\n"
    "                      the GBA header (0xAC). With --title or --code the header's\n"
    "                      complement check (0xBD) is set to match; nothing else of\n"
    "                      the payload changes.\n"
    "                        rurarior-cli --title SONIC --code ASNE game.sms\n"
    "  -h, --help          show this text and exit.\n"
    "  --version           show the version and exit.\n"
    "  --                  end of options: every further argument is a ROM.\n"
    "\n"
    "Commands:\n"
    "  info ROM...         show each ROM's size and Master System header: where it is,\n"
    "                      product code, version, region, size code and the stored\n"
    "                      and computed checksum.\n"
    "                        rurarior-cli info game.sms roms.zip\n"
    "  snapshot info FILE  list the chunks of a snapshot stream and say whether it\n"
    "                      loads, and where reading stopped.\n"
    "                        rurarior-cli snapshot info save.snp\n"
    "  run ROM [OPTIONS]   play ROM on Rurarior's own Master System emulator, headless,\n"
    "                      and write its picture, sound, memories or state.\n"
    "                        rurarior-cli run game.sms --frames 300 --png shot.png\n"
    "  (A ROM file named info, snapshot or run is given after --.)\n"
    "\n"
    "A build warns (and builds all the same) when a ROM has no header or its checksum\n"
    "does not match. An existing image is replaced only once the new one is complete;\n"
    "a failed build leaves it as it was. An output that is the ROM (or its archive)\n"
    "is refused.\n"
    "\n"
    "Examples:\n"
    "  rurarior-cli game.sms                  writes game.gba\n"
    "  rurarior-cli -o images/ a.sms b.zip    writes images/a.gba and images/<entry>.gba\n"
    "\n"
    "Exit status: 0 when everything succeeded, 1 when anything failed, 2 for a usage error.\n";

struct Options {
  std::string output;
  bool haveOutput = false;
  std::string payloadPath;
  bool havePayload = false;
  std::string padTo;
  bool havePadTo = false;
  bool pad = false;
  std::string title;
  bool haveTitle = false;
  std::string code;
  bool haveCode = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> roms;
};

int usageError(std::FILE* err, const std::string& text) {
  std::fprintf(err, "%s: %s\nTry '%s --help'.\n", kProgram, text.c_str(), kProgram);
  return 2;
}

// Returns 0 when parsed, otherwise the exit status of the usage error already reported.
int parse(const std::vector<std::string>& args, Options& options, std::FILE* err) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      options.roms.push_back(arg);
      continue;
    }
    auto is = [&](const char* name) {
      const std::size_t length = std::strlen(name);
      return arg.compare(0, length, name) == 0 && (arg.size() == length || arg[length] == '=');
    };
    // Reads the option's value, "--name=value" or "--name value"; false when reported.
    auto value = [&](const std::string& name, std::string& into, bool& seen,
                     bool mayBeEmpty = false) -> bool {
      std::string text;
      if (arg.size() > name.size() && arg[name.size()] == '=') {
        text = arg.substr(name.size() + 1);
      } else if (i + 1 < args.size()) {
        text = args[++i];
      } else {
        usageError(err, "option " + name + " needs a value");
        return false;
      }
      if (seen) {
        usageError(err, "option " + name + " given twice");
        return false;
      }
      if (text.empty() && !mayBeEmpty) {
        usageError(err, "option " + name + " needs a non-empty value");
        return false;
      }
      into = text;
      seen = true;
      return true;
    };
    bool ok = true;
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--pad") {
      options.pad = true;
    } else if (arg == "-o") {
      ok = value("-o", options.output, options.haveOutput);
    } else if (is("--output")) {
      ok = value("--output", options.output, options.haveOutput);
    } else if (is("--payload")) {
      ok = value("--payload", options.payloadPath, options.havePayload);
    } else if (is("--pad-to")) {
      ok = value("--pad-to", options.padTo, options.havePadTo);
    } else if (is("--title")) {
      ok = value("--title", options.title, options.haveTitle, true);
    } else if (is("--code")) {
      ok = value("--code", options.code, options.haveCode);
    } else {
      return usageError(err, "unknown option '" + arg + "'");
    }
    if (!ok) return 2;
  }
  return 0;
}

// "4M", "512K", "65536": a size in bytes, K and M being binary units. False when not a size.
bool parseSize(const std::string& text, unsigned long long& size) {
  std::size_t digits = 0;
  unsigned long long value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    if (value > (1ull << 40)) return false;
    value = value * 10 + static_cast<unsigned>(text[digits] - '0');
    ++digits;
  }
  if (digits == 0) return false;
  std::string unit = text.substr(digits);
  for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  unsigned shift;
  if (unit.empty() || unit == "B")
    shift = 0;
  else if (unit == "K" || unit == "KB" || unit == "KIB")
    shift = 10;
  else if (unit == "M" || unit == "MB" || unit == "MIB")
    shift = 20;
  else
    return false;
  size = value << shift;
  return size != 0;
}

// Appends to `bytes` from `file` until it holds `upTo` bytes or the file ends.
void readUpTo(std::FILE* file, std::vector<unsigned char>& bytes, std::size_t upTo) {
  unsigned char buffer[65536];
  std::size_t count;
  while (bytes.size() < upTo &&
         (count = std::fread(buffer, 1, std::min(sizeof buffer, upTo - bytes.size()), file)) != 0)
    bytes.insert(bytes.end(), buffer, buffer + count);
}

std::string readError() {
  return errno != 0 ? std::strerror(errno) : "read error";
}

const char kCartridgeText[] = "more than the 32 MiB a GBA cartridge holds";

// The payload, never more than a cartridge holds: a larger regular file is refused before it is
// read, and anything else (a pipe, /dev/zero) is read no further than one byte past that.
bool readPayload(const std::string& path, std::vector<unsigned char>& bytes, std::string& reason) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    reason = std::string("the payload could not be read: ") + std::strerror(errno);
    return false;
  }
  unsigned long long size = 0;
  bool ok = !platform::regularFileSize(file, size) || size <= kCartridgeCapacity;
  if (ok) {
    errno = 0;
    readUpTo(file, bytes, static_cast<std::size_t>(kCartridgeCapacity) + 1);
    if (std::ferror(file)) {
      reason = "the payload could not be read: " + readError();
      ok = false;
    }
  }
  if (ok && bytes.size() > kCartridgeCapacity) ok = false;
  if (!ok && reason.empty()) reason = std::string("the payload has ") + kCartridgeText;
  std::fclose(file);
  return ok;
}

// A plain ROM file read once, from one opening (a pipe gives its bytes only once): as much of
// its start as the header check needs, and its size, counted to the end where the system cannot
// tell it.
bool readRomStart(const std::string& path, std::vector<unsigned char>& bytes,
                  unsigned long long& size, std::string& reason) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    reason = std::strerror(errno);
    return false;
  }
  errno = 0;
  readUpTo(file, bytes, sms::kHeaderSlotBytes);
  readUpTo(file, bytes,
           sms::checksumBytesNeeded(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
  if (!std::ferror(file) && !platform::regularFileSize(file, size)) {
    size = bytes.size();
    unsigned char buffer[65536];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) != 0) size += count;
  }
  const bool ok = !std::ferror(file);
  if (!ok) reason = readError();
  std::fclose(file);
  return ok;
}

bool isFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR;
}

bool isSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\' || c == ':';
#else
  return c == '/';
#endif
}

std::string baseName(const std::string& path) {
  std::size_t start = path.size();
  while (start > 0 && !isSeparator(path[start - 1])) --start;
  return path.substr(start);
}

std::string folderPrefix(const std::string& path) {
  return path.substr(0, path.size() - baseName(path).size());
}

std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

// A name as it goes into a line of output: control characters (a newline would split the line)
// are written as C escapes; everything else as it is.
std::string shown(const std::string& name) {
  std::string text;
  for (const char c : name) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      text += c;
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\t') {
      text += "\\t";
    } else if (c == '\r') {
      text += "\\r";
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    }
  }
  return text;
}

// The Master System header of a ROM whose first bytes are `rom`: nothing past the longest
// checksum range matters to it.
sms::Header readSmsHeader(const std::vector<unsigned char>& rom) {
  const std::size_t size = std::min<std::size_t>(rom.size(), sms::kChecksumBytesMax);
  return sms::readHeader(rom.data(), static_cast<std::uint32_t>(size));
}

const char* regionText(unsigned region) {
  const char* name = sms::regionName(static_cast<std::uint8_t>(region));
  return name ? name : "invalid";
}

const char* sizeCodeText(unsigned sizeCode) {
  const char* name = sms::sizeName(static_cast<std::uint8_t>(sizeCode));
  return name ? name : "unknown";
}

// The ranges a size code sums, e.g. "0x0000-0x7FEF"; empty when it has none.
std::string checksumRangeText(const sms::ChecksumRange& range) {
  if (range.lowerEnd == 0) return "";
  char text[64];
  if (range.upperEnd == 0)
    std::snprintf(text, sizeof text, "0x0000-0x%04X", static_cast<unsigned>(range.lowerEnd - 1));
  else
    std::snprintf(text, sizeof text, "0x0000-0x%04X + 0x8000-0x%05X",
                  static_cast<unsigned>(range.lowerEnd - 1),
                  static_cast<unsigned>(range.upperEnd - 1));
  return text;
}

// The one-line complaint about a ROM's header, or empty when there is none to make.
std::string headerWarning(const sms::Header& header) {
  if (!header.found) return "no Master System header (\"TMR SEGA\") found";
  if (header.range.lowerEnd == 0) return "";
  if (!header.checksumOk()) {
    char text[96];
    std::snprintf(text, sizeof text, "checksum mismatch: stored 0x%04X, computed 0x%04X",
                  header.storedChecksum, header.computedChecksum);
    return text;
  }
  return "";
}

std::string romLabel(const RomInput& rom) {
  return shown(rom.inArchive && rom.argument == rom.file ? rom.file + ":" + rom.entry
                                                         : rom.argument);
}

int runInfo(const std::vector<std::string>& roms, std::FILE* out, std::FILE* err) {
  if (roms.empty()) return usageError(err, "info needs at least one ROM");
  int status = 0;
  for (const std::string& argument : roms) {
    RomInput rom;
    parseRomArgument(argument, rom);
    std::string reason;
    std::vector<unsigned char> bytes;
    unsigned long long size = 0;
    if (!loadRomInput(rom, reason) ||
        (!rom.inArchive && !readRomStart(rom.file, bytes, size, reason))) {
      std::fprintf(err, "%s: %s: %s\n", kProgram, shown(argument).c_str(), reason.c_str());
      status = 1;
      continue;
    }
    if (rom.inArchive) size = rom.bytes.size();
    const std::vector<unsigned char>& start = rom.inArchive ? rom.bytes : bytes;
    const sms::Header header = readSmsHeader(start);
    std::fprintf(out, "%s: %llu bytes\n", romLabel(rom).c_str(), size);
    if (!header.found) {
      std::fprintf(out, "  header:    none (no \"TMR SEGA\" at 0x7FF0, 0x3FF0 or 0x1FF0)\n");
      continue;
    }
    const unsigned region = header.region;
    const unsigned sizeCode = header.sizeCode;
    std::fprintf(out, "  header:    TMR SEGA at 0x%04X\n", static_cast<unsigned>(header.offset));
    std::fprintf(out, "  product:   %u\n", static_cast<unsigned>(header.productCode));
    std::fprintf(out, "  version:   %u\n", static_cast<unsigned>(header.version));
    std::fprintf(out, "  region:    %u (%s)\n", region, regionText(region));
    std::fprintf(out, "  size code: 0x%X (%s)\n", sizeCode, sizeCodeText(sizeCode));
    if (header.range.lowerEnd == 0) {
      std::fprintf(out, "  checksum:  stored 0x%04X; this size code names no checksum range\n",
                   header.storedChecksum);
      continue;
    }
    std::fprintf(out, "  checksum:  stored 0x%04X, computed 0x%04X over %s: %s%s\n",
                 header.storedChecksum, header.computedChecksum,
                 checksumRangeText(header.range).c_str(), header.checksumOk() ? "OK" : "MISMATCH",
                 header.romShorterThanRange ? " (the ROM ends inside that range)" : "");
  }
  return status;
}

}  // namespace

std::string defaultOutputPath(const std::string& romPath) {
  std::size_t nameStart = romPath.size();
  while (nameStart > 0 && !isSeparator(romPath[nameStart - 1])) --nameStart;
  const std::size_t dot = romPath.rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (dot != std::string::npos && dot > nameStart) return romPath.substr(0, dot) + ".gba";
  return romPath + ".gba";
}

int runCommandLine(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  if (!args.empty() && args[0] == "info")
    return runInfo(std::vector<std::string>(args.begin() + 1, args.end()), out, err);

  if (!args.empty() && args[0] == "snapshot")
    return runSnapshotCommand(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
  if (!args.empty() && args[0] == "run")
    return runRunCommand(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
  Options options;
  if (const int status = parse(args, options, err)) return status;
  if (options.help) {
    std::fputs(kUsage, out);
    return 0;
  }
  if (options.version) {
    std::fprintf(out, "%s %s\n", kProgram, RURARIOR_VERSION);
    return 0;
  }
  if (options.roms.empty()) return usageError(err, "no ROM given");
  const bool intoFolder = options.haveOutput && options.roms.size() > 1;
  if (intoFolder && !isFolder(options.output))
    return usageError(err, "with several ROMs, -o must name an existing folder: '" +
                               options.output + "' is not one");

  BuildOptions buildOptions;
  if (options.pad && options.havePadTo)
    return usageError(err, "--pad and --pad-to exclude each other");
  if (options.pad) buildOptions.padding = BuildOptions::Padding::powerOfTwo;
  if (options.havePadTo) {
    if (!parseSize(options.padTo, buildOptions.padSize))
      return usageError(
          err, "--pad-to takes a size such as 4M, 512K or 1048576, not '" + options.padTo + "'");
    if (buildOptions.padSize > kCartridgeCapacity)
      return usageError(err, "--pad-to " + options.padTo + " is " + kCartridgeText);
    buildOptions.padding = BuildOptions::Padding::toSize;
  }
  if (options.haveTitle) {
    const std::string problem = checkGbaTitle(options.title);
    if (!problem.empty()) return usageError(err, "--title: " + problem);
  }
  if (options.haveCode) {
    const std::string problem = checkGbaCode(options.code);
    if (!problem.empty()) return usageError(err, "--code: " + problem);
  }

  std::vector<unsigned char> ownPayload;
  const unsigned char* payload = kPayload;
  std::size_t payloadSize = kPayloadSize;
  if (options.havePayload) {
    std::string reason;
    if (!readPayload(options.payloadPath, ownPayload, reason)) {
      std::fprintf(err, "%s: %s: %s\n", kProgram, shown(options.payloadPath).c_str(),
                   reason.c_str());
      return 1;
    }
  }
  if (options.haveTitle || options.haveCode) {
    if (!options.havePayload) ownPayload.assign(kPayload, kPayload + kPayloadSize);
    if (!setGbaHeader(ownPayload, options.haveTitle ? &options.title : nullptr,
                      options.haveCode ? &options.code : nullptr)) {
      std::fprintf(err, "%s: the payload is too short to hold a GBA header\n", kProgram);
      return 1;
    }
  }
  if (options.havePayload || options.haveTitle || options.haveCode) {
    payload = ownPayload.data();
    payloadSize = ownPayload.size();
  }

  // The batch's inputs as files: an image never replaces one of them, however it is spelled.
  std::vector<RomInput> roms(options.roms.size());
  std::vector<std::pair<platform::FileIdentity, std::size_t>> inputs;  // identity, ROM index
  for (std::size_t i = 0; i < roms.size(); ++i) {
    parseRomArgument(options.roms[i], roms[i]);
    platform::FileIdentity identity;
    if (platform::identify(roms[i].file.c_str(), identity)) inputs.emplace_back(identity, i);
  }
  // The images written so far, as files, and the ROM each was built from; by their normalised
  // absolute paths where the system cannot tell which file a path is.
  std::vector<std::pair<platform::FileIdentity, std::string>> written;
  std::vector<std::pair<std::string, std::string>> writtenPaths;
  platform::FileIdentity outIdentity;
  const bool outKnown = platform::identify(out, outIdentity);

  int status = 0;
  for (std::size_t index = 0; index < roms.size(); ++index) {
    RomInput& rom = roms[index];
    const std::string& argument = options.roms[index];
    std::string reason;
    if (!loadRomInput(rom, reason)) {
      std::fprintf(err, "%s: %s: %s\n", kProgram, shown(argument).c_str(), reason.c_str());
      status = 1;
      continue;
    }
    // An archived ROM's image is named after its entry and goes beside the archive.
    const std::string nameSource =
        rom.inArchive ? folderPrefix(rom.file) + baseName(rom.entry) : rom.file;
    std::string output;
    if (!options.haveOutput) {
      output = defaultOutputPath(nameSource);
    } else if (intoFolder) {
      const char last = options.output.back();
      output =
          options.output + (isSeparator(last) ? "" : "/") + defaultOutputPath(baseName(nameSource));
    } else {
      output = options.output;
    }

    platform::FileIdentity destination;
    const bool exists = platform::identify(output.c_str(), destination);
    std::string normalised;
    if (!exists) {
      std::error_code ignored;
      normalised = std::filesystem::absolute(output, ignored).lexically_normal().string();
    }
    std::string clash;
    platform::FileIdentity own;
    const bool ownKnown = platform::identify(rom.file.c_str(), own);
    for (const auto& [identity, other] : inputs) {
      // The ROM itself as its own output is the build's to refuse, with its own message.
      if (exists && identity == destination && !(ownKnown && identity == own)) {
        clash = "its image " + shown(output) + " would replace " + shown(options.roms[other]) +
                ", another ROM of this run";
        break;
      }
    }
    for (const auto& [identity, from] : written)
      if (clash.empty() && exists && identity == destination)
        clash = shown(output) + " was just written from " + from;
    for (const auto& [path, from] : writtenPaths)
      if (clash.empty() && !exists && path == normalised)
        clash = shown(output) + " was just written from " + from;
    if (!clash.empty()) {
      std::fprintf(err, "%s: %s: not built: %s\n", kProgram, shown(argument).c_str(),
                   clash.c_str());
      status = 1;
      continue;
    }

    buildOptions.romBytes = rom.inArchive ? &rom.bytes : nullptr;
    buildOptions.keepRomStart = sms::kChecksumBytesMax;
    const BuildResult result =
        buildImage(payload, payloadSize, output.c_str(), rom.file.c_str(), buildOptions);
    // The header is judged on the very bytes the build read, which is all a pipe has to give.
    if (result.romStartRead) {
      const std::string warning = headerWarning(readSmsHeader(result.romStart));
      if (!warning.empty())
        std::fprintf(err, "%s: warning: %s: %s\n", kProgram, romLabel(rom).c_str(),
                     warning.c_str());
    }
    if (!result.ok()) {
      std::fprintf(err, "%s: %s -> %s: %s%s%s\n", kProgram, romLabel(rom).c_str(),
                   shown(output).c_str(), oneLine(result.message).c_str(),
                   result.detail.empty() ? "" : ": ", result.detail.c_str());
      status = 1;
      continue;
    }
    platform::FileIdentity image;
    const bool imageKnown = platform::identify(output.c_str(), image);
    if (imageKnown) {
      written.emplace_back(image, romLabel(rom));
    } else {
      std::error_code ignored;
      writtenPaths.emplace_back(
          std::filesystem::absolute(output, ignored).lexically_normal().string(), romLabel(rom));
    }
    if (result.imageSize > kCartridgeCapacity)
      std::fprintf(err, "%s: warning: %s: the image has %llu bytes, %s\n", kProgram,
                   shown(output).c_str(), result.imageSize, kCartridgeText);
    // An image written to standard output itself must not get this line in its bytes.
    std::FILE* report = imageKnown && outKnown && image == outIdentity ? err : out;
    std::fprintf(report, "wrote %s (%llu bytes) from %s\n", shown(output).c_str(), result.imageSize,
                 romLabel(rom).c_str());
  }
  return status;
}

}  // namespace rurarior
