// The GBA hardware addresses and register bits the payload uses (C and C++).
#ifndef RURARIOR_PAYLOAD_GBA_H
#define RURARIOR_PAYLOAD_GBA_H

// ARM code run hot enough to be in IWRAM. The build with the core's C++ interpreter
// (PAYLOAD_Z80=cpp, without SMS_Z80_ARM) gives all of IWRAM to the interpreter: there it stays
// in the cartridge.
#ifdef SMS_Z80_ARM
#define PAYLOAD_IWRAM(name) __attribute__((section(".iwram." name), target("arm")))
#else
#define PAYLOAD_IWRAM(name) __attribute__((target("arm")))
#endif

#include <stdint.h>

#define GBA_REG16(address) (*(volatile uint16_t*)(address))
#define GBA_REG32(address) (*(volatile uint32_t*)(address))

#define REG_DISPCNT GBA_REG16(0x04000000)
#define REG_DISPSTAT GBA_REG16(0x04000004)
#define REG_VCOUNT GBA_REG16(0x04000006)
#define REG_BG0CNT GBA_REG16(0x04000008)
#define REG_BG1CNT GBA_REG16(0x0400000A)
#define REG_BG2CNT GBA_REG16(0x0400000C)
#define REG_BG3CNT GBA_REG16(0x0400000E)
#define REG_BGOFS_BASE 0x04000010  // BG0HOFS, BG0VOFS, BG1HOFS, ... one halfword each
#define REG_WIN0H GBA_REG16(0x04000040)
#define REG_WIN0V GBA_REG16(0x04000044)
#define REG_WININ GBA_REG16(0x04000048)
#define REG_WINOUT GBA_REG16(0x0400004A)
#define REG_BLDCNT GBA_REG16(0x04000050)
#define REG_BLDY GBA_REG16(0x04000054)
#define REG_KEYINPUT GBA_REG16(0x04000130)
#define REG_IE GBA_REG16(0x04000200)
#define REG_IF GBA_REG16(0x04000202)
#define REG_WAITCNT GBA_REG16(0x04000204)
#define REG_IME GBA_REG16(0x04000208)

// DMA channel n: source, destination, count, control.
#define REG_DMA_SAD(n) GBA_REG32(0x040000B0 + 12 * (n))
#define REG_DMA_DAD(n) GBA_REG32(0x040000B4 + 12 * (n))
#define REG_DMA_CNT_L(n) GBA_REG16(0x040000B8 + 12 * (n))
#define REG_DMA_CNT_H(n) GBA_REG16(0x040000BA + 12 * (n))

// Timer n: counter/reload and control.
#define REG_TM_CNT_L(n) GBA_REG16(0x04000100 + 4 * (n))
#define REG_TM_CNT_H(n) GBA_REG16(0x04000102 + 4 * (n))

// The BIOS's interrupt plumbing: the handler it calls, and the flags its waits look at.
#define GBA_IRQ_VECTOR (*(void (*volatile*)(void))0x03007FFC)
#define GBA_BIOS_IF GBA_REG16(0x03007FF8)

enum {
  kDispcntMode0 = 0x0000,
  kDispcntObj1d = 0x0040,
  kDispcntForcedBlank = 0x0080,
  kDispcntBg0 = 0x0100,
  kDispcntBg1 = 0x0200,
  kDispcntBg2 = 0x0400,
  kDispcntBg3 = 0x0800,
  kDispcntObj = 0x1000,
  kDispcntWin0 = 0x2000,
  kDispstatVBlankIrq = 0x0008,
  kIrqVBlank = 0x0001,
  // Game Pak wait states 3/1 with the prefetch buffer on: what every flash cart copes with.
  kWaitcntFastRom = 0x4317,
  // DMA control bits.
  kDmaDestFixed = 0x0040,
  kDmaDestReload = 0x0060,
  kDmaRepeat = 0x0200,
  kDma32 = 0x0400,
  kDmaHBlank = 0x2000,
  kDmaEnable = 0x8000,
  // Timer control bits.
  kTimerCascade = 0x0004,
  kTimerEnable = 0x0080,
  // KEYINPUT bits (0 = held).
  kKeyA = 0x001,
  kKeyB = 0x002,
  kKeySelect = 0x004,
  kKeyStart = 0x008,
  kKeyRight = 0x010,
  kKeyLeft = 0x020,
  kKeyUp = 0x040,
  kKeyDown = 0x080,
  kKeyR = 0x100,
  kKeyL = 0x200,
  kKeysAll = 0x3FF,
};

#define GBA_BG_PALETTE ((volatile uint16_t*)0x05000000)
#define GBA_OBJ_PALETTE ((volatile uint16_t*)0x05000200)
#define GBA_VRAM ((volatile uint32_t*)0x06000000)
#define GBA_OBJ_VRAM ((volatile uint32_t*)0x06010000)
#define GBA_OAM ((volatile uint16_t*)0x07000000)

// BGxCNT fields: priority in bits 0-1, character base block in bits 2-3, screen base block in
// bits 8-12.
#define GBA_BGCNT_PRIORITY(n) (n)
#define GBA_BGCNT_CHAR_BLOCK(n) ((n) << 2)
#define GBA_BGCNT_SCREEN_BLOCK(n) ((n) << 8)
#define GBA_BGCNT_256_COLOURS 0x0080

// The result record that tests read: the start of EWRAM, placed there by the linker script.
#define GBA_RESULT_RECORD ((volatile uint32_t*)0x02000000)

#endif
