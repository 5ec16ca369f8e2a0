; A steady picture that uses most of mode 4: background scroll with both locks, the blanked left
; column, flipped tiles, tiles over sprites by priority, the sprite palette for tiles, a tile
; index past 255, 8x16 sprites (zoomed when ZOOM=1, shifted left when SHIFT=1), ten sprites on
; one line (two dropped), clipping at the edges, a sprite wrapping from the bottom, and the end
; marker D0h. The frame interrupt stores the VDP status of the first 16 frames from C010
; (collision and overflow flags) and counts frames at C000. CHANGES=1 leaves the sprites out and,
; at frame 12, writes the top row of the gradient tile anew through the data port: the picture
; drawn with the vertical scroll lock must show the new pattern. Then it takes a line interrupt
; at line 100, and from frame 14 changes things there, in a cycle of eight frames by the count:
; at 1 register 8 (horizontal scroll) moved on for the rest of the frame; at 3 the top row of
; the boxes tile (locked columns, even rows) written, cleared and back by turns; at 5 register 9
; (vertical scroll, for the next frame) moved and back by turns. Lines that read as the frame
; before did alternate with lines that do not, above and below such changes.
        if defined ZOOM
        else
ZOOM equ 0
        endif
        if defined SHIFT
        else
SHIFT equ 0
        endif
        if defined CHANGES
        else
CHANGES equ 0
        endif
        org 0
        di
        im 1
        ld sp,0DFF0h
        jp main
        ds 38h-$
        push af
        push hl
        in a,(0BFh)
        if CHANGES
        bit 7,a
        jp z,line_irq           ; the frame flag down: the line interrupt
        endif
        and 0E0h                ; the chip drives only the three flags
        ld hl,(0C000h)
        inc hl
        ld (0C000h),hl
        ld h,0
        dec l
        bit 4,l
        jr nz,late
        push de
        ld de,0C010h
        add hl,de
        pop de
        ld (hl),a
late:
        if CHANGES
        ld a,13h                ; register 8 as the frame starts
        out (VDP_CTRL),a
        ld a,88h
        out (VDP_CTRL),a
        endif
        pop hl
        pop af
        ei
        reti
        ds 66h-$
        retn

main:   ld hl,0
        ld (0C000h),hl
        ld hl,regs
        call vdp_regs
        call vram_clear
        ; background tiles 1-4 and sprite tiles 0-3 (at 2000h, also background tiles 256-259)
        ld hl,bg_tiles
        ld de,0020h
        ld bc,4 * 32
        call vram_copy
        ld hl,sprite_tiles
        ld de,2000h
        ld bc,4 * 32
        call vram_copy
        ; name table, 32 x 28
        ld de,3800h
        call vram_write_de
        ld d,0                  ; row
nrow:   ld e,0                  ; column
ncol:   call name_entry
        ld a,l
        out (VDP_DATA),a
        ld a,h
        out (VDP_DATA),a
        inc e
        ld a,e
        cp 32
        jr nz,ncol
        inc d
        ld a,d
        cp 28
        jr nz,nrow
        ; sprites
        ld hl,sprite_y
        ld de,3F00h
        ld bc,64
        call vram_copy
        ld hl,sprite_xt
        ld de,3F80h
        ld bc,128
        call vram_copy
        if CHANGES
        ld de,3F00h             ; the end marker first: no sprites
        call vram_write_de
        ld a,0D0h
        out (VDP_DATA),a
        endif
        ld hl,palette
        ld e,0
        ld b,32
        call cram_copy
        ; display and frame interrupt on
        ld a,0E2h | ZOOM
        out (VDP_CTRL),a
        ld a,81h
        out (VDP_CTRL),a
        ei
        if CHANGES
wait12: halt
        ld a,(0C000h)
        cp 12
        jr nz,wait12
        ; The top row of tile 1, the gradient, in colour 15.
        ld de,0020h
        call vram_write_de
        ld a,0FFh
        out (VDP_DATA),a
        out (VDP_DATA),a
        out (VDP_DATA),a
        out (VDP_DATA),a
        endif
        if CHANGES
        ; The line interrupt at line 100 from now on (register 10 counts 99 down).
        ld a,63h
        out (VDP_CTRL),a
        ld a,8Ah
        out (VDP_CTRL),a
        ld a,(regs)
        or 10h
        out (VDP_CTRL),a
        ld a,80h
        out (VDP_CTRL),a
        endif
idle:   halt
        jr idle

        if CHANGES
; Line 100's interrupt (AF and HL pushed) from frame count 14 on.
line_irq:
        ld a,(0C000h)
        cp 14
        jr c,line_done
        push bc
        push de
        ld c,a
        and 7
        cp 1
        jr nz,notscroll
        ld a,1Bh                ; register 8 moved on, back as the next frame starts
        out (VDP_CTRL),a
        ld a,88h
        out (VDP_CTRL),a
        jr line_back
notscroll:
        cp 5
        jr nz,notvscroll
        ld a,c
        and 8
        xor 8                   ; moved on at 21, back at 29
        add a,25h
        out (VDP_CTRL),a
        ld a,89h
        out (VDP_CTRL),a
        jr line_back
notvscroll:
        cp 3
        jr nz,line_back
        ld de,0080h             ; tile 4's top row
        call vram_write_de
        ld a,c
        and 8
        jr nz,boxtop            ; cleared at 19, back at 27
        xor a
        out (VDP_DATA),a
        out (VDP_DATA),a
        out (VDP_DATA),a
        out (VDP_DATA),a
        jr line_back
boxtop: ld a,0FFh
        out (VDP_DATA),a
        out (VDP_DATA),a
        out (VDP_DATA),a
        xor a
        out (VDP_DATA),a
line_back:
        pop de
        pop bc
line_done:
        pop hl
        pop af
        ei
        reti
        endif

; The name-table entry for row D, column E, in HL.
name_entry:
        ld a,d
        cp 2
        jr nc,body
        ; top two rows: the gradient tile, flipped by column
        ld a,e
        and 3
        add a,a
        ld h,a
        ld l,1
        ret
body:   ld a,e
        cp 24
        jr c,letters
        ; right eight columns: checker on odd rows, boxes on even ones
        ld a,d
        and 1
        ld l,4
        jr z,$+4
        ld l,3
        ld h,0
        ret
letters:
        cp 20
        jr nz,not20
        ld hl,0101h             ; tile 257: the sprite "A" as background
        ret
not20:  ld a,e
        and 3
        add a,a                 ; flips from the column
        ld h,a
        ld a,d
        and 1
        jr z,$+6
        ld a,h
        or 8                    ; sprite palette on odd rows
        ld h,a
        ld a,d
        cp 10
        jr c,nopri
        cp 14
        jr nc,nopri
        ld a,h
        or 10h                  ; in front of sprites on rows 10-13
        ld h,a
nopri:  ld l,2
        ret

regs:   db 04h | 20h | 40h | 80h | (SHIFT * 8), 80h, 0FFh, 0FFh, 0FFh, 0FFh, 0FFh, 05h, 13h, 25h, 0FFh

palette:
        db 00h, 03h, 0Ch, 30h, 0Fh, 33h, 3Ch, 3Fh, 01h, 04h, 10h, 15h, 2Ah, 06h, 18h, 21h
        db 11h, 02h, 08h, 20h, 0Bh, 27h, 1Eh, 39h, 35h, 0Dh, 1Ch, 2Dh, 36h, 1Bh, 26h, 3Ah

sprite_y:
        db 99, 99, 99, 99, 99, 99, 99, 99, 99, 99   ; ten on lines 100-115
        db 60, 60                               ; left and right edges
        db 0F8h                                 ; wraps to the top
        db 140, 140                             ; overlapping: collision
        db 50, 50                               ; under the priority rows
        db 170
        db 0D0h                                 ; end of the list
        db 30                                   ; never shown
        ds 64 - 20, 0
sprite_xt:
        db 16, 0, 36, 2, 56, 0, 76, 2, 96, 0, 116, 2, 136, 0, 156, 2, 176, 0, 196, 2
        db 3, 2, 252, 0
        db 120, 2
        db 100, 0, 104, 2
        db 40, 0, 60, 2
        db 180, 1
        db 0, 0
        db 30, 0
        ds 128 - 40, 0

bg_tiles:
        ; 1: gradient, colour x + 2y
        db 055h, 033h, 00Fh, 000h
        db 055h, 0CCh, 03Ch, 003h
        db 055h, 033h, 0F0h, 00Fh
        db 055h, 0CCh, 0C3h, 03Fh
        db 055h, 033h, 00Fh, 0FFh
        db 055h, 0CCh, 03Ch, 0FCh
        db 055h, 033h, 0F0h, 0F0h
        db 055h, 0CCh, 0C3h, 0C0h
        ; 2: a letter F in colour 15 on colour 0
        db 0FFh, 0FFh, 0FFh, 0FFh
        db 081h, 081h, 081h, 081h
        db 0BDh, 0BDh, 0BDh, 0BDh
        db 0A1h, 0A1h, 0A1h, 0A1h
        db 0B9h, 0B9h, 0B9h, 0B9h
        db 0A1h, 0A1h, 0A1h, 0A1h
        db 0A1h, 0A1h, 0A1h, 0A1h
        db 0FFh, 0FFh, 0FFh, 0FFh
        ; 3: checker of colours 2 and 5
        db 0CCh, 033h, 0CCh, 000h
        db 0CCh, 033h, 0CCh, 000h
        db 033h, 0CCh, 033h, 000h
        db 033h, 0CCh, 033h, 000h
        db 0CCh, 033h, 0CCh, 000h
        db 0CCh, 033h, 0CCh, 000h
        db 033h, 0CCh, 033h, 000h
        db 033h, 0CCh, 033h, 000h
        ; 4: colour 6 in a frame of colour 7
        db 0FFh, 0FFh, 0FFh, 000h
        db 081h, 0FFh, 0FFh, 000h
        db 081h, 0FFh, 0FFh, 000h
        db 081h, 0FFh, 0FFh, 000h
        db 081h, 0FFh, 0FFh, 000h
        db 081h, 0FFh, 0FFh, 000h
        db 081h, 0FFh, 0FFh, 000h
        db 0FFh, 0FFh, 0FFh, 000h
sprite_tiles:
        ; 0: a ball
        db 018h, 018h, 000h, 000h
        db 00Ah, 078h, 006h, 000h
        db 02Ah, 058h, 006h, 000h
        db 08Ah, 0F9h, 007h, 000h
        db 0FAh, 0F9h, 007h, 000h
        db 004h, 002h, 07Eh, 000h
        db 078h, 006h, 07Eh, 000h
        db 000h, 018h, 018h, 000h
        ; 1: a letter A
        db 03Ch, 03Ch, 000h, 000h
        db 07Eh, 042h, 000h, 03Ch
        db 0FFh, 099h, 000h, 066h
        db 0FFh, 0A5h, 000h, 05Ah
        db 0FFh, 0BDh, 000h, 042h
        db 0FFh, 0A5h, 000h, 05Ah
        db 0FFh, 081h, 000h, 07Eh
        db 07Eh, 07Eh, 000h, 000h
        ; 2: bands with a clear diagonal (top half of an 8x16 pair)
        db 000h, 000h, 07Fh, 000h
        db 000h, 000h, 0BFh, 000h
        db 0DFh, 000h, 0DFh, 000h
        db 0EFh, 000h, 0EFh, 000h
        db 000h, 0F7h, 0F7h, 000h
        db 000h, 0FBh, 0FBh, 000h
        db 0FDh, 0FDh, 0FDh, 000h
        db 0FEh, 0FEh, 0FEh, 000h
        ; 3: columns with the other diagonal clear (bottom half)
        db 032h, 00Eh, 000h, 0FEh
        db 031h, 00Dh, 000h, 0FDh
        db 033h, 00Bh, 000h, 0FBh
        db 033h, 007h, 000h, 0F7h
        db 023h, 00Fh, 000h, 0EFh
        db 013h, 00Fh, 000h, 0DFh
        db 033h, 00Fh, 000h, 0BFh
        db 033h, 00Fh, 000h, 07Fh

        include "lib.inc"
        include "header.inc"
