// rurarior-cli snapshot: looks inside snapshot stream files.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace rurarior {

// Runs `rurarior-cli snapshot ARGS...` (args without the word "snapshot"). "info FILE" lists
// the stream's chunks and says whether the reader accepts it. Returns 0 when it does, 1 when
// it does not or the file cannot be read, 2 for a usage error.
int runSnapshotCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace rurarior
