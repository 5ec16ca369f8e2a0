// Entry point of rurarior-cli.
#include <cstdio>

#include "command_line.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return rurarior::runCommandLine(args, stdout, stderr);
}
