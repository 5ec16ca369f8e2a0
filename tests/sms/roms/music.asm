; A tune played the way game music drivers play: every frame, from the frame interrupt, all three
; tones' periods and volumes are written again (notes fading 2 dB every two frames) and the noise
; drum's volume, whether they changed or not: ten or eleven bytes a frame. A row of the score
; lasts 8 frames; row n starts in frame 2 + 8 n (the first interrupt comes early in frame 2).
; The first 16 rows are the melody alone, the next 16 add a second voice, a bass and a drum;
; then the song starts again. The row is kept at C000, the frames into it at C001.
; With BENCH defined the tones are written 16 times a frame (the same bytes 15 more times), for
; measuring what a write costs.
        if defined BENCH
REPEATS equ 16
        else
REPEATS equ 1
        endif
ROWFRAMES equ 8
ROWS    equ 32
row     equ 0C000h
tick    equ 0C001h
voices  equ 0C010h              ; the current row: three note numbers and the drum

        org 0
        di
        im 1
        ld sp,0DFF0h
        jp main
        ds 38h-$
        jp frame
        ds 66h-$
        retn

main:   xor a
        ld (row),a
        ld (tick),a
        ld a,0A0h
        out (0BFh),a
        ld a,81h
        out (0BFh),a            ; frame interrupt on, display off
        ei
idle:   halt
        jr idle

frame:  push af
        push bc
        push de
        push hl
        in a,(0BFh)
        ld a,(tick)
        or a
        jr nz,play
        ld a,(row)              ; a new row: its four bytes into voices
        add a,a
        add a,a
        ld e,a
        ld d,0
        ld hl,song
        add hl,de
        ld de,voices
        ld bc,4
        ldir
play:   ld a,REPEATS
        ld (0C002h),a
again:  ld c,80h                ; tone 0's latch
        ld hl,voices
        ld b,3
voice:  push bc
        push hl
        ld a,(hl)
        or a
        jr z,rest
        add a,a
        ld e,a
        ld d,0
        ld hl,periods
        add hl,de
        ld e,(hl)
        inc hl
        ld d,(hl)               ; DE: the period
        ld a,e
        and 0Fh
        or c
        out (7Fh),a             ; latch and the low 4 bits
        ld a,e
        rrca
        rrca
        rrca
        rrca
        and 0Fh
        ld e,a
        ld a,d
        add a,a
        add a,a
        add a,a
        add a,a
        or e
        out (7Fh),a             ; the high 6 bits
        ld a,(tick)
        srl a                   ; 2 dB quieter every two frames
        jr vol
rest:   ld a,0Fh
vol:    or c
        or 10h
        out (7Fh),a             ; the channel's volume
        pop hl
        inc hl
        pop bc
        ld a,c
        add a,20h
        ld c,a
        djnz voice
        ld hl,0C002h
        dec (hl)
        jr nz,again

        ld a,(voices+3)
        or a
        jr z,nodrum
        ld a,(tick)
        or a
        jr nz,fade
        ld a,0E4h               ; white noise, the first rate, from a fresh register
        out (7Fh),a
fade:   ld a,(tick)
        add a,a
        add a,a                 ; 8 dB quieter a frame
        cp 0Fh
        jr c,loud
        ld a,0Fh
loud:   or 0F0h
        out (7Fh),a
        jr next
nodrum: ld a,0FFh
        out (7Fh),a

next:   ld a,(tick)
        inc a
        cp ROWFRAMES
        jr nz,keep
        ld a,(row)
        inc a
        and ROWS-1
        ld (row),a
        xor a
keep:   ld (tick),a
        pop hl
        pop de
        pop bc
        pop af
        ei
        reti

; Note numbers: 0 is a rest.
C5      equ 1
D5      equ 2
E5      equ 3
F5      equ 4
G5      equ 5
C4      equ 6
D4      equ 7
E4      equ 8
C3      equ 9
F3      equ 10
G3      equ 11
periods: dw 0
        dw 214, 190, 170, 160, 143     ; C5 523 Hz .. G5 784 Hz
        dw 428, 381, 339               ; C4, D4, E4
        dw 855, 641, 571               ; C3 131 Hz, F3, G3

; Melody, second voice, bass, drum.
song:   db E5, 0, 0, 0
        db E5, 0, 0, 0
        db F5, 0, 0, 0
        db G5, 0, 0, 0
        db G5, 0, 0, 0
        db F5, 0, 0, 0
        db E5, 0, 0, 0
        db D5, 0, 0, 0
        db C5, 0, 0, 0
        db C5, 0, 0, 0
        db D5, 0, 0, 0
        db E5, 0, 0, 0
        db E5, 0, 0, 0
        db D5, 0, 0, 0
        db D5, 0, 0, 0
        db 0, 0, 0, 0
        db E5, C4, C3, 1
        db E5, C4, C3, 0
        db F5, D4, F3, 1
        db G5, E4, G3, 0
        db G5, E4, G3, 1
        db F5, D4, F3, 0
        db E5, C4, C3, 1
        db D5, D4, G3, 0
        db C5, E4, C3, 1
        db C5, E4, C3, 0
        db D5, D4, F3, 1
        db E5, C4, G3, 0
        db E5, C4, C3, 1
        db D5, D4, G3, 0
        db D5, D4, G3, 1
        db 0, 0, 0, 0

        include "header.inc"
