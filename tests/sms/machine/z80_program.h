// Builds small Z80 programs byte by byte for tests that drive the machine through its CPU.
#pragma once

#include <cstdint>
#include <vector>

namespace sms::test {

class Program {
 public:
  std::vector<std::uint8_t> bytes;

  Program& raw(std::initializer_list<std::uint8_t> code) {
    bytes.insert(bytes.end(), code);
    return *this;
  }
  Program& ldA(std::uint8_t value) { return raw({0x3E, value}); }
  Program& store(std::uint16_t address) {  // LD (nn),A
    return raw({0x32, lo(address), hi(address)});
  }
  Program& load(std::uint16_t address) {  // LD A,(nn)
    return raw({0x3A, lo(address), hi(address)});
  }
  Program& poke(std::uint16_t address, std::uint8_t value) { return ldA(value).store(address); }
  Program& copy(std::uint16_t from, std::uint16_t to) { return load(from).store(to); }
  Program& in(std::uint8_t port) { return raw({0xDB, port}); }
  Program& out(std::uint8_t port) { return raw({0xD3, port}); }
  Program& stop() { return raw({0xF3, 0x76}); }  // DI; HALT: nothing changes any more

 private:
  static std::uint8_t lo(std::uint16_t v) { return static_cast<std::uint8_t>(v); }
  static std::uint8_t hi(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }
};

// A ROM of banks 16 KiB banks, bank b filled with b, with program at address 0.
inline std::vector<std::uint8_t> romWith(const Program& program, int banks) {
  std::vector<std::uint8_t> rom(static_cast<std::size_t>(banks) * 16384);
  for (std::size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<std::uint8_t>(i / 16384);
  std::copy(program.bytes.begin(), program.bytes.end(), rom.begin());
  return rom;
}

}  // namespace sms::test
