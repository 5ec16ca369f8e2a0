// A ROM named on the command line: a plain file, or one entry of a zip archive.
#pragma once

#include <string>
#include <vector>

namespace rurarior {

struct RomInput {
  std::string argument;  // as given on the command line
  std::string file;      // the file on disk: the ROM itself, or the archive
  bool inArchive = false;
  std::string entry;                 // with inArchive: the entry inside the archive
  std::vector<unsigned char> bytes;  // with inArchive: the entry's bytes
};

// Largest archive entry read into memory; Master System ROMs are far smaller.
constexpr std::size_t kMaxArchivedRom = 64u << 20;

// Splits "x.zip" and "x.zip:entry"; a path that is neither names a plain file.
void parseRomArgument(const std::string& argument, RomInput& input);

// For an archive: picks the entry (the one ending in .sms unless named) and reads it.
// Plain files are left to the build. False with a message for the user when it fails.
bool loadRomInput(RomInput& input, std::string& error);

// Whether this build can read zip archives at all.
bool archivesSupported();

}  // namespace rurarior
