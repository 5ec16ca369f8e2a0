// The few file operations the build needs that differ per system. One implementation per system:
// platform_posix.cpp and platform_win32.cpp.
#pragma once

#include <cstdio>
#include <string>

namespace rurarior::platform {

enum class OutputKind {
  missing,  // nothing there yet: a new file is made
  regular,  // an ordinary file: replaced in one atomic step
  special,  // a device, pipe, directory or the like: written in place, never replaced
};

struct OutputTarget {
  std::string path;  // where the bytes go, symbolic links followed
  OutputKind kind = OutputKind::missing;
  bool sameAsRom = false;  // the output is the ROM file itself
  unsigned long mode = 0;  // permission bits (POSIX, kept on replace) or attributes (Windows)
};

// Finds what outputPath names, compared by identity with the opened ROM.
// False (with the reason) when that cannot be found out.
bool examineOutput(const char* outputPath, std::FILE* rom, OutputTarget& target,
                   std::string& reason);

// True when an existing regular output could be opened for writing; the file is not changed.
bool mayWrite(const OutputTarget& target, std::string& reason);

// Creates a new, empty temporary file in the output's folder, opened for binary writing.
std::FILE* createTemporary(const OutputTarget& target, std::string& temporaryPath,
                           std::string& reason);

// Pushes a flushed stream's bytes to the disk. Special files that cannot be synced pass.
bool syncToDisk(std::FILE* file, bool special, std::string& reason);

// Puts the temporary file in the output's place in one step.
bool replaceOutput(const std::string& temporaryPath, const OutputTarget& target,
                   std::string& reason);

void removeFile(const std::string& path);

// Shows a message box with an OK button (owned by the dialog on Windows; standard error elsewhere).
void showMessage(const char* text, const char* caption);

}  // namespace rurarior::platform
