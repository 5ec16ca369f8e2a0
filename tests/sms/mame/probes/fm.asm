; Port F2 (FM unit detection) as read, then after writing 1, 0, 3 to it; C000-C003.
        org 0
        di
        ld sp,0DFF0h
        in a,(0F2h)
        ld (0C000h),a
        ld a,1
        out (0F2h),a
        in a,(0F2h)
        ld (0C001h),a
        xor a
        out (0F2h),a
        in a,(0F2h)
        ld (0C002h),a
        ld a,3
        out (0F2h),a
        in a,(0F2h)
        ld (0C003h),a
        di
        halt
