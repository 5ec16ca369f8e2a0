// The Z80 CPU: its plain register state and an interpreter over any bus type.
#pragma once

#include <cstdint>

namespace sms {

// Every piece of CPU state an instruction can see or leave behind. F is always current here;
// an interpreter that keeps flags lazily folds them back before it returns.
struct Z80 {
  std::uint16_t af, bc, de, hl;
  std::uint16_t af2, bc2, de2, hl2;  // the alternate set
  std::uint16_t ix, iy, sp, pc;
  std::uint16_t wz;  // MEMPTR, the hidden address latch behind flag bits 3 and 5
  std::uint8_t i;
  std::uint8_t r;  // all 8 bits; bit 7 only changes by LD R,A
  std::uint8_t iff1, iff2;
  std::uint8_t im;         // 0, 1 or 2
  std::uint8_t halted;     // executing HALT until an interrupt
  std::uint8_t eiPending;  // the instruction just run was EI (or a prefix chain): no interrupt yet
  std::uint8_t q;          // F as the last instruction set it, 0 if it left F alone (SCF/CCF)
  std::uint8_t irq;        // level of /INT, driven by the bus owner; 0 = released
  std::uint8_t nmi;        // NMI edge latched by the bus owner; the CPU clears it when taken
  std::uint8_t dataBus;    // what the bus reads during an interrupt acknowledge (0xFF on SMS)
  std::int32_t cycles;     // T-states run, counting up; the owner may rebase it between runs
};

// The state /RESET leaves: PC, I, R and IM 0, interrupts off, AF and SP 0xFFFF, cycles 0. A
// machine sets what its own power-on leaves in the other registers.
void z80Reset(Z80& cpu);

// The bus a Z80 runs on, as a template parameter: four member functions, no virtual calls.
//   std::uint8_t read(std::uint16_t address);        memory and opcode fetch
//   void write(std::uint16_t address, std::uint8_t value);
//   std::uint8_t in(std::uint16_t port);             full 16-bit port address (as the Z80 puts it)
//   void out(std::uint16_t port, std::uint8_t value);
// During in/out, cpu.cycles counts the T-states of the instruction up to the start of its I/O
// cycle, so a bus can tell where within a line the access falls. The bus may add to cpu.cycles
// there (wait states, or to end z80Run early); the rest of the instruction follows on.
// While z80Run runs, every register lives in its locals and is stored when it returns, so a bus
// sees cpu.cycles current only during in/out and must leave the registers alone. Addresses may
// come past FFFF by up to 3 (an operand or stack byte after the top of memory): a bus taking
// std::uint16_t, as above, wraps them. irq and nmi are looked at when z80Run or z80Step starts and
// after every instruction that did in/out (or EI, RETI/RETN, HALT); a change made in read or write
// waits for one of those. Reads are taken to have no side effects: when a run ends, the opcode at
// PC has been read once already and is read again by the next run.

// Runs one instruction, or accepts one pending interrupt, and returns its T-states (also added
// to cpu.cycles). Defined in z80_impl.h.
template <class Bus>
int z80Step(Z80& cpu, Bus& bus);

// Runs whole instructions until cpu.cycles >= endCycle, taking interrupts as they come.
template <class Bus>
void z80Run(Z80& cpu, Bus& bus, std::int32_t endCycle);

// As z80Run, but when cpu.cycles reaches endCycle it calls clock.next(cpu, endCycle)
// (bool next(Z80&, std::int32_t&)) and goes on to the new endCycle while that returns true: a
// machine's timed events without storing and reloading the registers around each. Only
// cpu.cycles is current during the call; next may raise or release irq and nmi, and an end not
// past cpu.cycles runs nothing before the next call. After every in/out the interpreter calls
// clock.afterIo(endCycle) (bool afterIo(std::int32_t&)): the access may have moved the next
// event forward, and afterIo may lower endCycle to it; true ends the run of instructions there.
// Clock::kSkipsIdleLoops (static constexpr bool): when true, the interpreter may take the whole
// turns of a loop that writes nothing, does no in/out and comes round with every register as
// it was, at once up to endCycle, since nothing but the clock's events can end such a loop;
// cycles and R come out as if each turn had run. Such a clock also names the ports whose reads
// have no side effect and change only at known cycles (static bool steadyInput(unsigned port);
// std::int32_t inputSteadyUntil(std::int32_t cycle): the first cycle after `cycle` at which a
// read may give another value; std::uint8_t steadyInputAt(unsigned port, std::int32_t cycle):
// what such a port reads at a cycle not before the run's present one): loops that read them
// with IN A,(n) are taken whole up to there, and waits for such a port to read a value through
// a routine that reads it until two reads agree (a V counter wait) up to the turn that leaves.
// A program may give the interpreter attributes of its own, e.g. a build for a CPU with two
// instruction sets the faster one for this function alone.
#ifndef SMS_INTERPRETER_ATTRIBUTES
#define SMS_INTERPRETER_ATTRIBUTES
#endif
template <class Bus, class Clock>
SMS_INTERPRETER_ATTRIBUTES void z80RunClocked(Z80& cpu, Bus& bus, std::int32_t endCycle,
                                              Clock& clock);

}  // namespace sms
