// Parses the command line and runs the builds; each front end only translates, the build
// routine does the work.
#include "command_line.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "build_image.h"
#include "payload.h"
#include "snapshot_command.h"

#ifndef RURARIOR_VERSION
#define RURARIOR_VERSION "unknown"
#endif

namespace rurarior {
namespace {

const char kProgram[] = "rurarior-cli";

const char kUsage[] =
    "Usage: rurarior-cli [-o OUTPUT] [--payload FILE] ROM...\n"
    "       rurarior-cli snapshot info FILE   (lists a snapshot stream's chunks)\n"
    "\n"
    "Writes a GBA cartridge image for each Master System ROM: the payload (a GBA\n"
    "program) followed byte for byte by the ROM. Nothing of the ROM is changed.\n"
    "\n"
    "Options:\n"
    "  -o, --output PATH   with one ROM: the image file to write;\n"
    "                      with several ROMs: an existing folder to write them into.\n"
    "                      Without it each image is written beside its ROM, the\n"
    "                      extension replaced by .gba (game.sms -> game.gba).\n"
    "  --payload FILE      use FILE as the payload instead of the built-in one.\n"
    "  -h, --help          show this text and exit.\n"
    "  --version           show the version and exit.\n"
    "  --                  end of options: every further argument is a ROM.\n"
    "\n"
    "An existing image is replaced only once the new one is complete; a failed build\n"
    "leaves it as it was. An output that is the ROM itself is refused.\n"
    "\n"
    "Examples:\n"
    "  rurarior-cli game.sms                  writes game.gba\n"
    "  rurarior-cli -o cart.gba game.sms      writes cart.gba\n"
    "  rurarior-cli -o images/ a.sms b.sms    writes images/a.gba and images/b.gba\n"
    "  rurarior-cli --payload emu.bin game.sms\n"
    "\n"
    "Exit status: 0 when every image was written, 1 when any failed, 2 for a usage error.\n";

struct Options {
  std::string output;
  bool haveOutput = false;
  std::string payloadPath;
  bool havePayload = false;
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
    auto value = [&](const std::string& name, std::string& into, bool& seen) -> bool {
      std::string text;
      if (arg.size() > name.size() && arg.compare(0, name.size() + 1, name + "=") == 0) {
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
      if (text.empty()) {
        usageError(err, "option " + name + " needs a non-empty value");
        return false;
      }
      into = text;
      seen = true;
      return true;
    };
    auto is = [&](const char* name) {
      const std::size_t length = std::strlen(name);
      return arg.compare(0, length, name) == 0 && (arg.size() == length || arg[length] == '=');
    };
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "-o" || is("--output")) {
      if (!value(arg == "-o" ? "-o" : "--output", options.output, options.haveOutput)) return 2;
    } else if (is("--payload")) {
      if (!value("--payload", options.payloadPath, options.havePayload)) return 2;
    } else {
      return usageError(err, "unknown option '" + arg + "'");
    }
  }
  return 0;
}

bool readWholeFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& reason) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    reason = std::strerror(errno);
    return false;
  }
  unsigned char buffer[65536];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) != 0)
    bytes.insert(bytes.end(), buffer, buffer + count);
  const bool failed = std::ferror(file) != 0;
  if (failed) reason = errno != 0 ? std::strerror(errno) : "read error";
  std::fclose(file);
  return !failed;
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

std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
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
  if (!args.empty() && args[0] == "snapshot")
    return runSnapshotCommand(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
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

  std::vector<unsigned char> customPayload;
  const unsigned char* payload = kPayload;
  std::size_t payloadSize = kPayloadSize;
  if (options.havePayload) {
    std::string reason;
    if (!readWholeFile(options.payloadPath, customPayload, reason)) {
      std::fprintf(err, "%s: %s: the payload could not be read: %s\n", kProgram,
                   options.payloadPath.c_str(), reason.c_str());
      return 1;
    }
    payload = customPayload.data();
    payloadSize = customPayload.size();
  }

  int status = 0;
  std::map<std::string, std::string> written;  // image path -> the ROM it was built from
  for (const std::string& rom : options.roms) {
    std::string output;
    if (!options.haveOutput) {
      output = defaultOutputPath(rom);
    } else if (intoFolder) {
      const char last = options.output.back();
      output = options.output + (isSeparator(last) ? "" : "/") + defaultOutputPath(baseName(rom));
    } else {
      output = options.output;
    }
    const auto earlier = written.find(output);
    if (earlier != written.end()) {
      std::fprintf(err, "%s: %s: not built: %s was just written from %s\n", kProgram, rom.c_str(),
                   output.c_str(), earlier->second.c_str());
      status = 1;
      continue;
    }
    const BuildResult result = buildImage(payload, payloadSize, output.c_str(), rom.c_str());
    if (!result.ok()) {
      std::fprintf(err, "%s: %s -> %s: %s%s%s\n", kProgram, rom.c_str(), output.c_str(),
                   oneLine(result.message).c_str(), result.detail.empty() ? "" : ": ",
                   result.detail.c_str());
      status = 1;
      continue;
    }
    written[output] = rom;
    std::fprintf(out, "wrote %s (%llu bytes) from %s\n", output.c_str(), result.imageSize,
                 rom.c_str());
  }
  return status;
}

}  // namespace rurarior
