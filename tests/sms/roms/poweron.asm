; Stores what the machine holds at power-on, before the code changes any of it (a 64 KiB ROM):
; C000 SP, C002 BC, C004 DE, C006 HL, C008 IX, C00A IY, C00C AF, C00E BC', C010 DE', C012 HL',
; C014 AF', C016 flags and C017 A after LD A,I (P/V is IFF2), C018 R as LD A,R reads it;
; C019 port DC, C01A port DD, C01B port 3F, C01C VDP status, C01D VDP data, C01E H counter,
; C01F port F2; C020-C023 FFFC-FFFF read back; C024-C026 the banks in the three slots;
; C030 1 or 2 for the interrupt mode a frame interrupt used, C032 the address it interrupted.
        org 0
        jp store                ; changes no register

        ; The frame interrupt lands here in interrupt mode 0 (with FF on the bus) or 1.
        ds 38h-$
        ld a,1
        ld (0C030h),a
        in a,(0BFh)
        pop hl
        ld (0C032h),hl          ; where it was taken
        di
        halt

        ds 66h-$
        retn

        ; Interrupt mode 2 would read its vector from I*256+FF: 0FFh points to im2_entry.
        ds 0FFh-$
        dw im2_entry
im2_entry:
        ld a,2
        ld (0C030h),a
        di
        halt

store:
        ld (0C000h),sp
        ld (0C002h),bc
        ld (0C004h),de
        ld (0C006h),hl
        ld (0C008h),ix
        ld (0C00Ah),iy
        ld sp,0C00Eh
        push af                 ; AF at C00C
        exx
        ex af,af'
        ld (0C00Eh),bc
        ld (0C010h),de
        ld (0C012h),hl
        ld sp,0C016h
        push af                 ; AF' at C014
        exx
        ex af,af'
        ld a,i                  ; P/V = IFF2
        ld sp,0C018h
        push af                 ; C016 flags, C017 I
        ld a,r                  ; R has counted 31 opcode fetches when this reads it
        ld (0C018h),a
        ld sp,0DFF0h

        ; I/O ports with nothing pressed
        in a,(0DCh)
        ld (0C019h),a
        in a,(0DDh)
        ld (0C01Ah),a
        in a,(3Fh)
        ld (0C01Bh),a
        in a,(0BFh)             ; VDP status
        ld (0C01Ch),a
        in a,(0BEh)             ; VDP read buffer
        ld (0C01Dh),a
        in a,(7Fh)              ; H counter latch
        ld (0C01Eh),a
        in a,(0F2h)             ; FM unit detection
        ld (0C01Fh),a
        ; mapper registers as read back (they share their addresses with RAM at DFFC-DFFF)
        ld hl,0FFFCh
        ld de,0C020h
        ld bc,4
        ldir
        ; which banks are mapped: each bank's number is in its last 16 bytes before 3FF0h
        ld a,(0000h+3FE0h)
        ld (0C024h),a
        ld a,(4000h+3FE0h)
        ld (0C025h),a
        ld a,(8000h+3FE0h)
        ld (0C026h),a
        ; the interrupt mode in force: no IM instruction, frame interrupt on, EI
        ld a,0A0h
        out (0BFh),a
        ld a,81h
        out (0BFh),a
        ei
wait:   jr wait

        ; bank numbers where the reads above look; banks 2 and 3 are padding filled with theirs
        ds 3FE0h-$, 0FFh
        db 0
        ds 7FE0h-$, 0FFh
        db 1
        include "header.inc"
