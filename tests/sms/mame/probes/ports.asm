; Reads every port 00-FF once (C100-C1FF) with IN A,(C), on a line 0 after MAME
; has taken the pads in (at line 208); run with hold_fields.lua to see which ports read them.
        org 0
        di
        ld sp,0DFF0h
        ld bc,1000
w:      dec bc
        ld a,b
        or c
        jr nz,w
        ld b,0
        ld hl,0C100h
wt:     in a,(7Eh)              ; wait for line 0 of the third frame (input updated at line 208)
        cp 0D0h
        jr nz,wt
wt2:    in a,(7Eh)
        cp 0
        jr nz,wt2
        ld c,0
next:   in a,(c)
        ld (hl),a
        inc hl
        inc c
        jr nz,next
        di
        halt
