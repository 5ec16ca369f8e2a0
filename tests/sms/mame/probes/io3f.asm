; Port 3F writes and what DC, DD and 7F read after each; results from C100, three bytes per value.
        org 0
        di
        ld sp,0DFF0h
        ld hl,values
        ld de,0C100h
        ld b,8
next:   ld a,(hl)
        out (3Fh),a
        in a,(0DCh)
        ld (de),a
        inc de
        in a,(0DDh)
        ld (de),a
        inc de
        in a,(7Fh)
        ld (de),a
        inc de
        inc hl
        djnz next
        di
        halt
values: db 0FFh, 0F5h, 55h, 0F5h, 0FFh, 0, 0FFh, 0AAh
