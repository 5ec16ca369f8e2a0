; IN A,(C) with C = PORT, starting DLY cycles after reset; the value goes to C000.
        include "macros.inc"
        org 0
        jp start                 ; 10
        ds 100h-$
start:  ld de,0               ; 10
        delay DLY-20-11
        ld b,PORT
        ld c,b
        in a,(c)
        ld (0C000h),a
        di
        halt
