; The Sega mapper: every bank number in a list is put in each slot in turn and the slot read at
; two places; then FFFC-FFFF as read back and cartridge RAM at 8000. All code sits in the fixed
; first 1 KiB. Assembled as 16 KiB; rom_header pads it to its size with banks filled with their
; own number (bank 0 reads 00 past the code), so each read names the bank it came from.
;   C100  FFFF = v: reads of 8000+0100, 8000+2000 (two bytes per value, 24 values)
;   C140  FFFE = v: reads of 4000+0100, 4000+2000
;   C180  FFFD = v: reads of 0000+0100 (fixed), 0000+2000
;   C1C0  FFFC-FFFF read back after writing 0, 1, 2, 3 (then 80h, 81h, 82h, 83h)
;   C1D0  cartridge RAM: FFFC = 08h, writes and reads at 8000 and BFFF, bank 1 (0Ch), ROM again
        org 0
        di
        im 1
        ld sp,0DFF0h
        jp main
        ds 38h-$
        reti
        ds 66h-$
        retn

main:   ; slot 2
        ld hl,values
        ld de,0C100h
        ld b,24
slot2:  ld a,(hl)
        ld (0FFFFh),a
        ld a,(8100h)
        ld (de),a
        inc de
        ld a,(0A000h)
        ld (de),a
        inc de
        inc hl
        djnz slot2
        ld a,2
        ld (0FFFFh),a
        ; slot 1
        ld hl,values
        ld de,0C140h
        ld b,24
slot1:  ld a,(hl)
        ld (0FFFEh),a
        ld a,(4100h)
        ld (de),a
        inc de
        ld a,(6000h)
        ld (de),a
        inc de
        inc hl
        djnz slot1
        ld a,1
        ld (0FFFEh),a
        ; slot 0, whose first 1 KiB stays put
        ld hl,values
        ld de,0C180h
        ld b,24
slot0:  ld a,(hl)
        ld (0FFFDh),a
        ld a,(0100h)
        ld (de),a
        inc de
        ld a,(2000h)
        ld (de),a
        inc de
        inc hl
        djnz slot0
        xor a
        ld (0FFFDh),a
        ; the registers' addresses read back (RAM at DFFC-DFFF)
        ld hl,0FFFCh
        ld (hl),0
        inc hl
        ld (hl),1
        inc hl
        ld (hl),2
        inc hl
        ld (hl),3
        ld hl,0FFFCh
        ld de,0C1C0h
        ld bc,4
        ldir
        ld hl,0DFFCh
        ld bc,4
        ldir
        xor a
        ld (0FFFCh),a
        ld a,0
        ld (0FFFDh),a
        ld a,1
        ld (0FFFEh),a
        ld a,2
        ld (0FFFFh),a
        ; cartridge RAM
        ld a,08h
        ld (0FFFCh),a
        ld a,(8000h)            ; before any write
        ld (0C1D0h),a
        ld a,5Ah
        ld (8000h),a
        ld a,0A5h
        ld (0BFFFh),a
        ld a,(8000h)
        ld (0C1D1h),a
        ld a,(0BFFFh)
        ld (0C1D2h),a
        ld a,0Ch                ; the second 16 KiB of RAM
        ld (0FFFCh),a
        ld a,(8000h)
        ld (0C1D3h),a
        ld a,3Ch
        ld (8000h),a
        xor a                   ; ROM again
        ld (0FFFCh),a
        ld a,(8000h)
        ld (0C1D4h),a
        ld a,08h                ; the first RAM bank kept its byte?
        ld (0FFFCh),a
        ld a,(8000h)
        ld (0C1D5h),a
        ld a,0Ch
        ld (0FFFCh),a
        ld a,(8000h)
        ld (0C1D6h),a
        ; with RAM in, does FFFF still switch anything there?
        ld a,08h
        ld (0FFFCh),a
        ld a,3
        ld (0FFFFh),a
        ld a,(8000h)
        ld (0C1D7h),a
        xor a
        ld (0FFFCh),a
        ld a,(8000h)
        ld (0C1D8h),a
        ld a,2
        ld (0FFFFh),a
        ld a,1
        ld (0C1DFh),a           ; done
        di
        halt

values: db 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 17, 31, 32, 33, 63, 64, 127, 128, 255

        if $ > 400h
        dw code_leaves_the_fixed_kilobyte
        endif
        ds 4000h-$, 0
