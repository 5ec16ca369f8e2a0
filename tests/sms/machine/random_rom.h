// Random ROMs for the tests that run whatever a program does: uniform bytes, or bytes biased
// towards the instructions that reach the edges of the CPU and the machine.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace sms::test {

enum class RomContent { uniform, biased };

namespace detail {

inline std::uint8_t byte(std::mt19937& g) {
  return static_cast<std::uint8_t>(g());
}

inline void word(std::vector<std::uint8_t>& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// An address a jump or a pointer is likely to want: anywhere, the ROM's first banks, RAM, the
// interrupt entries, or just below the mapper registers.
inline unsigned address(std::mt19937& g) {
  switch (g() % 6) {
    case 0:
      return g() & 0xFFFF;
    case 1:
      return g() & 0x3FFF;
    case 2:
      return 0x4000 + (g() & 0x7FFF);
    case 3:
      return 0xC000 + (g() & 0x3FFF);
    case 4:
      return (g() & 1) ? 0x0038 : 0x0066;
    default:
      return 0xFFF0 + (g() & 0x0F);
  }
}

// One instruction or a short sequence of them.
inline void snippet(std::vector<std::uint8_t>& out, std::mt19937& g) {
  auto put = [&](std::initializer_list<std::uint8_t> bytes) { out.insert(out.end(), bytes); };
  switch (g() % 16) {
    case 0: {  // a chain of index prefixes, possibly into ED or a CB with displacement
      const int count = 1 + static_cast<int>(g() % 6);
      for (int i = 0; i < count; ++i) out.push_back((g() & 1) ? 0xDD : 0xFD);
      switch (g() % 4) {
        case 0:
          put({0xCB, byte(g), byte(g)});
          break;
        case 1:
          put({0xED, byte(g)});
          break;
        default:
          put({byte(g), byte(g), byte(g)});
          break;
      }
      break;
    }
    case 1:  // ED: every second byte, documented or not
      put({0xED, byte(g), byte(g), byte(g)});
      break;
    case 2:  // CB on a register or (HL)
      put({0xCB, byte(g)});
      break;
    case 3:  // a port, any of the 256, both ways
      put({static_cast<std::uint8_t>((g() & 1) ? 0xD3 : 0xDB), byte(g)});
      break;
    case 4: {  // I/O through C, with B as the high half of the address
      put({0x01, byte(g), byte(g)});
      const std::uint8_t r = static_cast<std::uint8_t>((g() % 8) << 3);
      put({0xED, static_cast<std::uint8_t>(((g() & 1) ? 0x41 : 0x40) | r)});
      break;
    }
    case 5: {  // a mapper register: through A, through HL, or two at once through LD (nn),HL
      const unsigned reg = 0xFFFC + (g() & 3);
      switch (g() % 3) {
        case 0:
          put({0x3E, byte(g), 0x32});
          word(out, reg);
          break;
        case 1:
          put({0x21});
          word(out, reg);
          put({0x36, byte(g)});
          break;
        default:
          put({0x21, byte(g), byte(g), 0x22});
          word(out, 0xFFFB + (g() % 5));
          break;
      }
      break;
    }
    case 6: {  // interrupts: EI, DI, HALT, the modes, the returns (00 is a NOP after them)
      static const std::uint8_t ops[][2] = {{0xFB, 0x00}, {0xF3, 0x00}, {0x76, 0x00}, {0xFB, 0x76},
                                            {0xED, 0x46}, {0xED, 0x56}, {0xED, 0x5E}, {0xED, 0x4D},
                                            {0xED, 0x45}, {0xED, 0x47}, {0xED, 0x57}, {0xF3, 0x76}};
      const auto& op = ops[g() % (sizeof ops / sizeof ops[0])];
      put({op[0], op[1]});
      break;
    }
    case 7: {  // a block instruction with its registers set up, often at the VDP or the PSG
      static const std::uint8_t ports[] = {0xBE, 0xBF, 0x7F, 0xDC};
      const std::uint8_t port = (g() & 1) ? ports[g() % 4] : byte(g);
      const std::uint8_t count = (g() & 1) ? static_cast<std::uint8_t>(g() % 4) : byte(g);
      put({0x01, port, count, 0x21});  // LD BC: C the port, B the count
      word(out, address(g));
      put({0x11});
      word(out, address(g));
      // LDI CPI INI OUTI, their decrementing and their repeating forms
      put({0xED, static_cast<std::uint8_t>(0xA0 | (g() & 0x1B))});
      break;
    }
    case 8: {  // jumps, calls and returns, plain and conditional
      switch (g() % 8) {
        case 0:
          put({0xC3});
          word(out, address(g));
          break;
        case 1:
          put({0xCD});
          word(out, address(g));
          break;
        case 2:
          put({static_cast<std::uint8_t>(0xC2 | ((g() % 8) << 3))});
          word(out, address(g));
          break;
        case 3:
          put({static_cast<std::uint8_t>((g() & 1) ? 0x18 : 0x10), byte(g)});
          break;
        case 4:
          put({static_cast<std::uint8_t>(0x20 | ((g() % 4) << 3)), byte(g)});
          break;
        case 5:
          put({static_cast<std::uint8_t>(0xC7 | ((g() % 8) << 3))});
          break;
        case 6:
          put({static_cast<std::uint8_t>((g() & 1) ? 0xC9 : 0xC0 | ((g() % 8) << 3))});
          break;
        default:
          put({0x21});
          word(out, address(g));
          if (g() & 1) out.push_back((g() & 1) ? 0xDD : 0xFD);
          put({0xE9});
          break;
      }
      break;
    }
    case 9: {  // a VDP register, sometimes the one that turns on the picture and its interrupts
      const std::uint8_t reg = static_cast<std::uint8_t>(g() % 16);
      const std::uint8_t value =
          (g() % 3 == 0) ? static_cast<std::uint8_t>(0x60 | (g() & 0x9F)) : byte(g);
      put({0x3E, value, 0xD3, 0xBF, 0x3E, static_cast<std::uint8_t>(0x80 | reg), 0xD3, 0xBF});
      break;
    }
    case 10: {  // a VRAM or CRAM address, then data
      put({0x3E, byte(g), 0xD3, 0xBF, 0x3E, static_cast<std::uint8_t>(g() & 0xFF), 0xD3, 0xBF});
      const int count = 1 + static_cast<int>(g() % 4);
      for (int i = 0; i < count; ++i) put({0x3E, byte(g), 0xD3, 0xBE});
      break;
    }
    case 11:  // the sound chip
      put({0x3E, byte(g), 0xD3, 0x7F});
      break;
    case 12:  // the stack somewhere
      put({0x31});
      word(out, address(g));
      break;
    default: {  // plain random bytes
      const int count = 1 + static_cast<int>(g() % 8);
      for (int i = 0; i < count; ++i) out.push_back(byte(g));
      break;
    }
  }
}

}  // namespace detail

// size bytes (a copier header included when the caller wants one) of the given content.
inline std::vector<std::uint8_t> randomRom(std::uint32_t size, RomContent content,
                                           std::uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<std::uint8_t> rom;
  rom.reserve(size + 32);
  if (content == RomContent::uniform) {
    while (rom.size() < size) rom.push_back(detail::byte(g));
  } else {
    while (rom.size() < size) detail::snippet(rom, g);
  }
  rom.resize(size);
  return rom;
}

}  // namespace sms::test
