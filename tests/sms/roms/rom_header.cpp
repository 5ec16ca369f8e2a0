// Finishes a test ROM after assembly: pads it to SIZE bytes, each padded byte holding the number of
// its 16 KiB bank (so reads show which bank is mapped), and fills in the checksum of its
// "TMR SEGA" header as the export BIOS would compute it for the header's size code.
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: rom_header ROM [SIZE]\n");
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "r+b");
  if (!f) {
    std::fprintf(stderr, "rom_header: cannot open %s\n", argv[1]);
    return 1;
  }
  std::vector<unsigned char> rom;
  int c;
  while ((c = std::fgetc(f)) != EOF) rom.push_back(static_cast<unsigned char>(c));
  if (argc == 3) {
    const long size = std::strtol(argv[2], nullptr, 0);
    if (size < static_cast<long>(rom.size())) {
      std::fprintf(stderr, "rom_header: %s is already bigger than %ld bytes\n", argv[1], size);
      std::fclose(f);
      return 1;
    }
    for (long i = static_cast<long>(rom.size()); i < size; ++i)
      rom.push_back(static_cast<unsigned char>(i / 0x4000));
    if (std::fseek(f, 0, SEEK_SET) != 0 ||
        std::fwrite(rom.data(), 1, rom.size(), f) != rom.size()) {
      std::fprintf(stderr, "rom_header: cannot write %s\n", argv[1]);
      std::fclose(f);
      return 1;
    }
  }
  const char tmr[] = "TMR SEGA";
  bool hasHeader = rom.size() >= 0x8000;
  for (int i = 0; hasHeader && i < 8; ++i) hasHeader = rom[0x7FF0 + i] == tmr[i];
  if (!hasHeader) {
    std::fclose(f);
    return 0;  // a ROM without a header keeps its bytes
  }
  // Bytes summed for each size code; 8 and 16 KiB stop short of their last 16 bytes too.
  static const long kSizes[16] = {0x40000, 0x80000, 0x100000, 0,      0,      0,       0,      0, 0,
                                  0,       0x1FF0,  0x3FF0,   0x7FF0, 0xC000, 0x10000, 0x20000};
  const long size = kSizes[rom[0x7FFF] & 15];
  if (size == 0 || size > static_cast<long>(rom.size())) {
    std::fprintf(stderr, "rom_header: %s: size code %X does not fit a %zu-byte ROM\n", argv[1],
                 rom[0x7FFF] & 15, rom.size());
    std::fclose(f);
    return 1;
  }
  unsigned sum = 0;
  for (long i = 0; i < size; ++i)
    if (i < 0x7FF0 || i >= 0x8000) sum += rom[i];
  const unsigned char checksum[2] = {static_cast<unsigned char>(sum),
                                     static_cast<unsigned char>(sum >> 8)};
  const bool ok = std::fseek(f, 0x7FFA, SEEK_SET) == 0 && std::fwrite(checksum, 1, 2, f) == 2;
  if (std::fclose(f) != 0 || !ok) {
    std::fprintf(stderr, "rom_header: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
