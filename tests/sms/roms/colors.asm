; Shows 32 vertical bars, one per CRAM entry, over a backdrop of a different colour:
; finds where MAME's picture sits in its bitmap and which levels it gives each colour.
; CRAM_BASE (default 0) selects colours CRAM_BASE to CRAM_BASE+31.
        if defined CRAM_BASE
        else
CRAM_BASE equ 0
        endif
        org 0
        di
        im 1
        ld sp,0DFF0h
        jp main
        ds 38h-$
        reti
        ds 66h-$
        retn

main:   ld hl,regs
        call vdp_regs
        call vram_clear
        ; tile n (n = 0-15) is filled with colour n
        ld de,0
        call vram_write_de
        ld b,0
tiles:  ld c,32
        ld a,b
        ; each of the four bitplanes of a row is 0 or FF per bit of the colour
tile_1: ld a,b
        and 1
        neg
        out (VDP_DATA),a
        ld a,b
        and 2
        rra
        neg
        out (VDP_DATA),a
        ld a,b
        and 4
        rra
        rra
        neg
        out (VDP_DATA),a
        ld a,b
        and 8
        rra
        rra
        rra
        neg
        out (VDP_DATA),a
        dec c
        dec c
        dec c
        dec c
        jr nz,tile_1
        inc b
        ld a,b
        cp 16
        jr nz,tiles
        ; the name table: column x shows tile x mod 16, from the sprite palette for x >= 16
        ld de,3800h
        call vram_write_de
        ld c,24
rows:   ld b,0
cols:   ld a,b
        and 15
        out (VDP_DATA),a
        ld a,b
        and 16
        rrca
        out (VDP_DATA),a
        inc b
        ld a,b
        cp 32
        jr nz,cols
        dec c
        jr nz,rows
        ; CRAM entries
        ld e,0
        call cram_write_e
        ld b,32
        ld a,CRAM_BASE
cram_1: out (VDP_DATA),a
        inc a
        and 3Fh
        djnz cram_1
        ; display on
        ld a,0E0h
        out (VDP_CTRL),a
        ld a,81h
        out (VDP_CTRL),a
        di
        halt

regs:   db 04h, 80h, 0FFh, 0FFh, 0FFh, 0FFh, 0FBh, 01h, 00h, 00h, 0FFh

        include "lib.inc"
        include "header.inc"
