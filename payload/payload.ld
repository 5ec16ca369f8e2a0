/* The payload's layout: code and constants run from the cartridge; IWRAM holds the hot loop (the
   Z80 interpreter and what runs per line), .data and .bss; EWRAM starts with the result record
   that tests read, then the emulated machine. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

MEMORY
{
  ROM (rx) : ORIGIN = 0x08000000, LENGTH = 32M
  /* The top 1,984 bytes hold the stacks set up by start.s (the program's from 0x03007F00 down, the
     interrupt handler's from 0x03007FA0) and the BIOS's own variables. The program's stack
     goes about 1.5 KiB deep when a line is drawn (the tests read how deep from the pattern
     start.s leaves); what is left above .bss is its margin. */
  IWRAM (rwx) : ORIGIN = 0x03000000, LENGTH = 32K - 1984
  EWRAM (rw) : ORIGIN = 0x02000000, LENGTH = 256K
}

SECTIONS
{
  .text : {
    KEEP(*(.header))
    *(.text .text.*)
    *(.glue_7 .glue_7t .v4_bx)  /* interworking stubs */
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > ROM

  .iwram : {
    __iwram_start = .;
    *(.iwram .iwram.*)
    *(.data .data.*)
    . = ALIGN(4);
    __iwram_end = .;
  } > IWRAM AT > ROM
  __iwram_load = LOADADDR(.iwram);

  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > IWRAM

  .record (NOLOAD) : {
    KEEP(*(.record))
  } > EWRAM
  ASSERT(ADDR(.record) == 0x02000000, "the result record must open EWRAM")

  .ewram (NOLOAD) : {
    *(.ewram .ewram.*)
  } > EWRAM

  /* Zeroed by start.s, as .bss is. */
  .ewbss (NOLOAD) : {
    . = ALIGN(4);
    __ewbss_start = .;
    *(.ewbss .ewbss.*)
    . = ALIGN(4);
    __ewbss_end = .;
  } > EWRAM

  /* Code that must not run from the cartridge (save memory access): loaded behind .iwram in the
     image, copied to EWRAM at start-up. */
  .ewcode : {
    . = ALIGN(4);
    __ewcode_start = .;
    *(.ewcode .ewcode.*)
    . = ALIGN(4);
    __ewcode_end = .;
  } > EWRAM AT > ROM
  __ewcode_load = LOADADDR(.ewcode);

  /* The image ends here, on a word boundary, and the ROM is appended right behind it. The
     sections that fill the image end aligned, so this is the length of the binary. */
  __payload_end = LOADADDR(.ewcode) + SIZEOF(.ewcode);
  ASSERT(__payload_end % 4 == 0, "the payload's length must be a multiple of 4")

  /DISCARD/ : {
    *(.ARM.exidx* .ARM.extab* .comment .note*)
  }
}
