; The pads: the frame interrupt stores ports DC and DD each frame for 128 frames (C100, two
; bytes a frame, frame 0 being the first after set-up), and the NMI of the Pause button counts
; presses (C010) and notes the frame of each (C011-C01F). Runs on with a steady picture: the
; backdrop shows the last DC read.
        org 0
        di
        im 1
        ld sp,0DFF0h
        jp main
        ds 38h-$
        jp frame_irq
        ds 66h-$
        jp pause_nmi

frame_irq:
        push af
        push hl
        in a,(0BFh)
        ld hl,(0C000h)          ; frames so far
        ld a,h
        or a
        jr nz,past              ; only the first 128 go in the table
        bit 7,l
        jr nz,past
        push de
        ex de,hl
        ld hl,0C100h
        add hl,de
        add hl,de
        in a,(0DCh)
        ld (hl),a
        inc hl
        in a,(0DDh)
        ld (hl),a
        ex de,hl
        pop de
past:   inc hl
        ld (0C000h),hl
        in a,(0DCh)             ; backdrop: entry 16 + low nibble of DC
        and 0Fh
        out (0BFh),a
        ld a,87h
        out (0BFh),a
        pop hl
        pop af
        ei
        reti

pause_nmi:
        push af
        push hl
        ld a,(0C010h)
        inc a
        ld (0C010h),a
        cp 16
        jr nc,full
        ld hl,0C010h
        add a,l
        ld l,a
        ld a,(0C000h)
        ld (hl),a
full:   pop hl
        pop af
        retn

main:   ld hl,0C000h
        ld b,32
        xor a
clear:  ld (hl),a
        inc hl
        djnz clear
        ld hl,palette
        ld e,0
        ld b,32
        call cram_copy
        ld hl,regs
        call vdp_regs
        ei
idle:   halt
        jr idle

regs:   db 04h, 0E0h, 0FFh, 0FFh, 0FFh, 0FFh, 0FBh, 00h, 00h, 00h, 0FFh
palette:
        db 00h, 00h, 00h, 00h, 00h, 00h, 00h, 00h, 00h, 00h, 00h, 00h, 00h, 00h, 00h, 00h
        db 00h, 03h, 0Ch, 0Fh, 30h, 33h, 3Ch, 3Fh, 15h, 17h, 1Dh, 1Fh, 35h, 37h, 3Dh, 2Ah

        include "lib.inc"
        include "header.inc"
