// The few GBA hardware addresses and register bits the payload uses.
#ifndef RURARIOR_PAYLOAD_GBA_H
#define RURARIOR_PAYLOAD_GBA_H

#include <stdint.h>

#define GBA_REG16(address) (*(volatile uint16_t*)(address))

#define REG_DISPCNT GBA_REG16(0x04000000)
#define REG_BG0CNT GBA_REG16(0x04000008)
#define REG_WAITCNT GBA_REG16(0x04000204)

enum {
  kDispcntMode0 = 0x0000,
  kDispcntForcedBlank = 0x0080,
  kDispcntBg0 = 0x0100,
  // Game Pak wait states 3/1 with the prefetch buffer on: what every flash cart copes with.
  kWaitcntFastRom = 0x4317,
};

#define GBA_BG_PALETTE ((volatile uint16_t*)0x05000000)
#define GBA_VRAM ((volatile uint32_t*)0x06000000)

// BGxCNT fields: character base block in bits 2-3, screen base block in bits 8-12.
#define GBA_BGCNT_CHAR_BLOCK(n) ((n) << 2)
#define GBA_BGCNT_SCREEN_BLOCK(n) ((n) << 8)

// The result record that tests read: the start of EWRAM, which nothing else here uses.
#define GBA_RESULT_RECORD ((volatile uint32_t*)0x02000000)

#endif
