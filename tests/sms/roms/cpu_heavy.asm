; A long deterministic computation that also draws: the Mandelbrot set over 32 x 24 tiles
; (8.8 fixed point, up to 15 turns a point, each tile drawn as soon as it is done), then a sieve
; of the primes below 8,192 in RAM (count at C002) and a 16-bit sum of the ROM's first 32 KiB
; (C004). Ends with DI; HALT about 350 frames in, a steady picture left behind. With BENCH=1 it
; starts over for ever instead, the palette turning each pass: a benchmark that never idles.
        if defined BENCH
        else
BENCH equ 0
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
        ; tiles 0-15: solid colours
        ld de,0
        call vram_write_de
        ld b,0
tile:   ld c,8
trow:   ld a,b
        and 1
        neg
        out (VDP_DATA),a
        ld a,b
        and 2
        rrca
        neg
        out (VDP_DATA),a
        ld a,b
        and 4
        rrca
        rrca
        neg
        out (VDP_DATA),a
        ld a,b
        and 8
        rrca
        rrca
        rrca
        neg
        out (VDP_DATA),a
        dec c
        jr nz,trow
        inc b
        ld a,b
        cp 16
        jr nz,tile
        ld hl,0
        call name_fill
        xor a
        ld (0C006h),a           ; pass
pass:   call set_palette
        ld a,0C0h               ; display on
        out (VDP_CTRL),a
        ld a,81h
        out (VDP_CTRL),a
        call mandelbrot
        call sieve
        call rom_sum
        if BENCH
        ld a,(0C006h)
        inc a
        ld (0C006h),a
        jp pass
        endif
        di
        halt

; Palette entries 0-15, turned by the pass number.
set_palette:
        ld e,0
        call cram_write_e
        ld a,(0C006h)
        ld c,a
        ld b,16
setp:   ld a,c
        and 15
        ld hl,colours
        add a,l
        ld l,a
        jr nc,$+3
        inc h
        ld a,(hl)
        out (VDP_DATA),a
        inc c
        djnz setp
        ret
colours:
        db 00h, 10h, 20h, 30h, 34h, 38h, 3Ch, 2Ch, 1Ch, 0Ch, 0Dh, 0Eh, 0Fh, 1Fh, 2Fh, 3Fh

; --- Mandelbrot: cr = -2.25 + x * 0.1016, ci = -1.5 + y * 0.125 (8.8 fixed point) ---
mandelbrot:
        ld de,3800h
        call vram_write_de
        ld hl,-384
        ld (ci),hl
        ld a,24
        ld (rows),a
mrow:   ld hl,-576
        ld (cr),hl
        ld a,32
        ld (cols),a
mcol:   call point
        out (VDP_DATA),a
        xor a
        out (VDP_DATA),a
        ld hl,(cr)
        ld de,26
        add hl,de
        ld (cr),hl
        ld a,(cols)
        dec a
        ld (cols),a
        jr nz,mcol
        ld hl,(ci)
        ld de,32
        add hl,de
        ld (ci),hl
        ld a,(rows)
        dec a
        ld (rows),a
        jr nz,mrow
        ret

; Turns until |z| > 2 or 15 turns; the count in A.
point:  ld hl,0
        ld (zr),hl
        ld (zi),hl
        xor a
        ld (turns),a
pturn:  ld de,(zr)
        ld b,d
        ld c,e
        call fmul
        ld (zr2),hl
        ld de,(zi)
        ld b,d
        ld c,e
        call fmul
        ld (zi2),hl
        ld de,(zr2)
        add hl,de               ; |z|^2, both parts non-negative
        jr c,pdone
        ld de,1024              ; 4.0
        or a
        sbc hl,de
        jr nc,pdone
        ld de,(zr)
        ld bc,(zi)
        call fmul
        add hl,hl
        ld de,(ci)
        add hl,de
        ld (zi),hl
        ld hl,(zr2)
        ld de,(zi2)
        or a
        sbc hl,de
        ld de,(cr)
        add hl,de
        ld (zr),hl
        ld a,(turns)
        inc a
        ld (turns),a
        cp 15
        jr nz,pturn
pdone:  ld a,(turns)
        ret

; HL = DE * BC / 256, signed 8.8 fixed point.
fmul:   ld a,d
        xor b
        push af                 ; sign of the result in bit 7
        bit 7,d
        jr z,fm1
        xor a
        sub e
        ld e,a
        sbc a,a
        sub d
        ld d,a
fm1:    bit 7,b
        jr z,fm2
        xor a
        sub c
        ld c,a
        sbc a,a
        sub b
        ld b,a
fm2:    ld hl,0                 ; DE:HL = DE * BC
        ld a,16
fm3:    add hl,hl
        rl e
        rl d
        jr nc,fm4
        add hl,bc
        jr nc,fm4
        inc de
fm4:    dec a
        jr nz,fm3
        ld l,h                  ; the middle 16 bits
        ld h,e
        pop af
        ret p
        xor a
        sub l
        ld l,a
        sbc a,a
        sub h
        ld h,a
        ret

; --- primes below 8,192: one byte per odd number, 4,096 of them at C800-D7FF ---
sieve:  ld hl,0C800h
        ld de,0C801h
        ld bc,4095
        ld (hl),1
        ldir                    ; entries for 1, 3, 5 ... 8,191 all "prime"
        ld hl,1
        ld (0C002h),hl          ; 2 counts
        ld bc,0                 ; index i stands for 2i + 1
snext:  inc bc
        ld a,b
        cp 10h                  ; i up to 4095
        ret nc
        ld hl,0C800h
        add hl,bc
        ld a,(hl)
        or a
        jr z,snext
        ld hl,(0C002h)
        inc hl
        ld (0C002h),hl
        ; strike i + p, i + 2p ... with p = 2i + 1
        ld h,b
        ld l,c
        add hl,hl
        inc hl
        ex de,hl                ; DE = p
        ld h,b
        ld l,c
        add hl,de               ; HL = i + p
sstrike:
        ld a,h
        cp 10h
        jr nc,snext
        push hl
        push de
        ld de,0C800h
        add hl,de
        ld (hl),0
        pop de
        pop hl
        add hl,de
        jr sstrike

; --- 16-bit sum of 0000-7FFF at C004 ---
rom_sum:
        ld hl,0
        ld de,0
        ld bc,8000h
rsum:   ld a,(de)
        add a,l
        ld l,a
        jr nc,$+3
        inc h
        inc de
        dec bc
        ld a,b
        or c
        jr nz,rsum
        ld (0C004h),hl
        ret

regs:   db 04h, 80h, 0FFh, 0FFh, 0FFh, 0FFh, 0FBh, 00h, 00h, 00h, 0FFh

cr      equ 0C010h
ci      equ 0C012h
zr      equ 0C014h
zi      equ 0C016h
zr2     equ 0C018h
zi2     equ 0C01Ah
turns   equ 0C01Ch
rows    equ 0C01Dh
cols    equ 0C01Eh

        include "lib.inc"
        include "header.inc"
