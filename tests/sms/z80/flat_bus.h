// A flat 64 KiB Z80 bus for the CPU tests, recording each port access with its T-state.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "z80.h"

namespace z80test {

struct PortAccess {
  bool write;
  std::uint16_t port;
  std::uint8_t value;
  std::int32_t cycle;  // cpu.cycles as the bus saw it
};

struct FlatBus {
  explicit FlatBus(sms::Z80& c) : cpu(c) { std::memset(mem, 0, sizeof mem); }

  std::uint8_t read(std::uint16_t address) { return mem[address]; }
  void write(std::uint16_t address, std::uint8_t value) { mem[address] = value; }
  // Reads return the high byte of the port address, as the FUSE tests expect.
  std::uint8_t in(std::uint16_t port) {
    const std::uint8_t value = inValue >= 0 ? std::uint8_t(inValue) : std::uint8_t(port >> 8);
    ports.push_back({false, port, value, cpu.cycles});
    if (onPort) onPort(ports.back());
    return value;
  }
  void out(std::uint16_t port, std::uint8_t value) {
    ports.push_back({true, port, value, cpu.cycles});
    if (onPort) onPort(ports.back());
  }

  void load(std::uint16_t address, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) mem[(address + i) & 0xFFFF] = bytes[i];
  }

  sms::Z80& cpu;
  std::uint8_t mem[65536];
  int inValue = -1;  // what in() returns, or -1 for the port's high byte
  std::vector<PortAccess> ports;
  std::function<void(const PortAccess&)> onPort;  // what a device does when addressed
};

}  // namespace z80test
