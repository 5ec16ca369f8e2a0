; Sprites that move and change from frame to frame: four 8x8 sprites whose X and Y the frame
; interrupt moves until frame 24; then, each alone, register 6 moves the sprite patterns to 2000h
; (frame 26), register 5 moves the sprite table to a second one written at set-up (frame 28),
; register 0 shifts the sprites 8 pixels left (frame 30) and register 1 makes them 8x16 (frame
; 32), frames counted from the display's start, about 12 frames after power-on. A front end that keeps what it showed of the sprites until the table's bytes change shows
; every one of those late frames wrong. The frame count is kept at C000.
        org 0
        di
        im 1
        ld sp,0DFF0h
        jp main
        ds 38h-$
        jp frame_irq
        ds 66h-$
        retn

frame_irq:
        push af
        push bc
        push de
        push hl
        in a,(VDP_CTRL)
        ld hl,(0C000h)
        inc hl
        ld (0C000h),hl
        ld a,l
        cp 24
        jr nc,late
        ; Y of sprite n: 40 + 16n + 2 * frame; X: 30 + 40n + 3 * frame
        ld de,3F00h
        call vram_write_de
        ld b,4
        ld c,40
        ld a,l
        add a,a
        ld h,a
y_1:    ld a,c
        add a,h
        out (VDP_DATA),a
        ld a,c
        add a,16
        ld c,a
        djnz y_1
        ld de,3F80h
        call vram_write_de
        ld b,4
        ld c,30
        ld a,l
        add a,l
        add a,l
        ld h,a
x_1:    ld a,c
        add a,h
        out (VDP_DATA),a
        ld a,1                  ; tile 1
        out (VDP_DATA),a
        ld a,c
        add a,40
        ld c,a
        djnz x_1
        jr done
late:   cp 26
        ld b,0FFh
        ld c,86h
        jr z,reg
        cp 28
        ld b,7Dh                ; the table at 3E00
        ld c,85h
        jr z,reg
        cp 30
        ld b,0Ch
        ld c,80h
        jr z,reg
        cp 32
        jr nz,done
        ld b,0E2h
        ld c,81h
reg:    ld a,b
        out (VDP_CTRL),a
        ld a,c
        out (VDP_CTRL),a
done:   pop hl
        pop de
        pop bc
        pop af
        ei
        reti

main:   ld hl,0
        ld (0C000h),hl
        ld hl,regs
        call vdp_regs
        call vram_clear
        ; tile 1 solid in colour 1; tile 257 (2020h) in stripes of colours 2 and 3, tile 256
        ; (the upper half of tile 257 as 8x16) all colour 3
        ld de,0020h
        ld a,0FFh
        ld bc,8
        call plane0_fill
        ld de,2000h
        ld bc,8
        call both_fill
        ld de,2020h
        call vram_write_de
        ld b,4
stripe: ld a,0
        out (VDP_DATA),a
        ld a,0FFh
        out (VDP_DATA),a
        xor a
        out (VDP_DATA),a
        out (VDP_DATA),a
        ld a,0FFh
        out (VDP_DATA),a
        out (VDP_DATA),a
        xor a
        out (VDP_DATA),a
        out (VDP_DATA),a
        djnz stripe
        ; the first table: four sprites, then the end marker
        ld de,3F04h
        call vram_write_de
        ld a,0D0h
        out (VDP_DATA),a
        ; the second table at 3E00: other places, tile 1
        ld de,3E00h
        ld hl,table2_y
        ld bc,5
        call vram_copy
        ld de,3E80h
        ld hl,table2_xn
        ld bc,8
        call vram_copy
        ld e,0
        ld hl,colours
        ld b,32
        call cram_copy
        ld a,0E0h               ; display and frame interrupt on
        out (VDP_CTRL),a
        ld a,81h
        out (VDP_CTRL),a
        ei
idle:   halt
        jr idle

; Rows of a tile: plane 0 = A for BC rows from DE, the other planes 0.
plane0_fill:
        push af
        call vram_write_de
        pop af
        ld d,a
plane0_1:
        ld a,d
        out (VDP_DATA),a
        xor a
        out (VDP_DATA),a
        out (VDP_DATA),a
        out (VDP_DATA),a
        dec bc
        ld a,b
        or c
        jr nz,plane0_1
        ret

; BC rows from DE with planes 0 and 1 set: colour 3.
both_fill:
        call vram_write_de
both_1: ld a,0FFh
        out (VDP_DATA),a
        out (VDP_DATA),a
        xor a
        out (VDP_DATA),a
        out (VDP_DATA),a
        dec bc
        ld a,b
        or c
        jr nz,both_1
        ret

regs:   db 04h, 80h, 0FFh, 0FFh, 0FFh, 0FFh, 0FBh, 00h, 00h, 00h, 0FFh
table2_y:
        db 20, 60, 100, 140, 0D0h
table2_xn:
        db 200, 1, 150, 1, 100, 1, 50, 1
colours:
        db 10h, 15h, 2Ah, 3Fh, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
        db 01h, 03h, 0Ch, 30h, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0

        include "lib.inc"
        include "header.inc"
