// Runs every case of the FUSE Z80 tests and compares registers, T-states, memory and port timing.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "flat_bus.h"
#include "z80.h"
#include "z80_impl.h"

namespace {

using z80test::FlatBus;

struct Registers {
  unsigned word[13];  // AF BC DE HL AF' BC' DE' HL' IX IY SP PC MEMPTR
  unsigned i, r, iff1, iff2, im, halted;
  long tstates;
};

struct MemoryBlock {
  unsigned address;
  std::vector<std::uint8_t> bytes;
};

struct PortEvent {
  long time;
  bool write;
  unsigned port, value;
};

struct Case {
  std::string name;
  Registers in{}, out{};
  std::vector<MemoryBlock> memory, changed;
  std::vector<PortEvent> ports;
};

bool readRegisters(std::istream& s, Registers& regs) {
  for (unsigned& w : regs.word) s >> std::hex >> w;
  s >> std::hex >> regs.i >> regs.r >> std::dec >> regs.iff1 >> regs.iff2 >> regs.im >>
      regs.halted >> regs.tstates;
  return bool(s);
}

// Lines of "address byte byte ... -1" up to a lone "-1" (tests.in) or a blank line (expected).
void readMemory(std::istream& s, std::vector<MemoryBlock>& blocks, bool endsWithMinusOne) {
  std::string line;
  while (std::getline(s, line)) {
    std::istringstream ls(line);
    std::string first;
    if (!(ls >> first)) {
      if (endsWithMinusOne) continue;
      return;
    }
    if (first == "-1") return;
    MemoryBlock block{unsigned(std::stoul(first, nullptr, 16)), {}};
    std::string byte;
    while (ls >> byte && byte != "-1")
      block.bytes.push_back(std::uint8_t(std::stoul(byte, nullptr, 16)));
    blocks.push_back(block);
  }
}

std::vector<Case> readCases(const std::string& dir) {
  std::vector<Case> cases;
  std::ifstream in(dir + "/fuse-tests.in"), expected(dir + "/fuse-tests.expected");
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Case c;
    c.name = line;
    std::string regs;
    std::getline(in, regs);
    std::string more;
    std::getline(in, more);
    std::istringstream rs(regs + " " + more);
    if (!readRegisters(rs, c.in)) break;
    readMemory(in, c.memory, true);
    cases.push_back(c);
  }
  std::size_t next = 0;
  while (std::getline(expected, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (next >= cases.size() || cases[next].name != line) {
      ADD_FAILURE() << "expected results out of step with the inputs at \"" << line << "\"";
      return {};
    }
    Case& c = cases[next++];
    // Events are indented; the first unindented line holds the registers.
    while (std::getline(expected, line) && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      std::istringstream es(line);
      PortEvent ev{};
      std::string type;
      es >> std::dec >> ev.time >> type >> std::hex >> ev.port;
      if (type == "PR" || type == "PW") {
        es >> std::hex >> ev.value;
        ev.write = type == "PW";
        c.ports.push_back(ev);
      }
    }
    std::string more;
    std::getline(expected, more);
    std::istringstream rs(line + " " + more);
    if (!readRegisters(rs, c.out)) {
      ADD_FAILURE() << c.name << ": unreadable expected registers";
      return {};
    }
    readMemory(expected, c.changed, false);
  }
  if (next != cases.size()) ADD_FAILURE() << "only " << next << " expected results";
  return cases;
}

std::string hex(unsigned v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*x", digits, v);
  return buf;
}

// Runs one case; returns what differs, empty when it all matches.
std::string runCase(const Case& c) {
  sms::Z80 cpu{};
  std::uint16_t* const words[13] = {&cpu.af,  &cpu.bc,  &cpu.de,  &cpu.hl, &cpu.af2,
                                    &cpu.bc2, &cpu.de2, &cpu.hl2, &cpu.ix, &cpu.iy,
                                    &cpu.sp,  &cpu.pc,  &cpu.wz};
  for (int k = 0; k < 13; ++k) *words[k] = std::uint16_t(c.in.word[k]);
  cpu.i = std::uint8_t(c.in.i);
  cpu.r = std::uint8_t(c.in.r);
  cpu.iff1 = std::uint8_t(c.in.iff1);
  cpu.iff2 = std::uint8_t(c.in.iff2);
  cpu.im = std::uint8_t(c.in.im);
  cpu.halted = std::uint8_t(c.in.halted);
  cpu.dataBus = 0xFF;

  FlatBus bus(cpu);
  for (const MemoryBlock& m : c.memory) bus.load(std::uint16_t(m.address), m.bytes);
  std::vector<std::uint8_t> want(bus.mem, bus.mem + 65536);
  for (const MemoryBlock& m : c.changed)
    for (std::size_t k = 0; k < m.bytes.size(); ++k) want[(m.address + k) & 0xFFFF] = m.bytes[k];

  sms::z80Run(cpu, bus, std::int32_t(c.in.tstates));

  static const char* const names[13] = {"AF",  "BC", "DE", "HL", "AF'", "BC'",   "DE'",
                                        "HL'", "IX", "IY", "SP", "PC",  "MEMPTR"};
  std::ostringstream diff;
  for (int k = 0; k < 13; ++k)
    if (*words[k] != c.out.word[k])
      diff << " " << names[k] << " " << hex(*words[k], 4) << " want " << hex(c.out.word[k], 4);
  const struct {
    const char* name;
    long got, want;
  } small[] = {{"I", cpu.i, long(c.out.i)},
               {"R", cpu.r, long(c.out.r)},
               {"IFF1", cpu.iff1, long(c.out.iff1)},
               {"IFF2", cpu.iff2, long(c.out.iff2)},
               {"IM", cpu.im, long(c.out.im)},
               {"halted", cpu.halted, long(c.out.halted)},
               {"T-states", cpu.cycles, c.out.tstates}};
  for (const auto& s : small)
    if (s.got != s.want) diff << " " << s.name << " " << s.got << " want " << s.want;
  for (unsigned a = 0; a < 65536; ++a)
    if (bus.mem[a] != want[a]) {
      diff << " memory " << hex(a, 4) << " = " << hex(bus.mem[a], 2) << " want " << hex(want[a], 2);
      break;
    }
  // FUSE logs a port access one T-state into the I/O cycle.
  if (bus.ports.size() != c.ports.size()) {
    diff << " " << bus.ports.size() << " port accesses, want " << c.ports.size();
  } else {
    for (std::size_t k = 0; k < c.ports.size(); ++k) {
      const z80test::PortAccess& got = bus.ports[k];
      const PortEvent& ev = c.ports[k];
      if (got.write != ev.write || got.port != ev.port || got.value != ev.value ||
          got.cycle != ev.time - 1)
        diff << " port access " << k << (got.write ? " out " : " in ") << hex(got.port, 4) << " "
             << hex(got.value, 2) << " at " << got.cycle << " want " << (ev.write ? "out " : "in ")
             << hex(ev.port, 4) << " " << hex(ev.value, 2) << " at " << ev.time - 1;
    }
  }
  return diff.str();
}

TEST(FuseTests, EveryCaseMatches) {
  const std::string dir = RURARIOR_Z80_TESTS;
  if (!std::ifstream(dir + "/fuse-tests.in") || !std::ifstream(dir + "/fuse-tests.expected"))
    GTEST_SKIP() << "no FUSE tests in " << dir;
  const std::vector<Case> cases = readCases(dir);
  ASSERT_FALSE(cases.empty());
  std::vector<std::string> failures;
  for (const Case& c : cases) {
    const std::string diff = runCase(c);
    if (!diff.empty()) failures.push_back(c.name + ":" + diff);
  }
  std::ostringstream list;
  for (const std::string& f : failures) list << "  " << f << "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << cases.size() << " cases differ:\n"
                                << list.str();
  std::printf("%zu FUSE cases run\n", cases.size());
}

}  // namespace
