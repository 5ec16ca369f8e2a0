; Samples the V counter once a line for 600 lines (C100-C357), a little way into each line,
; and the status flags a frame later: the whole counter sequence of NTSC frames. Then twice,
; 24 T-states apart, every 229 T-states, 300 times (C400-C657): a line and a T-state a turn,
; so that the pairs fall on every T-state of a line, either side of the counter's step.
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
        ld hl,0C400h
        ld bc,300
phase:  in a,(7Eh)              ; 11
        ld (hl),a               ; 7
        inc hl                  ; 6
        in a,(7Eh)              ; 11
        ld (hl),a               ; 7
        inc hl                  ; 6
        delay 157
        dec bc                  ; 6
        ld a,b                  ; 4
        or c                    ; 4
        jp nz,phase             ; 10: 229 a turn
        di
        halt
        include "header.inc"
