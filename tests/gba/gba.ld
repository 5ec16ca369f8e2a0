/* Layout of the assembly interpreter's test image: code and constants in the cartridge, the
   interpreter (its .iwram sections) in IWRAM as in the payload, the harness's variables, the
   two 64 KiB memories of the compared cores and their two VDPs (some 50 KiB each) in EWRAM.
   The host appends its inputs after the image, at the next 4 KiB boundary, and reads the
   results at 0x0203C000. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)
MEMORY
{
  ROM (rx) : ORIGIN = 0x08000000, LENGTH = 32M
  IWRAM (rwx) : ORIGIN = 0x03000000, LENGTH = 32K - 1536
  EWRAM (rw) : ORIGIN = 0x02000000, LENGTH = 0x3C000
}
SECTIONS
{
  .text : {
    KEEP(*(.header))
    *(.text .text.*)
    *(.glue_7 .glue_7t .v4_bx)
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
  __image_end = LOADADDR(.iwram) + SIZEOF(.iwram);
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*)
    *(.ewbss .ewbss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > EWRAM
  .ewram (NOLOAD) : {
    *(.ewram .ewram.*)
  } > EWRAM
  /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note*) }
}
