; Interrupt acceptance, each case with the frame interrupt already pending when it starts:
;   C100  EI delay: INC (HL) steps done after EI before the interrupt came (C110 counts them)
;   C101  the same after EI; EI; EI (C111 counts them)
;   C102  EI; DI: 0 if no interrupt was taken
;   C103  handler entries while the flag stays unacknowledged: stops at 4
;   C104  frame interrupt enable off with the flag set: 0 if no interrupt; C105 enable back on
;   C106  HALT: low byte of the address the interrupt returns to; C107 R read in the handler
;   C108  interrupt mode 2: 1 when the vector at I*256+FFh was used
;   C109  P/V after LD A,I in the handler (IFF2) and C10A after EI outside it
;   C10B  the line count at HALT's wake-up (V counter)
; Ends with DI; HALT.
        org 0
        di
        im 1
        ld sp,0DFF0h
        jp main
        ds 38h-$
        jp (iy)                 ; each case sets its handler in IY
        ds 66h-$
        retn

        ds 12FFh-$
        dw im2_handler
im2_handler:
        ld a,1
        ld (0C108h),a
        in a,(0BFh)
        ei
        reti

; Waits, interrupts off, until the frame interrupt flag is set (and so the request is on).
pending:
        di
wait0:  in a,(7Eh)              ; first to line 0, so the flag below is this frame's
        or a
        jr nz,wait0
        in a,(0BFh)             ; clears the flag
wait:   in a,(7Eh)
        cp 0C3h
        jr nz,wait
        ret

; Notes the count at (HL) when the interrupt came, in (IX); returns with interrupts off.
snap:   ld a,(hl)
        ld (ix+0),a
        in a,(0BFh)
        ret

main:   xor a
        ld hl,0C100h
        ld b,32
clear:  ld (hl),a
        inc hl
        djnz clear
        ld a,0A0h               ; frame interrupts on, display off
        out (0BFh),a
        ld a,81h
        out (0BFh),a

        ; EI delay
        ld iy,snap
        ld ix,0C100h
        call pending
        ld hl,0C110h
        ei
        inc (hl)
        inc (hl)
        inc (hl)
        di
        ; EI; EI; EI
        ld ix,0C101h
        call pending
        ld hl,0C111h
        ei
        ei
        ei
        inc (hl)
        inc (hl)
        di
        ; EI; DI
        ld iy,count102
        call pending
        ei
        di
        jr case4
count102:
        ld a,1
        ld (0C102h),a
        in a,(0BFh)
        ret
        ; unacknowledged: the request stays on, so each EI lets it in again
case4:  ld iy,again
        call pending
        ei
        nop
        jr case5
again:  ld a,(0C103h)
        inc a
        ld (0C103h),a
        cp 4
        jr nz,$+4
        in a,(0BFh)             ; the fourth time, acknowledge
        ei
        ret
        ; enable bit off while the flag is set
case5:  ld iy,count104
        call pending
        ld a,80h                ; frame interrupts off
        out (0BFh),a
        ld a,81h
        out (0BFh),a
        ei
        nop
        nop
        di
        ld iy,count105
        ld a,0A0h               ; and on again: the flag is still set
        out (0BFh),a
        ld a,81h
        out (0BFh),a
        ei
        nop
        di
        jr case6
count104:
        ld a,1
        ld (0C104h),a
        in a,(0BFh)
        ret
count105:
        ld a,1
        ld (0C105h),a
        in a,(0BFh)
        ret
        ; HALT until the next frame interrupt
case6:  ld iy,halted
        in a,(0BFh)
        ei
        halt
        nop
        jr case7
halted: ld a,r
        ld (0C107h),a
        in a,(7Eh)
        ld (0C10Bh),a
        ld a,(0DFEEh)
        ld (0C106h),a
        ld a,i
        push af
        pop bc
        ld a,c
        and 4
        ld (0C109h),a
        in a,(0BFh)
        ret
        ; interrupt mode 2 with I = 12h
case7:  ld a,12h
        ld i,a
        im 2
        call pending
        ei
        nop
        di
        im 1
        xor a
        ld i,a
        ei
        ld a,i
        di
        push af
        pop bc
        ld a,c
        and 4
        ld (0C10Ah),a
        ld a,1
        ld (0C10Fh),a           ; done
        di
        halt

        include "header.inc"
