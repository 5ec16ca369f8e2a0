; The Pause NMI over a NOP slide starting 300 lines and DLY cycles after reset: the handler
; stores the address it interrupted (C000) and the V counter (C002).
        include "macros.inc"
        org 0
        jp start                 ; 10
        ds 66h-$
        ex (sp),hl
        ld (0C000h),hl
        in a,(7Eh)
        ld (0C002h),a
        di
        halt
        ds 100h-$
start:  delay_lines 300
        delay DLY
        rept 2000
        nop
        endm
        di
        halt
