; Status flags with sprites: CASE 0 none, 1 nine on line 50, 2 two overlapping on line 50,
; 3 eleven from index 3, 4 COUNT of them from index START (12 pixels apart).
; After set-up, waits for line 0 and reads the status once a line for 262 lines into C100,
; and the V counter along with it into C300.
        include "macros.inc"
        if defined START
        else
START equ 0
COUNT equ 9
        endif
        org 0
        di
        ld sp,0DFF0h
        jp main
        ds 100h-$
main:   ld hl,regs
        call vdp_regs
        call vram_clear
        ld de,0020h             ; tile 1: colour 1 everywhere
        ld bc,32
        ld a,0FFh
        call vram_fill
        ld de,3F00h
        ld hl,ys
        ld bc,64
        call vram_copy
        ld de,3F80h
        ld hl,xs
        ld bc,128
        call vram_copy
        ld a,0C0h               ; display on
        out (0BFh),a
        ld a,81h
        out (0BFh),a
wait0:  in a,(7Eh)
        or a
        jr nz,wait0
        in a,(0BFh)             ; clears what came before
        ld hl,0C100h
        ld de,0C300h
        ld bc,262
sample: in a,(0BFh)             ; 11
        ld (hl),a               ; 7
        inc hl                  ; 6
        in a,(7Eh)              ; 11
        ld (de),a               ; 7
        inc de                  ; 6
        push hl                 ; 11
        delay 228-11-7-6-11-7-6-11-10-6-4-4-10
        pop hl                  ; 10
        dec bc                  ; 6
        ld a,b                  ; 4
        or c                    ; 4
        jp nz,sample            ; 10
        di
        halt

regs:   db 04h, 80h, 0FFh, 0FFh, 0FFh, 0FFh, 0FBh, 00h, 00h, 00h, 0FFh
        if CASE = 0
ys:     db 0D0h
        ds 63, 0
xs:     ds 128, 0
        endif
        if CASE = 1
ys:     db 49, 49, 49, 49, 49, 49, 49, 49, 49, 0D0h
        ds 54, 0
xs:     db 0,1, 16,1, 32,1, 48,1, 64,1, 80,1, 96,1, 112,1, 128,1
        ds 110, 0
        endif
        if CASE = 3
ys:     db 100, 100, 100, 49, 49, 49, 49, 49, 49, 49, 49, 49, 49, 49, 0D0h
        ds 49, 0
xs:     db 0,1, 16,1, 32,1, 48,1, 64,1, 80,1, 96,1, 112,1, 128,1, 144,1, 160,1, 176,1, 192,1, 208,1
        ds 100, 0
        endif
        if CASE = 4
ys:     ds START, 100
        ds COUNT, 49
        db 0D0h
        ds 63 - START - COUNT, 0
xs:
        db 0, 1, 12, 1, 24, 1, 36, 1, 48, 1, 60, 1, 72, 1, 84, 1
        db 96, 1, 108, 1, 120, 1, 132, 1, 144, 1, 156, 1, 168, 1, 180, 1
        db 192, 1, 204, 1, 216, 1, 228, 1, 240, 1, 252, 1, 8, 1, 20, 1
        db 32, 1, 44, 1, 56, 1, 68, 1, 80, 1, 92, 1, 104, 1, 116, 1
        db 128, 1, 140, 1, 152, 1, 164, 1, 176, 1, 188, 1, 200, 1, 212, 1
        db 224, 1, 236, 1, 248, 1, 4, 1, 16, 1, 28, 1, 40, 1, 52, 1
        db 64, 1, 76, 1, 88, 1, 100, 1, 112, 1, 124, 1, 136, 1, 148, 1
        db 160, 1, 172, 1, 184, 1, 196, 1, 208, 1, 220, 1, 232, 1, 244, 1
        endif
        if CASE = 2
ys:     db 49, 49, 0D0h
        ds 61, 0
xs:     db 10,1, 14,1
        ds 124, 0
        endif
        include "lib.inc"
