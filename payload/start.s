@ Start-up: the cartridge's entry branch over the blank header, stacks, IWRAM code and data
@ copied from the image, .bss and EWRAM's zeroed part cleared, then payloadMain in Thumb code
@ with the CPU's interrupt mask open (the interrupt controller's IME stays off until the program
@ wants interrupts).
    .syntax unified
    .arm
    .section .header, "ax", %progbits
    .global _start
_start:
    b       reset
    @ The header area stays zero: no logo, title or codes are shipped. A console's boot ROM
    @ wants them filled in (a flash cart or a header tool does that); emulators boot as it is.
    .space  0xC0 - 4

reset:
    @ Interrupts stay off while setting up; each mode the program may enter gets its own stack.
    mov     r0, #0xD2               @ IRQ mode, IRQ and FIQ masked
    msr     cpsr_c, r0
    ldr     sp, =0x03007FA0
    mov     r0, #0xDF               @ System mode, IRQ and FIQ masked
    msr     cpsr_c, r0
    ldr     sp, =0x03007F00

    ldr     r0, =__iwram_load
    ldr     r1, =__iwram_start
    ldr     r2, =__iwram_end
1:  cmp     r1, r2
    ldrlo   r3, [r0], #4
    strlo   r3, [r1], #4
    blo     1b

    ldr     r1, =__ewbss_start
    ldr     r2, =__ewbss_end
    mov     r3, #0
5:  cmp     r1, r2
    strlo   r3, [r1], #4
    blo     5b

    ldr     r1, =__bss_start
    ldr     r2, =__bss_end
2:  cmp     r1, r2
    strlo   r3, [r1], #4
    blo     2b

    @ The stacks' room, from the end of .bss up to the program's stack top, holds a pattern, so
    @ that how deep the stack ever went can be read off afterwards (the tests do).
    ldr     r3, =0x57AC57AC
    ldr     r2, =0x03007F00
4:  cmp     r1, r2
    strlo   r3, [r1], #4
    blo     4b

    mov     r0, #0x1F               @ System mode, interrupts let through (IME decides)
    msr     cpsr_c, r0
    ldr     r0, =payloadMain
    mov     lr, pc
    bx      r0
3:  b       3b                      @ payloadMain does not return
    .ltorg
