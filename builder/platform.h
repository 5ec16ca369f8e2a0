// The few file operations the build needs that differ per system. One implementation per system:
// platform_posix.cpp and platform_win32.cpp.
#pragma once

#include <cstdio>
#include <string>

namespace rurarior::platform {

enum class OutputKind {
  missing,  // nothing there yet: a new file is made
  regular,  // an ordinary file: replaced in one atomic step
  special,  // a device, pipe, socket, directory or open descriptor: written in place
};

struct OutputTarget {
  std::string path;  // where the bytes go, symbolic links followed
  OutputKind kind = OutputKind::missing;
  bool sameAsRom = false;  // the output is the ROM file itself
  unsigned long mode = 0;  // permission bits (POSIX, kept on replace) or attributes (Windows)
  int descriptor = -1;     // POSIX: this process's own descriptor the path names (/dev/stdout)
};

// A temporary image in the output's folder. It has no name where the system allows that, so
// that a build killed at any moment leaves nothing behind; it is named only when complete.
struct Temporary {
  std::FILE* file = nullptr;
  std::string path;  // its name while it has one
  int unnamed = -1;  // POSIX: a second descriptor of the unnamed file, to link it in through
};

// Which file a path or an open stream is, for telling two spellings of one file apart.
struct FileIdentity {
  unsigned long long volume = 0;
  unsigned long long index = 0;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && index == other.index;
  }
  bool operator<(const FileIdentity& other) const {
    return volume != other.volume ? volume < other.volume : index < other.index;
  }
};

// Finds what outputPath names, compared by identity with the opened ROM.
// False (with the reason) when that cannot be found out.
bool examineOutput(const char* outputPath, std::FILE* rom, OutputTarget& target,
                   std::string& reason);

// True when an existing regular output could be opened for writing; the file is not changed.
bool mayWrite(const OutputTarget& target, std::string& reason);

// Opens an output that is written in place (kind special) for binary writing.
std::FILE* openInPlace(const char* outputPath, const OutputTarget& target, std::string& reason);

// Creates a new, empty temporary file in the output's folder, opened for binary writing.
bool createTemporary(const OutputTarget& target, Temporary& temporary, std::string& reason);

// Pushes a flushed stream's bytes to the disk. Special files that cannot be synced pass.
bool syncToDisk(std::FILE* file, bool special, std::string& reason);

// Puts the complete, closed temporary file in the output's place in one step.
bool replaceOutput(Temporary& temporary, const OutputTarget& target, std::string& reason);

// Removes what is left of a temporary file that will not be used.
void discardTemporary(Temporary& temporary);

// The size of an opened regular file; false for pipes, devices and the like.
bool regularFileSize(std::FILE* file, unsigned long long& size);

// The file a path names (links followed) or an open stream reads or writes; false when there is
// none or the system cannot tell.
bool identify(const char* path, FileIdentity& identity);
bool identify(std::FILE* file, FileIdentity& identity);

// Shows a message box with an OK button (owned by the dialog on Windows; standard error elsewhere).
void showMessage(const char* text, const char* caption);

}  // namespace rurarior::platform
