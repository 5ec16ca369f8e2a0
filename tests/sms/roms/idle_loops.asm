; Waiting loops of the shapes games use, each left when an interrupt handler changes what it
; reads. What each loop saw on the way out is noted from C100 on, 4 bytes a case: R (so every
; refresh the loop made counts), the V counter, and two bytes of the case's own (a turn count
; where the loop counts turns, 0 otherwise):
;   0  BIT 0,(HL) on a flag              5  the same through IX: LD A,(IX+0)
;   1  LD A,(nn); OR A                   6  BIT 0,(IY+0), a loop of DD CB-prefixed reads
;   2  through JP Z, not JR              7  a loop that counts its turns in DE: not idle
;   3  the exit forward, past the jump   8  EXX twice and EX AF,AF' twice inside the loop
;   4  the flag set only on every third interrupt
;   9  interrupts off, the flag set by Pause's NMI (held from frame 20 in the comparison)
;  10  JR $ in RAM, which the handler overwrites with NOPs
;  11  JR $ at 7F00 in bank 1, which the handler maps out: bank 0 has a jump out there
;  12  the V counter read until it shows line C8h, and 13 until line 0, interrupts off
;  14  a delay loop counting BC down, interrupts off; 15 DE (LD A,E; OR D); 16 HL from 5000h,
;      interrupts on, so that handlers run inside it
;  17  HL counted down by ADD HL,BC; JR C while it carries (BC = -23; the note has HL), and 18
;      by ADD HL,DE from F000h, 4 a turn, which ends on 0 exactly; interrupts on in both
;  19  a loop that writes the VDP's data port with every register as it was, 32 bytes after a
;      waiting loop as long: only the first may be taken whole (VRAM shows every write)
;  20  the V counter read through a routine that reads it until two reads agree, called until
;      it shows line 60h, interrupts off; 21 the same until line 10h with interrupts on, so
;      the frame interrupt comes inside it; 22 until D8h, which the counter shows twice a frame
;  23  the flag read through a routine (CALL; OR A; JR Z); 24 a byte written each turn with
;      what it holds; 25 PUSH BC; POP BC in the loop; 26 a loop 40 bytes from head to jump;
;      27 the PSG's port written each turn (a silent noise volume) besides the routine's read
; C0F0 counts frame interrupts, C0F1 NMIs; the program ends waiting in JR $ with interrupts on,
; so the count goes on rising.
FLAG    equ 0C0E0h
EVERY   equ 0C0E1h                  ; the handler sets FLAG when this counts down to 0
FRAMES  equ 0C0F0h
NMIS    equ 0C0F1h
MODE    equ 0C0E2h                  ; what else the handler does as it sets FLAG: 1 patch, 2 bank
RAMLOOP equ 0C210h

        org 0
        di
        im 1
        ld sp,0DFF0h
        jp main
        ds 38h-$
        jp isr
        ds 66h-$
        push af
        ld a,(NMIS)
        inc a
        ld (NMIS),a
        ld a,1
        ld (FLAG),a
        pop af
        retn

isr:
        push af
        in a,(0BFh)                 ; acknowledges the frame interrupt
        ld a,(FRAMES)
        inc a
        ld (FRAMES),a
        ld a,(EVERY)
        dec a
        jr nz,not_yet
        ld a,1
        ld (FLAG),a
        ld a,(MODE)
        cp 1
        jr nz,bank
        xor a
        ld (RAMLOOP),a
        ld (RAMLOOP+1),a
bank:   cp 2
        jr nz,done
        xor a
        ld (0FFFEh),a
done:   xor a
        ld (MODE),a
        inc a
not_yet:
        ld (EVERY),a
        pop af
        ei
        reti

; Clears the flag; the handler sets it on the A-th interrupt from now.
arm:    ld (EVERY),a
        xor a
        ld (FLAG),a
        ret

; Notes R, the V counter and DE at (IX), then moves IX to the next case.
note:   ld a,r
        ld (ix+0),a
        in a,(7Eh)
        ld (ix+1),a
        ld (ix+2),e
        ld (ix+3),d
        ld de,4
        add ix,de
        ld de,0
        ret

main:   xor a
        ld hl,0C000h
        ld b,0
clear:  ld (hl),a
        inc hl
        djnz clear
        ld a,0A0h                   ; frame interrupts on, display off
        out (0BFh),a
        ld a,81h
        out (0BFh),a
        in a,(0BFh)
        ld ix,0C100h
        ld de,0
        ei

        ; 0: BIT 0,(HL)
        ld a,1
        call arm
        ld hl,FLAG
wait0:  bit 0,(hl)
        jr z,wait0
        call note

        ; 1: LD A,(nn); OR A
        ld a,1
        call arm
wait1:  ld a,(FLAG)
        or a
        jr z,wait1
        call note

        ; 2: JP Z
        ld a,1
        call arm
wait2:  ld a,(FLAG)
        and a
        jp z,wait2
        call note

        ; 3: the exit forward, past the jump back
        ld a,1
        call arm
wait3:  ld a,(FLAG)
        or a
        jr nz,out3
        nop
        jr wait3
out3:   call note

        ; 4: three interrupts before the flag
        ld a,3
        call arm
        ld hl,FLAG
wait4:  ld a,(hl)
        cp 1
        jr nz,wait4
        call note

        ; 5: through IX
        ld a,1
        call arm
        push ix
        ld ix,FLAG
wait5:  ld a,(ix+0)
        or a
        jr z,wait5
        pop ix
        call note

        ; 6: BIT 0,(IY+0)
        ld a,1
        call arm
        ld iy,FLAG
wait6:  bit 0,(iy+0)
        jr z,wait6
        call note

        ; 7: counting turns
        ld a,1
        call arm
        ld de,0
wait7:  inc de
        ld a,(FLAG)
        or a
        jr z,wait7
        call note

        ; 8: the alternate registers swapped there and back
        ld a,1
        call arm
wait8:  exx
        ex af,af'
        exx
        ex af,af'
        ld a,(FLAG)
        or a
        jr z,wait8
        call note

        ; 9: interrupts off, left by Pause's NMI
        di
        xor a
        ld (FLAG),a
wait9:  ld a,(FLAG)
        or a
        jr z,wait9
        call note
        ei

        ; 10: JR $ in RAM, overwritten by the handler
        ld hl,ramloop
        ld de,RAMLOOP
        ld bc,3
        ldir
        ld a,1
        ld (MODE),a
        call arm
        call RAMLOOP
        call note

        ; 11: JR $ in a bank the handler maps out
        ld a,2
        ld (MODE),a
        ld a,1
        call arm
        jp 7F00h
out11:  ld a,1
        ld (0FFFEh),a
        call note

        ; 12, 13: waiting for a line
        di
wait12: in a,(7Eh)
        cp 0C8h
        jr nz,wait12
        call note
wait13: in a,(7Eh)
        or a
        jr nz,wait13
        call note

        ; 14-16: delay loops
        ld bc,1234h
delay14:
        dec bc
        ld a,b
        or c
        jr nz,delay14
        call note
        ld de,0321h
delay15:
        dec de
        ld a,e
        or d
        jr nz,delay15
        call note
        ei
        ld hl,5000h
delay16:
        dec hl
        ld a,h
        or l
        jr nz,delay16
        call note

        ; 17, 18: delay loops that add a negative number to HL while it carries
        ld bc,0FFE9h
        ld hl,4000h
delay17:
        add hl,bc
        jr c,delay17
        ex de,hl
        call note
        ld de,0FFFCh
        ld hl,0F000h
delay18:
        add hl,de
        jr c,delay18
        ex de,hl
        call note

        ; 19: a waiting loop, then a loop as long 32 bytes on that writes VRAM
        ld a,1
        call arm
        call loops19
        call note

        ; 20-22: the V counter through a routine that reads it until it holds
        di
wait20: call vread
        ld a,l
        cp 60h
        jp nz,wait20
        call note
        ei
wait21: call vread
        ld a,l
        cp 10h
        jp nz,wait21
        call note
        di
wait22: call vread
        ld a,l
        cp 0D8h
        jp nz,wait22
        call note
        ei

        ; 23-27: waits no rule reads as waits; a trial of their turn takes 23-26 whole
        ld a,1
        call arm
wait23: call rflag                  ; 23: the flag read through a routine
        or a
        jr z,wait23
        call note
        ld a,1
        call arm
wait24: ld a,(FLAG)                 ; 24: a byte written every turn with what it holds
        ld (0C0E4h),a
        or a
        jr z,wait24
        call note
        ld a,1
        call arm
wait25: push bc                     ; 25: the stack written with what it held
        pop bc
        ld a,(FLAG)
        or a
        jr z,wait25
        call note
        ld a,1
        call arm
wait26: jr skip26                   ; 26: 40 bytes from its head to its jump back
        ds 34, 0
skip26: ld a,(FLAG)
        or a
        jr z,wait26
        call note
        ld a,1
        call arm
wait27: ld a,0FFh                   ; 27: a port written every turn (the noise kept silent)
        out (7Fh),a
        call rflag
        or a
        jr z,wait27
        call note

        jr $

rflag:  ld a,(FLAG)
        ret

; The V counter in L (and A) once two reads in a row agree; H = 0.
vread:  in a,(7Eh)
vread_1:
        ld l,a
        in a,(7Eh)
        cp l
        jp nz,vread_1
        ld h,0
        ret

ramloop:
        jr $
        ret

        ds 3E00h-$, 0
loops19:
wait19: ld a,(FLAG)
        add a,55h
        cp 55h
        nop
        nop
        jr z,wait19
        xor a                       ; VRAM from 0000 for writing
        out (0BFh),a
        ld a,40h
        out (0BFh),a
        ld a,1
        call arm
        ld a,55h
        jr write19
        ds 3E20h-$, 0
write19:
        out (0BEh),a
        ld a,(FLAG)
        add a,55h
        cp 55h
        jr z,write19
        ret

        ds 3F00h-$, 0
        jp out11                    ; at 7F00 once bank 0 is in slot 1
        ds 7F00h-$, 0
        jr $                        ; bank 1

        include "header.inc"
