// The Z80 behaviour the FUSE cases and the exercisers leave out: interrupts, prefixes and R,
// the Q latch across instructions, the I/O timing contract and how z80Run meets its bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "flat_bus.h"
#include "z80.h"
#include "z80_impl.h"

namespace {

constexpr std::uint16_t kStart = 0x1000;

class Z80Test : public ::testing::Test {
 protected:
  void SetUp() override {
    sms::z80Reset(cpu);
    cpu.pc = kStart;
    cpu.sp = 0x8000;
    cpu.dataBus = 0xFF;
  }
  void load(const std::vector<std::uint8_t>& bytes, std::uint16_t at = kStart) {
    bus.load(at, bytes);
  }
  int step() { return sms::z80Step(cpu, bus); }
  unsigned pushed() const { return bus.mem[cpu.sp] | (bus.mem[(cpu.sp + 1) & 0xFFFF] << 8); }

  sms::Z80 cpu{};
  z80test::FlatBus bus{cpu};
};

struct InterruptCase {
  const char* name;
  std::uint8_t im;
  std::uint8_t dataBus;
  bool halted;  // taken while executing a HALT at kStart
  int tstates;
  std::uint16_t handler;
};
void PrintTo(const InterruptCase& c, std::ostream* os) {
  *os << c.name;
}

class InterruptTest : public Z80Test, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(InterruptTest, PushesTheReturnAddressAndJumps) {
  const InterruptCase& t = GetParam();
  load({t.halted ? std::uint8_t(0x76) : std::uint8_t(0x00)});
  load({0x34, 0x12}, 0x40FF);  // an IM 2 vector whose second byte is on the next page
  cpu.i = 0x40;
  cpu.im = t.im;
  cpu.dataBus = t.dataBus;
  cpu.iff1 = cpu.iff2 = 1;
  if (t.halted) {
    ASSERT_EQ(step(), 4);
    ASSERT_EQ(cpu.halted, 1);
    ASSERT_EQ(cpu.pc, kStart);
  }
  const std::uint8_t r = cpu.r;
  const std::int32_t before = cpu.cycles;
  cpu.irq = 1;

  EXPECT_EQ(step(), t.tstates);
  EXPECT_EQ(cpu.cycles - before, t.tstates);
  EXPECT_EQ(cpu.pc, t.handler);
  EXPECT_EQ(cpu.wz, t.handler);
  EXPECT_EQ(cpu.sp, 0x7FFE);
  EXPECT_EQ(pushed(), t.halted ? kStart + 1u : unsigned(kStart));
  EXPECT_EQ(cpu.iff1, 0);
  EXPECT_EQ(cpu.iff2, 0);
  EXPECT_EQ(cpu.halted, 0);
  EXPECT_EQ(cpu.r, r + 1);
  // The line is still held but interrupts are now off: the handler runs.
  load({0x00}, t.handler);
  EXPECT_EQ(step(), 4);
  EXPECT_EQ(cpu.pc, t.handler + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, InterruptTest,
    ::testing::Values(InterruptCase{"Im0IdleBusIsRst38", 0, 0xFF, false, 13, 0x38},
                      InterruptCase{"Im0RunsTheRstOnTheBus", 0, 0xD7, false, 13, 0x10},
                      InterruptCase{"Im1", 1, 0xFF, false, 13, 0x38},
                      InterruptCase{"Im1LeavesHalt", 1, 0xFF, true, 13, 0x38},
                      InterruptCase{"Im2VectorAtIAndBus", 2, 0xFF, false, 19, 0x1234},
                      InterruptCase{"Im2LeavesHalt", 2, 0xFF, true, 19, 0x1234}),
    [](const ::testing::TestParamInfo<InterruptCase>& info) { return info.param.name; });

TEST_F(Z80Test, MaskedInterruptWaitsForEi) {
  load({0x00, 0xFB, 0x00, 0x00});  // NOP; EI; NOP; NOP
  cpu.im = 1;
  cpu.irq = 1;
  EXPECT_EQ(step(), 4);  // interrupts off: the NOP runs
  EXPECT_EQ(step(), 4);  // EI
  EXPECT_EQ(cpu.pc, kStart + 2);
  EXPECT_EQ(step(), 4);  // the instruction after EI always runs
  EXPECT_EQ(cpu.pc, kStart + 3);
  EXPECT_EQ(step(), 13);
  EXPECT_EQ(pushed(), kStart + 3u);
}

TEST_F(Z80Test, EiChainAndEiDi) {
  // EI; EI; NOP: each EI holds the interrupt off for one more instruction.
  load({0xFB, 0xFB, 0x00, 0x00});
  cpu.im = 1;
  cpu.irq = 1;
  sms::z80Run(cpu, bus, 13);
  EXPECT_EQ(cpu.pc, 0x38);
  EXPECT_EQ(pushed(), kStart + 3u);
  EXPECT_EQ(cpu.cycles, 12 + 13);

  // EI; DI: the interrupt never gets in.
  SetUp();
  load({0xFB, 0xF3, 0x00, 0x00});
  cpu.im = 1;
  cpu.irq = 1;
  sms::z80Run(cpu, bus, 16);
  EXPECT_EQ(cpu.pc, kStart + 4);
  EXPECT_EQ(cpu.sp, 0x8000);
}

TEST_F(Z80Test, NoInterruptBetweenPrefixes) {
  load({0xDD, 0xDD, 0x00, 0x00});
  cpu.im = 1;
  cpu.iff1 = cpu.iff2 = 1;
  EXPECT_EQ(step(), 4);  // the first DD on its own
  EXPECT_EQ(cpu.pc, kStart + 1);
  cpu.irq = 1;
  EXPECT_EQ(step(), 8);  // DD NOP: a prefix still ahead of its instruction
  EXPECT_EQ(cpu.pc, kStart + 3);
  EXPECT_EQ(step(), 13);
  EXPECT_EQ(pushed(), kStart + 3u);
}

TEST_F(Z80Test, NmiLeavesHaltAndRetnRestoresIff1) {
  load({0x76});
  load({0xED, 0x45}, 0x66);  // RETN
  cpu.im = 1;
  cpu.iff1 = cpu.iff2 = 1;
  sms::z80Run(cpu, bus, 40);
  ASSERT_EQ(cpu.halted, 1);
  EXPECT_EQ(cpu.cycles, 40);

  cpu.nmi = 1;
  cpu.irq = 1;  // the NMI still goes first
  EXPECT_EQ(step(), 11);
  EXPECT_EQ(cpu.pc, 0x66);
  EXPECT_EQ(cpu.wz, 0x66);
  EXPECT_EQ(pushed(), kStart + 1u);
  EXPECT_EQ(cpu.nmi, 0);
  EXPECT_EQ(cpu.halted, 0);
  EXPECT_EQ(cpu.iff1, 0);
  EXPECT_EQ(cpu.iff2, 1);

  cpu.irq = 0;
  EXPECT_EQ(step(), 14);
  EXPECT_EQ(cpu.pc, kStart + 1);
  EXPECT_EQ(cpu.iff1, 1);
}

TEST_F(Z80Test, NmiIgnoresIff1) {
  load({0x00, 0x00});
  cpu.nmi = 1;
  EXPECT_EQ(step(), 11);
  EXPECT_EQ(cpu.pc, 0x66);
  EXPECT_EQ(pushed(), unsigned(kStart));
}

struct RefreshCase {
  const char* name;
  std::vector<std::uint8_t> code;
  int steps;
  int tstates;
  unsigned refreshes;
};
void PrintTo(const RefreshCase& c, std::ostream* os) {
  *os << c.name;
}

class RefreshTest : public Z80Test, public ::testing::WithParamInterface<RefreshCase> {};

// R counts one per M1 in its low 7 bits and keeps bit 7; starting at 0xFE shows both.
TEST_P(RefreshTest, CountsM1Cycles) {
  const RefreshCase& t = GetParam();
  load(t.code);
  cpu.r = 0xFE;
  int tstates = 0;
  for (int k = 0; k < t.steps; ++k) tstates += step();
  EXPECT_EQ(cpu.pc, kStart + t.code.size());
  EXPECT_EQ(tstates, t.tstates);
  EXPECT_EQ(cpu.r, 0x80 | ((0x7E + t.refreshes) & 0x7F));
}

INSTANTIATE_TEST_SUITE_P(
    Prefixes, RefreshTest,
    ::testing::Values(RefreshCase{"Nop", {0x00}, 1, 4, 1}, RefreshCase{"Cb", {0xCB, 0x00}, 1, 8, 2},
                      RefreshCase{"Ed", {0xED, 0x44}, 1, 8, 2},
                      RefreshCase{"EdHole", {0xED, 0x00}, 1, 8, 2},
                      RefreshCase{"Dd", {0xDD, 0x21, 0x34, 0x12}, 1, 14, 2},
                      RefreshCase{"DdOnPlainOpcode", {0xDD, 0x00}, 1, 8, 2},
                      RefreshCase{"DdCb", {0xDD, 0xCB, 0x05, 0x06}, 1, 23, 2},
                      RefreshCase{"DdDd", {0xDD, 0xDD, 0x21, 0x34, 0x12}, 2, 18, 3},
                      RefreshCase{"FdDdCb", {0xFD, 0xDD, 0xCB, 0x01, 0x46}, 2, 24, 3}),
    [](const ::testing::TestParamInfo<RefreshCase>& info) { return info.param.name; });

TEST_F(Z80Test, LoadAFromRAndRFromA) {
  load({0xED, 0x5F, 0x3E, 0x80, 0xED, 0x4F, 0x00});  // LD A,R; LD A,80h; LD R,A; NOP
  cpu.af = 0;
  cpu.r = 0x85;
  cpu.iff2 = 1;
  step();
  EXPECT_EQ(cpu.af >> 8, 0x87);           // both M1s of LD A,R count before it reads
  EXPECT_EQ(cpu.af & 0xFF, 0x80 | 0x04);  // S from the value, P/V from IFF2
  step();
  step();
  EXPECT_EQ(cpu.r, 0x80);
  step();
  EXPECT_EQ(cpu.r, 0x81);
}

struct QCase {
  const char* name;
  std::vector<std::uint8_t> code;  // ends with SCF or CCF
  std::uint8_t flags53;            // bits 5 and 3 of F afterwards
};
void PrintTo(const QCase& c, std::ostream* os) {
  *os << c.name;
}

class QTest : public Z80Test, public ::testing::WithParamInterface<QCase> {};

// SCF and CCF take bits 5 and 3 from A, ORed with F's own unless the instruction before them
// computed F. CP 28h with A = 0 leaves 5 and 3 set in F and clear in A.
TEST_P(QTest, ScfCcfSeeWhetherFWasJustComputed) {
  const QCase& t = GetParam();
  load(t.code);
  load({0x28, 0x00}, 0x8000);  // popped as F = 28h, A = 0
  cpu.af = 0x0000;
  while (cpu.pc != kStart + t.code.size()) step();
  EXPECT_EQ(cpu.af & 0x28, t.flags53);
}

INSTANTIATE_TEST_SUITE_P(
    Latch, QTest,
    ::testing::Values(QCase{"ScfAfterCp", {0xFE, 0x28, 0x37}, 0x00},
                      QCase{"ScfAfterNop", {0xFE, 0x28, 0x00, 0x37}, 0x28},
                      QCase{"CcfAfterCp", {0xFE, 0x28, 0x3F}, 0x00},
                      QCase{"CcfAfterLd", {0xFE, 0x28, 0x47, 0x3F}, 0x28},
                      QCase{"ScfAfterPopAf", {0xF1, 0x37}, 0x28},
                      QCase{"ScfAfterScf", {0xFE, 0x28, 0x00, 0x37, 0x37}, 0x00}),
    [](const ::testing::TestParamInfo<QCase>& info) { return info.param.name; });

struct PortCase {
  const char* name;
  std::vector<std::uint8_t> code;
  std::uint16_t bc;
  bool write;
  std::uint16_t port;
  int ioAt;  // T-states into the instruction where its I/O cycle starts
  int tstates;
};
void PrintTo(const PortCase& c, std::ostream* os) {
  *os << c.name;
}

class PortTimingTest : public Z80Test, public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortTimingTest, BusSeesTheStartOfTheIoCycle) {
  const PortCase& t = GetParam();
  load(t.code);
  cpu.af = 0x5500;
  cpu.bc = t.bc;
  cpu.hl = 0x9000;
  cpu.cycles = 1000;
  EXPECT_EQ(step(), t.tstates);
  ASSERT_EQ(bus.ports.size(), 1u);
  EXPECT_EQ(bus.ports[0].write, t.write);
  EXPECT_EQ(bus.ports[0].port, t.port);
  EXPECT_EQ(bus.ports[0].cycle, 1000 + t.ioAt);
}

INSTANTIATE_TEST_SUITE_P(
    Instructions, PortTimingTest,
    ::testing::Values(PortCase{"OutNA", {0xD3, 0xBE}, 0x0102, true, 0x55BE, 7, 11},
                      PortCase{"InAN", {0xDB, 0xBE}, 0x0102, false, 0x55BE, 7, 11},
                      PortCase{"InBC", {0xED, 0x40}, 0x0102, false, 0x0102, 8, 12},
                      PortCase{"InFC", {0xED, 0x70}, 0x0102, false, 0x0102, 8, 12},
                      PortCase{"OutCA", {0xED, 0x79}, 0x0102, true, 0x0102, 8, 12},
                      PortCase{"OutC0", {0xED, 0x71}, 0x0102, true, 0x0102, 8, 12},
                      PortCase{"Ini", {0xED, 0xA2}, 0x0102, false, 0x0102, 9, 16},
                      PortCase{"InirRepeating", {0xED, 0xB2}, 0x0202, false, 0x0202, 9, 21},
                      PortCase{"Outi", {0xED, 0xA3}, 0x0102, true, 0x0002, 12, 16},
                      PortCase{"OtirRepeating", {0xED, 0xB3}, 0x0302, true, 0x0202, 12, 21},
                      PortCase{"DdOutNA", {0xDD, 0xD3, 0xBE}, 0x0102, true, 0x55BE, 11, 15}),
    [](const ::testing::TestParamInfo<PortCase>& info) { return info.param.name; });

TEST_F(Z80Test, BusWaitStatesCarryOn) {
  load({0xD3, 0xBE, 0x00});
  bus.onPort = [this](const z80test::PortAccess&) { cpu.cycles += 2; };
  EXPECT_EQ(step(), 13);
  EXPECT_EQ(step(), 4);
  EXPECT_EQ(cpu.cycles, 17);
}

TEST_F(Z80Test, BusCanEndTheRunAtAnIoCycle) {
  load({0xD3, 0xBE, 0x00, 0x00});
  bus.onPort = [this](const z80test::PortAccess&) { cpu.cycles = 1000; };
  sms::z80Run(cpu, bus, 1000);
  EXPECT_EQ(cpu.pc, kStart + 2);  // the OUT finishes, nothing after it runs
  EXPECT_EQ(cpu.cycles, 1000 + 4);
}

TEST_F(Z80Test, InterruptRaisedByAnOutIsTakenRightAfterIt) {
  load({0xD3, 0xBF, 0x00, 0x00, 0x00});
  cpu.im = 1;
  cpu.iff1 = cpu.iff2 = 1;
  bus.onPort = [this](const z80test::PortAccess&) { cpu.irq = 1; };
  sms::z80Run(cpu, bus, 20);  // the OUT ends at 11, the acknowledge at 24
  EXPECT_EQ(pushed(), kStart + 2u);
  EXPECT_EQ(cpu.pc, 0x38);
  EXPECT_EQ(cpu.cycles, 11 + 13);
}

TEST_F(Z80Test, RunEndsOnTheFirstBoundaryPastItsBound) {
  load({0x00, 0x00, 0x00, 0x00});
  sms::z80Run(cpu, bus, 10);
  EXPECT_EQ(cpu.cycles, 12);
  EXPECT_EQ(cpu.pc, kStart + 3);
  sms::z80Run(cpu, bus, 12);  // already there: nothing runs
  EXPECT_EQ(cpu.cycles, 12);
  cpu.cycles -= 12;  // the owner rebases between runs
  sms::z80Run(cpu, bus, 1);
  EXPECT_EQ(cpu.cycles, 4);
  EXPECT_EQ(cpu.pc, kStart + 4);
}

TEST_F(Z80Test, HaltRunsToTheBoundInWholeNops) {
  load({0x76});
  cpu.r = 0x80;
  sms::z80Run(cpu, bus, 101);
  EXPECT_EQ(cpu.cycles, 104);
  EXPECT_EQ(cpu.pc, kStart);
  EXPECT_EQ(cpu.halted, 1);
  EXPECT_EQ(cpu.r, 0x80 | 26);
  EXPECT_EQ(step(), 4);
  EXPECT_EQ(cpu.r, 0x80 | 27);
}

// ---- Delay loops taken whole ----

// A clock that lets the interpreter take loops whole and has no events: the run must end in
// exactly the state of the plain run, which executes every turn.
struct SkippingClock {
  static constexpr bool kSkipsIdleLoops = true;
  static bool steadyInput(unsigned) { return false; }
  std::int32_t inputSteadyUntil(std::int32_t cycle) const { return cycle; }
  std::uint8_t steadyInputAt(unsigned, std::int32_t) const { return 0; }
  bool next(sms::Z80&, std::int32_t&) { return false; }
  bool afterIo(std::int32_t&) { return false; }
};

// A run to `end` from `start` over memory `mem` that takes loops whole (SkippingClock) against
// the plain run, which executes every turn: the same state, memory and port accesses.
void expectSameRun(const sms::Z80& start, const std::uint8_t* mem, std::int32_t end) {
  sms::Z80 plain = start, skipped = start;
  z80test::FlatBus plainBus{plain}, skippedBus{skipped};
  std::memcpy(plainBus.mem, mem, sizeof plainBus.mem);
  std::memcpy(skippedBus.mem, mem, sizeof skippedBus.mem);
  sms::z80Run(plain, plainBus, end);
  SkippingClock clock;
  sms::z80RunClocked(skipped, skippedBus, end, clock);
  ASSERT_EQ(skipped.cycles, plain.cycles) << "end " << end;
  ASSERT_EQ(skipped.pc, plain.pc) << "end " << end;
  ASSERT_EQ(skipped.af, plain.af) << "end " << end;
  ASSERT_EQ(skipped.bc, plain.bc) << "end " << end;
  ASSERT_EQ(skipped.de, plain.de) << "end " << end;
  ASSERT_EQ(skipped.hl, plain.hl) << "end " << end;
  ASSERT_EQ(skipped.iy, plain.iy) << "end " << end;
  ASSERT_EQ(skipped.sp, plain.sp) << "end " << end;
  ASSERT_EQ(skipped.wz, plain.wz) << "end " << end;
  ASSERT_EQ(skipped.r, plain.r) << "end " << end;
  ASSERT_EQ(skipped.q, plain.q) << "end " << end;
  ASSERT_EQ(skipped.iff1, plain.iff1) << "end " << end;
  ASSERT_EQ(skipped.eiPending, plain.eiPending) << "end " << end;
  ASSERT_EQ(plainBus.ports.size(), skippedBus.ports.size()) << "end " << end;
  ASSERT_EQ(std::memcmp(plainBus.mem, skippedBus.mem, sizeof plainBus.mem), 0) << "end " << end;
}

struct DelayLoopCase {
  const char* name;
  std::vector<std::uint8_t> program;  // at kStart, the loop's end a HALT
};
void PrintTo(const DelayLoopCase& c, std::ostream* os) {
  *os << c.name;
}

class DelayLoopTest : public Z80Test, public ::testing::WithParamInterface<DelayLoopCase> {};

TEST_P(DelayLoopTest, EndsEveryRunAsTheTurnByTurnRunDoes) {
  // Every end from before the loop to past its exit, so that some fall on a turn's last cycle,
  // where the flags and registers the skipped turns leave are what the next instruction sees.
  load(GetParam().program);
  cpu.af = 0x12D7;  // S, Z and P/V set: ADD HL,rr must keep them
  const sms::Z80 start = cpu;
  for (std::int32_t end = 1; end < 2000; ++end)
    ASSERT_NO_FATAL_FAILURE(expectSameRun(start, bus.mem, end));
}

INSTANTIATE_TEST_SUITE_P(
    Loops, DelayLoopTest,
    ::testing::Values(
        // LD rr,n; DEC rr; LD A,hi; OR lo; JR NZ; HALT
        DelayLoopCase{"DecBc", {0x01, 0x30, 0x00, 0x0B, 0x78, 0xB1, 0x20, 0xFB, 0x76}},
        DelayLoopCase{"DecDeLowFirst", {0x11, 0x45, 0x00, 0x1B, 0x7B, 0xB2, 0x20, 0xFB, 0x76}},
        DelayLoopCase{"DecHl", {0x21, 0x10, 0x00, 0x2B, 0x7C, 0xB5, 0x20, 0xFB, 0x76}},
        // LD rr,-n; LD HL,m; ADD HL,rr; JR C; HALT
        DelayLoopCase{"AddHlBc", {0x01, 0xE9, 0xFF, 0x21, 0x00, 0x04, 0x09, 0x38, 0xFD, 0x76}},
        DelayLoopCase{"AddHlDeEndingOnZero",
                      {0x11, 0xF8, 0xFF, 0x21, 0x20, 0x02, 0x19, 0x38, 0xFD, 0x76}},
        DelayLoopCase{"AddHlBcHalfCarries",
                      {0x01, 0x01, 0xFF, 0x21, 0x00, 0x30, 0x09, 0x38, 0xFD, 0x76}}),
    [](const ::testing::TestParamInfo<DelayLoopCase>& info) {
      return std::string(info.param.name);
    });

// ---- Loops that no rule reads as waiting, proved idle by trying a turn

struct CountingBus : z80test::FlatBus {
  using FlatBus::FlatBus;
  std::uint8_t read(std::uint16_t address) {
    ++reads;
    return mem[address];
  }
  long reads = 0;
};

struct IdleTurnCase {
  const char* name;
  std::vector<std::uint8_t> program;  // at kStart
  bool idle;                          // whether its turns must be taken whole
};
void PrintTo(const IdleTurnCase& c, std::ostream* os) {
  *os << c.name;
}

class IdleTurnTest : public Z80Test, public ::testing::WithParamInterface<IdleTurnCase> {};

TEST_P(IdleTurnTest, EndsEveryRunAsTheTurnByTurnRunDoes) {
  load(GetParam().program);
  // The routine the waits call, at 1100h: LD IY,C000; LD L,(IY+0); RET (C000h holds 0).
  bus.load(0x1100, {0xFD, 0x21, 0x00, 0xC0, 0xFD, 0x6E, 0x00, 0xC9});
  cpu.af = 0x12D7;
  cpu.bc = 0x2345;
  cpu.sp = 0xDFF0;
  const sms::Z80 start = cpu;
  for (std::int32_t end = 1; end < 1500; end += 3)
    ASSERT_NO_FATAL_FAILURE(expectSameRun(start, bus.mem, end));
  // Over a long run: a loop proved idle is read a few turns' worth, one that is not every turn.
  sms::Z80 longRun = start;
  CountingBus counting{longRun};
  std::memcpy(counting.mem, bus.mem, sizeof bus.mem);
  SkippingClock clock;
  sms::z80RunClocked(longRun, counting, 200000, clock);
  if (GetParam().idle)
    EXPECT_LT(counting.reads, 400);
  else
    EXPECT_GT(counting.reads, 10000);
}

INSTANTIATE_TEST_SUITE_P(
    Loops, IdleTurnTest,
    ::testing::Values(
        // CALL 1100; LD A,L; OR A; JR NZ,+2; JR back; HALT: a wait on a flag through a routine.
        IdleTurnCase{"WaitThroughARoutine",
                     {0xCD, 0x00, 0x11, 0x7D, 0xB7, 0x20, 0x02, 0x18, 0xF7, 0x76},
                     true},
        // LD HL,C010; LD (HL),A; JR back: the same byte written every turn.
        IdleTurnCase{"WritesWhatIsThere", {0x21, 0x10, 0xC0, 0x77, 0x18, 0xFD}, true},
        // PUSH BC; POP BC; JR back: the stack written with what it held after the first turn.
        IdleTurnCase{"PushesAndPops", {0xC5, 0xC1, 0x18, 0xFC}, true},
        // LD HL,C010; INC (HL); JR back: memory changes every turn.
        IdleTurnCase{"CountsInMemory", {0x21, 0x10, 0xC0, 0x34, 0x18, 0xFD}, false},
        // OUT (BE),A; JR back: a port written every turn.
        IdleTurnCase{"WritesAPort", {0xD3, 0xBE, 0x18, 0xFC}, false},
        // LD R,A; JR back: R set every turn, so not counted on.
        IdleTurnCase{"SetsR", {0xED, 0x4F, 0x18, 0xFC}, false},
        // EI; DI; JR back: interrupts enabled every turn.
        IdleTurnCase{"EnablesInterrupts", {0xFB, 0xF3, 0x18, 0xFC}, false},
        // LD A,(C000); EX AF,AF'; JR back: the alternate set changes from turn to turn.
        IdleTurnCase{"SwapsAf", {0x3A, 0x00, 0xC0, 0x08, 0x18, 0xFA}, false}),
    [](const ::testing::TestParamInfo<IdleTurnCase>& info) {
      return std::string(info.param.name);
    });

// ---- A wait for a line counter through a routine that reads it until two reads agree

// Port 7E reads a counter that steps 16 T-states into every 228, as the V counter does: the
// clock knows its value at any cycle, the bus reads it there.
constexpr std::int32_t kLine = 228, kStepAt = 16;
std::uint8_t lineCount(std::int32_t cycle) {
  return cycle < kStepAt ? 0 : std::uint8_t((cycle - kStepAt) / kLine + 1);
}
struct LineCounterClock {
  static constexpr bool kSkipsIdleLoops = true;
  static bool steadyInput(unsigned port) { return (port & 0xFF) == 0x7E; }
  static std::int32_t inputSteadyUntil(std::int32_t at) {
    return at < kStepAt ? kStepAt : ((at - kStepAt) / kLine + 1) * kLine + kStepAt;
  }
  static std::uint8_t steadyInputAt(unsigned, std::int32_t at) { return lineCount(at); }
  bool next(sms::Z80&, std::int32_t&) { return false; }
  bool afterIo(std::int32_t&) { return false; }
};
struct LineCounterBus : z80test::FlatBus {
  using FlatBus::FlatBus;
  std::uint8_t in(std::uint16_t port) {
    ++reads;
    return (port & 0xFF) == 0x7E ? lineCount(cpu.cycles) : 0xFF;
  }
  int reads = 0;
};

// The two shapes of the wait, for the line `n`, at kStart and ending in HALT: CALL r; LD A,L;
// CP n; JP NZ back, with r at 1100h: IN A,(7E); LD L,A; IN A,(7E); CP L; JP NZ r+2; LD H,0;
// RET; and IN A,(7E); CP n; JR NZ (or JP NZ) back.
struct LineWaitCase {
  const char* name;
  std::vector<std::uint8_t> (*program)(std::uint8_t n);
};
const LineWaitCase kLineWaits[] = {
    {"Routine",
     [](std::uint8_t n) {
       return std::vector<std::uint8_t>{0xCD, 0x00, 0x11, 0x7D, 0xFE, n, 0xC2, 0x00, 0x10, 0x76};
     }},
    {"InCpJr",
     [](std::uint8_t n) {
       return std::vector<std::uint8_t>{0xDB, 0x7E, 0xFE, n, 0x20, 0xFA, 0x76};
     }},
    {"InCpJp",
     [](std::uint8_t n) {
       return std::vector<std::uint8_t>{0xDB, 0x7E, 0xFE, n, 0xC2, 0x00, 0x10, 0x76};
     }},
};
void PrintTo(const LineWaitCase& c, std::ostream* os) {
  *os << c.name;
}
const std::vector<std::uint8_t> kStableRead = {0xDB, 0x7E, 0x6F, 0xDB, 0x7E, 0xBD,
                                               0xC2, 0x02, 0x11, 0x26, 0x00, 0xC9};

class LineWaitTest : public Z80Test, public ::testing::WithParamInterface<LineWaitCase> {};

TEST_P(LineWaitTest, EndsEveryRunAsTheTurnByTurnRunDoes) {
  // Every phase of the first turn against the counter's steps, so that the turn whose reads a
  // step falls between comes at every place; runs ending before the wait is over, at its end
  // and past it; a line never shown in the runs (the budget ends the turns taken).
  load(kStableRead, 0x1100);
  for (const std::uint8_t line : {std::uint8_t(3), std::uint8_t(9), std::uint8_t(0xF0)}) {
    load(GetParam().program(line));
    for (std::int32_t phase = 0; phase < kLine; ++phase) {
      for (const std::int32_t length : {400, 1500, 2500}) {
        sms::z80Reset(cpu);
        cpu.pc = kStart;
        cpu.sp = 0xDFF0;
        cpu.af = 0x1234;
        cpu.hl = 0x5678;
        cpu.cycles = phase;
        sms::Z80 plain = cpu, skipped = cpu;
        LineCounterBus plainBus{plain}, skippedBus{skipped};
        std::memcpy(plainBus.mem, bus.mem, sizeof bus.mem);
        std::memcpy(skippedBus.mem, bus.mem, sizeof bus.mem);
        sms::z80Run(plain, plainBus, phase + length);
        LineCounterClock clock;
        sms::z80RunClocked(skipped, skippedBus, phase + length, clock);
        const std::string at = "line " + std::to_string(line) + " phase " + std::to_string(phase) +
                               " length " + std::to_string(length);
        ASSERT_EQ(skipped.cycles, plain.cycles) << at;
        ASSERT_EQ(skipped.pc, plain.pc) << at;
        ASSERT_EQ(skipped.af, plain.af) << at;
        ASSERT_EQ(skipped.hl, plain.hl) << at;
        ASSERT_EQ(skipped.sp, plain.sp) << at;
        ASSERT_EQ(skipped.wz, plain.wz) << at;
        ASSERT_EQ(skipped.r, plain.r) << at;
        ASSERT_EQ(skipped.q, plain.q) << at;
        ASSERT_EQ(0, std::memcmp(skippedBus.mem, plainBus.mem, sizeof bus.mem)) << at;
        // Taken whole, not turn by turn: a few reads a line instead of five or more.
        if (line == 0xF0 && length == 2500) {
          ASSERT_LT(skippedBus.reads * 2, plainBus.reads) << at;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, LineWaitTest, ::testing::ValuesIn(kLineWaits),
                         [](const ::testing::TestParamInfo<LineWaitCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
