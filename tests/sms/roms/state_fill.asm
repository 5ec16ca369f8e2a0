; A machine whose save state cannot be made small: VRAM and both banks of cartridge RAM hold
; 00 and FF in turn, the pattern that run-length code grows by half. Then it waits; C000 is 1
; once everything is written.
        org 0
        di
        im 1
        ld sp,0DFF0h
        jp main
        ds 38h-$
        reti
        ds 66h-$
        retn

main:   xor a
        out (0BFh),a
        ld a,40h
        out (0BFh),a            ; VRAM address 0000, to write
        ld bc,2000h             ; 8,192 pairs
vram:   xor a
        out (0BEh),a
        cpl
        out (0BEh),a
        dec bc
        ld a,b
        or c
        jr nz,vram
        ld a,08h
        call fill               ; cartridge RAM bank 0
        ld a,0Ch
        call fill               ; bank 1
        xor a
        ld (0FFFCh),a
        inc a
        ld (0C000h),a
idle:   jr idle

; Maps cartridge RAM with FFFC = A and fills its 16 KiB at 8000.
fill:   ld (0FFFCh),a
        ld hl,8000h
        ld bc,2000h
pair:   ld (hl),0
        inc hl
        ld (hl),0FFh
        inc hl
        dec bc
        ld a,b
        or c
        jr nz,pair
        ret

        include "header.inc"
