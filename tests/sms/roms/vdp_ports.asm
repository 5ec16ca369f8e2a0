; The VDP's port protocol, with the answers stored from C100 and the rest left in VRAM and CRAM:
; the read buffer (prefetch on setting a read address, reads and writes through it), the
; control latch (reset by status and data accesses), register writes that also set the address,
; VRAM address wrap at 3FFF, CRAM addressing and wrap at 32, data writes in read mode and CRAM
; mode, and reads in CRAM mode.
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

main:   in a,(0BFh)             ; a clean latch
        ld hl,4000h             ; write 00-3F at 0000-003F
        call ctrl
        xor a
fill:   out (0BEh),a
        inc a
        cp 40h
        jr nz,fill
        ld ix,0C100h
        ; a read address prefetches: four reads from 0010
        ld hl,0010h
        call ctrl
        ld b,4
rd1:    in a,(0BEh)
        ld (ix+0),a
        inc ix
        djnz rd1
        ; a write after a read goes to the next address and fills the buffer
        ld hl,0020h
        call ctrl
        in a,(0BEh)             ; 20, buffer now holds 21
        ld (ix+0),a
        ld a,0AAh
        out (0BEh),a            ; where does it land: 21 or 22?
        in a,(0BEh)
        ld (ix+1),a
        in a,(0BEh)
        ld (ix+2),a
        inc ix
        inc ix
        inc ix
        ; a status read resets the latch: a lone low byte is then forgotten
        ld a,34h
        out (0BFh),a
        in a,(0BFh)
        ld hl,4030h
        call ctrl
        ld a,0BBh
        out (0BEh),a            ; lands at 0030, not 0034
        ; so does a data write: a low byte, a data write, then a full word
        ld a,38h
        out (0BFh),a
        ld a,0CCh
        out (0BEh),a            ; somewhere: the address then in force
        ld hl,4039h
        call ctrl
        ld a,0DDh
        out (0BEh),a
        ; a register write sets the address's low byte too: write register 7, then data
        ld hl,8705h
        call ctrl
        ld a,0EEh
        out (0BEh),a
        ; the address wraps from 3FFF to 0000
        ld hl,7FFFh
        call ctrl
        ld a,11h
        out (0BEh),a
        ld a,22h
        out (0BEh),a
        ; data writes in read mode still write VRAM
        ld hl,0100h
        call ctrl
        in a,(0BEh)
        ld (ix+0),a             ; what the buffer held: 0100's byte (00)
        ld a,33h
        out (0BEh),a            ; lands at 0101?
        inc ix
        ; CRAM: 32 entries from 1F wrap to 00; the address keeps counting past 1F
        ld hl,0C01Fh
        call ctrl
        ld a,15h
        out (0BEh),a
        ld a,2Ah
        out (0BEh),a            ; CRAM 00
        ld a,3Fh
        out (0BEh),a            ; CRAM 01
        ld hl,0C0E5h            ; only the low 5 bits choose the entry
        call ctrl
        ld a,07h
        out (0BEh),a
        ; a CRAM address, then reads: what comes back
        ld hl,0C010h
        call ctrl
        in a,(0BEh)
        ld (ix+0),a
        in a,(0BEh)
        ld (ix+1),a
        inc ix
        inc ix
        ; after CRAM writes, a VRAM read address again
        ld hl,0000h
        call ctrl
        in a,(0BEh)
        ld (ix+0),a
        in a,(0BEh)
        ld (ix+1),a
        ; the display stays off; backdrop from register 7 as set above (entry 21), in mode 4
        ; (register 0 is written because its power-on value differs between machines)
        ld hl,8004h
        call ctrl
        ld a,1
        ld (0C0FFh),a
        di
        halt

        include "header.inc"
