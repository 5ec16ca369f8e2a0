/* Memory layout of the core benchmark, as the payload has it: the interpreter (the C++ one's
   sections renamed .iwram by run.sh, or the assembly one's own) and the flag tables in IWRAM; the
   rest of the machine, the other chips and the harness in ROM; the Machine and the flat 64 KiB of
   the CPU test in EWRAM. The host appends the inputs after the
   image, at the next 4 KiB boundary. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)
MEMORY
{
  ROM (rx) : ORIGIN = 0x08000000, LENGTH = 32M
  IWRAM (rwx) : ORIGIN = 0x03000000, LENGTH = 32K - 256
  EWRAM (rw) : ORIGIN = 0x02000000, LENGTH = 256K - 256
}
SECTIONS
{
  .text : {
    KEEP(*(.header))
    *(EXCLUDE_FILE(*z80.o) .text EXCLUDE_FILE(*z80.o) .text.*)
    *(.glue_7 .glue_7t .v4_bx)
    *(EXCLUDE_FILE(*z80.o) .rodata EXCLUDE_FILE(*z80.o) .rodata.*)
    . = ALIGN(4);
  } > ROM
  .iwram : {
    __iwram_start = .;
    __hot_code_start = .;
    *(.iwram .iwram.*)
    *z80.o(.text .text.*)
    __hot_code_end = .;
    __hot_data_start = .;
    *z80.o(.rodata .rodata.*)
    __hot_data_end = .;
    *(.data .data.*)
    . = ALIGN(4);
    __iwram_end = .;
  } > IWRAM AT > ROM
  __iwram_load = LOADADDR(.iwram);
  __image_end = LOADADDR(.iwram) + SIZEOF(.iwram);
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > IWRAM
  .ewram (NOLOAD) : {
    *(.ewram .ewram.*)
  } > EWRAM
  /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note*) }
}
