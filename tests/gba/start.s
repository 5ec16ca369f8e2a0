@ Entry of the GBA test and benchmark images: stacks, IWRAM loaded from ROM, BSS cleared, then gbaMain.
    .syntax unified
    .arm
    .section .header, "ax", %progbits
    .global _start
_start:
    b       reset
    .space  0xC0 - 4            @ the cartridge header: mGBA boots without a valid logo
reset:
    mov     r0, #0xD2           @ IRQ mode stack
    msr     cpsr_c, r0
    ldr     sp, =0x03007FA0
    mov     r0, #0xDF           @ system mode
    msr     cpsr_c, r0
    ldr     sp, =0x03007F00
    ldr     r0, =__iwram_load
    ldr     r1, =__iwram_start
    ldr     r2, =__iwram_end
1:  cmp     r1, r2
    ldrlo   r3, [r0], #4
    strlo   r3, [r1], #4
    blo     1b
    ldr     r1, =__bss_start
    ldr     r2, =__bss_end
    mov     r3, #0
2:  cmp     r1, r2
    strlo   r3, [r1], #4
    blo     2b
    ldr     r0, =gbaMain
    mov     lr, pc
    bx      r0
3:  b       3b
    .ltorg
