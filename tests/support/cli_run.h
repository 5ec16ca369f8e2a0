// Runs rurarior-cli's command line in the test process and keeps what it printed.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"

namespace rurarior::test {

struct CliRun {
  int status;
  std::string out;
  std::string err;
};

inline std::string drain(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[4096];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) != 0) text.append(buffer, count);
  std::fclose(file);
  return text;
}

inline CliRun run(const std::vector<std::string>& args) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const int status = runCommandLine(args, out, err);
  return CliRun{status, drain(out), drain(err)};
}

}  // namespace rurarior::test
