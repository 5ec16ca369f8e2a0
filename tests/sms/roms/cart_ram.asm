; Battery-backed cartridge RAM: the game reads what an earlier power-on left in both banks,
; counts its power-ons at 8010 of bank 0 and keeps the count in bank 1 too, at 8010 and BFE0
; (three 4 KiB sectors of the save, so that a save of two ages mixed shows), and leaves a
; pattern in each bank (bank 1 at both ends); 120 frames later it changes one byte more, then
; writes nothing. RAM:
;   C000  bank 0, 8000-800F as found      C010  the power-on count found, C011 the new one
;   C012  bank 1's 8010 as found          C013  bank 1's BFE0 as found
;   C020  bank 1, 8000-800F as found      C030  bank 1, BFF0-BFFF as found
;   C040  1 once the later byte is written
        include "macros.inc"
        org 0
        di
        im 1
        ld sp,0DFF0h
        jp main
        ds 38h-$
        reti
        ds 66h-$
        retn

main:   ld a,08h
        ld (0FFFCh),a           ; cartridge RAM bank 0 at 8000
        ld hl,8000h
        ld de,0C000h
        ld bc,16
        ldir
        ld a,(8010h)
        ld (0C010h),a
        inc a
        ld (8010h),a
        ld (0C011h),a
        ld hl,pattern0
        ld de,8000h
        ld bc,16
        ldir
        ld a,0Ch
        ld (0FFFCh),a           ; bank 1
        ld hl,8000h
        ld de,0C020h
        ld bc,16
        ldir
        ld hl,0BFF0h
        ld de,0C030h
        ld bc,16
        ldir
        ld a,(8010h)
        ld (0C012h),a
        ld a,(0BFE0h)
        ld (0C013h),a
        ld a,(0C011h)
        ld (8010h),a
        ld (0BFE0h),a
        ld hl,pattern1
        ld de,8000h
        ld bc,16
        ldir
        ld hl,pattern1
        ld de,0BFF0h
        ld bc,16
        ldir
        ld a,08h
        ld (0FFFCh),a
        delay_lines 31440       ; 120 frames
        ld a,5Ah
        ld (8011h),a
        ld a,1
        ld (0C040h),a
        xor a
        ld (0FFFCh),a           ; ROM again
idle:   jr idle

pattern0:
        db "BATTERY RAM BANK"
pattern1:
        db "SECOND BANK HERE"

        include "header.inc"
