; IN A,(PORT) starting 10 + DLY cycles after reset (after the JP); the value goes to C000.
        include "macros.inc"
        org 0
        jp start                 ; 10
        ds 100h-$
start:
        delay DLY
        in a,(PORT)
        ld (0C000h),a
        di
        halt
