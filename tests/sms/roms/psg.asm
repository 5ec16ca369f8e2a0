; Plays a short tune on the sound chip, deterministic from power-on: an arpeggio on three tone
; channels with a falling volume, then periodic and white noise, then everything silent. Uses
; the latch/data protocol both ways (one byte and two byte tone writes). The frame interrupt
; steps it; the step count is at C000 and stops at 160.
        org 0
        di
        im 1
        ld sp,0DFF0h
        jp main
        ds 38h-$
        jp step
        ds 66h-$
        retn

main:   ld hl,silence
        call psg_table
        xor a
        ld (0C000h),a
        ld a,0A0h
        out (0BFh),a
        ld a,81h
        out (0BFh),a
        ei
idle:   halt
        jr idle

; Writes the bytes at HL to the sound chip up to an FFh.
psg_table:
        ld a,(hl)
        cp 0FFh
        ret z
        out (7Fh),a
        inc hl
        jr psg_table

step:   push af
        push bc
        push hl
        in a,(0BFh)
        ld a,(0C000h)
        cp 160
        jr z,done
        inc a
        ld (0C000h),a
        dec a
        cp 120
        jr nc,noise
        ; tones: every 8 frames a new chord from the table, volume falling in between
        ld c,a
        and 7
        jr nz,fade
        ld a,c
        rrca
        rrca
        and 3Eh                 ; chord number * 2 (15 chords)
        ld c,a
        add a,a
        add a,c                 ; * 6 bytes per chord
        ld c,a
        ld b,0
        ld hl,chords
        add hl,bc
        ld b,3
        ld c,80h                ; latch for channel 0 tone
chord:  ld a,(hl)
        or c
        out (7Fh),a             ; latch and low 4 bits
        inc hl
        ld a,(hl)
        out (7Fh),a             ; data byte: high 6 bits
        inc hl
        ld a,c
        add a,20h
        ld c,a
        djnz chord
        ld a,(0C000h)
fade:   and 7
        ld c,a
        ld a,90h
        or c
        out (7Fh),a             ; channel 0 volume
        ld a,0B0h
        or c
        inc a
        out (7Fh),a             ; channel 1, a step quieter
        ld a,0D0h
        or c
        inc a
        inc a
        out (7Fh),a             ; channel 2
        jr leave
noise:  ld hl,silence
        call psg_table
        ld a,(0C000h)
        cp 121
        jr nz,nwhite
        ld a,0E3h               ; periodic noise from channel 2's tone
        out (7Fh),a
        ld a,0C5h
        out (7Fh),a
        ld a,03h
        out (7Fh),a
nwhite: ld a,(0C000h)
        cp 141
        jr c,nvol
        ld a,0E5h               ; white noise, the middle rate
        out (7Fh),a
nvol:   ld a,(0C000h)
        and 0Fh
        or 0F0h
        out (7Fh),a             ; noise volume sweeps
        jr leave
done:   ld hl,silence
        call psg_table
leave:  pop hl
        pop bc
        pop af
        ei
        reti

silence:
        db 9Fh, 0BFh, 0DFh, 0FFh, 0FFh  ; the last FFh also ends the table
chords: ; three tone periods a chord, each as low 4 bits then high 6 bits
        db 0Eh, 0Fh, 0Dh, 0Ch, 0Ah, 0Ah     ; 0FEh, 0CDh, 0AAh
        db 0Dh, 0Ch, 0Ah, 0Ah, 0Fh, 08h
        db 0Ah, 0Ah, 0Fh, 08h, 06h, 07h
        db 0Fh, 08h, 06h, 07h, 0Fh, 05h
        db 0Eh, 0Fh, 0Fh, 08h, 06h, 07h
        db 0Dh, 0Ch, 06h, 07h, 0Fh, 05h
        db 0Ah, 0Ah, 0Fh, 05h, 0Fh, 03h
        db 05h, 1Ch, 0Eh, 0Fh, 0Fh, 08h     ; a low note: 1C5h
        db 0Eh, 0Fh, 0Dh, 0Ch, 0Ah, 0Ah
        db 0Dh, 0Ch, 0Ah, 0Ah, 0Fh, 08h
        db 0Ah, 0Ah, 0Fh, 08h, 06h, 07h
        db 0Fh, 08h, 06h, 07h, 0Fh, 05h
        db 0Eh, 0Fh, 0Fh, 08h, 06h, 07h
        db 0Dh, 0Ch, 06h, 07h, 0Fh, 05h
        db 0Ah, 0Ah, 0Fh, 05h, 0Fh, 03h

        include "header.inc"
