; VRAM written all frame long, as games write it while they load: the main loop fills VRAM from
; 2000h (patterns nothing shows) a byte at a time; after each pass it moves sprite 11 (a write
; into the sprite Y table) and reads the status, the one or the other first, switches the
; sprites between 8x8 and 8x16 every other pass (register 1) and writes a colour. A line
; interrupt every 64 lines and the frame interrupt read the status and the V counter too and
; write the V counter to register 8. Every status read is noted with the V counter (pairs from
; C100 on, their index at C000, the passes at C001). Sprite 0 is alone on lines 70-77 (70-85 as
; 8x16), nine sprites share lines 100-107 (overflow), sprite 10 is alone on lines 140-147, and
; sprite 11 moves between lines 160-167 and 70-77, where it meets sprite 0 (collision). So each
; status read says whether the lines before it were stepped with the sprites as they stood at
; their time, however the writes fall: lines that hold one sprite, or come after a collision
; before the status is read, may have been left waiting.
        org 0
        di
        im 1
        ld sp,0DFF0h
        jp main
        ds 38h-$
        jp irq
        ds 66h-$
        retn

irq:    push af
        push de
        push hl
        call note               ; the interrupt acknowledged
        ld a,e                  ; the V counter as the horizontal scroll
        out (VDP_CTRL),a
        ld a,88h
        out (VDP_CTRL),a
        pop hl
        pop de
        pop af
        ei
        reti

; Reads the status into D and the V counter into E and notes both; changes A, HL.
note:   in a,(VDP_CTRL)
        ld d,a
        in a,(VCOUNT)
        ld e,a
        ld hl,0C000h
        ld a,(hl)
        inc (hl)
        add a,a
        ld l,a
        inc h                   ; C100 + 2 * index
        ld (hl),d
        inc l
        ld (hl),e
        ret

main:   ld hl,regs
        call vdp_regs
        call vram_clear
        ld de,0020h             ; tile 1 opaque, colour 15
        ld bc,32
        ld a,0FFh
        call vram_fill
        ld de,3F00h
        ld hl,sprite_y
        ld bc,13
        call vram_copy
        ld de,3F80h
        ld hl,sprite_xn
        ld bc,24
        call vram_copy
        ld e,0
        ld hl,colours
        ld b,32
        call cram_copy
        xor a
        ld (0C000h),a
        ld (0C001h),a
        ld a,0E0h               ; display and frame interrupt on
        out (VDP_CTRL),a
        ld a,81h
        out (VDP_CTRL),a
        ei
pass:   di
        ld de,2000h
        call vram_write_de
        ei
        ld bc,850               ; 41 T-states a byte: 0.6 of a frame a pass, so that the
                                ; moves fall on every part of the picture in turn
fill:   ld a,c
        out (VDP_DATA),a
        dec bc
        ld a,b
        or c
        jr nz,fill
        di
        ld a,(0C001h)
        inc a
        ld (0C001h),a
        ld b,a
        and 1
        jr z,away
        ld d,69                 ; onto sprite 0's lines, then the status
        call move
        call note
        jr size
away:   call note               ; the status, then away from them
        ld d,159
        call move
size:   ld a,b                  ; 8x16 sprites on passes 2-3, 6-7, ...
        and 2
        or 0E0h
        out (VDP_CTRL),a
        ld a,81h
        out (VDP_CTRL),a
        ld a,3                  ; background colour 3
        out (VDP_CTRL),a
        ld a,0C0h
        out (VDP_CTRL),a
        ld a,b
        out (VDP_DATA),a
        ei
        jr pass

; Sprite 11's Y to D; changes A.
move:   ld a,0Bh
        out (VDP_CTRL),a
        ld a,7Fh
        out (VDP_CTRL),a
        ld a,d
        out (VDP_DATA),a
        ret

; Mode 4 with the line interrupt, the display off until set up, register 10 at 63.
regs:   db 14h, 80h, 0FFh, 0FFh, 0FFh, 0FFh, 0FBh, 00h, 00h, 00h, 3Fh
sprite_y:
        db 69
        db 99, 99, 99, 99, 99, 99, 99, 99, 99
        db 139, 159, 0D0h
sprite_xn:
        db 100, 1
        db 10, 1, 30, 1, 50, 1, 70, 1, 90, 1, 110, 1, 130, 1, 150, 1, 170, 1
        db 100, 1, 102, 1
colours:
        db 00h, 15h, 2Ah, 3Fh, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
        db 01h, 03h, 0Ch, 30h, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3Fh

        include "lib.inc"
        include "header.inc"
