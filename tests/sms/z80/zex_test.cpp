// Runs zexdoc and zexall, the CP/M instruction exercisers, and fails on any ERROR they print.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "z80.h"
#include "z80_impl.h"

namespace {

// CP/M as far as the exercisers need it: BDOS at 0x0005 jumps to an OUT that traps here, and
// the warm boot at 0x0000 does the same on another port.
constexpr std::uint16_t kBdosTrap = 0xFF00;
constexpr std::uint8_t kBdosPort = 0x01, kExitPort = 0x02;

struct CpmBus {
  explicit CpmBus(sms::Z80& c) : cpu(c) {}

  std::uint8_t read(std::uint16_t address) { return mem[address]; }
  void write(std::uint16_t address, std::uint8_t value) { mem[address] = value; }
  std::uint8_t in(std::uint16_t) { return 0xFF; }
  // A trap ends the run at once, so the caller sees the registers; the T-states skipped that
  // way are kept apart so the count stays exact.
  void out(std::uint16_t port, std::uint8_t) {
    trap = port & 0xFF;
    skipped += runEnd - cpu.cycles;
    cpu.cycles = runEnd;
  }

  sms::Z80& cpu;
  std::uint8_t mem[65536] = {};
  std::int32_t runEnd = 0;
  std::int32_t skipped = 0;
  int trap = -1;
};

void runExerciser(const char* name) {
  const std::string path = std::string(RURARIOR_Z80_TESTS) + "/" + name + ".com";
  std::ifstream file(path, std::ios::binary);
  if (!file) GTEST_SKIP() << "no " << path;
  const std::vector<char> program((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
  ASSERT_GT(program.size(), 0u);
  ASSERT_LT(program.size(), std::size_t(kBdosTrap - 0x100));

  sms::Z80 cpu{};
  sms::z80Reset(cpu);
  CpmBus bus(cpu);
  for (std::size_t i = 0; i < program.size(); ++i) bus.mem[0x100 + i] = std::uint8_t(program[i]);
  // 0x0000: OUT (exit),A. 0x0005: JP trap, whose operand is also where CP/M keeps the top of
  // memory, read by the exercisers for their stack. The trap: OUT (bdos),A; RET.
  const std::uint8_t low[] = {0xD3, kExitPort,        0x00,          0x00, 0x00,
                              0xC3, kBdosTrap & 0xFF, kBdosTrap >> 8};
  for (std::size_t i = 0; i < sizeof low; ++i) bus.mem[i] = low[i];
  const std::uint8_t trap[] = {0xD3, kBdosPort, 0xC9};
  for (std::size_t i = 0; i < sizeof trap; ++i) bus.mem[kBdosTrap + i] = trap[i];
  cpu.pc = 0x100;
  cpu.sp = kBdosTrap;

  std::string output;
  long long tstates = 0;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    bus.trap = -1;
    bus.skipped = 0;
    bus.runEnd = 1 << 26;
    sms::z80Run(cpu, bus, bus.runEnd);
    tstates += cpu.cycles - bus.skipped;
    cpu.cycles = 0;  // rebased after every run, as a machine would
    if (bus.trap == kExitPort) break;
    if (bus.trap != kBdosPort) continue;
    std::string text;
    const unsigned function = cpu.bc & 0xFF;
    if (function == 2) {
      text = char(cpu.de & 0xFF);
    } else if (function == 9) {
      for (unsigned a = cpu.de; bus.mem[a & 0xFFFF] != '$' && text.size() < 4096; ++a)
        text += char(bus.mem[a & 0xFFFF]);
    }
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    output += text;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("\n%s: %lld T-states in %.1f s, %.0f MHz emulated\n", name, tstates, seconds,
              tstates / seconds / 1e6);
  EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
  EXPECT_NE(output.find("Tests complete"), std::string::npos) << output;
}

TEST(Zex, zexdoc) {
  runExerciser("zexdoc");
}
TEST(Zex, zexall) {
  runExerciser("zexall");
}

}  // namespace
