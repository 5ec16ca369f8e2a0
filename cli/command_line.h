// rurarior-cli: builds GBA cartridge images from Master System ROMs on any system.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace rurarior {

// Runs the command line `args` (without the program name), printing results to `out` and
// failures to `err`. Returns 0 when everything succeeded, 1 when anything failed, 2 for a
// usage error.
int runCommandLine(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// The image name used when none is given: the ROM's path with its extension replaced by ".gba".
std::string defaultOutputPath(const std::string& romPath);

}  // namespace rurarior
