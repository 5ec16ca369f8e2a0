// rurarior-cli run: plays a Master System ROM headless on the emulator core and writes what
// the machine shows, sounds and holds.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace rurarior {

// Runs `rurarior-cli run ARGS...` (args without the word "run"). Returns 0 on success, 1 when
// the ROM, a state or an output file fails, 2 for a usage error.
int runRunCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// Whether this build writes PNG pictures (--png); the Windows build has no libpng.
bool runWritesPng();

}  // namespace rurarior
