; Frame (or line) interrupt timing: a NOP slide; the handler stores where it was interrupted.
        include "macros.inc"
        if defined REG0
        else
REG0 equ 0
        endif
        if defined REG1
        else
REG1 equ 20h
        endif
        if defined REG10
        else
REG10 equ 0FFh
        endif
        org 0
        jp start                 ; 10
        ds 38h-$
        ex (sp),hl               ; stacked address
        ld (0C000h),hl
        in a,(7Eh)
        ld (0C002h),a
        in a,(0BFh)
        ld (0C003h),a
        di
        halt
        ds 100h-$
start:  ld a,REG10               ; 7
        out (0BFh),a             ; 11
        ld a,8Ah                 ; 7
        out (0BFh),a             ; 11
        ld a,REG0                ; 7
        out (0BFh),a             ; 11
        ld a,80h                 ; 7
        out (0BFh),a             ; 11
        ld a,REG1                ; 7
        out (0BFh),a             ; 11
        ld a,81h                 ; 7
        out (0BFh),a             ; 11
        im 1                     ; 8
        ld sp,0DFF0h             ; 10
        ei                       ; 4
        delay DLY
slide:
        rept 7000h/1
        nop
        endm
        di
        halt
