; Line interrupts with register 10 = REG10 (default 0) and the frame interrupt off: the handler
; counts them (C000, 16 bits) and stores the V counter it sees in each of the first 1,024
; (C100-C4FF), so the lines they come on and how many come per frame can be read off. After
; 1,000 lines' worth of waiting (longer by the handler's time) it ends with DI; HALT.
        include "macros.inc"
        if defined REG10
        else
REG10 equ 0
        endif
        org 0
        di
        im 1
        ld sp,0DFF0h
        jp main
        ds 38h-$
        push af
        push hl
        in a,(0BFh)             ; acknowledges the interrupt
        in a,(7Eh)
        ld hl,(0C002h)
        ld (hl),a
        inc hl
        ld a,h
        cp 0C5h
        jr z,full
        ld (0C002h),hl
full:   ld hl,(0C000h)
        inc hl
        ld (0C000h),hl
        pop hl
        pop af
        ei
        reti
        ds 66h-$
        retn

main:   ld hl,0
        ld (0C000h),hl
        ld hl,0C100h
        ld (0C002h),hl
        ld a,REG10
        out (0BFh),a
        ld a,8Ah
        out (0BFh),a
        ld a,16h                ; mode 4, line interrupts on
        out (0BFh),a
        ld a,80h
        out (0BFh),a
        ld a,80h                ; display off, frame interrupt off
        out (0BFh),a
        ld a,81h
        out (0BFh),a
        ei
        delay_lines 1000
        di
        halt

        include "header.inc"
