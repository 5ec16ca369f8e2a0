; Fixed notes on the sound chip, one step every 24 frames, for measuring what is heard: each tone
; channel at a few periods, volume steps on a tone, the wave and the noise, white and periodic
; noise at each rate, and silence at both ends. The frame interrupt runs the steps: step n's
; bytes are written in frame 2 + 24 n (the first interrupt comes early in frame 2), and the step
; number is kept at C000 (it stops at STEPS, silent). Every step starts from all four channels
; off, so it plays only what its own bytes set.
FRAMES  equ 24

        org 0
        di
        im 1
        ld sp,0DFF0h
        jp main
        ds 38h-$
        jp frame
        ds 66h-$
        retn

main:   ld hl,silence
        call write
        xor a
        ld (0C000h),a           ; step
        ld (0C001h),a           ; frames into it
        ld a,0A0h
        out (0BFh),a
        ld a,81h
        out (0BFh),a            ; frame interrupt on, display off
        ei
idle:   halt
        jr idle

; Writes the count of bytes at HL, then that many bytes, to the sound chip.
write:  ld b,(hl)
        inc hl
wnext:  ld a,(hl)
        out (7Fh),a
        inc hl
        djnz wnext
        ret

frame:  push af
        push bc
        push hl
        in a,(0BFh)
        ld a,(0C000h)
        cp STEPS
        jr nc,leave
        ld a,(0C001h)
        or a
        jr nz,count
        ld hl,silence
        call write
        ld a,(0C000h)
        add a,a
        ld c,a
        ld b,0
        ld hl,steps
        add hl,bc
        ld a,(hl)
        inc hl
        ld h,(hl)
        ld l,a
        call write
count:  ld a,(0C001h)
        inc a
        cp FRAMES
        jr nz,keep
        ld hl,0C000h
        inc (hl)
        xor a
keep:   ld (0C001h),a
leave:  pop hl
        pop bc
        pop af
        ei
        reti

silence: db 4, 9Fh, 0BFh, 0DFh, 0FFh

; A tone's period on channel 0-2 at an attenuation: latch with the low 4 bits, data byte with
; the high 6, then the volume.
tone    macro chan, period, att
        db 80h + (chan * 20h) + ((period) and 0Fh), ((period) shr 4) and 3Fh
        db 90h + (chan * 20h) + (att)
        endm

steps:  dw s_quiet, s_t0a, s_t0b, s_t0c, s_t1a, s_t1b, s_t2a, s_t2b, s_t2c, s_t2d
        dw s_v0, s_v2, s_v4, s_v6, s_v8, s_v12
        dw s_w0, s_w2, s_w4, s_w6, s_w8, s_w12
        dw s_n0, s_n1, s_n2, s_n3, s_p0, s_p3, s_buzz, s_nv4, s_nv8, s_end
STEPS   equ ($ - steps) / 2

; Periods set, every volume off: nothing to hear.
s_quiet: db 9
        db 80h + 0Eh, 0Fh, 0A0h + 0Dh, 0Ch, 0C0h + 0Ah, 0Ah, 0E4h, 9Fh, 0BFh
s_t0a:  db 3
        tone 0, 0FEh, 0         ; 440.4 Hz
s_t0b:  db 3
        tone 0, 040h, 0         ; 1,747.8 Hz
s_t0c:  db 3
        tone 0, 3F8h, 0         ; 110.1 Hz
s_t1a:  db 3
        tone 1, 0FEh, 0
s_t1b:  db 3
        tone 1, 071h, 0         ; 989.9 Hz
s_t2a:  db 3
        tone 2, 0FEh, 0
s_t2b:  db 3
        tone 2, 040h, 0
s_t2c:  db 3
        tone 2, 3F8h, 0
s_t2d:  db 3
        tone 2, 1C5h, 0         ; 246.9 Hz
; Volume steps on tone 0, then on tone 2.
s_v0:   db 3
        tone 0, 0FEh, 0
s_v2:   db 3
        tone 0, 0FEh, 2
s_v4:   db 3
        tone 0, 0FEh, 4
s_v6:   db 3
        tone 0, 0FEh, 6
s_v8:   db 3
        tone 0, 0FEh, 8
s_v12:  db 3
        tone 0, 0FEh, 12
s_w0:   db 3
        tone 2, 0FEh, 0
s_w2:   db 3
        tone 2, 0FEh, 2
s_w4:   db 3
        tone 2, 0FEh, 4
s_w6:   db 3
        tone 2, 0FEh, 6
s_w8:   db 3
        tone 2, 0FEh, 8
s_w12:  db 3
        tone 2, 0FEh, 12
; White noise at the three fixed rates and at tone 2's (period 20h, its tone off).
s_n0:   db 2, 0E4h, 0F0h
s_n1:   db 2, 0E5h, 0F0h
s_n2:   db 2, 0E6h, 0F0h
s_n3:   db 4, 0C0h, 02h, 0E7h, 0F0h
; Periodic noise: a pulse every 16 shifts, at the first rate (437 Hz) and at tone 2's with its
; tone off (period 40h: 109.2 Hz).
s_p0:   db 2, 0E0h, 0F0h
s_p3:   db 4, 0C0h, 04h, 0E3h, 0F0h
; Periodic noise at tone 2's rate with tone 2 heard as well (period 20h: 3,495.6 Hz, the pulse
; at 218.5 Hz).
s_buzz: db 5
        tone 2, 020h, 0
        db 0E3h, 0F0h
; White noise a little and a lot quieter.
s_nv4:  db 2, 0E4h, 0F4h
s_nv8:  db 2, 0E4h, 0F8h
; All off again.
s_end:  db 1, 9Fh

        include "header.inc"
