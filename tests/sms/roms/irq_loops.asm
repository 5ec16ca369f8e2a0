; Cycle-counted loops between interrupts: a 43-cycle loop counts in DE while frame interrupts
; (eight frames, counts from C100) and then line interrupts with register 10 = 37 (48 of them,
; counts from C120) store and restart the count; the interrupted address's low byte goes along
; (C180, C1C0). Ends with DI; HALT.
        org 0
        di
        im 1
        ld sp,0DFF0h
        jp main
        ds 38h-$
        push af
        push hl
        in a,(0BFh)             ; acknowledge
        ld hl,(0C000h)          ; where the next count goes
        ld (hl),e
        inc hl
        ld (hl),d
        inc hl
        ld (0C000h),hl
        ld hl,(0C002h)
        ld a,(0DFEEh)           ; low byte of the return address: which loop instruction
        ld (hl),a
        inc hl
        ld (0C002h),hl
        ld de,0
        pop hl
        pop af
        ei
        ret
        ds 66h-$
        retn

main:   ld hl,0C100h
        ld (0C000h),hl
        ld hl,0C180h
        ld (0C002h),hl
        ld hl,0C000h            ; the loop reads (HL)
        ld a,0FFh
        out (0BFh),a
        ld a,8Ah                ; no line interrupts yet
        out (0BFh),a
        ld a,04h
        out (0BFh),a
        ld a,80h
        out (0BFh),a
        in a,(0BFh)
        ld a,0A0h               ; frame interrupts
        out (0BFh),a
        ld a,81h
        out (0BFh),a
        ld de,0
        ei
frames: inc de                  ; 6
        ld a,(hl)               ; 7
        ld a,(0C000h)           ; 13
        cp 10h                  ; 7: eight counts stored
        jp nz,frames            ; 10
        di
        ld hl,0C120h
        ld (0C000h),hl
        ld hl,0C1C0h
        ld (0C002h),hl
        ld a,37
        out (0BFh),a
        ld a,8Ah
        out (0BFh),a
        ld a,14h                ; line interrupts only
        out (0BFh),a
        ld a,80h
        out (0BFh),a
        ld a,80h
        out (0BFh),a
        ld a,81h
        out (0BFh),a
        in a,(0BFh)
        ld hl,0C000h
        ld de,0
        ei
lines:  inc de                  ; 6
        ld a,(hl)               ; 7
        ld a,(0C000h)           ; 13
        cp 80h                  ; 7: 48 counts stored (from 20h)
        jp nz,lines             ; 10
        di
        halt

        include "header.inc"
