; Samples the V counter once a line for 600 lines (C100-C357), a little way into each line,
; and the status flags a frame later: the whole counter sequence of NTSC frames.
        include "macros.inc"
        org 0
        di
        ld sp,0DFF0h
        ld hl,0C100h
        ld bc,600
        delay 100
sample: in a,(7Eh)              ; 11
        ld (hl),a               ; 7
        inc hl                  ; 6
        delay 180
        dec bc                  ; 6
        ld a,b                  ; 4
        or c                    ; 4
        jp nz,sample            ; 10: 228 a turn, one line
        di
        halt
        include "header.inc"
