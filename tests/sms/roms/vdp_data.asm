; The VDP's data port written through every instruction that writes it (OUT (n),A, OUT (C),r for
; every r and OUT (C),0, OUTI, OTIR, OUTD, OTDR, on 0BEh and its mirrors), in vertical blank and
; in the middle of the picture: each frame new patterns for the shown tiles 0-4, a byte of each
; of tiles 5-10 written alone right after its address (so that no line is due before it), new
; colours, writes that wrap the address from 3FFF to 0000 and CRAM's from 1F to 00, writes across
; the sprite Y table, and hidden VRAM and sprite colours written while lines are drawn.
; Sprite overflow tells when lines saw the Y table: nine sprites share lines 100-107 until a
; write at line 110, after 30 lines without a VDP access, takes the ninth away, so the flags
; read at line 150 (noted from C140 on) say whether those lines were stepped before that write;
; at line 120 a write alone moves the ninth to lines 160-167 beside eight others, so the flags
; of vertical blank (from C100 on) say whether the sprite lines were taken anew after it. The
; frame count is kept at C000.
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

; Writes the control word in HL (L first).
ctrl:   ld a,l
        out (0BFh),a
        ld a,h
        out (0BFh),a
        ret

main:   in a,(0BFh)
        ld hl,regs
        ld bc,0B00h + 80h
setreg: ld a,(hl)
        out (0BFh),a
        ld a,c
        out (0BFh),a
        inc hl
        inc c
        djnz setreg
        ; the name table at 3800: tiles 0-10 over and over, each cell's palette bit clear
        ld hl,7800h
        call ctrl
        ld de,24 * 32
        ld b,0
names:  ld a,b
        out (0BEh),a
        xor a
        out (0BEh),a
        inc b
        ld a,b
        cp 11
        jr nz,names_1
        ld b,0
names_1:
        dec de
        ld a,d
        or e
        jr nz,names
        ; sprites 0-16 at X 16, 24, ... with tile 200, which stays blank
        ld hl,7F80h
        call ctrl
        ld b,17
        ld a,16
sprx:   out (0BEh),a
        ld c,a
        ld a,200
        out (0BEh),a
        ld a,c
        add a,8
        djnz sprx
        ld hl,0
        ld (0C000h),hl
        ld a,0C0h               ; the display on, no interrupts
        out (0BFh),a
        ld a,81h
        out (0BFh),a

frame:  ; until vertical blank, the status flags gathered in D
        ld d,0
wait:   in a,(0BFh)
        ld e,a
        or d
        ld d,a
        bit 7,e
        jr z,wait
        ld hl,(0C000h)
        ld a,l
        and 3Fh
        ld l,a
        ld h,0C1h
        ld a,d
        and 0E0h                ; the flags alone
        ld (hl),a
        ld hl,(0C000h)
        inc hl
        ld (0C000h),hl

        ; ---- vertical blank. Tile 1 by OTIR from the table at the frame's count.
        ld hl,4020h
        call ctrl
        call tabptr
        ld bc,20BEh
        otir
        ; tile 2 by OUTI on the mirror 0BCh
        call tabptr
        inc hl
        inc hl
        ld c,0BCh
        rept 32
        outi
        endm
        ; tile 3: OTDR then OUTD, the table read backwards
        ld hl,4060h
        call ctrl
        call tabptr
        ld de,31
        add hl,de
        ld bc,10BEh
        otdr
        ld c,0B0h
        rept 16
        outd
        endm
        ; tile 4: OUT (C),r for each r, OUT (C),0 and OUT (n),A, four turns
        ld hl,4080h
        call ctrl
        call tabptr
        ld a,4
turns:  push af
        ld a,(hl)
        inc hl
        ld b,(hl)
        inc hl
        ld d,(hl)
        inc hl
        ld e,(hl)
        inc hl
        push hl
        ld c,0BEh
        out (c),b
        out (c),c
        out (c),d
        out (c),e
        ld h,e
        ld l,d
        out (c),h
        out (c),l
        out (c),a
        db 0EDh,71h             ; OUT (C),0
        pop hl
        pop af
        out (0A0h),a
        dec a
        jr nz,turns
        ; tiles 5-10: one byte each, at a row the count picks, right after the address is set
        call tabptr
        ld a,(0C000h)
        and 1Fh
        ld e,a                  ; the byte within the tile
        ld a,e
        or 0A0h
        ld l,a
        ld h,40h
        call ctrl
        ld a,(0C000h)
        out (0BEh),a            ; tile 5
        ld a,e
        or 0C0h
        ld l,a
        call ctrl
        ld c,0BEh
        ld a,(0C000h)
        cpl
        ld d,a
        out (c),d               ; tile 6
        ld a,e
        or 0E0h
        ld l,a
        call ctrl
        push hl
        call tabptr
        outi                    ; tile 7
        pop hl
        ld a,e
        ld l,a
        inc h
        call ctrl
        push hl
        call tabptr
        outd                    ; tile 8
        pop hl
        ld a,e
        or 20h
        ld l,a
        call ctrl
        push hl
        call tabptr
        inc hl
        ld b,1
        otir                    ; tile 9
        pop hl
        ld a,e
        or 40h
        ld l,a
        call ctrl
        call tabptr
        inc hl
        inc hl
        ld b,1
        otdr                    ; tile 10
        ; tile 0's first rows, the address wrapping from 3FFF: 3FF8-3FFF, then 0000-0007
        ld hl,7FF8h
        call ctrl
        call tabptr
        ld bc,10BEh
        otir
        ; colours 0-15 from the table (only the low six bits are kept)
        ld hl,0C000h
        call ctrl
        call tabptr
        ld bc,10BEh
        otir
        ; CRAM 1E, 1F, then 00 and 01 again: the CRAM address wraps
        ld hl,0C01Eh
        call ctrl
        call tabptr
        ld bc,04BEh
        otir
        ; the Y table anew, from 3EF8 across its start: nine sprites on lines 100-107, eight on
        ; 160-167, then the end of the list
        ld hl,7EF8h
        call ctrl
        ld hl,ytab
        ld bc,1Ah * 100h + 0BEh
        otir

        ; ---- the picture. Line 80 by the V counter, a VDP access at every look.
        ld hl,7F08h             ; the ninth sprite's Y next
        call ctrl
line80: in a,(7Eh)
        cp 80
        jr nz,line80
        delay_lines 30
        ld a,0E0h
        out (0BEh),a            ; line 110: the ninth sprite off the screen
        ; hidden VRAM (2000-21FF, no tile shown uses it) through OTIR
        ld a,(0C000h)
        and 7
        add a,a
        add a,a
        add a,a
        add a,a
        add a,a
        add a,a
        ld l,a
        ld a,(0C000h)
        and 7
        rrca
        rrca
        and 1
        or 60h
        ld h,a
        call ctrl
        call tabptr
        ld bc,40BEh
        otir
        ; sprite colours 18-31, not shown, by OUTI; then across the Y table's end (3F3C-3F43)
        ld hl,0C012h
        call ctrl
        call tabptr
        ld c,0BEh
        rept 14
        outi
        endm
        ld hl,7F3Ch
        call ctrl
        ld hl,ytab + 4
        ld bc,08BEh
        otdr
        ; line 120: the ninth sprite to lines 160-167, in a write alone
line120:
        in a,(7Eh)
        cp 120
        jr nz,line120
        ld hl,7F08h
        call ctrl
        ld a,159
        out (0BEh),a
        ; line 150: the flags of lines 100-107 on
line150:
        in a,(7Eh)
        cp 150
        jr nz,line150
        in a,(0BFh)
        and 0E0h
        ld d,a
        ld a,(0C000h)
        and 3Fh
        add a,40h
        ld l,a
        ld h,0C1h
        ld (hl),d
        jp frame

; HL = the table at the frame's count (its low 7 bits).
tabptr: push de
        ld a,(0C000h)
        and 7Fh
        ld l,a
        ld h,0
        ld de,table
        add hl,de
        pop de
        ret

regs:   db 04h, 80h, 0FFh, 0FFh, 0FFh, 0FFh, 0FBh, 00h, 00h, 00h, 0FFh
ytab:   db 11h, 22h, 33h, 44h, 55h, 66h, 77h, 88h
        db 99, 99, 99, 99, 99, 99, 99, 99, 99
        db 159, 159, 159, 159, 159, 159, 159, 159, 0D0h
table:
        db 0BDh,068h,08Ch,089h,065h,041h,0AFh,0B6h,067h,091h,020h,0CDh,0F4h,002h,054h,099h
        db 049h,0C9h,0DBh,058h,0D6h,04Eh,08Eh,02Ah,01Fh,0FBh,0C0h,014h,07Ah,094h,0AFh,0FEh
        db 077h,06Dh,0DFh,046h,082h,01Ch,02Ah,008h,0D5h,0DEh,0E2h,006h,003h,069h,052h,067h
        db 039h,0E5h,0D0h,0C3h,0D6h,0A6h,0D1h,058h,017h,03Eh,06Bh,04Ah,0F8h,0CBh,06Ch,06Ch
        db 076h,056h,026h,001h,04Fh,08Bh,0A3h,009h,097h,092h,094h,031h,0A5h,0F9h,0F8h,08Dh
        db 05Dh,0FDh,0CDh,0B8h,076h,0C8h,043h,017h,07Ch,051h,03Eh,0F1h,064h,077h,048h,0D0h
        db 0D5h,0CEh,03Fh,098h,007h,05Bh,091h,079h,0C6h,05Bh,0ACh,0D3h,080h,024h,054h,06Eh
        db 011h,05Ah,022h,044h,0C7h,0B6h,03Ah,0B4h,01Dh,0E9h,0E8h,039h,009h,0ECh,02Ah,0E3h
        db 065h,08Bh,0EDh,073h,0C9h,0ADh,095h,040h,0BFh,0E0h,03Bh,0C8h,01Bh,073h,0A5h,082h
        db 0DAh,0FDh,0A6h,0FFh,0D6h,09Eh,092h,067h,014h,043h,03Dh,067h,05Eh,04Eh,0C2h,0E8h
        db 0AAh,07Ah,0BDh,0F9h,01Fh,0B7h,074h,028h,032h,099h,016h,017h,066h,088h,01Ah,0EDh
        db 0BBh,05Fh,02Eh,0BCh,058h,074h,0D2h,0C1h,0F2h,0F5h,0EBh,0F5h,064h,0B3h,013h,07Dh
        db 040h,0FEh,0E2h,079h,079h,0D5h,061h,05Bh,0F3h,0B5h,041h,010h,0B0h,074h,005h,02Fh
        db 092h,0D6h,0AAh,04Ch,0CEh,079h,0BAh,0B2h,051h,080h,0B4h,02Ah,057h,004h,0DDh,0A4h
        db 0AFh,0E4h,08Ch,07Ch,050h,0C0h,01Ah,07Dh,0FFh,02Ah,099h,005h,0F6h,0E8h,03Dh,017h
        db 064h,0C2h,025h,032h,03Ch,078h,06Ah,060h,092h,0C4h,00Dh,00Ah,0E2h,053h,00Bh,085h
        db 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0

        include "header.inc"
