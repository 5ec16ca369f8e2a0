// Writes the fuzzer's seed corpus into a folder: streams made by save from a few records.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "snapshot.h"

namespace {

using rurarior::Snapshot;

bool write(const std::string& path, Snapshot& record) {
  std::vector<std::uint8_t> stream(static_cast<std::size_t>(record.save(nullptr, 0)));
  record.save(stream.data(), static_cast<std::int32_t>(stream.size()));
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(stream.data(), 1, stream.size(), file) == stream.size();
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  std::mt19937 generator(2024);
  bool ok = true;

  Snapshot fresh;
  fresh.allocatePages();
  fresh.reset();
  ok &= write(folder + "/fresh", fresh);

  Snapshot named;
  named.allocatePages();
  named.reset();
  named.setName("seed with pages");
  for (int i = 0; i < 16; ++i) named.setWord(i, generator());
  for (int i = 0; i < 30; ++i) named.setByteBlock(i, static_cast<std::uint8_t>(generator()));
  named.setQuadBlock(1, 0xFF);
  named.pokePage(1, 16383, 1);
  for (int i = 0; i < 300; ++i) named.pokePage(2, 1000 + i, 0xFF);
  for (int i = 0; i < 40; ++i)
    named.pokePage(7, static_cast<int>(generator() % 16384),
                   static_cast<std::uint8_t>(generator()));
  named.pokePage(0, 5, 0x42);
  ok &= write(folder + "/pages", named);

  // A short random stretch of code-like bytes in page 9.
  Snapshot mixed;
  mixed.allocatePages();
  mixed.reset();
  for (int i = 0; i < 600; ++i)
    mixed.pokePage(9, i, generator() % 4 == 0 ? 0xFF : static_cast<std::uint8_t>(generator() % 8));
  ok &= write(folder + "/mixed", mixed);

  if (!ok) std::perror(folder.c_str());
  return ok ? 0 : 1;
}
