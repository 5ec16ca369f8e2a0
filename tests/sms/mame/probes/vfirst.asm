; IN A,(7Eh) starting DLY cycles after reset, with nothing before it; the value goes to C000.
        include "macros.inc"
        org 0
        delay DLY
        in a,(7Eh)
        ld (0C000h),a
        di
        halt
