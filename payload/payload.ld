/* The payload's layout: code and constants run from the cartridge, IWRAM holds the hot loop,
   .data and .bss. EWRAM is left alone: its start is the result record. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

MEMORY
{
  ROM (rx) : ORIGIN = 0x08000000, LENGTH = 32M
  /* The top 256 bytes hold the stacks set up by start.s and the BIOS's own variables. */
  IWRAM (rwx) : ORIGIN = 0x03000000, LENGTH = 32K - 256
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

  /* The image ends here, on a word boundary, and the ROM is appended right behind it. Both
     sections that fill the image end aligned, so this is the length of the binary. */
  __payload_end = LOADADDR(.iwram) + SIZEOF(.iwram);
  ASSERT(__payload_end % 4 == 0, "the payload's length must be a multiple of 4")

  /DISCARD/ : {
    *(.ARM.exidx* .ARM.extab* .comment .note*)
  }
}
