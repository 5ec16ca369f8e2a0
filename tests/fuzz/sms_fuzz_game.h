// The small game the save-state fuzzer powers its machine on with and its seed maker takes
// states from: it keeps every chip busy, so the states it leaves hold something of each.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace sms::test {

// 20 KiB: a whole bank and a partial one, so the mapper also shows a ROM's ragged end.
inline std::vector<std::uint8_t> fuzzGameRom() {
  std::vector<std::uint8_t> rom(20480);
  for (std::size_t i = 0; i < rom.size(); ++i)
    rom[i] = static_cast<std::uint8_t>((i >> 14) * 0x11 + (i & 0xFF));
  auto put = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    std::memcpy(rom.data() + at, bytes.begin(), bytes.size());
  };
  put(0x0000, {0xF3, 0xC3, 0x00, 0x01});  // DI; JP 0100
  // Frame and line interrupts: acknowledge, read pad 1 into D000, set a PSG volume from it,
  // write the V counter into VRAM (racing the main loop for the control port's latch).
  put(0x0038, {
                  0xF5, 0xDB, 0xBF, 0xDB, 0xDC,  // PUSH AF; IN A,(BF); IN A,(DC)
                  0x32, 0x00, 0xD0,              // LD (D000),A
                  0xE6, 0x0F, 0xF6, 0x90,        // AND 0F; OR 90
                  0xD3, 0x7F, 0xDB, 0x7E,        // OUT (7F),A; IN A,(7E)
                  0xD3, 0xBE, 0xF1, 0xFB,        // OUT (BE),A; POP AF; EI
                  0xED, 0x4D,                    // RETI
              });
  // Pause: count the presses at D001.
  put(0x0066, {0xF5, 0x3A, 0x01, 0xD0, 0x3C, 0x32, 0x01, 0xD0, 0xF1, 0xED, 0x45});
  put(0x0100, {
                  0xED, 0x56, 0x31, 0xF0, 0xDF,                    // IM 1; LD SP,DFF0
                  0x21, 0x00, 0x02, 0x06, 0x16, 0x0E, 0xBF,        // VDP registers from 0200
                  0xED, 0xB3,                                      // OTIR
                  0x3E, 0x00, 0xD3, 0xBF, 0x3E, 0x40, 0xD3, 0xBF,  // VRAM write from 0000
                  0x01, 0x00, 0x40,                                // LD BC,4000
                  0x79, 0xA8, 0xD3, 0xBE,                          // fill: LD A,C; XOR B; OUT
                  0x0B, 0x78, 0xB1, 0x20, 0xF7,                    // DEC BC; LD A,B; OR C; JR NZ
                  0x3E, 0x00, 0xD3, 0xBF, 0x3E, 0xC0, 0xD3, 0xBF,  // CRAM write from 0
                  0x21, 0x20, 0x02, 0x06, 0x20, 0x0E, 0xBE, 0xED, 0xB3,  // 32 colours
                  0x21, 0x40, 0x02, 0x06, 0x0B, 0x0E, 0x7F, 0xED, 0xB3,  // PSG registers
                  0x3E, 0x08, 0x32, 0xFC, 0xFF,                          // cartridge RAM in
                  0x3E, 0x5A, 0x32, 0x00, 0x80,                          // LD (8000),5A
                  0x3E, 0x00, 0x32, 0xFC, 0xFF,                          // and out again
                  0xFB,                                                  // EI
                  // loop: count at D002, switch slot 2 by it, scroll by it
                  0x21, 0x02, 0xD0, 0x34,              // LD HL,D002; INC (HL)
                  0x7E, 0xE6, 0x03, 0x32, 0xFF, 0xFF,  // LD A,(HL); AND 3; LD (FFFF),A
                  0x7E, 0xF3, 0xD3, 0xBF,              // LD A,(HL); DI; OUT (BF),A
                  0x3E, 0x88, 0xD3, 0xBF, 0xFB,        // register 8 = (HL); EI
                  0x18, 0xEB,                          // JR loop
              });
  // Mode 4 with line interrupts every 32 lines, display and frame interrupts on, 8x16 sprites.
  put(0x0200, {0x14, 0x80, 0x62, 0x81, 0xFF, 0x82, 0xFF, 0x83, 0xFF, 0x84, 0xFF,
               0x85, 0xFB, 0x86, 0x03, 0x87, 0x00, 0x88, 0x00, 0x89, 0x20, 0x8A});
  for (int i = 0; i < 32; ++i) rom[0x0220 + i] = static_cast<std::uint8_t>((i * 7) & 0x3F);
  // Tone 0 and 2 audible, white noise.
  put(0x0240, {0x8E, 0x0F, 0x90, 0xA5, 0x08, 0xB4, 0xC2, 0x10, 0xD8, 0xE4, 0xF6});
  return rom;
}

}  // namespace sms::test
