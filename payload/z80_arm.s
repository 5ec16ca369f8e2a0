@ The Z80 interpreter in ARM assembly for the GBA: the behaviour of z80RunClocked (sms/z80_impl.h)
@ over the callbacks of sms/z80_arm.h, built to run from IWRAM (the handlers of rare opcodes from the
@ cartridge, see COLD_START).
@
@ Design. The Z80 registers live in ARM registers for the whole run: r4 PC, r5 A, r6 F with Q
@ (F as the last instruction set it, 0 if it left F alone) in bits 8-15, r7 BC, r8 DE, r9 HL,
@ r10 SP in bits 16-31 (so that it wraps by itself), r11 the budget of T-states counted down
@ (the count is base - budget, base kept in the context), r12 R counted freely; r0-r3 are
@ scratch. lr always points at the context block K: the 256-entry jump table of the unprefixed
@ opcodes starts there, the read page table lies just below it and the write page table below
@ that, both stored backwards so that "mvn rX, addr, lsr #10" indexes them from K with no
@ extra add; after them come the fields, the flag tables and the ED and DD/FD jump tables.
@ The opcode fetch reads through the page table every time (no cached page pointer): three
@ instructions, and nothing to invalidate on bank switches or page crossings. PC is not wrapped
@ to 16 bits at every fetch but where a run starts: the read table's upper half repeats the lower
@ one for the addresses past FFFF, and runs are cut to CHUNK T-states so that PC stays below
@ 0x20000 (everything that stores PC keeps its low 16 bits). F is computed
@ eagerly, as the C++ core does, from the ARM's own flags or a table where it is cheaper.
@ IX, IY, WZ and the rarely used state (the alternate set, I, IFF, IM) stay in memory.
@ A write whose page entry is 0 goes to the host's writeSlow, then the tables are copied again if
@ it says they changed. Every opcode of every group is native; the host's step callback (the C++
@ core for one instruction) is kept as the way to hand an opcode over, reached through the
@ fallback entries below, so that a group can be moved back to C++ by editing its table.
        .syntax unified
        .arm
        .section .iwram.z80arm, "ax", %progbits
        .align  2
.Lz80_hot_start:                        @ up to .Lz80_hot_end: code where r4 is the Z80's PC

@ The context block: offsets from K.
        .equ    OFF_WZ, 1024
        .equ    OFF_BASE, 1028
        .equ    OFF_HOST, 1032
        .equ    OFF_CPU, 1036
        .equ    OFF_END, 1040           @ this and IX, IY: offsets an add can take
        .equ    OFF_POLLNEXT, 1044
        .equ    OFF_AT, 1048
        .equ    OFF_TMP, 1052
        .equ    OFF_IX, 1056
        .equ    OFF_TMP2, 1060
        .equ    OFF_XYSLOT, 1064
        .equ    OFF_CBMODE, 1068
        .equ    OFF_IY, 1072
        .equ    OFF_HLSAVE, 1076
        .equ    OFF_CHUNKED, 1080       @ nonzero: the run's budget was cut to CHUNK
@ The loop watched for a turn that changes nothing (see looped): its head, its jump back, the
@ turns in a row that changed registers (or minus the pair a countdown counts down), whether it
@ reads a steady port, the count and R when it last came round, and its registers then.
        .equ    OFF_LP_PC, 1084         @ head | jump << 16
        .equ    OFF_LP_MISSES, 1092
        .equ    OFF_LP_INPUT, 1096
        .equ    OFF_LP_AT, 1100
        .equ    OFF_LP_R, 1104
        .equ    OFF_USER, 1108          @ the host's user, in and out, kept for the port accesses
        .equ    OFF_INFN, 1112
        .equ    OFF_OUTFN, 1116
        .equ    OFF_IOFLAGP, 1120       @ afterIo is called while the byte here is nonzero
        .equ    OFF_LP_NOT0, 1124       @ the last two loops judged not to wait: head | jump << 16
        .equ    OFF_LP_NOT1, 1128
        .equ    OFF_LP_IDLE, 1132       @ the last loop a trial proved idle: head | jump << 16
        .equ    OFF_ALWAYS, 1200        @ a byte that stays 1, and one that stays 0
        .equ    OFF_LP_TRIED0, 1204     @ the last two loops a trial found not idle (loop_trial)
        .equ    OFF_LP_TRIED1, 1208
        .equ    OFF_NEVER, 1216
        .equ    OFF_VDP, 1220           @ the host's vdp, lineStart and linesLeft
        .equ    OFF_LINESTARTP, 1224
        .equ    OFF_LINESLEFTP, 1228
        .equ    OFF_VC_UNTIL, 1232      @ the V counter last read, and the cycle it holds until
        .equ    OFF_VC_VALUE, 1236
        .equ    OFF_DUE_AT, 1240        @ the cycle of the next line's step, as io_out last saw it
        .equ    OFF_CATCHUPFN, 1244     @ the host's catchUp, or 0
        .equ    OFF_CPF, 1248           @ CP's flags by the ARM's NZCV (16 bytes)
@ Nonzero while the CPU's /INT is known to be the VDP's (vdpIrq) with nothing pending that would
@ end the run: set where a control-port write has made it so, cleared wherever anything else
@ (the host, a line's step, the clock, a new run) may have moved either. A control-port write
@ that finds it set leaves both as they are. Taking an interrupt or NMI keeps it true (IFF1 goes
@ to 0), and EI with /INT up ends the run itself, the one instruction after it run alone.
        .equ    OFF_IRQ_SEEN, 1264
@ Nonzero while DUE_AT is where catchUp last said the next step is, no line stepped since but by
@ it: DUE_OR's look is then a step due. Cleared with IRQ_SEEN and QUIET, by one word store (the
@ byte after them unused).
        .equ    OFF_DUE_KNOWN, 1265
@ Nonzero while catchUp left due lines due (Z80ArmHost::catchUp): DUE_AT is then how far quiet
@ accesses may go without it, past the next line's step. Cleared with IRQ_SEEN, DUE_AT with it.
        .equ    OFF_QUIET, 1266
        .equ    OFF_WCYCLE, 1268        @ the cycle of io_out's access, when DUE_OR called nothing
@ Nonzero while the pattern TILE (VRAM address >> 5) has its bits in tileChanged and tileDirty set
@ by a data-port write of this run, no host call since (the host clears them in drawing a line
@ or putting a frame up): the next write into it need not look. Cleared with IRQ_SEEN, in the
@ byte after QUIET.
        .equ    OFF_TILE_SEEN, 1267
        .equ    OFF_TILE, 1272
        .equ    OFF_LP_REGS, 1136       @ A F BC DE HL SP WZ IX IY, AF' BC', DE' HL', I, IFF IM
        .equ    LP_WORDS, 14
        .equ    OFF_SZ53, 1280
        .equ    OFF_SZ53P, 1536
        .equ    OFF_INC, 1792
        .equ    OFF_DEC, 2048
        .equ    OFF_EDTAB, 2304
        .equ    OFF_DDTAB, 2816

@ Z80 struct fields (sms/z80.h; checked by static_assert in sms/z80_arm.h).
        .equ    CPU_AF, 0
        .equ    CPU_BC, 2
        .equ    CPU_DE, 4
        .equ    CPU_HL, 6
        .equ    CPU_AF2, 8
        .equ    CPU_BC2, 10
        .equ    CPU_DE2, 12
        .equ    CPU_HL2, 14
        .equ    CPU_IX, 16
        .equ    CPU_IY, 18
        .equ    CPU_SP, 20
        .equ    CPU_PC, 22
        .equ    CPU_WZ, 24
        .equ    CPU_I, 26
        .equ    CPU_R, 27
        .equ    CPU_IFF1, 28
        .equ    CPU_IFF2, 29
        .equ    CPU_IM, 30
        .equ    CPU_HALTED, 31
        .equ    CPU_EIPENDING, 32
        .equ    CPU_Q, 33
        .equ    CPU_IRQ, 34
        .equ    CPU_NMI, 35
        .equ    CPU_DATABUS, 36
        .equ    CPU_CYCLES, 40

@ Z80ArmHost fields.
        .equ    HOST_CPU, 0
        .equ    HOST_READ, 4
        .equ    HOST_WRITE, 8
        .equ    HOST_USER, 12
        .equ    HOST_WRITESLOW, 16
        .equ    HOST_IN, 20
        .equ    HOST_OUT, 24
        .equ    HOST_NEXT, 28
        .equ    HOST_STEP, 32
        .equ    HOST_AFTERIO, 36
        .equ    HOST_IOFLAG, 40
        .equ    HOST_LOOPKIND, 44
        .equ    HOST_STEADYUNTIL, 48
        .equ    HOST_VDP, 52
        .equ    HOST_LINESTART, 56
        .equ    HOST_LINESLEFT, 60
        .equ    HOST_CATCHUP, 64
        .equ    HOST_VCOUNTWAIT, 68
        .equ    HOST_IDLETURN, 72

@ Vdp fields (sms/vdp.h; checked in sms/z80_arm.h).
        .equ    VDP_REG, 0
        .equ    VDP_ADDRESS, 12
        .equ    VDP_CODE, 14
        .equ    VDP_LATCHFULL, 15
        .equ    VDP_LATCH, 16
        .equ    VDP_STATUS, 11
        .equ    VDP_READBUFFER, 17
        .equ    VDP_LINEIRQ, 18
        .equ    VDP_PAL, 21
        .equ    VDP_LINE, 22
        .equ    VDP_SPRITECACHE, 25
        .equ    VDP_TILECHANGED, 28
        .equ    VDP_TILESDIRTY, 92
        .equ    VDP_TILEDIRTY, 96
        .equ    VDP_VRAM, 160
        .equ    VDP_CRAM, 16544
        .equ    SPRITE_LINES_STALE, 2
        .equ    VDP_STEP_AT, 16         @ the machine's kVdpStepAt

@ A run of instructions is at most this many T-states: PC (r4) then moves at most 10,000 bytes
@ on between two wraps to 16 bits, and the read table, mirrored above FFFF, covers that.
        .equ    CHUNK, 0x8000

@ ---- Macros.

@ Cold handlers (opcodes that the games and test ROMs we counted run rarely or never) are placed
@ in the cartridge between COLD_START and COLD_END, leaving IWRAM to the hot ones. A branch from
@ there cannot reach IWRAM: NEXT and WR load pc instead, and calls and jumps go through CALL and
@ GO.
        .set    COLD, 0
        .macro COLD_START
        .pushsection .text.z80arm_cold, "ax", %progbits
        .set    COLD, 1
        .endm
        .macro COLD_END
        .ltorg
        .popsection
        .set    COLD, 0
        .endm
        .macro CALL target
        mov     lr, pc
        ldr     pc, =\target
        .endm
        .macro GO target
        ldr     pc, =\target
        .endm

@ dst = the byte at addr (0 .. 0x1FFFF: the read table is mirrored above FFFF); uses r3.
        .macro RD dst, addr
        mvn     r3, \addr, lsr #10
        ldr     r3, [lr, r3, lsl #2]
        ldrb    \dst, [r3, \addr]
        .endm

@ The low byte of val to addr; uses r3 (r0-r2 and r12 survive the slow path too). The slow path
@ is shared by every site with the same two registers (in cartridge code, in line).
        .macro WR addr, val
        mvn     r3, \addr, lsr #10
        sub     r3, r3, #128
        ldr     r3, [lr, r3, lsl #2]
        cmp     r3, #0
        strbne  \val, [r3, \addr]
        .if COLD
        bne     .Lwr\@
        push    {r0-r3, r12, lr}
        mov     r3, \val
        mov     r0, \addr
        mov     r1, r3
        CALL    write_slow
        pop     {r0-r3, r12, lr}
.Lwr\@:
        .exitm
        .endif
        bleq    ws_\addr\()_\val
        .ifndef ws_\addr\()_\val
        .pushsection .iwram.z80cold, "ax", %progbits
ws_\addr\()_\val:
        push    {r0-r3, r12, lr}
        mov     r3, \val
        mov     r0, \addr
        mov     r1, r3
        bl      write_slow
        pop     {r0-r3, r12, lr}
        mov     r3, lr
        ldr     lr, =K
        bx      r3
        .popsection
        .endif
        .endm

@ Goes on when no line's step is due at or before the port access's cycle (r0 T-states into
@ the instruction), else to line_due, which has the host's catchUp step the due lines as the
@ machine's catchUpVdp would, or (with none) goes to host, whose in or out steps them first. The
@ next step, looked up in the machine, is kept in DUE_AT for the run: steps only move it later;
@ where catchUp leaves lines due (QUIET), DUE_AT is past them until a host call forgets it.
@ Uses lr and tmp; r3 is the VDP after it if it was before.
        .macro DUE_OR host, tmp, due=line_due
        ldr     lr, [r12, #OFF_BASE]
        sub     lr, lr, r11
        add     lr, lr, r0              @ the access's cycle
        ldr     \tmp, [r12, #OFF_DUE_AT]
        cmp     lr, \tmp
        blge    \due
        bge     \host
        .endm

@ The end of an instruction of t T-states.
        .macro NEXT t
        subs    r11, r11, #\t
        .if COLD
        ldrgt   pc, =fetch
        ldr     pc, =leave
        .else
        bgt     fetch
        b       leave
        .endif
        .endm
@ The same with the next opcode's fetch and dispatch in line: two cycles less than the branch to
@ fetch, for the most frequent instructions (IWRAM has no room to do it for all).
        .macro NEXTI t
        .if COLD
        NEXT    \t
        .exitm
        .endif
        subs    r11, r11, #\t
        ble     leave
        mvn     r3, r4, lsr #10
        ldr     r3, [lr, r3, lsl #2]
        ldrb    r0, [r3, r4]
        add     r4, r4, #1
        add     r12, r12, #1
        ldr     pc, [lr, r0, lsl #2]
        .endm
@ ... for an instruction that left F alone, and one that set it from reg (0..255).
        .macro KEPT
        and     r6, r6, #0xFF
        .endm
        .macro SETF reg
        orr     r6, \reg, \reg, lsl #8
        .endm
@ Ends the run after this instruction, the count kept as it is.
        .macro POLL
        ldr     r0, [lr, #OFF_BASE]
        sub     r0, r0, r11
        str     r0, [lr, #OFF_BASE]
        mov     r11, #0
        str     r11, [lr, #OFF_CHUNKED]
        .endm

@ Register n of the 3-bit field (B C D E H L - A) into dst, and from src (0..255).
        .macro GETR dst, n
        .if \n == 0
        mov     \dst, r7, lsr #8
        .elseif \n == 1
        and     \dst, r7, #0xFF
        .elseif \n == 2
        mov     \dst, r8, lsr #8
        .elseif \n == 3
        and     \dst, r8, #0xFF
        .elseif \n == 4
        mov     \dst, r9, lsr #8
        .elseif \n == 5
        and     \dst, r9, #0xFF
        .elseif \n == 7
        mov     \dst, r5
        .endif
        .endm
        .macro SETR n, src
        .if \n == 0
        and     r7, r7, #0xFF
        orr     r7, r7, \src, lsl #8
        .elseif \n == 1
        bic     r7, r7, #0xFF
        orr     r7, r7, \src
        .elseif \n == 2
        and     r8, r8, #0xFF
        orr     r8, r8, \src, lsl #8
        .elseif \n == 3
        bic     r8, r8, #0xFF
        orr     r8, r8, \src
        .elseif \n == 4
        and     r9, r9, #0xFF
        orr     r9, r9, \src, lsl #8
        .elseif \n == 5
        bic     r9, r9, #0xFF
        orr     r9, r9, \src
        .elseif \n == 7
        mov     r5, \src
        .endif
        .endm

@ dst = the byte at PC, PC moved on; dst = the word at PC (dst not r1 or r3).
        .macro IMM8 dst
        RD      \dst, r4
        add     r4, r4, #1
        .endm
        .macro IMM16 dst
        RD      \dst, r4
        add     r4, r4, #1
        RD      r1, r4
        add     r4, r4, #1
        orr     \dst, \dst, r1, lsl #8
        .endm
@ Stack: v not r0, r1 or r3; dst not r0 or r3, nor r1 in the cartridge; r2 survives. An even SP
@ (the usual case) has both bytes in one page, at an even address of the GBA's (the hosts' pages
@ start at even addresses): one halfword access. An odd SP, or a page that writes through
@ writeSlow, goes byte by byte, high byte first as the Z80 pushes, in the cartridge.
        .macro PUSH16 v
        .if COLD
        sub     r10, r10, #0x10000
        mov     r0, r10, lsr #16
        mov     r1, \v, lsr #8
        WR      r0, r1
        sub     r10, r10, #0x10000
        mov     r0, r10, lsr #16
        WR      r0, \v
        .else
        sub     r10, r10, #0x20000
        mov     r0, r10, lsr #16
        mvn     r3, r0, lsr #10
        sub     r3, r3, #128
        ldr     r3, [lr, r3, lsl #2]
        subs    r1, r3, r0, lsl #31     @ hi: SP even and the page written in place
        strhhi  \v, [r3, r0]
        blls    push_slow_\v
        .ifndef push_slow_\v
        .pushsection .iwram.z80cold, "ax", %progbits
push_slow_\v:
        mov     r1, \v
        ldr     pc, =push_bytes
        .popsection
        .endif
        .endif
        .endm
        .macro POP16 dst
        .if COLD
        mov     r0, r10, lsr #16
        RD      r1, r0
        add     r0, r0, #1
        RD      \dst, r0
        add     r10, r10, #0x20000
        orr     \dst, r1, \dst, lsl #8
        .else
        mov     r0, r10, lsr #16
        mvn     r3, r0, lsr #10
        ldr     r3, [lr, r3, lsl #2]
        tst     r0, #1
        ldrheq  r1, [r3, r0]
        blne    pop_odd
        add     r10, r10, #0x20000
        mov     \dst, r1
        .endif
        .endm
@ A F BC DE HL SP, WZ, IX and IY noted in LP_REGS (loop_keep's layout), r3 past them. Uses
@ r0-r3.
        .macro NOTE_REGS
        add     r3, lr, #OFF_LP_REGS
        ldr     r0, [lr, #OFF_WZ]
        mov     r0, r0, lsl #16
        ldr     r1, [lr, #OFF_IX]
        mov     r1, r1, lsl #16
        ldr     r2, [lr, #OFF_IY]
        mov     r2, r2, lsl #16
        stmia   r3!, {r5-r10}
        stmia   r3!, {r0-r2}
        .endm
@ To `differ` unless A F BC DE HL SP, WZ, IX and IY are as noted in LP_REGS (loop_keep's
@ layout); r3 is then past them. Uses r0, r2 and r3.
        .macro SAME_REGS differ
        add     r3, lr, #OFF_LP_REGS
        ldmia   r3!, {r0, r2}
        cmp     r0, r5
        cmpeq   r2, r6
        ldmiaeq r3!, {r0, r2}
        cmpeq   r0, r7
        cmpeq   r2, r8
        ldmiaeq r3!, {r0, r2}
        cmpeq   r0, r9
        cmpeq   r2, r10
        bne     \differ
        ldr     r0, [lr, #OFF_WZ]
        ldr     r2, [r3], #4
        cmp     r2, r0, lsl #16
        ldreq   r0, [lr, #OFF_IX]
        ldreq   r2, [r3], #4
        cmpeq   r2, r0, lsl #16
        ldreq   r0, [lr, #OFF_IY]
        ldreq   r2, [r3], #4
        cmpeq   r2, r0, lsl #16
        bne     \differ
        .endm
@ A JR: r1 = its opcode's address before DOJR, then one taken backwards (to its own address or
@ before) goes to looped with its 12 T-states.
        .macro JRSAVE
        sub     r1, r4, #1
        .endm
        .macro JRBACK
        mov     r1, r1, lsl #16
        cmp     r4, r1, lsr #16
        bls     jr_looped
        .endm
@ A JP taken to r0 after its operand: backwards (to at most its opcode's address + 2, as the C++
@ core has it) goes to looped with its 10 T-states. r1 = PC - 1 there, jp_looped wraps it.
        .macro JPTO
        sub     r1, r4, #1
        mov     r4, r0
        cmp     r4, r1
        .if COLD
        ldrls   pc, =jp_looped
        .else
        bls     jp_looped
        .endif
        .endm
@ INC and DEC of r0 (0..255; or of reg), F set, carry kept; uses r1 and r3.
        .macro INC8 reg=r0
        add     \reg, \reg, #1
        and     \reg, \reg, #0xFF
        add     r1, lr, #OFF_INC
        ldrb    r1, [r1, \reg]
        and     r3, r6, #1
        orr     r1, r1, r3
        SETF    r1
        .endm
        .macro DEC8 reg=r0
        sub     \reg, \reg, #1
        and     \reg, \reg, #0xFF
        add     r1, lr, #OFF_DEC
        ldrb    r1, [r1, \reg]
        and     r3, r6, #1
        orr     r1, r1, r3
        SETF    r1
        .endm
@ JR's displacement from PC; WZ the target.
        .macro DOJR
        mvn     r3, r4, lsr #10
        ldr     r3, [lr, r3, lsl #2]
        ldrsb   r0, [r3, r4]
        add     r4, r4, #1
        add     r4, r4, r0
        mov     r4, r4, lsl #16
        mov     r4, r4, lsr #16
        str     r4, [lr, #OFF_WZ]
        .endm
@ 16-bit add of r0 to dst: H, 5 and 3 from the high byte, S Z PV kept, WZ = dst + 1; uses r1, r3.
        .macro ADD16 dst
        add     r1, \dst, r0
        eor     r3, \dst, r0
        and     r3, r3, #0x1000
        eor     r3, r3, r1
        and     r3, r3, #0x3800         @ H from the carry into bit 12, 5 and 3 from the sum
        and     r6, r6, #0xC4
        orr     r6, r6, r3, lsr #8
        orr     r6, r6, r1, lsr #16
        add     r0, \dst, #1
        str     r0, [lr, #OFF_WZ]
        bic     \dst, r1, #0x10000
        orr     r6, r6, r6, lsl #8
        .endm
@ IX+d (or IY+d) of the slot r2 points at, into r1, and WZ; uses r0, r3.
        .macro DISP
        mvn     r3, r4, lsr #10
        ldr     r3, [lr, r3, lsl #2]
        ldrsb   r0, [r3, r4]
        add     r4, r4, #1
        ldr     r1, [r2]
        add     r1, r1, r0
        mov     r1, r1, lsl #16
        mov     r1, r1, lsr #16
        str     r1, [lr, #OFF_WZ]
        .endm

@ ---- Entry, the loop between runs of instructions, the exit.

@ void z80ArmRun(Z80ArmHost* host, int32_t endCycle). Once a frame: from the cartridge.
        COLD_START
        .global z80ArmRun
        .type   z80ArmRun, %function
z80ArmRun:
        push    {r3-r11, lr}
        ldr     lr, =K
        str     r0, [lr, #OFF_HOST]
        str     r1, [lr, #OFF_END]
        ldr     r1, [r0, #HOST_USER]
        str     r1, [lr, #OFF_USER]
        ldr     r1, [r0, #HOST_IN]
        str     r1, [lr, #OFF_INFN]
        ldr     r1, [r0, #HOST_OUT]
        str     r1, [lr, #OFF_OUTFN]
        ldr     r1, [r0, #HOST_VDP]
        str     r1, [lr, #OFF_VDP]
        ldr     r1, [r0, #HOST_LINESTART]
        str     r1, [lr, #OFF_LINESTARTP]
        ldr     r1, [r0, #HOST_LINESLEFT]
        str     r1, [lr, #OFF_LINESLEFTP]
        ldr     r1, [r0, #HOST_CATCHUP]
        str     r1, [lr, #OFF_CATCHUPFN]
        @ The host's flag, or a byte that says always (no flag) or never (no afterIo).
        mov     r1, #1
        strb    r1, [lr, #OFF_ALWAYS]
        ldr     r1, [r0, #HOST_AFTERIO]
        ldr     r2, [r0, #HOST_IOFLAG]
        cmp     r2, #0
        addeq   r2, lr, #OFF_ALWAYS
        cmp     r1, #0
        addeq   r2, lr, #OFF_NEVER
        str     r2, [lr, #OFF_IOFLAGP]
        ldr     r0, [r0, #HOST_CPU]
        str     r0, [lr, #OFF_CPU]
        mov     r0, #0
        str     r0, [lr, #OFF_POLLNEXT]
        str     r0, [lr, #OFF_IRQ_SEEN] @ and DUE_KNOWN
        mov     r0, #0x80000000
        str     r0, [lr, #OFF_VC_UNTIL]
        str     r0, [lr, #OFF_DUE_AT]
        mvn     r0, #0
        mov     r0, r0, lsr #16         @ a jump before its head: no loop's
        str     r0, [lr, #OFF_LP_PC]
        str     r0, [lr, #OFF_LP_NOT0]
        str     r0, [lr, #OFF_LP_NOT1]
        CALL    copy_tables
        CALL    load_regs
        ldr     lr, =K
        ldr     r0, [lr, #OFF_CPU]
        ldr     r11, [r0, #CPU_CYCLES]
        GO      check
        COLD_END

@ Between runs: r11 is the absolute count of T-states. As the outer loop of z80RunClocked.
check:
        ldr     r0, [lr, #OFF_END]
        cmp     r11, r0
        bge     clock
        ldr     r3, [lr, #OFF_CPU]
        ldrb    r0, [r3, #CPU_NMI]
        cmp     r0, #0
        ldrne   pc, =take_nmi
        ldrb    r0, [r3, #CPU_EIPENDING]
        cmp     r0, #0
        bne     ei_pending
        ldrb    r0, [r3, #CPU_IRQ]
        cmp     r0, #0
        ldrbne  r0, [r3, #CPU_IFF1]
        cmpne   r0, #0
        bne     take_irq
        ldrb    r0, [r3, #CPU_HALTED]
        cmp     r0, #0
        bne     halt_stretch
        @ fall through
@ A run of instructions from r11 (absolute) towards the end, at most CHUNK T-states of it.
run:
        ldr     r0, [lr, #OFF_END]
        sub     r1, r0, r11
        cmp     r1, #CHUNK
        movgt   r1, #CHUNK
        movgt   r2, #1
        movle   r2, #0
        str     r2, [lr, #OFF_CHUNKED]
        add     r0, r11, r1
        str     r0, [lr, #OFF_BASE]
        mov     r11, r1
        bic     r4, r4, #0x10000
        b       fetch

@ After EI or a prefix: one instruction before /INT is looked at.
ei_pending:
        mov     r0, #0
        strb    r0, [r3, #CPU_EIPENDING]
        ldrb    r0, [r3, #CPU_HALTED]
        cmp     r0, #0
        bne     halt_one
        add     r0, r11, #1
        str     r0, [lr, #OFF_BASE]
        mov     r11, #1
        mov     r0, #1
        str     r0, [lr, #OFF_POLLNEXT]
        mov     r0, #0
        str     r0, [lr, #OFF_CHUNKED]
        bic     r4, r4, #0x10000
        b       fetch
halt_one:
        add     r11, r11, #4
        add     r12, r12, #1
        and     r6, r6, #0xFF
        b       check
@ HALT repeats a NOP: the whole stretch to the end at once.
halt_stretch:
        ldr     r0, [lr, #OFF_END]
        sub     r0, r0, r11
        add     r0, r0, #3
        mov     r0, r0, lsr #2
        add     r11, r11, r0, lsl #2
        add     r12, r12, r0
        and     r6, r6, #0xFF
        b       check

        COLD_START
take_nmi:
        mov     r0, #0
        strb    r0, [r3, #CPU_NMI]
        strb    r0, [r3, #CPU_IFF1]
        mvn     r0, #0                  @ the handler may change what a loop waits for
        mov     r0, r0, lsr #16
        str     r0, [lr, #OFF_LP_PC]
        CALL    leave_halt
        add     r12, r12, #1
        PUSH16  r4
        mov     r4, #0x66
        str     r4, [lr, #OFF_WZ]
        add     r11, r11, #11
        and     r6, r6, #0xFF
        GO      check
        COLD_END

take_irq:
        mov     r0, #0
        strb    r0, [r3, #CPU_IFF1]
        strb    r0, [r3, #CPU_IFF2]
        mvn     r0, #0
        mov     r0, r0, lsr #16
        str     r0, [lr, #OFF_LP_PC]
        bl      leave_halt
        add     r12, r12, #1
        PUSH16  r4
        ldr     r3, [lr, #OFF_CPU]
        ldrb    r0, [r3, #CPU_IM]
        ldrb    r2, [r3, #CPU_DATABUS]
        cmp     r0, #2
        ldreq   pc, =take_irq_im2
        cmp     r0, #1
        moveq   r4, #0x38
        andne   r4, r2, #0x38
        add     r11, r11, #13
take_irq_vector:
        str     r4, [lr, #OFF_WZ]
        and     r6, r6, #0xFF
        b       check
@ IM 2 (no Master System game we know uses it): the vector read from I and the data bus's byte.
        COLD_START
take_irq_im2:
        ldrb    r0, [r3, #CPU_I]
        orr     r2, r2, r0, lsl #8
        RD      r4, r2
        add     r2, r2, #1
        RD      r0, r2
        orr     r4, r4, r0, lsl #8
        add     r11, r11, #19
        GO      take_irq_vector
        COLD_END

@ An interrupt taken during HALT steps past it (r3 = cpu); returns with lr = K.
leave_halt:
        ldrb    r0, [r3, #CPU_HALTED]
        cmp     r0, #0
        movne   r0, #0
        strbne  r0, [r3, #CPU_HALTED]
        addne   r4, r4, #1
        bicne   r4, r4, #0x10000
        mov     r0, lr
        ldr     lr, =K
        bx      r0

@ The clock's event, or the end.
clock:
        ldr     r3, [lr, #OFF_CPU]
        str     r11, [r3, #CPU_CYCLES]
        ldr     r0, [lr, #OFF_HOST]
        ldr     r2, [r0, #HOST_NEXT]
        cmp     r2, #0
        beq     finish
        push    {r3, r12}
        ldr     r0, [r0, #HOST_USER]
        add     r1, lr, #OFF_END
        mov     lr, pc
        bx      r2
        pop     {r3, r12}
        ldr     lr, =K
        cmp     r0, #0
        beq     finish
        ldr     r11, [r3, #CPU_CYCLES]
        mov     r0, #0
        str     r0, [lr, #OFF_IRQ_SEEN] @ and DUE_KNOWN, QUIET
        str     r0, [lr, #OFF_DUE_AT]   @ looked up again: the lines may have moved
        b       check

finish:
        CALL    store_regs
        ldr     lr, =K
        ldr     r3, [lr, #OFF_CPU]
        str     r11, [r3, #CPU_CYCLES]
        pop     {r3-r11, lr}
        bx      lr

@ The budget is spent: back to the count of T-states.
leave:
        ldr     r0, [lr, #OFF_BASE]
        sub     r11, r0, r11
        mov     r0, #0
        str     r0, [lr, #OFF_POLLNEXT]
        @ A run cut short to CHUNK goes on as z80RunClocked's would, the lines not looked at.
        ldr     r0, [lr, #OFF_CHUNKED]
        cmp     r0, #0
        beq     check
        ldr     r0, [lr, #OFF_END]
        cmp     r11, r0
        blt     run
        b       check

@ The next instruction. PC may have run past FFFF, by less than CHUNK bytes since it was last
@ wrapped to 16 bits: the mirrored read table takes it, and whatever stores or pushes it keeps
@ its low 16 bits.
fetch:
        mvn     r3, r4, lsr #10
        ldr     r3, [lr, r3, lsl #2]
        ldrb    r0, [r3, r4]
        add     r4, r4, #1
        add     r12, r12, #1
        ldr     pc, [lr, r0, lsl #2]

@ An opcode handed to the C++ core: the fetch undone (one byte, two, or a DD/FD prefix and its
@ opcode with the prefix's 4 T-states), the state stored, one instruction run there, the state
@ taken back. Only at the start of an instruction with nothing pending (or the single
@ instruction after EI, which is handed over as still pending), so the core runs exactly it.
        COLD_START
fallback_dd:
        add     r11, r11, #4
fallback_2:
        sub     r4, r4, #1
        sub     r12, r12, #1
fallback_1:
        sub     r4, r4, #1
        sub     r12, r12, #1
        ldr     r0, [lr, #OFF_BASE]
        sub     r11, r0, r11
        ldr     r3, [lr, #OFF_CPU]
        str     r11, [r3, #CPU_CYCLES]
        ldr     r0, [lr, #OFF_POLLNEXT]
        cmp     r0, #0
        strbne  r0, [r3, #CPU_EIPENDING]
        mov     r0, #0
        str     r0, [lr, #OFF_POLLNEXT]
        CALL    store_regs
        ldr     lr, =K
        ldr     r0, [lr, #OFF_HOST]
        ldr     r1, [r0, #HOST_STEP]
        ldr     r0, [r0, #HOST_USER]
        mov     lr, pc
        bx      r1
        CALL    copy_tables
        CALL    load_regs
        ldr     lr, =K
        mov     r0, #0
        str     r0, [lr, #OFF_IRQ_SEEN] @ and DUE_KNOWN, QUIET
        str     r0, [lr, #OFF_DUE_AT]
        ldr     r3, [lr, #OFF_CPU]
        ldr     r11, [r3, #CPU_CYCLES]
        GO      check
        COLD_END

@ ---- Subroutines (called with bl; the caller sets lr back to K).

@ The host's page tables into the context, backwards.
copy_tables:
        ldr     r3, =K
        ldr     r0, [r3, #OFF_HOST]
        ldr     r1, [r0, #HOST_READ]
        ldr     r2, [r0, #HOST_WRITE]
        sub     r0, r3, #4
        mov     r12, #64
1:      ldr     r3, [r1], #4
        str     r3, [r0]
        sub     r3, r3, #0x10000
        str     r3, [r0, #-256]
        sub     r0, r0, #4
        subs    r12, r12, #1
        bne     1b
        sub     r0, r0, #256
        mov     r12, #65
2:      ldr     r3, [r2], #4
        str     r3, [r0], #-4
        subs    r12, r12, #1
        bne     2b
        bx      lr

@ The registers from and to the CPU's struct: once a run of the frame, and around a fallback.
        COLD_START
load_regs:
        ldr     r3, =K
        ldr     r0, [r3, #OFF_CPU]
        ldrh    r1, [r0, #CPU_AF]
        mov     r5, r1, lsr #8
        and     r6, r1, #0xFF
        ldrb    r1, [r0, #CPU_Q]
        orr     r6, r6, r1, lsl #8
        ldrh    r7, [r0, #CPU_BC]
        ldrh    r8, [r0, #CPU_DE]
        ldrh    r9, [r0, #CPU_HL]
        ldrh    r1, [r0, #CPU_SP]
        mov     r10, r1, lsl #16
        ldrh    r4, [r0, #CPU_PC]
        ldrh    r1, [r0, #CPU_WZ]
        str     r1, [r3, #OFF_WZ]
        ldrh    r1, [r0, #CPU_IX]
        str     r1, [r3, #OFF_IX]
        ldrh    r1, [r0, #CPU_IY]
        str     r1, [r3, #OFF_IY]
        ldrb    r12, [r0, #CPU_R]
        bx      lr

store_regs:
        ldr     r3, =K
        ldr     r0, [r3, #OFF_CPU]
        and     r1, r6, #0xFF
        orr     r1, r1, r5, lsl #8
        strh    r1, [r0, #CPU_AF]
        mov     r1, r6, lsr #8
        strb    r1, [r0, #CPU_Q]
        strh    r7, [r0, #CPU_BC]
        strh    r8, [r0, #CPU_DE]
        strh    r9, [r0, #CPU_HL]
        mov     r1, r10, lsr #16
        strh    r1, [r0, #CPU_SP]
        strh    r4, [r0, #CPU_PC]
        ldr     r1, [r3, #OFF_WZ]
        strh    r1, [r0, #CPU_WZ]
        ldr     r1, [r3, #OFF_IX]
        strh    r1, [r0, #CPU_IX]
        ldr     r1, [r3, #OFF_IY]
        strh    r1, [r0, #CPU_IY]
        ldrb    r1, [r0, #CPU_R]
        and     r1, r1, #0x80
        and     r2, r12, #0x7F
        orr     r1, r1, r2
        strb    r1, [r0, #CPU_R]
        bx      lr
        COLD_END

@ r0 = address (up to 0x10003), r1 = value: the host's slow write, the tables copied again when
@ they changed. r4-r11 survive; r12 does not (the WR stub keeps it).
write_slow:
        push    {r4, lr}
        mov     r0, r0, lsl #16
        mov     r0, r0, lsr #16
        and     r2, r1, #0xFF
        mov     r1, r0
        ldr     r3, =K
        ldr     r0, [r3, #OFF_HOST]
        ldr     r12, [r0, #HOST_WRITESLOW]
        ldr     r0, [r0, #HOST_USER]
        mov     lr, pc
        bx      r12
        cmp     r0, #0
        blne    copy_tables
        pop     {r4, lr}
        bx      lr

@ PUSH16's byte by byte way (r1 = the value, r10 = SP - 2, lr the return): r0, r1 and r3 do not
@ survive. POP16's for an odd SP (r0 = SP, r3 its read page): r1 = the word, r0 and r3 do not
@ survive.
pop_odd:
        ldr     pc, =pop_bytes
        COLD_START
push_bytes:
        push    {r1, lr}
        ldr     lr, =K
        add     r10, r10, #0x10000
        mov     r0, r10, lsr #16
        mov     r1, r1, lsr #8
        WR      r0, r1
        sub     r10, r10, #0x10000
        mov     r0, r10, lsr #16
        ldr     r1, [sp]
        WR      r0, r1
        pop     {r1, r3}
        bx      r3
pop_bytes:
        push    {r2, lr}
        ldr     lr, =K
        ldrb    r1, [r3, r0]
        add     r0, r0, #1
        RD      r2, r0
        orr     r1, r1, r2, lsl #8
        pop     {r2, r3}
        bx      r3
        COLD_END

@ Port access: r0 = T-states into the instruction at which the I/O cycle starts, r1 = port,
@ r2 = value for out. cpu.cycles is current for the host; what it adds is taken from the
@ budget; if an interrupt can be taken now the run ends after this instruction. in's value is
@ returned in r0. Returns with lr = K; r1-r3 do not survive.
io_out:
        push    {r12, lr}
        ldr     r12, =K
        @ The VDP's data port (80h-BFh, even) is written here, as vdpWriteData does, and its
        @ control port (odd) as vdpWriteControl does but for register writes, once the lines
        @ whose steps are due (the machine's catchUpVdp: linesLeft > 0 and lineStart +
        @ kVdpStepAt <= the write's cycle) are stepped by the host's catchUp (DUE_OR). Nothing
        @ else of the host's out happens for them, and its afterIo has nothing to do: they leave
        @ the clock's events as they were (machine.cpp's touchVdp), and the VDP's interrupt
        @ line too (the steps can only lower it).
        and     r3, r1, #0xC1
        cmp     r3, #0x80
        cmpne   r3, #0x81
        bne     io_out_host
        DUE_OR  io_out_host, r3         @ with no vdp given, every access to the host
        str     lr, [r12, #OFF_WCYCLE]  @ (sprite_y_write needs it only when so)
        ldr     r3, [r12, #OFF_VDP]
        tst     r1, #1
        bne     vdp_control
        mov     r0, #0
        strb    r0, [r3, #VDP_LATCHFULL]
        strb    r2, [r3, #VDP_READBUFFER]
        ldrh    r1, [r3, #VDP_ADDRESS]
        ldrb    r0, [r3, #VDP_CODE]
        cmp     r0, #3
        beq     3f
        add     r0, r3, r1
        ldrb    lr, [r0, #VDP_VRAM]
        cmp     lr, r2
        beq     2f                      @ the same byte again: nothing is stale
        @ Into the sprite Y table (64 bytes from register 5's base): see sprite_y_write.
        ldrb    lr, [r3, #VDP_REG + 5]
        and     lr, lr, #0x7E
        sub     lr, r1, lr, lsl #7
        mov     lr, lr, lsl #18
        cmp     lr, #64 << 18
        ldrlo   pc, =sprite_y_write
sprite_y_back:
        strb    r2, [r0, #VDP_VRAM]
        @ The tile's bit in tileChanged and tileDirty, stored where not set yet (a tile's other
        @ bytes come next, mostly: TILE_SEEN).
        ldrb    r0, [r12, #OFF_TILE_SEEN]
        ldr     r2, [r12, #OFF_TILE]
        cmp     r0, #1
        cmpeq   r2, r1, lsr #5
        beq     2f
        mov     r0, r1, lsr #5
        str     r0, [r12, #OFF_TILE]
        mov     lr, #1
        strb    lr, [r12, #OFF_TILE_SEEN]
        and     r0, r0, #31
        mov     lr, lr, lsl r0
        mov     r0, r1, lsr #10
        add     r0, r3, r0, lsl #2
        ldr     r2, [r0, #VDP_TILECHANGED]
        tst     r2, lr
        orreq   r2, r2, lr
        streq   r2, [r0, #VDP_TILECHANGED]
        ldr     r2, [r0, #VDP_TILEDIRTY]
        tst     r2, lr
        orreq   r2, r2, lr
        streq   r2, [r0, #VDP_TILEDIRTY]
        mov     r2, #1
        strb    r2, [r3, #VDP_TILESDIRTY]
2:      add     r1, r1, #1
        bic     r1, r1, #0xC000
        strh    r1, [r3, #VDP_ADDRESS]
        @ Nothing of io_after is left: the count did not move, and IRQ, NMI and IFF1 are as the
        @ run's start or its last port access found them (an instruction that changes IFF1 ends
        @ the run), which would have ended the run had an interrupt been due.
        mov     lr, r12
        pop     {r12, pc}
3:      and     r0, r1, #31
        add     r0, r0, r3
        add     r0, r0, #VDP_CRAM & 0xF000
        and     r2, r2, #0x3F
        strb    r2, [r0, #VDP_CRAM & 0xFFF]
        b       2b
@ The control port: the first byte into the address's low half, the second the code and the
@ high half, code 0 filling the read buffer from there; a register write (code 2) is the host's.
vdp_control:
        ldrb    lr, [r3, #VDP_LATCHFULL]
        cmp     lr, #0
        beq     1f
        and     lr, r2, #0xC0
        cmp     lr, #0x80
        beq     vdp_register
        and     r0, r2, #0xFF
        mov     r0, r0, lsr #6
        strh    r0, [r3, #VDP_CODE]     @ and 0 into latchFull, the byte after it
        and     r0, r2, #0x3F
        ldrb    lr, [r3, #VDP_LATCH]
        orr     r0, lr, r0, lsl #8
        tst     r2, #0xC0
        bne     2f
        add     lr, r3, r0
        ldrb    lr, [lr, #VDP_VRAM]
        strb    lr, [r3, #VDP_READBUFFER]
        add     r0, r0, #1
        bic     r0, r0, #0xC000
        b       2f
1:      and     r2, r2, #0xFF
        strb    r2, [r3, #VDP_LATCH]
        ldrh    r0, [r3, #VDP_ADDRESS]
        and     r0, r0, #0x3F00
        orr     r0, r0, r2
        mov     lr, #1
        strb    lr, [r3, #VDP_LATCHFULL]
vdp_control_done:
2:      strh    r0, [r3, #VDP_ADDRESS]
        @ The host's out sets the CPU's /INT from the VDP after every control-port write, also
        @ when it rises before the clock would have raised it: so does this, unless the last
        @ one did so with nothing seen to move since (a copy loop writes the port four times a
        @ byte).
        ldrb    r0, [r12, #OFF_IRQ_SEEN]
        cmp     r0, #0
        movne   lr, r12
        popne   {r12, pc}
        mov     lr, #1
        strb    lr, [r12, #OFF_IRQ_SEEN]
        ldrb    r0, [r3, #VDP_STATUS]
        ldrb    lr, [r3, #VDP_REG + 1]
        and     r0, r0, lr, lsl #2      @ the frame flag and its enable, bit 7
        and     r0, r0, #0x80
        ldrb    lr, [r3, #VDP_REG]
        tst     lr, #0x10
        ldrbne  lr, [r3, #VDP_LINEIRQ]
        orrne   r0, r0, lr
        cmp     r0, #0
        movne   r0, #1
        ldr     r3, [r12, #OFF_CPU]
        strb    r0, [r3, #CPU_IRQ]
        b       io_irq_check
@ A register write, as writeRegister does; those the interrupts depend on (0, 1 and 10) are the
@ host's, whose clock looks at its events again. In IWRAM: raster effects write scroll
@ registers by the hundred a frame. Lines left due (QUIET) are stepped first: they saw the
@ registers as they were.
vdp_register:
        and     lr, r2, #0x0F
        cmp     lr, #0
        cmpne   lr, #1
        cmpne   lr, #10
        beq     io_out_host
        ldrb    r0, [r12, #OFF_QUIET]
        cmp     r0, #0
        movne   lr, pc
        ldrne   pc, =step_left_due
        and     lr, r2, #0x0F
        mov     r0, #0
        strb    r0, [r3, #VDP_LATCHFULL]
        mov     r0, #2
        strb    r0, [r3, #VDP_CODE]
        ldrb    r0, [r3, #VDP_LATCH]
        cmp     lr, #10
        bhi     9f                      @ no such register: nothing written
        cmp     lr, #5                  @ the sprite table's address: the sprite lines go stale
        bne     8f
        ldrb    r1, [r3, #VDP_REG + 5]
        eor     r1, r1, r0
        tst     r1, #0x7E
        beq     8f
        ldrb    r1, [r3, #VDP_SPRITECACHE]
        cmp     r1, #0
        movne   r1, #SPRITE_LINES_STALE
        strbne  r1, [r3, #VDP_SPRITECACHE]
8:      add     r1, r3, lr
        strb    r0, [r1, #VDP_REG]
9:      and     r1, r2, #0x3F
        orr     r0, r0, r1, lsl #8
        b       vdp_control_done
        COLD_START
@ A write that changes a byte of the sprite Y table: the sprite lines are stale, unless every
@ cache already is (0). Lines catchUp left due (QUIET) saw the table as it was: they are
@ stepped first, at the write's cycle (DUE_OR called nothing for this access, or they would not
@ be left: catchUp does not leave them for such a write), as for a status read.
sprite_y_write:
        ldrb    lr, [r12, #OFF_QUIET]
        cmp     lr, #0
        blne    step_left_due
        ldrb    lr, [r3, #VDP_SPRITECACHE]
        cmp     lr, #0
        movne   lr, #SPRITE_LINES_STALE
        strbne  lr, [r3, #VDP_SPRITECACHE]
        GO      sprite_y_back
@ The lines catchUp left due (QUIET), stepped at the cycle of io_out's write (which DUE_OR let
@ through without calling line_due: for one that it did, none is left due), as for a status
@ read. Keeps r0-r3; r12 is K.
step_left_due:
        push    {r0-r3, lr}
        ldr     r1, [r12, #OFF_WCYCLE]
        mov     r2, #0xBF
        mov     r3, #0x100
        orr     r3, r3, #0xFF
        ldr     r0, [r12, #OFF_USER]
        ldr     lr, [r12, #OFF_CATCHUPFN]
        mov     r12, lr
        mov     lr, pc
        bx      r12
        ldr     r12, =K
        str     r0, [r12, #OFF_DUE_AT]
        mov     r3, #0x100
        str     r3, [r12, #OFF_IRQ_SEEN] @ not seen; DUE_KNOWN; not QUIET
        pop     {r0-r3, lr}
        bx      lr
        COLD_END
@ DUE_OR's look past DUE_AT: the next step found in the machine again, and if it is due at the
@ access's cycle (r0 T-states into the instruction) the host's catchUp steps the lines up to
@ that cycle and says where the next one is due, or leaves them due for an access that changes
@ nothing they read and says how far such accesses may go (QUIET). The access is r1 (its port)
@ and r2 (the byte written). Returns GE when they are left to the host's in or out (no catchUp),
@ else LT; keeps r0-r2 and r12 (K), r3 the VDP. With no VDP it is GE at once: DUE_AT stays
@ where a run starts it, before any access.
@ A status read's entry: never quiet (r2 is its scratch).
line_due_status:
        mov     r2, #0x100
        orr     r2, r2, #0xFF
line_due:
        push    {r0-r2, lr}
        ldr     r3, [r12, #OFF_VDP]
        cmp     r3, #0
        beq     2f                      @ GE, as 0 compares
        mov     r3, r2                  @ catchUp's value and port
        mov     r2, r1
        ldr     r1, [r12, #OFF_BASE]
        sub     r1, r1, r11
        add     r1, r1, r0              @ the access's cycle
        ldrb    r0, [r12, #OFF_DUE_KNOWN]
        cmp     r0, #0
        bne     3f
        ldr     r0, [r12, #OFF_LINESLEFTP]
        ldrh    r0, [r0]
        cmp     r0, #0
        mvneq   r0, #0x80000000         @ no line left in the frame: none is ever due
        ldrne   r0, [r12, #OFF_LINESTARTP]
        ldrne   r0, [r0]
        addne   r0, r0, #VDP_STEP_AT
        str     r0, [r12, #OFF_DUE_AT]
        cmp     r1, r0
        blt     2f
3:      ldr     lr, [r12, #OFF_CATCHUPFN]
        cmp     lr, #0
        beq     2f                      @ GE, as 0 compares: the host's
        ldr     r0, [r12, #OFF_USER]
        mov     r12, lr
        mov     lr, pc
        bx      r12
        ldr     r12, =K
        str     r0, [r12, #OFF_DUE_AT]  @ past the access, or as far as quiet ones may go
        mov     r3, #0x100
        orr     r3, r3, r1, lsl #16
        str     r3, [r12, #OFF_IRQ_SEEN] @ not seen; DUE_KNOWN; QUIET as catchUp left them
        cmp     r3, #0x20000            @ LT
2:      pop     {r0-r2, lr}
        ldr     r3, [r12, #OFF_VDP]
        bx      lr
io_out_host:
        str     r0, [r12, #OFF_AT]
        ldr     r3, [r12, #OFF_BASE]
        sub     r3, r3, r11
        add     r3, r3, r0
        ldr     r0, [r12, #OFF_CPU]
        str     r3, [r0, #CPU_CYCLES]
        ldr     r3, [r12, #OFF_OUTFN]
        ldr     r0, [r12, #OFF_USER]
        mov     lr, pc
        bx      r3
        b       io_after
io_in:
        push    {r12, lr}
        ldr     r12, =K
        @ The VDP's data port (80h-BFh, even) is read here, as vdpReadData does, the due steps
        @ taken first as for the writes in io_out, and the V counter (40h-7Fh, even) as
        @ vdpVCounter does, for the line the due steps would reach: they are left to the next
        @ access that steps them, since reading the counter changes nothing they see. Neither
        @ moves the clock's events, so io_after has nothing to do either. Games poll the counter
        @ by the thousand a frame.
        and     r3, r1, #0xC1
        cmp     r3, #0x40
        beq     vdp_vcounter
        cmp     r3, #0x81
        beq     vdp_status
        cmp     r3, #0x80
        bne     io_in_host
        ldr     r3, [r12, #OFF_VDP]
        DUE_OR  io_in_host, r2
        mov     r2, #0
        strb    r2, [r3, #VDP_LATCHFULL]
        ldrb    r0, [r3, #VDP_READBUFFER]
        ldrh    r1, [r3, #VDP_ADDRESS]
        add     r2, r3, r1
        ldrb    r2, [r2, #VDP_VRAM]
        strb    r2, [r3, #VDP_READBUFFER]
        add     r1, r1, #1
        bic     r1, r1, #0xC000
        strh    r1, [r3, #VDP_ADDRESS]
        b       8f
@ The status, as vdpReadControl and the host's in do: the flags read and cleared, the latch
@ too, the CPU's /INT down with them; where that clears the frame flag or the line interrupt,
@ the clock's flag is raised, so that io_after has its afterIo look at the events again (a line
@ interrupt the cleared flag held back may come next). A game polling the status clears
@ nothing most times: the events stay as they were.
vdp_status:
        ldr     r3, [r12, #OFF_VDP]
        ldr     r2, [r12, #OFF_IOFLAGP]
        add     lr, r12, #OFF_NEVER
        cmp     r2, lr
        addne   lr, r12, #OFF_ALWAYS
        cmpne   r2, lr
        beq     io_in_host              @ no afterIo, or no flag of the host's to raise
        ldrb    r2, [r12, #OFF_QUIET]
        cmp     r2, #0
        bne     io_in_host              @ lines left due: the host's in steps them first
        DUE_OR  io_in_host, r2, line_due_status
        ldrb    r1, [r3, #VDP_STATUS]
        ldrb    r2, [r3, #VDP_LINEIRQ]
        mov     lr, #0
        cmp     r1, #0
        strbne  lr, [r3, #VDP_STATUS]
        cmp     r2, #0
        strbne  lr, [r3, #VDP_LINEIRQ]
        strb    lr, [r3, #VDP_LATCHFULL]
        tst     r1, #0x80
        cmpeq   r2, #0
        ldrne   r2, [r12, #OFF_IOFLAGP]
        movne   lr, #1
        strbne  lr, [r2]
        orr     r1, r1, #0x1F           @ bits 4-0 undriven
        ldr     r3, [r12, #OFF_CPU]
        mov     lr, #0
        strb    lr, [r3, #CPU_IRQ]
        @ As io_in_host leaves the count for io_after.
        str     r0, [r12, #OFF_AT]
        ldr     r2, [r12, #OFF_BASE]
        sub     r2, r2, r11
        add     r2, r2, r0
        str     r2, [r3, #CPU_CYCLES]
        mov     r0, r1
        b       io_after_status
vdp_vcounter:
        ldr     r3, [r12, #OFF_VDP]
        cmp     r3, #0
        beq     io_in_host
        @ The count as last read, while the read's cycle is before the next step it did not count
        @ (the count is a function of the cycle alone; a run begins with none kept).
        ldr     lr, [r12, #OFF_BASE]
        sub     lr, lr, r11
        add     lr, lr, r0
        ldr     r2, [r12, #OFF_VC_UNTIL]
        cmp     lr, r2
        ldrlt   r0, [r12, #OFF_VC_VALUE]
        blt     8f
        @ Lines due: those whose step (lineStart + kVdpStepAt, a line apart) is at or before the
        @ read's cycle, at most linesLeft.
        ldr     r2, [r12, #OFF_LINESTARTP]
        ldr     r2, [r2]
        add     r2, r2, #VDP_STEP_AT
        str     r2, [r12, #OFF_VC_UNTIL]
        ldrh    r0, [r3, #VDP_LINE]
        subs    lr, lr, r2
        blt     6f
        ldr     r1, =0x011F7048         @ 2^32 / 228 rounded up: exact for the cycles of a run
        umull   r2, r1, lr, r1
        add     r1, r1, #1              @ (cycle - step point) / 228 + 1 lines
        ldr     r2, [r12, #OFF_VC_UNTIL]
        mov     lr, #228
        mla     r2, r1, lr, r2
        str     r2, [r12, #OFF_VC_UNTIL]
        ldr     r2, [r12, #OFF_LINESLEFTP]
        ldrh    r2, [r2]
        cmp     r1, r2
        movhi   r1, r2
        mvnhi   lr, #0x80000000         @ all the frame's lines due: it reads so to the run's end
        strhi   lr, [r12, #OFF_VC_UNTIL]
        add     r0, r0, r1
6:      ldrb    r1, [r3, #VDP_PAL]
        cmp     r1, #0
        moveq   r2, #256
        orreq   r2, r2, #6              @ 262 lines
        movne   r2, #312
        addne   r2, r2, #1              @ 313
        cmp     r0, r2
        subge   r0, r0, r2
        @ The CPU runs inside the line before vdp.line; NTSC counts 00-DA then D5-FF, PAL 00-F2
        @ then BA-FF.
        subs    r0, r0, #1
        submi   r0, r2, #1
        cmp     r1, #0
        bne     3f
        cmp     r0, #0xDA
        subgt   r0, r0, #6
        b       7f
3:      cmp     r0, #0xF2
        subgt   r0, r0, #57
7:      and     r0, r0, #0xFF
        str     r0, [r12, #OFF_VC_VALUE]
8:      mov     lr, r12
        pop     {r12, pc}
io_in_host:
        str     r0, [r12, #OFF_AT]
        ldr     r3, [r12, #OFF_BASE]
        sub     r3, r3, r11
        add     r3, r3, r0
        ldr     r0, [r12, #OFF_CPU]
        str     r3, [r0, #CPU_CYCLES]
        ldr     r3, [r12, #OFF_INFN]
        ldr     r0, [r12, #OFF_USER]
        mov     lr, pc
        bx      r3
        and     r0, r0, #0xFF
io_after:
        ldr     r12, =K
        mov     r1, #0
        str     r1, [r12, #OFF_IRQ_SEEN] @ and DUE_KNOWN, QUIET: in and out step lines too
        str     r1, [r12, #OFF_DUE_AT]
        @ A status read of the assembly's own leaves /INT down with the VDP's flags: still seen.
io_after_status:
        ldr     r3, [r12, #OFF_CPU]
        ldr     r1, [r3, #CPU_CYCLES]
        ldr     r2, [r12, #OFF_BASE]
        sub     r11, r2, r1
        ldr     r1, [r12, #OFF_AT]
        add     r11, r11, r1
        @ The clock may bring its next event forward: then the run's budget is cut to it (never
        @ lengthened: a run of one instruction, after EI, stays one). Called only while the
        @ host's flag says an access may have moved its events.
        ldr     r2, [r12, #OFF_IOFLAGP]
        ldrb    r2, [r2]
        cmp     r2, #0
        beq     3f
        ldr     r1, [r12, #OFF_HOST]
        ldr     r2, [r1, #HOST_AFTERIO]
        push    {r0, r3}
        ldr     r0, [r12, #OFF_USER]
        add     r1, r12, #OFF_END
        mov     lr, pc
        bx      r2
        mov     r1, r0
        pop     {r0, r3}
        ldr     r12, =K
        cmp     r1, #0
        ldrne   r1, [r12, #OFF_END]
        ldrne   r2, [r12, #OFF_BASE]
        subsne  r2, r2, r1              @ how much sooner than the run's end
        subgt   r11, r11, r2
        strgt   r1, [r12, #OFF_BASE]
        movgt   r1, #0
        strgt   r1, [r12, #OFF_CHUNKED]
io_irq_check:
3:      ldrh    r1, [r3, #CPU_IRQ]      @ and NMI in the high byte
        cmp     r1, #0x100
        bhs     1f
        cmp     r1, #0
        ldrbne  r1, [r3, #CPU_IFF1]
        cmpne   r1, #0
        beq     2f
1:      ldr     r2, [r12, #OFF_BASE]
        sub     r2, r2, r11
        str     r2, [r12, #OFF_BASE]
        mov     r11, #0
        str     r11, [r12, #OFF_CHUNKED]
2:      mov     lr, r12
        pop     {r12, pc}
        .ltorg


@ ---- Loops that wait, as z80RunClocked takes them (sms/z80_impl.h): at a jump taken back, the
@ loop it closes (its head r4, its jump r1) is looked at by the host once (loopKind: the C++
@ core's own readsOnly and countdownPair), then watched while the run lasts. A stretch that only
@ reads and came round with every register as it was repeats unchanged until an event: the whole
@ turns that fit before the budget ends (and before a steady port may read otherwise) are taken
@ at once. A countdown of a register pair takes the turns before its last at once. Either way
@ the T-states and R come out as if each turn had run. An interrupt or NMI taken forgets it.
jr_looped:
        mov     r1, r1, lsr #16
        sub     r11, r11, #12
        b       looped
@ Past FFFF the unwrapped PC - 1 let every JP through: the opcode's address is wrapped and
@ looked at again.
jp_looped:
        sub     r1, r1, #2
        mov     r1, r1, lsl #16
        mov     r1, r1, lsr #16
        add     r2, r1, #2
        cmp     r4, r2
        sub     r11, r11, #10
        bls     looped
        cmp     r11, #0
        bgt     fetch
        b       leave
looped:
        ldr     r0, [lr, #OFF_LP_PC]
        orr     r2, r4, r1, lsl #16
        cmp     r0, r2
        bne     loop_new
        ldr     r0, [lr, #OFF_LP_MISSES]
        cmp     r0, #3
        beq     loop_next               @ not a loop that waits: nothing more to note
        ldrgt   pc, =loop_fill          @ 4: a loop that fills VRAM
        cmp     r0, #0
        ldrlt   pc, =loop_countdown
        @ Compared with the last turn's registers.
        SAME_REGS loop_miss
        push    {r4, r5}
        ldr     r0, [lr, #OFF_CPU]
        ldr     r2, [r0, #CPU_AF2]
        ldr     r4, [r3], #4
        cmp     r2, r4
        ldreq   r2, [r0, #CPU_DE2]
        ldreq   r4, [r3], #4
        cmpeq   r2, r4
        ldrbeq  r2, [r0, #CPU_I]
        ldreq   r4, [r3], #4
        cmpeq   r2, r4
        ldreq   r2, [r0, #CPU_IFF1]
        ldreq   r4, [r3], #4
        biceq   r2, r2, #0xFF000000
        cmpeq   r2, r4
        pop     {r4, r5}
        bne     loop_miss
        @ The same: turn = the T-states since it last came round, room = what the budget leaves
        @ (and the steady port).
        mov     r0, #0
        str     r0, [lr, #OFF_LP_MISSES]
        ldr     r0, [lr, #OFF_BASE]
        sub     r0, r0, r11
        ldr     r1, [lr, #OFF_LP_AT]
        sub     r2, r0, r1              @ turn
        mov     r3, r11                 @ room
        ldr     r0, [lr, #OFF_LP_INPUT]
        cmp     r0, #0
        beq     1f
        push    {r2, r3, r12, lr}
        ldr     r3, [lr, #OFF_HOST]
        ldr     r2, [r3, #HOST_STEADYUNTIL]
        ldr     r0, [r3, #HOST_USER]
        mov     lr, pc
        bx      r2
        pop     {r2, r3, r12, lr}
        ldr     r1, [lr, #OFF_BASE]
        sub     r1, r1, r11
        sub     r0, r0, r1
        cmp     r0, r3
        movlt   r3, r0
1:      cmp     r2, #0
        ble     loop_note
        cmp     r3, r2
        blt     loop_note
        @ turns = room / turn (room below 2^16 T-states: CHUNK), by shift and subtract; from
        @ 16 turns down where fewer fit (a loop between a raster effect's interrupts).
        mov     r1, r2, lsl #4
        cmp     r1, r3
        movls   r1, r2, lsl #15
        mov     r0, #0
2:      cmp     r3, r1
        subhs   r3, r3, r1
        adc     r0, r0, r0
        cmp     r1, r2
        mov     r1, r1, lsr #1
        bhi     2b
        mul     r1, r0, r2
        sub     r11, r11, r1
        ldr     r1, [lr, #OFF_LP_R]
        sub     r1, r12, r1
        mla     r12, r0, r1, r12
        b       loop_note
@ Registers changed: a miss, the new ones kept.
loop_miss:
        ldr     r0, [lr, #OFF_LP_MISSES]
        add     r0, r0, #1
        str     r0, [lr, #OFF_LP_MISSES]
        b       loop_keep
@ A loop not seen before (or since an interrupt): the host says what kind it is.
loop_new:
        str     r2, [lr, #OFF_LP_PC]
        mov     r0, #3                  @ not one that waits, unless judged otherwise
        str     r0, [lr, #OFF_LP_MISSES]
        @ Over 255 bytes (or a jump that is not behind its target) no rule takes: no call.
        sub     r2, r1, r4
        cmp     r2, #255
        bhi     loop_next
        @ One a trial proved idle is watched for another (loop_trial), whatever else holds.
        orr     r2, r4, r1, lsl #16
        ldr     r0, [lr, #OFF_LP_IDLE]
        cmp     r0, r2
        ldreq   pc, =loop_trial_watch
        @ Nor for the last two loops judged not to wait (a stale verdict only misses a skip).
        ldr     r0, [lr, #OFF_LP_NOT0]
        cmp     r0, r2
        ldrne   r0, [lr, #OFF_LP_NOT1]
        cmpne   r0, r2
        beq     loop_next
        @ Over 31 bytes no rule of the host's takes it: only a trial's (loop_trial).
        sub     r0, r1, r4
        cmp     r0, #31
        ldrhi   pc, =loop_long
        ldr     r3, [lr, #OFF_HOST]
        ldr     r3, [r3, #HOST_LOOPKIND]
        cmp     r3, #0
        beq     loop_next
        push    {r2, r3, r12, lr}
        @ A loop in the cartridge's ROM, its bytes one stretch there from the head to 3 past the
        @ jump (as far as the host's rules read), is judged the same every time: its verdict is
        @ kept across runs in loop_verdicts, by the head's address in the GBA's memory.
        mvn     r3, r4, lsr #10
        ldr     r3, [lr, r3, lsl #2]
        add     r3, r3, r4              @ the head's byte
        @ Not in the cartridge: in a ROM page's copy (z80ArmFastPages) as good as there, since a
        @ copy changes only with the verdicts forgotten; elsewhere (RAM) asked every time.
        cmp     r3, #0x08000000
        bhs     loop_in_rom
        ldr     r0, =z80ArmFastPages
        sub     r0, r3, r0
        cmp     r0, #2048
        ldrhs   pc, =loop_ask
loop_in_rom:
        add     r2, r1, #3
        mvn     r0, r2, lsr #10
        ldr     r0, [lr, r0, lsl #2]
        add     r0, r0, r2
        sub     r0, r0, r3
        sub     r2, r2, r4
        cmp     r0, r2
        ldrne   pc, =loop_ask
        sub     r2, r1, r4              @ jump - head, 0..31
        and     r12, r3, #31
        ldr     r0, =loop_verdicts
        add     r12, r0, r12, lsl #3
        ldr     r0, [r12]
        cmp     r0, r3
        ldreq   r0, [r12, #4]
        subeq   r0, r0, r2
        tsteq   r0, #0xFF
        moveq   r0, r0, asr #8
        beq     loop_judged
        ldr     pc, =loop_verdict_new   @ judged for the first time: in the cartridge
        COLD_START
loop_verdict_new:
        push    {r2, r3, r12}
        mov     r2, r1
        mov     r1, r4
        ldr     r0, [lr, #OFF_USER]
        ldr     r3, [lr, #OFF_HOST]
        ldr     r3, [r3, #HOST_LOOPKIND]
        mov     lr, pc
        bx      r3
        pop     {r1, r2, r3}            @ jump - head, the head's byte, the entry
        str     r2, [r3]
        add     r1, r1, r0, lsl #8      @ the verdict above the distance
        str     r1, [r3, #4]
        GO      loop_judged
loop_ask:
        ldr     r3, [lr, #OFF_HOST]
        ldr     r3, [r3, #HOST_LOOPKIND]
        mov     r2, r1
        mov     r1, r4
        ldr     r0, [lr, #OFF_USER]
        mov     lr, pc
        bx      r3
        GO      loop_judged
        COLD_END
loop_judged:
        pop     {r2, r3, r12, lr}
        cmp     r0, #3
        beq     loop_not
        cmp     r0, #4                  @ reads only, a steady port among them
        moveq   r1, #1
        movne   r1, #0
        moveq   r0, #0
        str     r0, [lr, #OFF_LP_MISSES]
        str     r1, [lr, #OFF_LP_INPUT]
loop_keep:
        NOTE_REGS
        ldr     r0, [lr, #OFF_CPU]
        ldr     r1, [r0, #CPU_AF2]
        ldr     r2, [r0, #CPU_DE2]
        stmia   r3!, {r1, r2}
        ldrb    r1, [r0, #CPU_I]
        ldr     r2, [r0, #CPU_IFF1]
        bic     r2, r2, #0xFF000000
        stmia   r3!, {r1, r2}
        b       loop_note
loop_not:
        ldr     pc, =loop_fill_check    @ unless it fills VRAM, noted as one that does not wait
loop_note:
        ldr     r0, [lr, #OFF_BASE]
        sub     r0, r0, r11
        str     r0, [lr, #OFF_LP_AT]
        str     r12, [lr, #OFF_LP_R]
@ Every jump back comes through here, the loops that do not wait too: the next fetch in line.
loop_next:
        NEXTI   0
        .ltorg

@ ---- Loops that fill VRAM (in the cartridge): LD A,n or LD A,r (B, C, D, E, H or L); OUT (n),A
@ to the VDP's data port; DEC BC; LD A,B; OR C; JP NZ or JR NZ back to the first, as games clear
@ and fill VRAM while they load. Each turn writes one byte where the VDP's address points and
@ counts BC down. The turns that end before the budget does, write before a line's step falls
@ due (DUE_AT, as io_out's DUE_OR has it) and before the sprite Y table, and are not the last
@ (BC 1), are taken at once as each would have run: the bytes, the tile bits of those that
@ change, the VDP's address, latch and read buffer, A and F as the last turn's OR left them, the
@ T-states and R. What is left runs turn by turn. LD A,(HL) with INC HL after the OUT copies
@ memory instead, as games copy patterns and maps. The loop's shape is noted in LP_REGS while
@ LP_MISSES is 4: the T-states of a turn, those to its write, the value's source (0 the
@ immediate, 1-6 B C D E H L, 7 memory at HL), the immediate and the opcodes of a turn.
@ The byte at r5 (moved on) is `byte` (an immediate or a register), else to 9f; uses r0, r3.
        .macro LOADER_BYTE byte
        RD      r0, r5
        add     r5, r5, #1
        cmp     r0, \byte
        bne     9f
        .endm
        .equ    LOAD_KK, OFF_LP_REGS + 8        @ the pattern loader's CP operand
        .equ    LOAD_DISP, OFF_LP_REGS + 12     @ its displacement, sign-extended
        .equ    LOAD_D, OFF_LP_REGS + 16        @ its bytes a turn, while it takes them
        .equ    FILL_TURN, OFF_LP_REGS
        .equ    FILL_WRITE, OFF_LP_REGS + 4
        .equ    FILL_SOURCE, OFF_LP_REGS + 8
        .equ    FILL_VALUE, OFF_LP_REGS + 12
        .equ    FILL_OPS, OFF_LP_REGS + 16
        .equ    FILL_COUNTER, OFF_LP_REGS + 20  @ 0 BC, else DEC B C D E (1-4) counts the turns
        .equ    FILL_SHIFT, OFF_LP_REGS + 24    @ log2 of the bytes a turn copies
        COLD_START
@ From loop_not: r4 the head, r2 head | jump << 16. Its bytes are read as the Z80 would.
loop_fill_check:
        push    {r5, r6}
        mov     r5, r4
        RD      r0, r5
        add     r5, r5, #1
        cmp     r0, #0x5A
        beq     20f
        cmp     r0, #0x3E
        bne     1f
        RD      r0, r5
        add     r5, r5, #1
        str     r0, [lr, #FILL_VALUE]
        mov     r6, #0
        mov     r0, #7
        b       2f
1:      cmp     r0, #0x7E               @ LD A,(HL), with INC HL after the OUT
        moveq   r6, #7
        moveq   r0, #7
        beq     2f
        sub     r6, r0, #0x77
        cmp     r6, #1
        blo     9f
        cmp     r6, #6
        bhi     9f
        mov     r0, #4
2:      str     r6, [lr, #FILL_SOURCE]
        add     r6, r0, #7              @ OUT's write, 7 T-states into it
        str     r6, [lr, #FILL_WRITE]
        add     r6, r0, #11 + 6 + 4 + 4
        RD      r0, r5
        cmp     r0, #0xD3
        bne     9f
        add     r5, r5, #1
        RD      r0, r5
        and     r0, r0, #0xC1
        cmp     r0, #0x80
        bne     9f
        add     r5, r5, #1
        mov     r0, #6                  @ opcodes a turn
        str     r0, [lr, #FILL_OPS]
        mov     r0, #0
        str     r0, [lr, #FILL_COUNTER]
        str     r0, [lr, #FILL_SHIFT]
        ldr     r0, [lr, #FILL_SOURCE]
        cmp     r0, #7
        bne     5f
        RD      r0, r5
        cmp     r0, #0x23
        bne     9f
        add     r5, r5, #1
        add     r6, r6, #6
        mov     r0, #7
        str     r0, [lr, #FILL_OPS]
        @ The copy may take 2 or 4 bytes a turn (LD A,(HL); OUT (n),A; INC HL again) and count
        @ its turns in B, C, D or E (DEC r) instead of BC.
        mov     r1, #1                  @ bytes a turn
11:     RD      r0, r5
        cmp     r0, #0x7E
        bne     12f
        add     r0, r5, #1
        RD      r0, r0
        cmp     r0, #0xD3
        bne     9f
        add     r0, r5, #2
        RD      r0, r0
        and     r0, r0, #0xC1
        cmp     r0, #0x80
        bne     9f
        add     r0, r5, #3
        RD      r0, r0
        cmp     r0, #0x23
        bne     9f
        add     r5, r5, #4
        add     r6, r6, #24
        ldr     r0, [lr, #FILL_WRITE]   @ the turn's last write
        add     r0, r0, #24
        str     r0, [lr, #FILL_WRITE]
        add     r1, r1, #1
        cmp     r1, #4
        bls     11b
        b       9f
12:     and     r0, r0, #0xC7           @ DEC B, C, D or E: 05 0D 15 1D
        cmp     r0, #0x05
        bne     13f
        RD      r0, r5
        cmp     r0, #0x20
        bhs     9f
        add     r5, r5, #1
        add     r0, r0, #3
        mov     r0, r0, lsr #3          @ 1-4
        str     r0, [lr, #FILL_COUNTER]
        cmp     r1, #3
        beq     9f
        mov     r0, r1, lsr #1          @ 1, 2, 4 bytes: shift 0, 1, 2
        str     r0, [lr, #FILL_SHIFT]
        add     r0, r1, r1, lsl #1      @ opcodes: 3 a byte, DEC and the jump
        add     r0, r0, #2
        str     r0, [lr, #FILL_OPS]
        sub     r6, r6, #6 + 4 + 4 - 4  @ DEC r for DEC BC; LD A,B; OR C
        b       14f
13:     cmp     r1, #1
        bne     9f
5:      RD      r0, r5
        cmp     r0, #0x0B
        bne     9f
        add     r5, r5, #1
        RD      r0, r5
        cmp     r0, #0x78
        bne     9f
        add     r5, r5, #1
        RD      r0, r5
        cmp     r0, #0xB1
        bne     9f
        add     r5, r5, #1
14:     cmp     r5, r2, lsr #16         @ the loop's own jump back, to its head
        bne     9f
        RD      r0, r5
        add     r5, r5, #1
        cmp     r0, #0xC2
        bne     3f
        RD      r0, r5
        str     r0, [lr, #OFF_TMP]
        add     r5, r5, #1
        RD      r0, r5
        ldr     r1, [lr, #OFF_TMP]
        orr     r0, r1, r0, lsl #8
        cmp     r0, r4
        bne     9f
        add     r6, r6, #10
        b       4f
3:      cmp     r0, #0x20
        bne     9f
        RD      r0, r5
        add     r5, r5, #1
        mov     r0, r0, lsl #24
        add     r0, r5, r0, asr #24
        mov     r0, r0, lsl #16
        cmp     r4, r0, lsr #16
        bne     9f
        add     r6, r6, #12
4:      str     r6, [lr, #FILL_TURN]
        mov     r0, #4
        str     r0, [lr, #OFF_LP_MISSES]
        pop     {r5, r6}
        NEXT    0
@ The pattern loader (loop_loader): its bytes from the head's LD E,D on, the displacement and
@ CP's operand kept; the code JP Z passes over is not looked at.
20:     LOADER_BYTE 0xDD
        LOADER_BYTE #0x7E
        RD      r0, r5
        add     r5, r5, #1
        mov     r0, r0, lsl #24
        mov     r0, r0, asr #24
        str     r0, [lr, #LOAD_DISP]
        LOADER_BYTE #0xD3
        RD      r0, r5
        add     r5, r5, #1
        and     r0, r0, #0xC1
        cmp     r0, #0x80
        bne     9f
        LOADER_BYTE #0x1D
        LOADER_BYTE #0xDD
        LOADER_BYTE #0x23
        LOADER_BYTE #0xC2
        add     r6, r4, #1              @ the inner loop's head
        and     r6, r6, #0xFF
        LOADER_BYTE r6
        add     r6, r4, #1
        mov     r6, r6, lsl #16
        mov     r6, r6, lsr #24
        LOADER_BYTE r6
        LOADER_BYTE #0x5A
        LOADER_BYTE #0x1C
        LOADER_BYTE #0x7B
        LOADER_BYTE #0xFE
        RD      r0, r5
        add     r5, r5, #1
        str     r0, [lr, #LOAD_KK]
        LOADER_BYTE #0xCA
        mov     r6, r2, lsr #16         @ the jump back: JP Z's target 3 before it
        sub     r6, r6, #3
        and     r6, r6, #0xFF
        LOADER_BYTE r6
        mov     r6, r2, lsr #16
        sub     r6, r6, #3
        mov     r6, r6, lsl #16
        mov     r6, r6, lsr #24
        LOADER_BYTE r6
        mov     r5, r2, lsr #16
        sub     r5, r5, #3
        LOADER_BYTE #0x0B
        LOADER_BYTE #0x78
        LOADER_BYTE #0xB1
        LOADER_BYTE #0xC2
        mov     r0, #7
        str     r0, [lr, #OFF_LP_MISSES]
        pop     {r5, r6}
        @ At once: with D above 1 the inner loop's jump back comes between two of the loop's,
        @ so that it is new every time it comes round.
        b       loop_loader
@ Not one: noted as a loop that does not wait and, as a loop too long for the host's rules is,
@ watched for a turn to try (loop_trial) from its next turn on.
9:      pop     {r5, r6}
        ldr     r0, [lr, #OFF_LP_NOT0]
        str     r0, [lr, #OFF_LP_NOT1]
        str     r2, [lr, #OFF_LP_NOT0]
@ A loop too long for the host's rules: LP_MISSES 6, watched for a trial from its next turn
@ on (most such loops, a program's inner workings, do not come round twice in a row).
loop_long:
        mov     r0, #6
        str     r0, [lr, #OFF_LP_MISSES]
        NEXT    0
@ Watched for a trial: LP_MISSES 5, the registers loop_trial compares noted (A F BC DE HL SP,
@ WZ IX IY, in loop_keep's places).
loop_trial_watch:
        mov     r0, #5
        str     r0, [lr, #OFF_LP_MISSES]
        NOTE_REGS
        ldr     pc, =loop_note
@ A changed byte in a tile not marked yet (tile, VRAM at base): its bits in tileChanged and
@ tileDirty, as io_out's; last takes the tile, tile is lost; uses r4 and r12.
        .macro VRAM_MARK tile, last, base
        mov     \last, \tile
        and     r4, \tile, #31
        mov     r12, #1
        mov     r4, r12, lsl r4
        mov     \tile, \tile, lsr #5
        add     \tile, \base, \tile, lsl #2
        ldr     r12, [\tile, #VDP_TILECHANGED - VDP_VRAM]
        orr     r12, r12, r4
        str     r12, [\tile, #VDP_TILECHANGED - VDP_VRAM]
        ldr     r12, [\tile, #VDP_TILEDIRTY - VDP_VRAM]
        orr     r12, r12, r4
        str     r12, [\tile, #VDP_TILEDIRTY - VDP_VRAM]
        mov     r12, #1
        strb    r12, [\base, #VDP_TILESDIRTY - VDP_VRAM]
        .endm
@ value into VRAM at addr (base the VRAM), its tile marked (VRAM_MARK) where the byte changes and
@ the tile is not last, the one marked before; uses tmp, r4 and r12.
        .macro VRAM_PUT value, addr, base, last, tmp
        ldrb    \tmp, [\base, \addr]
        cmp     \tmp, \value
        beq     .Lput\@
        strb    \value, [\base, \addr]
        mov     \tmp, \addr, lsr #5
        cmp     \tmp, \last
        beq     .Lput\@
        VRAM_MARK \tmp, \last, \base
.Lput\@:
        .endm
@ A and F as LD A,B; OR C leaves them (Q 0 after the jump back that follows).
        .macro BC_ORED
        mov     r5, r7, lsr #8
        orr     r5, r5, r7
        and     r5, r5, #0xFF
        add     r6, lr, #OFF_SZ53P
        ldrb    r6, [r6, r5]
        .endm
@ The VDP (in vdp) as data-port writes leave it: its address r1, the latch empty, the read
@ buffer the last byte r2, and no tile noted as marked by this run. Uses r5.
        .macro VDP_WRITTEN vdp
        strh    r1, [\vdp, #VDP_ADDRESS]
        mov     r5, #0
        strb    r5, [\vdp, #VDP_LATCHFULL]
        strb    r2, [\vdp, #VDP_READBUFFER]
        strb    r5, [lr, #OFF_TILE_SEEN]
        .endm
@ r2 = the bytes from the VDP's address (r3 the VDP) to the sprite Y table (64 bytes from
@ register 5's base); to `inside` when the address is in it. Uses r1.
        .macro BEFORE_SPRITES inside
        ldrh    r1, [r3, #VDP_ADDRESS]
        ldrb    r2, [r3, #VDP_REG + 5]
        and     r2, r2, #0x7E
        sub     r2, r1, r2, lsl #7
        mov     r2, r2, lsl #18
        mov     r2, r2, lsr #18         @ (address - table) & 3FFF
        cmp     r2, #64
        blo     \inside
        rsb     r2, r2, #0x4000
        .endm
@ r2 = the turns (r6 T-states each, their last write r5 T-states in) that end before the budget
@ does (at least a T-state left: the jump back charged it, not looked at it) and write before
@ DUE_AT (ceil(span / turn)); to `none` when none may. Uses r1, r8, r9 and count.
        .macro DUE_TURNS none, count
        subs    r1, r11, #1
        ble     \none
        ldr     r2, [lr, #OFF_BASE]
        sub     r2, r2, r11
        add     r2, r2, r5
        ldr     r8, [lr, #OFF_DUE_AT]
        subs    r8, r8, r2
        ble     \none
        add     r8, r8, r6
        sub     r8, r8, #1
        cmp     r8, r1
        movlo   r1, r8
        TURNS   r2, r1, r6, r9, \count
        .endm
@ r0 bytes read at r9 on (moved on past them) into VRAM from r1 on (VRAM at r8, r10 the tile
@ marked last, as VRAM_PUT has them); the last byte in r2. Uses r3, r4, r5 and r12.
        .macro COPY_TO_VRAM
.Lcopy\@:
        RD      r2, r9
        add     r9, r9, #1
        VRAM_PUT r2, r1, r8, r10, r5
        add     r1, r1, #1
        bic     r1, r1, #0xC000
        subs    r0, r0, #1
        bne     .Lcopy\@
        .endm
@ quotient = n / d for n below d << bits: shift and subtract, as the ARM7 has no divide. n is
@ lost; uses bit and count.
        .macro DIVIDE quotient, n, d, bit, count, bits
        mov     \bit, \d, lsl #\bits - 1
        mov     \quotient, #0
        mov     \count, #\bits
1:      cmp     \n, \bit
        subhs   \n, \n, \bit
        adc     \quotient, \quotient, \quotient
        mov     \bit, \bit, lsr #1
        subs    \count, \count, #1
        bne     1b
        .endm
@ quotient = span / turn, span below turn << 11 (a run's T-states, under CHUNK, for a turn of 39
@ or more). span is lost; uses bit and count.
        .macro TURNS quotient, span, turn, bit, count
        DIVIDE  \quotient, \span, \turn, \bit, \count, 11
        .endm
@ A VRAM-to-VRAM copy through the ports, as z88dk's console scrolls its text: OUT (C),L;
@ OUT (C),H; INC HL; XOR A; RET NZ; IN A,(n); EI; CP 0; DI; OUT (C),E; OUT (C),D; OUT (n),A;
@ INC DE; DJNZ back, with C the control port and n the data port. Entered from its EI with no
@ interrupt waiting (r4 past the CP fetched after it): whole turns from there round to the EI
@ again are taken at once while B stays above 0 (from 0 it counts 256), the read and write
@ addresses keep their codes (0 and 1) and the writes miss the sprite Y table, within the
@ budget and before the next line's step is due, and with the VDP's interrupt down (so /INT
@ stays down at EI). A turn is 119 T-states and 18 R steps, and leaves WZ as the IN set it.
        .equ    SCROLL_TURN, 119
scroll_code:
        .byte   0xED, 0x69, 0xED, 0x61, 0x23, 0xAF, 0xC0, 0xDB, 0x00, 0xFB, 0xFE
        .byte   0x00, 0xF3, 0xED, 0x59, 0xED, 0x51, 0xD3, 0x00, 0x13, 0x10, 0xEA
        .align  2
ei_scroll:
        sub     r4, r4, #1              @ the CP's fetch undone
        sub     r12, r12, #1
        subs    r0, r4, #10             @ the loop's head
        blo     9f
        push    {r4, r6, r10}
        adr     r6, scroll_code
        mov     r10, #0
1:      add     r1, r0, r10
        RD      r2, r1
        ldrb    r1, [r6, r10]
        cmp     r10, #8
        cmpne   r10, #18
        andeq   r2, r2, #0xC1           @ the data port's, either time
        moveq   r1, #0x80
        cmp     r2, r1
        bne     8f
        add     r10, r10, #1
        cmp     r10, #22
        bne     1b
        ldr     r3, [lr, #OFF_VDP]
        cmp     r3, #0
        beq     8f
        and     r1, r7, #0xC1
        cmp     r1, #0x81               @ C the control port
        bne     8f
        ldrb    r1, [r3, #VDP_LATCHFULL]
        cmp     r1, #0
        bne     8f
        @ The VDP's interrupt down, as the control-port writes would set /INT from it.
        ldrb    r1, [r3, #VDP_STATUS]
        ldrb    r2, [r3, #VDP_REG + 1]
        and     r1, r1, r2, lsl #2
        ands    r1, r1, #0x80
        bne     8f
        ldrb    r2, [r3, #VDP_REG]
        tst     r2, #0x10
        ldrbne  r2, [r3, #VDP_LINEIRQ]
        cmpne   r2, #0
        bne     8f
        @ Turns: B - 1; reads below 4000h; writes from 4000h to 7FFFh and short of the table.
        mov     r0, r7, lsr #8
        sub     r0, r0, #1
        ands    r0, r0, #0xFF           @ (B 0 counts 256)
        beq     8f
        rsbs    r1, r9, #0x4000
        ble     8f
        cmp     r1, r0
        movlo   r0, r1
        subs    r1, r8, #0x4000
        blo     8f
        rsbs    r1, r8, #0x8000
        ble     8f
        cmp     r1, r0
        movlo   r0, r1
        ldrb    r2, [r3, #VDP_REG + 5]
        and     r2, r2, #0x7E
        sub     r2, r8, r2, lsl #7
        mov     r2, r2, lsl #18
        mov     r2, r2, lsr #18         @ (write address - table) & 3FFF
        cmp     r2, #64
        blo     8f
        rsb     r2, r2, #0x4000
        cmp     r2, r0
        movlo   r0, r2
        @ Whole turns within the budget (a T-state left) and up to the due step.
        subs    r1, r11, #1
        ble     8f
        ldr     r2, [lr, #OFF_BASE]
        sub     r2, r2, r11
        ldr     r10, [lr, #OFF_DUE_AT]
        subs    r10, r10, r2
        ble     8f
        cmp     r10, r1
        movlo   r1, r10
        mov     r3, #SCROLL_TURN
        TURNS   r2, r1, r3, r6, r10
        ldr     r3, [lr, #OFF_VDP]
        cmp     r2, r0
        movlo   r0, r2
        cmp     r0, #0
        beq     8f
        str     r0, [lr, #OFF_TMP]
        push    {r12}
        add     r1, r3, #VDP_VRAM
        mvn     r6, #0                  @ the tile last marked: none
3:      bic     r2, r8, #0xC000         @ the write
        VRAM_PUT r5, r2, r1, r6, r10
        add     r8, r8, #1
        sub     r7, r7, #0x100
        ldrb    r5, [r1, r9]            @ the read: below 4000h
        add     r9, r9, #1
        subs    r0, r0, #1
        bne     3b
        pop     {r12}
        mov     r7, r7, lsl #16
        mov     r7, r7, lsr #16
        @ As the last turn's IN left the VDP: its read address moved on by two, code 0.
        bic     r2, r9, #0xC000
        ldrb    r10, [r1, r2]
        strb    r10, [r3, #VDP_READBUFFER]
        add     r2, r9, #1
        bic     r2, r2, #0xC000
        strh    r2, [r3, #VDP_ADDRESS]
        mov     r2, #0
        strb    r2, [r3, #VDP_CODE]
        strb    r2, [r3, #VDP_LATCHFULL]
        strb    r2, [lr, #OFF_TILE_SEEN]
        sub     r2, r9, #1
        strb    r2, [r3, #VDP_LATCH]
        ldr     r0, [lr, #OFF_TMP]
        mov     r1, #SCROLL_TURN
        mul     r2, r0, r1
        sub     r11, r11, r2
        mov     r1, #18
        mla     r12, r0, r1, r12
        pop     {r4, r6, r10}
        @ WZ as the IN set it (A 0 from XOR A), whatever led to this EI. F need not be: the CP
        @ that follows at once (a T-state is left) sets it.
        sub     r1, r4, #2              @ the IN's port
        RD      r2, r1
        add     r2, r2, #1
        str     r2, [lr, #OFF_WZ]
        ldr     pc, =fetch
8:      pop     {r4, r6, r10}
9:      ldr     pc, =fetch
@ A loop no rule takes but a trial's (LP_MISSES 5, loopKind's kZ80ArmTrial), come round again:
@ with the registers it was noted with (the main ones, WZ, IX and IY: the trial compares the
@ rest), and a turn like the last one left to run, the host tries its next turn (idleTurn, the
@ registers stored for it); proved idle, the turns that fit before the budget ends are taken at
@ once, counted in T-states and R. Registers that changed, or a turn the host refuses, make it
@ a loop that does not wait, noted as one.
loop_trial:
        SAME_REGS 7f
        ldr     r0, [lr, #OFF_BASE]
        sub     r0, r0, r11
        ldr     r1, [lr, #OFF_LP_AT]
        sub     r2, r0, r1              @ the last turn
        cmp     r11, r2
        ldrlt   pc, =loop_note
        @ Not again for the last two loops whose trials failed: such a loop mostly writes a
        @ port every turn, and comes round as it was all the same (a failed trial costs some
        @ thousands of cycles; one taken for another only misses a skip).
        ldr     r0, [lr, #OFF_LP_PC]
        ldr     r1, [lr, #OFF_LP_TRIED0]
        cmp     r0, r1
        ldrne   r1, [lr, #OFF_LP_TRIED1]
        cmpne   r0, r1
        beq     7f
        ldr     r3, [lr, #OFF_HOST]
        ldr     r3, [r3, #HOST_IDLETURN]
        cmp     r3, #0
        beq     7f
        push    {r12, lr}
        CALL    store_regs
        ldr     lr, =K
        ldr     r3, [lr, #OFF_HOST]
        ldr     r0, [r3, #HOST_USER]
        ldr     r3, [r3, #HOST_IDLETURN]
        mov     lr, pc
        bx      r3
        pop     {r12, lr}
        movs    r1, r0, lsl #16
        beq     6f                      @ refused
        mov     r1, r1, lsr #16         @ the turn's T-states, 17 or more for TURNS
        cmp     r1, #17
        ldrlo   pc, =loop_note
        cmp     r11, r1
        ldrlt   pc, =loop_note
        mov     r2, r0, lsr #16
        str     r2, [lr, #OFF_TMP]
        mov     r3, r11
        push    {r4, r5}
        TURNS   r0, r3, r1, r4, r5
        pop     {r4, r5}
        mul     r2, r0, r1
        sub     r11, r11, r2
        ldr     r2, [lr, #OFF_TMP]
        mla     r12, r0, r2, r12
        @ Proved idle: found again as such when it is next new, not as one that does not wait.
        ldr     r0, [lr, #OFF_LP_PC]
        str     r0, [lr, #OFF_LP_IDLE]
        mvn     r1, #0
        mov     r1, r1, lsr #16
        ldr     r2, [lr, #OFF_LP_NOT0]
        cmp     r2, r0
        streq   r1, [lr, #OFF_LP_NOT0]
        ldr     r2, [lr, #OFF_LP_NOT1]
        cmp     r2, r0
        streq   r1, [lr, #OFF_LP_NOT1]
        ldr     pc, =loop_note
@ Not idle: noted as a loop that does not wait (one proved idle before is no more), and one
@ whose trial failed as such.
6:      ldr     r0, [lr, #OFF_LP_PC]
        ldr     r1, [lr, #OFF_LP_TRIED0]
        str     r1, [lr, #OFF_LP_TRIED1]
        str     r0, [lr, #OFF_LP_TRIED0]
7:      mov     r0, #3
        str     r0, [lr, #OFF_LP_MISSES]
        ldr     r0, [lr, #OFF_LP_PC]
        ldr     r1, [lr, #OFF_LP_IDLE]
        cmp     r0, r1
        mvneq   r1, #0
        moveq   r1, r1, lsr #16
        streq   r1, [lr, #OFF_LP_IDLE]
        ldr     r1, [lr, #OFF_LP_NOT0]
        cmp     r1, r0
        strne   r1, [lr, #OFF_LP_NOT1]
        strne   r0, [lr, #OFF_LP_NOT0]
        NEXT    0
@ A pattern loader as the devkitSMS-style libraries have it (Headless Ninja Volley and maze3d
@ load their patterns so), D bytes a turn through the data port, BC turns: LD E,D; then
@ LD A,(IX+d); OUT (n),A; DEC E; INC IX; JP NZ back to it; LD E,D; INC E; LD A,E; CP k;
@ JP Z,next; ...; next: DEC BC; LD A,B; OR C; JP NZ back to the head (LP_MISSES 7, from
@ loop_fill_check). With D from 1 up and D + 1 = k (so that JP Z goes to next), the turns that
@ end before the budget does, whose last write comes before the next line's step and whose bytes
@ all come before the sprite Y table, and are not the last (BC 1), are taken at once: the bytes
@ from IX + d on (changed ones mark their tiles), IX, the VDP's address, latch and read buffer,
@ E (D + 1), BC, A and F as the last OR left them, T-states (57 + 54 D a turn) and R (7 D + 10).
loop_loader:
        ldr     r3, [lr, #OFF_VDP]
        cmp     r3, #0
        beq     9f
        ldrb    r0, [r3, #VDP_CODE]
        cmp     r0, #3
        beq     9f                      @ CRAM
        movs    r0, r8, lsr #8          @ D
        beq     9f
        ldr     r1, [lr, #LOAD_KK]
        add     r2, r0, #1
        and     r2, r2, #0xFF
        cmp     r2, r1
        bne     9f
        push    {r4, r5, r6, r8, r9, r10, r12}
        str     r0, [lr, #LOAD_D]
        mov     r10, r0
        sub     r0, r7, #1              @ turns: BC - 1 at most (BC 0 counts 65,536)
        mov     r0, r0, lsl #16
        mov     r0, r0, lsr #16
        BEFORE_SPRITES 8f
        DIVIDE  r1, r2, r10, r5, r6, 16 @ the turns whose bytes come before it
        cmp     r1, r0
        movlo   r0, r1
        mov     r6, #54
        mul     r5, r10, r6
        add     r6, r5, #57             @ a turn's T-states
        sub     r5, r5, #24             @ its last write's, 30 + 54 (D - 1)
        DUE_TURNS 8f, r12
        cmp     r2, r0
        movlo   r0, r2
        cmp     r0, #0
        beq     8f
        str     r0, [lr, #OFF_TMP]
        str     r6, [lr, #OFF_TMP2]
        mul     r1, r0, r10
        mov     r0, r1                  @ the bytes
        ldr     r9, [lr, #OFF_IX]
        ldr     r1, [lr, #LOAD_DISP]
        add     r9, r9, r1
        mov     r9, r9, lsl #16
        mov     r9, r9, lsr #16
        mov     r6, r3
        ldrh    r1, [r6, #VDP_ADDRESS]
        add     r8, r6, #VDP_VRAM
        mvn     r10, #0
        COPY_TO_VRAM
        VDP_WRITTEN r6
        ldr     r0, [lr, #OFF_TMP]
        ldr     r1, [lr, #LOAD_D]
        mul     r2, r0, r1
        ldr     r3, [lr, #OFF_IX]
        add     r3, r3, r2
        mov     r3, r3, lsl #16
        mov     r3, r3, lsr #16
        str     r3, [lr, #OFF_IX]
        ldr     r1, [lr, #OFF_TMP2]
        mul     r2, r0, r1
        sub     r11, r11, r2
        pop     {r4, r5, r6, r8, r9, r10, r12}
        ldr     r1, [lr, #LOAD_D]
        rsb     r2, r1, r1, lsl #3      @ R: 7 D + 10 a turn
        add     r2, r2, #10
        mla     r12, r0, r2, r12
        sub     r7, r7, r0              @ BC down by the turns, E = D + 1
        mov     r7, r7, lsl #16
        mov     r7, r7, lsr #16
        add     r1, r1, #1
        and     r1, r1, #0xFF
        bic     r8, r8, #0xFF
        orr     r8, r8, r1
        BC_ORED
        NEXT    0
8:      pop     {r4, r5, r6, r8, r9, r10, r12}
9:      NEXT    0
@ From looped, the loop come round again: r4 its head.
loop_fill:
        ldr     r0, [lr, #OFF_LP_MISSES]
        cmp     r0, #6
        beq     loop_trial_watch
        bhi     loop_loader
        cmp     r0, #5
        beq     loop_trial
        ldr     r3, [lr, #OFF_VDP]
        cmp     r3, #0
        beq     9f                      @ no VDP: every access is the host's
        ldrb    r0, [r3, #VDP_CODE]
        cmp     r0, #3
        beq     9f                      @ CRAM
        push    {r4, r5, r6, r8, r9, r10, r12}
        ldr     r1, [lr, #FILL_COUNTER]
        cmp     r1, #0
        bne     11f
        sub     r0, r7, #1              @ turns: BC - 1 at most (BC 0 counts 65,536)
        mov     r0, r0, lsl #16
        mov     r0, r0, lsr #16
        b       12f
11:     cmp     r1, #2                  @ or the counter's byte - 1 (0 counts 256)
        movlo   r0, r7, lsr #8
        moveq   r0, r7
        cmp     r1, #4
        movlo   r2, r8, lsr #8
        moveq   r2, r8
        cmp     r1, #3
        movhs   r0, r2
        sub     r0, r0, #1
        and     r0, r0, #0xFF
        @ Short of the sprite Y table (64 bytes from register 5's base), none if in it.
12:     BEFORE_SPRITES 10f
        ldr     r1, [lr, #FILL_SHIFT]   @ the turns whose bytes all come before it
        mov     r2, r2, lsr r1
        cmp     r2, r0
        movlo   r0, r2
        @ Before the budget ends (at least a T-state left) and before the due step: the smaller
        @ span of cycles divided by the turn's.
        ldr     r6, [lr, #FILL_TURN]
        ldr     r5, [lr, #FILL_WRITE]
        DUE_TURNS 10f, r10
        cmp     r2, r0
        movlo   r0, r2
        cmp     r0, #0
        beq     10f
        str     r0, [lr, #OFF_TMP]
        @ The value: (BC >> r9) & FF for B (8) and C (0), else r6 (r9 32 gives 0).
        ldr     r1, [lr, #FILL_COUNTER]
        cmp     r1, #0
        bne     13f
        ldr     r1, [lr, #FILL_SOURCE]
        cmp     r1, #7
        beq     6f
        mov     r9, #32
        mov     r6, #0
        cmp     r1, #0
        ldreq   r6, [lr, #FILL_VALUE]
        cmp     r1, #1
        moveq   r9, #8
        cmp     r1, #2
        moveq   r9, #0
        ldr     r2, [sp, #12]           @ DE, HL as pushed
        ldr     r5, [sp, #16]
        cmp     r1, #3
        moveq   r6, r2, lsr #8
        cmp     r1, #4
        andeq   r6, r2, #0xFF
        cmp     r1, #5
        moveq   r6, r5, lsr #8
        cmp     r1, #6
        andeq   r6, r5, #0xFF
        ldrh    r1, [r3, #VDP_ADDRESS]
        add     r8, r3, #VDP_VRAM
        mvn     r10, #0                 @ the tile last marked: none
2:      mov     r2, r7, lsr r9
        and     r2, r2, #0xFF
        orr     r2, r2, r6
        VRAM_PUT r2, r1, r8, r10, r5
        add     r1, r1, #1
        bic     r1, r1, #0xC000
        sub     r7, r7, #1
        subs    r0, r0, #1
        bne     2b
4:      VDP_WRITTEN r3
        mov     r7, r7, lsl #16
        mov     r7, r7, lsr #16
        ldr     r0, [lr, #OFF_TMP]
        ldr     r1, [lr, #FILL_TURN]
        mul     r2, r0, r1
        sub     r11, r11, r2
        pop     {r4, r5, r6, r8, r9, r10, r12}
        ldr     r1, [lr, #FILL_OPS]
        mla     r12, r0, r1, r12
        ldr     r1, [lr, #FILL_SOURCE]
        cmp     r1, #7                  @ HL moved on
        addeq   r9, r9, r0
        moveq   r9, r9, lsl #16
        moveq   r9, r9, lsr #16
        BC_ORED
        NEXT    0
@ The copy: each turn's byte read at HL as the Z80 reads it (RD takes r3: the VDP in r6).
6:      ldr     r9, [sp, #16]           @ HL as pushed
        mov     r6, r3
        ldrh    r1, [r6, #VDP_ADDRESS]
        add     r8, r6, #VDP_VRAM
        mvn     r10, #0
7:      RD      r2, r9
        add     r9, r9, #1
        VRAM_PUT r2, r1, r8, r10, r5
        add     r1, r1, #1
        bic     r1, r1, #0xC000
        sub     r7, r7, #1
        subs    r0, r0, #1
        bne     7b
        mov     r3, r6
        b       4b
@ The copy counted in B, C, D or E: turns << FILL_SHIFT bytes, the counter down by the turns,
@ A the last byte read, F as the last turn's DEC left it (carry kept, Q 0 after the jump).
13:     ldr     r9, [sp, #16]           @ HL as pushed
        mov     r6, r3
        ldrh    r1, [r6, #VDP_ADDRESS]
        add     r8, r6, #VDP_VRAM
        mvn     r10, #0
        ldr     r2, [lr, #FILL_SHIFT]
        mov     r0, r0, lsl r2
        COPY_TO_VRAM
        VDP_WRITTEN r6
        mov     r9, r9, lsl #16
        mov     r9, r9, lsr #16
        str     r9, [lr, #OFF_TMP2]
        ldr     r0, [lr, #OFF_TMP]
        ldr     r1, [lr, #FILL_TURN]
        mul     r3, r0, r1
        sub     r11, r11, r3
        pop     {r4, r5, r6, r8, r9, r10, r12}
        ldr     r1, [lr, #FILL_OPS]
        mla     r12, r0, r1, r12
        ldr     r9, [lr, #OFF_TMP2]
        mov     r5, r2
        @ The counter's byte: r1 = its shift in its pair, r3 = the pair.
        ldr     r1, [lr, #FILL_COUNTER]
        cmp     r1, #3
        movlo   r3, r7
        movhs   r3, r8
        tst     r1, #1
        moveq   r1, #0
        movne   r1, #8
        mov     r2, r3, lsr r1
        sub     r2, r2, r0
        and     r2, r2, #0xFF
        mov     r0, #0xFF
        bic     r3, r3, r0, lsl r1
        orr     r3, r3, r2, lsl r1
        ldr     r1, [lr, #FILL_COUNTER]
        cmp     r1, #3
        movlo   r7, r3
        movhs   r8, r3
        and     r6, r6, #1
        add     r1, lr, #OFF_DEC
        ldrb    r1, [r1, r2]
        orr     r6, r6, r1
        NEXT    0
10:     pop     {r4, r5, r6, r8, r9, r10, r12}
9:      NEXT    0
        COLD_END

@ ---- The unprefixed opcodes.

op_00:
        KEPT
        NEXTI    4
@ LD r,r for each register (40, 49, 52, 5B, 64, 6D, 7F) is a NOP to the letter (4 T-states, F
@ and Q as NOP leaves them): the jump tables point here for them.
op_01:
        IMM16   r0
        mov     r7, r0
        KEPT
        NEXTI    10
op_11:
        IMM16   r0
        mov     r8, r0
        KEPT
        NEXTI    10
op_21:
        IMM16   r0
        mov     r9, r0
        KEPT
        NEXTI    10
        COLD_START
op_31:                                  @ LD SP,nn: once a program, mostly; in the cartridge
        IMM16   r0
        mov     r10, r0, lsl #16
        KEPT
        NEXTI    10
        COLD_END
op_02:
        WR      r7, r5
        add     r0, r7, #1
        and     r0, r0, #0xFF
        orr     r0, r0, r5, lsl #8
        str     r0, [lr, #OFF_WZ]
        KEPT
        NEXTI    7
op_12:
        WR      r8, r5
        add     r0, r8, #1
        and     r0, r0, #0xFF
        orr     r0, r0, r5, lsl #8
        str     r0, [lr, #OFF_WZ]
        KEPT
        NEXTI    7
op_0A:
        RD      r5, r7
        add     r0, r7, #1
        str     r0, [lr, #OFF_WZ]
        KEPT
        NEXTI    7
op_1A:
        RD      r5, r8
        add     r0, r8, #1
        str     r0, [lr, #OFF_WZ]
        KEPT
        NEXTI    7
op_03:
        add     r7, r7, #1
        bic     r7, r7, #0x10000
        KEPT
        NEXTI    6
op_13:
        add     r8, r8, #1
        bic     r8, r8, #0x10000
        KEPT
        NEXTI    6
op_23:
        add     r9, r9, #1
        bic     r9, r9, #0x10000
        KEPT
        NEXTI    6
op_0B:
        sub     r7, r7, #1
        mov     r7, r7, lsl #16
        mov     r7, r7, lsr #16
        KEPT
        NEXTI    6
op_1B:
        sub     r8, r8, #1
        mov     r8, r8, lsl #16
        mov     r8, r8, lsr #16
        KEPT
        NEXTI    6
op_2B:
        sub     r9, r9, #1
        mov     r9, r9, lsl #16
        mov     r9, r9, lsr #16
        KEPT
        NEXTI    6
op_33:
        add     r10, r10, #0x10000
        KEPT
        NEXTI    6
op_3B:
        sub     r10, r10, #0x10000
        KEPT
        NEXTI    6
op_04:
        GETR    r0, 0
        INC8
        SETR    0, r0
        NEXTI    4
op_05:
        GETR    r0, 0
        DEC8
        SETR    0, r0
        NEXTI    4
op_0C:
        GETR    r0, 1
        INC8
        SETR    1, r0
        NEXTI    4
op_0D:
        GETR    r0, 1
        DEC8
        SETR    1, r0
        NEXTI    4
op_14:
        GETR    r0, 2
        INC8
        SETR    2, r0
        NEXTI    4
op_15:
        GETR    r0, 2
        DEC8
        SETR    2, r0
        NEXTI    4
op_1C:
        GETR    r0, 3
        INC8
        SETR    3, r0
        NEXTI    4
op_1D:
        GETR    r0, 3
        DEC8
        SETR    3, r0
        NEXTI    4
op_24:
        GETR    r0, 4
        INC8
        SETR    4, r0
        NEXTI    4
op_25:
        GETR    r0, 4
        DEC8
        SETR    4, r0
        NEXTI    4
op_2C:
        GETR    r0, 5
        INC8
        SETR    5, r0
        NEXTI    4
op_2D:
        GETR    r0, 5
        DEC8
        SETR    5, r0
        NEXTI    4
op_34:
        RD      r0, r9
        INC8
        WR      r9, r0
        NEXTI    11
op_35:
        RD      r0, r9
        DEC8
        WR      r9, r0
        NEXTI    11
op_3C:
        INC8    r5
        NEXTI    4
op_3D:
        DEC8    r5
        NEXTI    4
op_06:
        IMM8    r0
        SETR    0, r0
        KEPT
        NEXTI    7
op_0E:
        IMM8    r0
        SETR    1, r0
        KEPT
        NEXTI    7
op_16:
        IMM8    r0
        SETR    2, r0
        KEPT
        NEXTI    7
op_1E:
        IMM8    r0
        SETR    3, r0
        KEPT
        NEXTI    7
op_26:
        IMM8    r0
        SETR    4, r0
        KEPT
        NEXTI    7
op_2E:
        IMM8    r0
        SETR    5, r0
        KEPT
        NEXTI    7
op_36:
        IMM8    r0
        WR      r9, r0
        KEPT
        NEXTI    10
op_3E:
        IMM8    r0
        SETR    7, r0
        KEPT
        NEXTI    7
op_07:
        mov     r5, r5, lsl #1
        orr     r5, r5, r5, lsr #8
        and     r5, r5, #0xFF
        and     r2, r6, #0xC4
        and     r3, r5, #0x29
        orr     r2, r2, r3
        SETF    r2
        NEXTI    4
op_0F:
        and     r1, r5, #1
        mov     r5, r5, lsr #1
        orr     r5, r5, r1, lsl #7
        and     r2, r6, #0xC4
        and     r3, r5, #0x28
        orr     r2, r2, r3
        orr     r2, r2, r1
        SETF    r2
        NEXTI    4
op_17:
        and     r1, r6, #1
        orr     r5, r1, r5, lsl #1
        mov     r1, r5, lsr #8
        and     r5, r5, #0xFF
        and     r2, r6, #0xC4
        and     r3, r5, #0x28
        orr     r2, r2, r3
        orr     r2, r2, r1
        SETF    r2
        NEXTI    4
op_1F:
        and     r1, r5, #1
        and     r2, r6, #1
        mov     r5, r5, lsr #1
        orr     r5, r5, r2, lsl #7
        and     r2, r6, #0xC4
        and     r3, r5, #0x28
        orr     r2, r2, r3
        orr     r2, r2, r1
        SETF    r2
        NEXTI    4
@ EX AF,AF': once an interrupt in the games that use it at all.
        COLD_START
op_08:
        ldr     r3, [lr, #OFF_CPU]
        ldrh    r0, [r3, #CPU_AF2]
        and     r1, r6, #0xFF
        orr     r1, r1, r5, lsl #8
        strh    r1, [r3, #CPU_AF2]
        mov     r5, r0, lsr #8
        and     r6, r0, #0xFF
        NEXTI    4
        COLD_END
op_09:
        mov     r0, r7
        ADD16   r9
        NEXTI    11
op_19:
        mov     r0, r8
        ADD16   r9
        NEXTI    11
op_29:
        add     r1, r9, r9              @ ADD16 with HL ^ HL = 0: H, 5 and 3 all from the sum
        and     r3, r1, #0x3800
        and     r6, r6, #0xC4
        orr     r6, r6, r3, lsr #8
        orr     r6, r6, r1, lsr #16
        add     r0, r9, #1
        str     r0, [lr, #OFF_WZ]
        bic     r9, r1, #0x10000
        orr     r6, r6, r6, lsl #8
        NEXTI    11
op_39:
        mov     r0, r10, lsr #16
        ADD16   r9
        NEXTI    11
op_10:
        add     r7, r7, #0xFF00
        bic     r7, r7, #0x10000
        tst     r7, #0xFF00
        beq     1f
        DOJR
        KEPT
        NEXTI    13
1:      add     r4, r4, #1
        KEPT
        NEXTI    8
op_18:
        JRSAVE
        DOJR
        KEPT
        JRBACK
        NEXTI    12
op_20:
        tst     r6, #64
        addne   r4, r4, #1
        bne     1f
        JRSAVE
        DOJR
        KEPT
        JRBACK
        NEXTI    12
1:      KEPT
        NEXTI    7
op_28:
        tst     r6, #64
        addeq   r4, r4, #1
        beq     1f
        JRSAVE
        DOJR
        KEPT
        JRBACK
        NEXTI    12
1:      KEPT
        NEXTI    7
op_30:
        tst     r6, #1
        addne   r4, r4, #1
        bne     1f
        JRSAVE
        DOJR
        KEPT
        JRBACK
        NEXTI    12
1:      KEPT
        NEXTI    7
op_38:
        tst     r6, #1
        addeq   r4, r4, #1
        beq     1f
        JRSAVE
        DOJR
        KEPT
        JRBACK
        NEXTI    12
1:      KEPT
        NEXTI    7
op_22:
        IMM16   r0
        WR      r0, r9
        add     r0, r0, #1
        mov     r1, r9, lsr #8
        WR      r0, r1
        str     r0, [lr, #OFF_WZ]
        KEPT
        NEXTI    16
op_2A:
        IMM16   r0
        RD      r2, r0
        add     r0, r0, #1
        str     r0, [lr, #OFF_WZ]
        RD      r1, r0
        orr     r9, r2, r1, lsl #8
        KEPT
        NEXTI    16
op_32:
        IMM16   r0
        WR      r0, r5
        add     r0, r0, #1
        and     r0, r0, #0xFF
        orr     r0, r0, r5, lsl #8
        str     r0, [lr, #OFF_WZ]
        KEPT
        NEXTI    13
op_3A:
        IMM16   r0
        RD      r5, r0
        add     r0, r0, #1
        str     r0, [lr, #OFF_WZ]
        KEPT
        NEXTI    13
@ DAA, HALT and the jumps, calls and returns on parity, and the jumps and calls on sign: rare in
@ any game (a score's update, once a frame), in the cartridge.
        COLD_START
op_27:
        mov     r0, #0
        and     r1, r6, #1
        and     r2, r5, #0x0F
        tst     r6, #0x10
        movne   r0, #6
        cmp     r2, #9
        movhi   r0, #6
        cmp     r5, #0x99
        movhi   r1, #1
        cmp     r1, #0
        orrne   r0, r0, #0x60
        tst     r6, #2
        bne     1f
        cmp     r2, #9
        movhi   r3, #0x10
        movls   r3, #0
        add     r5, r5, r0
        b       2f
1:      mov     r3, #0
        tst     r6, #0x10
        beq     3f
        cmp     r2, #6
        movlo   r3, #0x10
3:      sub     r5, r5, r0
2:      and     r5, r5, #0xFF
        orr     r3, r3, r1
        and     r2, r6, #2
        orr     r3, r3, r2
        add     r2, lr, #OFF_SZ53P
        ldrb    r2, [r2, r5]
        orr     r3, r3, r2
        SETF    r3
        NEXTI    4
        COLD_END
op_2F:
        eor     r5, r5, #0xFF
        and     r2, r6, #0xC5
        orr     r2, r2, #0x12
        and     r3, r5, #0x28
        orr     r2, r2, r3
        SETF    r2
        NEXTI    4
op_37:
        and     r0, r6, #0xFF
        eor     r1, r0, r6, lsr #8
        orr     r1, r1, r5
        and     r1, r1, #0x28
        and     r2, r0, #0xC4
        orr     r2, r2, r1
        orr     r2, r2, #1
        SETF    r2
        NEXTI    4
op_3F:
        and     r0, r6, #0xFF
        eor     r1, r0, r6, lsr #8
        orr     r1, r1, r5
        and     r1, r1, #0x28
        and     r2, r0, #0xC5
        orr     r2, r2, r1
        and     r3, r0, #1
        orr     r2, r2, r3, lsl #4
        eor     r2, r2, #1
        SETF    r2
        NEXTI    4
op_41:
        GETR    r0, 1
        SETR    0, r0
        KEPT
        NEXTI    4
op_42:
        GETR    r0, 2
        SETR    0, r0
        KEPT
        NEXTI    4
op_43:
        GETR    r0, 3
        SETR    0, r0
        KEPT
        NEXTI    4
op_44:
        GETR    r0, 4
        SETR    0, r0
        KEPT
        NEXTI    4
op_45:
        GETR    r0, 5
        SETR    0, r0
        KEPT
        NEXTI    4
op_46:
        RD      r0, r9
        SETR    0, r0
        KEPT
        NEXTI    7
op_47:
        GETR    r0, 7
        SETR    0, r0
        KEPT
        NEXTI    4
op_48:
        GETR    r0, 0
        SETR    1, r0
        KEPT
        NEXT    4
op_4A:
        GETR    r0, 2
        SETR    1, r0
        KEPT
        NEXT    4
op_4B:
        GETR    r0, 3
        SETR    1, r0
        KEPT
        NEXT    4
op_4C:
        GETR    r0, 4
        SETR    1, r0
        KEPT
        NEXT    4
op_4D:
        GETR    r0, 5
        SETR    1, r0
        KEPT
        NEXT    4
op_4E:
        RD      r0, r9
        SETR    1, r0
        KEPT
        NEXT    7
op_4F:
        GETR    r0, 7
        SETR    1, r0
        KEPT
        NEXT    4
op_50:
        GETR    r0, 0
        SETR    2, r0
        KEPT
        NEXT    4
op_51:
        GETR    r0, 1
        SETR    2, r0
        KEPT
        NEXT    4
op_53:
        GETR    r0, 3
        SETR    2, r0
        KEPT
        NEXT    4
op_54:
        GETR    r0, 4
        SETR    2, r0
        KEPT
        NEXT    4
op_55:
        GETR    r0, 5
        SETR    2, r0
        KEPT
        NEXT    4
op_56:
        RD      r0, r9
        SETR    2, r0
        KEPT
        NEXTI   7
op_57:
        GETR    r0, 7
        SETR    2, r0
        KEPT
        NEXTI   4
op_58:
        GETR    r0, 0
        SETR    3, r0
        KEPT
        NEXT    4
op_59:
        GETR    r0, 1
        SETR    3, r0
        KEPT
        NEXT    4
op_5A:
        GETR    r0, 2
        SETR    3, r0
        KEPT
        NEXT    4
op_5C:
        GETR    r0, 4
        SETR    3, r0
        KEPT
        NEXT    4
op_5D:
        GETR    r0, 5
        SETR    3, r0
        KEPT
        NEXT    4
op_5E:
        RD      r0, r9
        SETR    3, r0
        KEPT
        NEXTI   7
op_5F:
        GETR    r0, 7
        SETR    3, r0
        KEPT
        NEXTI   4
op_60:
        GETR    r0, 0
        SETR    4, r0
        KEPT
        NEXT    4
op_61:
        GETR    r0, 1
        SETR    4, r0
        KEPT
        NEXT    4
op_62:
        GETR    r0, 2
        SETR    4, r0
        KEPT
        NEXT    4
op_63:
        GETR    r0, 3
        SETR    4, r0
        KEPT
        NEXT    4
op_65:
        GETR    r0, 5
        SETR    4, r0
        KEPT
        NEXT    4
op_66:
        RD      r0, r9
        SETR    4, r0
        KEPT
        NEXT    7
op_67:
        GETR    r0, 7
        SETR    4, r0
        KEPT
        NEXTI   4
op_68:
        GETR    r0, 0
        SETR    5, r0
        KEPT
        NEXT    4
op_69:
        GETR    r0, 1
        SETR    5, r0
        KEPT
        NEXT    4
op_6A:
        GETR    r0, 2
        SETR    5, r0
        KEPT
        NEXT    4
op_6B:
        GETR    r0, 3
        SETR    5, r0
        KEPT
        NEXT    4
op_6C:
        GETR    r0, 4
        SETR    5, r0
        KEPT
        NEXT    4
op_6E:
        RD      r0, r9
        SETR    5, r0
        KEPT
        NEXT    7
op_6F:
        GETR    r0, 7
        SETR    5, r0
        KEPT
        NEXTI   4
op_70:
        GETR    r0, 0
        WR      r9, r0
        KEPT
        NEXT    7
op_71:
        GETR    r0, 1
        WR      r9, r0
        KEPT
        NEXT    7
op_72:
        GETR    r0, 2
        WR      r9, r0
        KEPT
        NEXT    7
op_73:
        GETR    r0, 3
        WR      r9, r0
        KEPT
        NEXT    7
op_74:
        GETR    r0, 4
        WR      r9, r0
        KEPT
        NEXT    7
op_75:
        GETR    r0, 5
        WR      r9, r0
        KEPT
        NEXT    7
op_77:
        GETR    r0, 7
        WR      r9, r0
        KEPT
        NEXT    7
op_78:
        GETR    r0, 0
        SETR    7, r0
        KEPT
        NEXTI    4
op_79:
        GETR    r0, 1
        SETR    7, r0
        KEPT
        NEXTI    4
op_7A:
        GETR    r0, 2
        SETR    7, r0
        KEPT
        NEXTI    4
op_7B:
        GETR    r0, 3
        SETR    7, r0
        KEPT
        NEXTI    4
op_7C:
        GETR    r0, 4
        SETR    7, r0
        KEPT
        NEXTI    4
op_7D:
        GETR    r0, 5
        SETR    7, r0
        KEPT
        NEXTI    4
op_7E:
        RD      r0, r9
        SETR    7, r0
        KEPT
        NEXTI    7
        COLD_START
op_76:
        ldr     r3, [lr, #OFF_CPU]
        mov     r0, #1
        strb    r0, [r3, #CPU_HALTED]
        sub     r4, r4, #1
        sub     r11, r11, #4
        POLL
        KEPT
        GO      leave
        COLD_END
op_80:
        GETR    r0, 0
        b       alu_add
op_81:
        GETR    r0, 1
        b       alu_add
op_82:
        GETR    r0, 2
        b       alu_add
op_83:
        GETR    r0, 3
        b       alu_add
op_84:
        GETR    r0, 4
        b       alu_add
op_85:
        GETR    r0, 5
        b       alu_add
op_86:
        RD      r0, r9
        sub     r11, r11, #3
        b       alu_add
op_87:
        GETR    r0, 7
        b       alu_add
op_88:
        GETR    r0, 0
        b       alu_adc
op_89:
        GETR    r0, 1
        b       alu_adc
op_8A:
        GETR    r0, 2
        b       alu_adc
op_8B:
        GETR    r0, 3
        b       alu_adc
op_8C:
        GETR    r0, 4
        b       alu_adc
op_8D:
        GETR    r0, 5
        b       alu_adc
        COLD_START
op_8E:                                  @ ADC A,(HL): rare, in the cartridge
        RD      r0, r9
        sub     r11, r11, #3
        GO      alu_adc
        COLD_END
op_8F:
        GETR    r0, 7
        b       alu_adc
op_CE:
        IMM8    r0
        sub     r11, r11, #3
        b       alu_adc
op_90:
        GETR    r0, 0
        b       alu_sub
op_91:
        GETR    r0, 1
        b       alu_sub
op_92:
        GETR    r0, 2
        b       alu_sub
op_93:
        GETR    r0, 3
        b       alu_sub
op_94:
        GETR    r0, 4
        b       alu_sub
op_95:
        GETR    r0, 5
        b       alu_sub
op_96:
        RD      r0, r9
        sub     r11, r11, #3
        b       alu_sub
op_97:
        GETR    r0, 7
        b       alu_sub
op_98:
        GETR    r0, 0
        b       alu_sbc
op_99:
        GETR    r0, 1
        b       alu_sbc
op_9A:
        GETR    r0, 2
        b       alu_sbc
op_9B:
        GETR    r0, 3
        b       alu_sbc
op_9C:
        GETR    r0, 4
        b       alu_sbc
op_9D:
        GETR    r0, 5
        b       alu_sbc
        COLD_START
op_9E:                                  @ SBC A,(HL): rare, in the cartridge
        RD      r0, r9
        sub     r11, r11, #3
        GO      alu_sbc
        COLD_END
op_9F:
        GETR    r0, 7
        b       alu_sbc
        COLD_START
op_DE:                                  @ SBC A,n: rare, in the cartridge
        IMM8    r0
        sub     r11, r11, #3
        GO      alu_sbc
        COLD_END
op_A0:
        GETR    r0, 0
        b       alu_and
op_A1:
        GETR    r0, 1
        b       alu_and
op_A2:
        GETR    r0, 2
        b       alu_and
op_A3:
        GETR    r0, 3
        b       alu_and
op_A4:
        GETR    r0, 4
        b       alu_and
op_A5:
        GETR    r0, 5
        b       alu_and
op_A6:
        RD      r0, r9
        sub     r11, r11, #3
        b       alu_and
op_A7:
        GETR    r0, 7
        b       alu_and
op_A8:
        GETR    r0, 0
        b       alu_xor
op_A9:
        GETR    r0, 1
        b       alu_xor
op_AA:
        GETR    r0, 2
        b       alu_xor
op_AB:
        GETR    r0, 3
        b       alu_xor
op_AC:
        GETR    r0, 4
        b       alu_xor
op_AD:
        GETR    r0, 5
        b       alu_xor
op_AE:
        RD      r0, r9
        sub     r11, r11, #3
        b       alu_xor
op_AF:
        GETR    r0, 7
        b       alu_xor
op_B0:
        GETR    r0, 0
        b       alu_or
op_B1:
        GETR    r0, 1
        b       alu_or
op_B2:
        GETR    r0, 2
        b       alu_or
op_B3:
        GETR    r0, 3
        b       alu_or
op_B4:
        GETR    r0, 4
        b       alu_or
op_B5:
        GETR    r0, 5
        b       alu_or
op_B6:
        RD      r0, r9
        sub     r11, r11, #3
        b       alu_or
op_B7:
        GETR    r0, 7
        b       alu_or
op_B8:
        GETR    r0, 0
        b       alu_cp
op_B9:
        GETR    r0, 1
        b       alu_cp
op_BA:
        GETR    r0, 2
        b       alu_cp
op_BB:
        GETR    r0, 3
        b       alu_cp
op_BC:
        GETR    r0, 4
        b       alu_cp
op_BD:
        GETR    r0, 5
        b       alu_cp
op_BE:
        RD      r0, r9
        sub     r11, r11, #3
        b       alu_cp
op_BF:
        GETR    r0, 7
        b       alu_cp

@ The ALU operations on A and r0, shared by every operand form; 4 T-states of their own. The
@ immediate forms run into them.
alu_adc:
        and     r1, r6, #1
        add     r1, r1, r0
        add     r1, r1, r5
        b       1f
op_C6:
        IMM8    r0
        sub     r11, r11, #3
alu_add:
        add     r1, r5, r0
1:      eor     r3, r5, r0
        eor     r3, r3, r1
        and     r2, r3, #0x10
        eor     r3, r3, r1, lsr #1
        and     r3, r3, #0x80
        orr     r2, r2, r3, lsr #5
        orr     r2, r2, r1, lsr #8
        ands    r5, r1, #0xFF
        orreq   r2, r2, #0x40
        and     r3, r5, #0xA8
        orr     r2, r2, r3
        SETF    r2
        NEXTI    4
alu_sbc:
        and     r1, r6, #1
        add     r1, r1, r0
        sub     r1, r5, r1
        b       1f
op_D6:
        IMM8    r0
        sub     r11, r11, #3
alu_sub:
        sub     r1, r5, r0
1:      eor     r3, r5, r0
        eor     r3, r3, r1
        and     r2, r3, #0x10
        eor     r3, r3, r1, lsr #1
        and     r3, r3, #0x80
        orr     r2, r2, r3, lsr #5
        tst     r1, #0x100
        orrne   r2, r2, #1
        orr     r2, r2, #2
        ands    r5, r1, #0xFF
        orreq   r2, r2, #0x40
        and     r3, r5, #0xA8
        orr     r2, r2, r3
        SETF    r2
        NEXTI    4
op_FE:
        IMM8    r0
        sub     r11, r11, #3
alu_cp:
        mov     r1, r5, lsl #24
        subs    r1, r1, r0, lsl #24
        mrs     r2, cpsr
        add     r3, lr, #OFF_CPF
        ldrb    r2, [r3, r2, lsr #28]
        eor     r3, r5, r0
        eor     r3, r3, r1, lsr #24
        and     r3, r3, #0x10
        orr     r2, r2, r3
        and     r3, r0, #0x28
        orr     r2, r2, r3
        SETF    r2
        NEXTI    4
op_E6:
        IMM8    r0
        sub     r11, r11, #3
alu_and:
        and     r5, r5, r0
        add     r1, lr, #OFF_SZ53P
        ldrb    r2, [r1, r5]
        orr     r2, r2, #0x10
        SETF    r2
        NEXTI    4
op_EE:
        IMM8    r0
        sub     r11, r11, #3
alu_xor:
        eor     r5, r5, r0
        add     r1, lr, #OFF_SZ53P
        ldrb    r2, [r1, r5]
        SETF    r2
        NEXTI    4
op_F6:
        IMM8    r0
        sub     r11, r11, #3
alu_or:
        orr     r5, r5, r0
        add     r1, lr, #OFF_SZ53P
        ldrb    r2, [r1, r5]
        SETF    r2
        NEXTI    4

op_C0:
        tst     r6, #64
        bne     1f
        POP16   r4
        str     r4, [lr, #OFF_WZ]
        KEPT
        NEXTI    11
1:      KEPT
        NEXTI    5
op_C2:
        IMM16   r0
        str     r0, [lr, #OFF_WZ]
        KEPT
        tst     r6, #64
        bne     1f
        JPTO
1:      NEXTI    10
@ The conditional calls and RST 0 as well: a few a frame where games use them at all.
        COLD_START
op_C4:
        IMM16   r2
        str     r2, [lr, #OFF_WZ]
        tst     r6, #64
        bne     1f
        PUSH16  r4
        mov     r4, r2
        KEPT
        NEXTI    17
1:      KEPT
        NEXTI    10
        COLD_END
        COLD_START
op_C7:
        PUSH16  r4
        mov     r4, #0x00
        str     r4, [lr, #OFF_WZ]
        KEPT
        NEXTI    11
        COLD_END
op_C8:
        tst     r6, #64
        beq     1f
        POP16   r4
        str     r4, [lr, #OFF_WZ]
        KEPT
        NEXTI    11
1:      KEPT
        NEXTI    5
op_CA:
        IMM16   r0
        str     r0, [lr, #OFF_WZ]
        KEPT
        tst     r6, #64
        beq     1f
        JPTO
1:      NEXTI    10
        COLD_START
op_CC:
        IMM16   r2
        str     r2, [lr, #OFF_WZ]
        tst     r6, #64
        beq     1f
        PUSH16  r4
        mov     r4, r2
        KEPT
        NEXTI    17
1:      KEPT
        NEXTI    10
        COLD_END
op_CF:
        PUSH16  r4
        mov     r4, #0x08
        str     r4, [lr, #OFF_WZ]
        KEPT
        NEXTI    11
op_D0:
        tst     r6, #1
        bne     1f
        POP16   r4
        str     r4, [lr, #OFF_WZ]
        KEPT
        NEXT    11
1:      KEPT
        NEXT    5
op_D2:
        IMM16   r0
        str     r0, [lr, #OFF_WZ]
        KEPT
        tst     r6, #1
        bne     1f
        JPTO
1:      NEXT    10
        COLD_START
op_D4:
        IMM16   r2
        str     r2, [lr, #OFF_WZ]
        tst     r6, #1
        bne     1f
        PUSH16  r4
        mov     r4, r2
        KEPT
        NEXT    17
1:      KEPT
        NEXT    10
        COLD_END
op_D7:
        PUSH16  r4
        mov     r4, #0x10
        str     r4, [lr, #OFF_WZ]
        KEPT
        NEXT    11
op_D8:
        tst     r6, #1
        beq     1f
        POP16   r4
        str     r4, [lr, #OFF_WZ]
        KEPT
        NEXT    11
1:      KEPT
        NEXT    5
op_DA:
        IMM16   r0
        str     r0, [lr, #OFF_WZ]
        KEPT
        tst     r6, #1
        beq     1f
        JPTO
1:      NEXT    10
        COLD_START
op_DC:
        IMM16   r2
        str     r2, [lr, #OFF_WZ]
        tst     r6, #1
        beq     1f
        PUSH16  r4
        mov     r4, r2
        KEPT
        NEXT    17
1:      KEPT
        NEXT    10
        COLD_END
op_DF:
        PUSH16  r4
        mov     r4, #0x18
        str     r4, [lr, #OFF_WZ]
        KEPT
        NEXT    11
        COLD_START
op_E0:
        tst     r6, #4
        bne     1f
        POP16   r4
        str     r4, [lr, #OFF_WZ]
        KEPT
        NEXT    11
1:      KEPT
        NEXT    5
op_E2:
        IMM16   r0
        str     r0, [lr, #OFF_WZ]
        KEPT
        tst     r6, #4
        bne     1f
        JPTO
1:      NEXT    10
op_E4:
        IMM16   r2
        str     r2, [lr, #OFF_WZ]
        tst     r6, #4
        bne     1f
        PUSH16  r4
        mov     r4, r2
        KEPT
        NEXT    17
1:      KEPT
        NEXT    10
        COLD_END
op_E7:
        PUSH16  r4
        mov     r4, #0x20
        str     r4, [lr, #OFF_WZ]
        KEPT
        NEXT    11
        COLD_START
op_E8:
        tst     r6, #4
        beq     1f
        POP16   r4
        str     r4, [lr, #OFF_WZ]
        KEPT
        NEXT    11
1:      KEPT
        NEXT    5
op_EA:
        IMM16   r0
        str     r0, [lr, #OFF_WZ]
        KEPT
        tst     r6, #4
        beq     1f
        JPTO
1:      NEXT    10
op_EC:
        IMM16   r2
        str     r2, [lr, #OFF_WZ]
        tst     r6, #4
        beq     1f
        PUSH16  r4
        mov     r4, r2
        KEPT
        NEXT    17
1:      KEPT
        NEXT    10
        COLD_END
op_EF:
        PUSH16  r4
        mov     r4, #0x28
        str     r4, [lr, #OFF_WZ]
        KEPT
        NEXT    11
op_F0:
        tst     r6, #128
        bne     1f
        POP16   r4
        str     r4, [lr, #OFF_WZ]
        KEPT
        NEXT    11
1:      KEPT
        NEXT    5
        COLD_START
op_F2:
        IMM16   r0
        str     r0, [lr, #OFF_WZ]
        KEPT
        tst     r6, #128
        bne     1f
        JPTO
1:      NEXT    10
        COLD_END
        COLD_START
op_F4:
        IMM16   r2
        str     r2, [lr, #OFF_WZ]
        tst     r6, #128
        bne     1f
        PUSH16  r4
        mov     r4, r2
        KEPT
        NEXT    17
1:      KEPT
        NEXT    10
        COLD_END
op_F7:
        PUSH16  r4
        mov     r4, #0x30
        str     r4, [lr, #OFF_WZ]
        KEPT
        NEXT    11
op_F8:
        tst     r6, #128
        beq     1f
        POP16   r4
        str     r4, [lr, #OFF_WZ]
        KEPT
        NEXT    11
1:      KEPT
        NEXT    5
        COLD_START
op_FA:
        IMM16   r0
        str     r0, [lr, #OFF_WZ]
        KEPT
        tst     r6, #128
        beq     1f
        JPTO
1:      NEXT    10
        COLD_END
        COLD_START
op_FC:
        IMM16   r2
        str     r2, [lr, #OFF_WZ]
        tst     r6, #128
        beq     1f
        PUSH16  r4
        mov     r4, r2
        KEPT
        NEXT    17
1:      KEPT
        NEXT    10
        COLD_END
op_FF:
        PUSH16  r4
        mov     r4, #0x38
        str     r4, [lr, #OFF_WZ]
        KEPT
        NEXT    11
op_C1:
        POP16   r7
        KEPT
        NEXTI    10
op_C5:
        PUSH16  r7
        KEPT
        NEXTI    11
op_D1:
        POP16   r8
        KEPT
        NEXTI   10
op_D5:
        PUSH16  r8
        KEPT
        NEXTI   11
op_E1:
        POP16   r9
        KEPT
        NEXTI   10
op_E5:
        PUSH16  r9
        KEPT
        NEXTI   11
op_F1:
        POP16   r2
        mov     r5, r2, lsr #8
        and     r6, r2, #0xFF
        NEXTI   10
op_F5:
        and     r2, r6, #0xFF
        orr     r2, r2, r5, lsl #8
        PUSH16  r2
        KEPT
        NEXTI   11
op_C3:
        IMM16   r0
        str     r0, [lr, #OFF_WZ]
        KEPT
        JPTO
        NEXTI    10
op_C9:
        POP16   r4
        str     r4, [lr, #OFF_WZ]
        KEPT
        NEXTI    10
op_CD:
        IMM16   r2
        str     r2, [lr, #OFF_WZ]
        PUSH16  r4
        mov     r4, r2
        KEPT
        NEXTI    17
op_D3:
        IMM8    r1
        add     r0, r1, #1
        and     r0, r0, #0xFF
        orr     r0, r0, r5, lsl #8
        str     r0, [lr, #OFF_WZ]
        orr     r1, r1, r5, lsl #8
        mov     r2, r5
        mov     r0, #7
        bl      io_out
        KEPT
        NEXTI   11
op_DB:
        IMM8    r1
        orr     r1, r1, r5, lsl #8
        add     r0, r1, #1
        str     r0, [lr, #OFF_WZ]
        @ The V counter while it holds as last read (see vdp_vcounter), here: games poll it.
        and     r3, r1, #0xC1
        cmp     r3, #0x40
        bne     1f
        ldr     r0, [lr, #OFF_BASE]
        ldr     r2, [lr, #OFF_VC_UNTIL]
        sub     r0, r0, r11
        add     r0, r0, #7
        cmp     r0, r2
        bge     1f
        ldr     r5, [lr, #OFF_VC_VALUE]
        KEPT
        NEXTI   11
1:      mov     r0, #7
        bl      io_in
        mov     r5, r0
        KEPT
        NEXT    11
op_D9:
        ldr     r3, [lr, #OFF_CPU]
        ldrh    r0, [r3, #CPU_BC2]
        strh    r7, [r3, #CPU_BC2]
        mov     r7, r0
        ldrh    r0, [r3, #CPU_DE2]
        strh    r8, [r3, #CPU_DE2]
        mov     r8, r0
        ldrh    r0, [r3, #CPU_HL2]
        strh    r9, [r3, #CPU_HL2]
        mov     r9, r0
        KEPT
        NEXT    4
op_E3:
        mov     r0, r10, lsr #16
        RD      r2, r0
        add     r0, r0, #1
        RD      r1, r0
        orr     r2, r2, r1, lsl #8
        mov     r1, r9, lsr #8
        WR      r0, r1
        sub     r0, r0, #1
        WR      r0, r9
        mov     r9, r2
        str     r9, [lr, #OFF_WZ]
        KEPT
        NEXT    19
op_E9:
        mov     r4, r9
        KEPT
        NEXT    4
op_EB:
        mov     r0, r8
        mov     r8, r9
        mov     r9, r0
        KEPT
        NEXT    4
op_F3:
        ldr     r3, [lr, #OFF_CPU]
        mov     r0, #0
        strb    r0, [r3, #CPU_IFF1]
        strb    r0, [r3, #CPU_IFF2]
        KEPT
        NEXT    4
op_F9:
        mov     r10, r9, lsl #16
        KEPT
        NEXT    6
op_FB:
        ldr     r3, [lr, #OFF_CPU]
        mov     r0, #1
        strb    r0, [r3, #CPU_IFF1]
        strb    r0, [r3, #CPU_IFF2]
        sub     r11, r11, #4
        KEPT
        @ With no interrupt waiting and the run going on past EI, the next instruction runs as
        @ any other: an interrupt it or the run's end brings up is taken after it (io_after and
        @ check look at /INT once it is done), as the deferred acceptance has it.
        ldrh    r1, [r3, #CPU_IRQ]      @ and NMI in the high byte
        cmp     r1, #0
        bne     1f
        cmp     r11, #0
        ble     1f
        RD      r0, r4                  @ the next fetch in line, CP n maybe ei_scroll's loop
        add     r4, r4, #1
        add     r12, r12, #1
        cmp     r0, #0xFE
        ldreq   pc, =ei_scroll
        ldr     pc, [lr, r0, lsl #2]
1:      strb    r0, [r3, #CPU_EIPENDING]
        POLL
        b       leave
        .ltorg


@ ---- CB: one handler; the operand by its register field, the operation by the rest.
@ CBMODE says where the result goes: 0 a register, 1 (HL), 2 (IX+d) and also a register. It is 0
@ between instructions (cb_store puts it back), so the register forms need not set it.
op_CB:
        IMM8    r0
        add     r12, r12, #1
        and     r1, r0, #7
        cmp     r1, #6
        beq     cb_mem
        add     pc, pc, r1, lsl #3
        nop
        mov     r2, r7, lsr #8
        b       cb_reg
        and     r2, r7, #0xFF
        b       cb_reg
        mov     r2, r8, lsr #8
        b       cb_reg
        and     r2, r8, #0xFF
        b       cb_reg
        mov     r2, r9, lsr #8
        b       cb_reg
        and     r2, r9, #0xFF
        b       cb_reg
        nop
        nop
        mov     r2, r5
cb_reg:
        cmp     r0, #0x40
        bhs     cb_reg_bit
@ Shifts and rotates of r2 by r0 >> 3, F set.
cb_rot:
        mov     r3, r0, lsr #3
        add     pc, pc, r3, lsl #5
        nop
        mov     r0, r2, lsr #7
        orr     r2, r0, r2, lsl #1
        b       cb_rot_done
        nop
        nop
        nop
        nop
        nop
        and     r0, r2, #1
        mov     r2, r2, lsr #1
        orr     r2, r2, r0, lsl #7
        b       cb_rot_done
        nop
        nop
        nop
        nop
        mov     r0, r2, lsr #7
        and     r3, r6, #1
        orr     r2, r3, r2, lsl #1
        b       cb_rot_done
        nop
        nop
        nop
        nop
        and     r0, r2, #1
        and     r3, r6, #1
        mov     r2, r2, lsr #1
        orr     r2, r2, r3, lsl #7
        b       cb_rot_done
        nop
        nop
        nop
        mov     r0, r2, lsr #7
        mov     r2, r2, lsl #1
        b       cb_rot_done
        nop
        nop
        nop
        nop
        nop
        and     r0, r2, #1
        and     r3, r2, #0x80
        orr     r2, r3, r2, lsr #1
        b       cb_rot_done
        nop
        nop
        nop
        nop
        mov     r0, r2, lsr #7
        mov     r2, r2, lsl #1
        orr     r2, r2, #1
        b       cb_rot_done
        nop
        nop
        nop
        nop
        and     r0, r2, #1
        mov     r2, r2, lsr #1
cb_rot_done:
        and     r2, r2, #0xFF
        add     r3, lr, #OFF_SZ53P
        ldrb    r3, [r3, r2]
        orr     r3, r3, r0
        SETF    r3
@ The result r2 to where CBMODE says; r1 the register field.
cb_store:
        ldr     r3, [lr, #OFF_CBMODE]
        cmp     r3, #0
        bne     cb_store_mem
cb_store_reg:
        add     pc, pc, r1, lsl #5
        nop
        and     r7, r7, #0xFF
        orr     r7, r7, r2, lsl #8
        subs    r11, r11, #8
        bgt     fetch
        b       leave
        nop
        nop
        nop
        bic     r7, r7, #0xFF
        orr     r7, r7, r2
        subs    r11, r11, #8
        bgt     fetch
        b       leave
        nop
        nop
        nop
        and     r8, r8, #0xFF
        orr     r8, r8, r2, lsl #8
        subs    r11, r11, #8
        bgt     fetch
        b       leave
        nop
        nop
        nop
        bic     r8, r8, #0xFF
        orr     r8, r8, r2
        subs    r11, r11, #8
        bgt     fetch
        b       leave
        nop
        nop
        nop
        and     r9, r9, #0xFF
        orr     r9, r9, r2, lsl #8
        subs    r11, r11, #8
        bgt     fetch
        b       leave
        nop
        nop
        nop
        bic     r9, r9, #0xFF
        orr     r9, r9, r2
        subs    r11, r11, #8
        bgt     fetch
        b       leave
        nop
        nop
        nop
        subs    r11, r11, #8
        bgt     fetch
        b       leave
        nop
        nop
        nop
        nop
        nop
        mov     r5, r2
        subs    r11, r11, #8
        bgt     fetch
        b       leave
        nop
        nop
        nop
        nop
cb_store_mem:
        mov     r0, #0
        str     r0, [lr, #OFF_CBMODE]
        cmp     r3, #1
        beq     2f
        ldr     r0, [lr, #OFF_TMP]
        WR      r0, r2
        sub     r11, r11, #11
        cmp     r1, #6
        bne     cb_store_reg
        NEXTI    8
2:      WR      r9, r2
        NEXTI    15
cb_reg_bit:
        cmp     r0, #0x80
        bhs     cb_resset
        mov     r3, r2
        bl      cb_bit
        NEXTI    8
cb_mem:
        RD      r2, r9
        cmp     r0, #0x40
        blo     1f
        cmp     r0, #0x80
        bhs     1f
        ldr     r3, [lr, #OFF_WZ]
        mov     r3, r3, lsr #8
        bl      cb_bit
        NEXTI    12
1:      mov     r3, #1
        str     r3, [lr, #OFF_CBMODE]
        cmp     r0, #0x40
        blo     cb_rot
@ RES and SET of bit (r0 >> 3) & 7 of r2.
cb_resset:
        and     r3, r0, #0x38
        mov     r3, r3, lsr #3
        tst     r0, #0x40
        mov     r0, #1
        orrne   r2, r2, r0, lsl r3
        biceq   r2, r2, r0, lsl r3
        KEPT
        b       cb_store
@ BIT (r0 >> 3) & 7 of r2, bits 5 and 3 from r3; F set. Called with bl; returns with lr = K.
cb_bit:
        mov     r1, r0, lsr #3
        and     r1, r1, #7
        mov     r0, #1
        and     r1, r2, r0, lsl r1
        and     r0, r6, #1
        orr     r0, r0, #0x10
        and     r3, r3, #0x28
        orr     r0, r0, r3
        and     r3, r1, #0x80
        orr     r0, r0, r3
        cmp     r1, #0
        orreq   r0, r0, #0x44
        SETF    r0
        mov     r0, lr
        ldr     lr, =K
        bx      r0
        .ltorg

@ ---- ED.
op_ED:
        IMM8    r0
        add     r12, r12, #1
        sub     r0, r0, #0x40
        cmp     r0, #0x80
        addlo   r1, lr, #OFF_EDTAB
        ldrlo   pc, [r1, r0, lsl #2]
        ldr     pc, =ed_nop
        COLD_START
ed_nop:                                 @ the undefined ED opcodes: in the cartridge
        KEPT
        NEXT    8
ed_in_0:
        mov     r1, r7
        add     r0, r7, #1
        str     r0, [lr, #OFF_WZ]
        mov     r0, #8
        CALL    io_in
        add     r1, lr, #OFF_SZ53P
        ldrb    r1, [r1, r0]
        and     r2, r6, #1
        orr     r2, r2, r1
        SETF    r2
        SETR    0, r0
        NEXT    12
        COLD_END
ed_out_0:
        add     r0, r7, #1
        str     r0, [lr, #OFF_WZ]
        GETR    r2, 0
        mov     r1, r7
        mov     r0, #8
        bl      io_out
        KEPT
        NEXT    12
        COLD_START
ed_in_1:
        mov     r1, r7
        add     r0, r7, #1
        str     r0, [lr, #OFF_WZ]
        mov     r0, #8
        CALL    io_in
        add     r1, lr, #OFF_SZ53P
        ldrb    r1, [r1, r0]
        and     r2, r6, #1
        orr     r2, r2, r1
        SETF    r2
        SETR    1, r0
        NEXT    12
@ OUT (C),C: the port's own number to it, rare.
ed_out_1:
        add     r0, r7, #1
        str     r0, [lr, #OFF_WZ]
        GETR    r2, 1
        mov     r1, r7
        mov     r0, #8
        CALL    io_out
        KEPT
        NEXT    12
ed_in_2:
        mov     r1, r7
        add     r0, r7, #1
        str     r0, [lr, #OFF_WZ]
        mov     r0, #8
        CALL    io_in
        add     r1, lr, #OFF_SZ53P
        ldrb    r1, [r1, r0]
        and     r2, r6, #1
        orr     r2, r2, r1
        SETF    r2
        SETR    2, r0
        NEXT    12
        COLD_END
ed_out_2:
        add     r0, r7, #1
        str     r0, [lr, #OFF_WZ]
        GETR    r2, 2
        mov     r1, r7
        mov     r0, #8
        bl      io_out
        KEPT
        NEXT    12
        COLD_START
ed_in_3:
        mov     r1, r7
        add     r0, r7, #1
        str     r0, [lr, #OFF_WZ]
        mov     r0, #8
        CALL    io_in
        add     r1, lr, #OFF_SZ53P
        ldrb    r1, [r1, r0]
        and     r2, r6, #1
        orr     r2, r2, r1
        SETF    r2
        SETR    3, r0
        NEXT    12
        COLD_END
ed_out_3:
        add     r0, r7, #1
        str     r0, [lr, #OFF_WZ]
        GETR    r2, 3
        mov     r1, r7
        mov     r0, #8
        bl      io_out
        KEPT
        NEXT    12
        COLD_START
ed_in_4:
        mov     r1, r7
        add     r0, r7, #1
        str     r0, [lr, #OFF_WZ]
        mov     r0, #8
        CALL    io_in
        add     r1, lr, #OFF_SZ53P
        ldrb    r1, [r1, r0]
        and     r2, r6, #1
        orr     r2, r2, r1
        SETF    r2
        SETR    4, r0
        NEXT    12
        COLD_END
ed_out_4:
        add     r0, r7, #1
        str     r0, [lr, #OFF_WZ]
        GETR    r2, 4
        mov     r1, r7
        mov     r0, #8
        bl      io_out
        KEPT
        NEXT    12
        COLD_START
ed_in_5:
        mov     r1, r7
        add     r0, r7, #1
        str     r0, [lr, #OFF_WZ]
        mov     r0, #8
        CALL    io_in
        add     r1, lr, #OFF_SZ53P
        ldrb    r1, [r1, r0]
        and     r2, r6, #1
        orr     r2, r2, r1
        SETF    r2
        SETR    5, r0
        NEXT    12
        COLD_END
ed_out_5:
        add     r0, r7, #1
        str     r0, [lr, #OFF_WZ]
        GETR    r2, 5
        mov     r1, r7
        mov     r0, #8
        bl      io_out
        KEPT
        NEXT    12
        COLD_START
ed_in_6:
        mov     r1, r7
        add     r0, r7, #1
        str     r0, [lr, #OFF_WZ]
        mov     r0, #8
        CALL    io_in
        add     r1, lr, #OFF_SZ53P
        ldrb    r1, [r1, r0]
        and     r2, r6, #1
        orr     r2, r2, r1
        SETF    r2
        NEXT    12
        COLD_END
        COLD_START
ed_out_6:
        add     r0, r7, #1
        str     r0, [lr, #OFF_WZ]
        mov     r2, #0
        mov     r1, r7
        mov     r0, #8
        CALL    io_out
        KEPT
        NEXT    12
        COLD_END
        COLD_START
ed_in_7:
        mov     r1, r7
        add     r0, r7, #1
        str     r0, [lr, #OFF_WZ]
        mov     r0, #8
        CALL    io_in
        add     r1, lr, #OFF_SZ53P
        ldrb    r1, [r1, r0]
        and     r2, r6, #1
        orr     r2, r2, r1
        SETF    r2
        SETR    7, r0
        NEXT    12
        COLD_END
ed_out_7:
        add     r0, r7, #1
        str     r0, [lr, #OFF_WZ]
        GETR    r2, 7
        mov     r1, r7
        mov     r0, #8
        bl      io_out
        KEPT
        NEXT    12
ed_sbc_bc:
        mov     r0, r7
        b       ed_sbc16
ed_adc_bc:
        mov     r0, r7
        ldr     pc, =ed_adc16
ed_st_bc:
        mov     r0, r7
        mov     r2, r0
        IMM16   r0
        WR      r0, r2
        add     r0, r0, #1
        mov     r1, r2, lsr #8
        WR      r0, r1
        str     r0, [lr, #OFF_WZ]
        KEPT
        NEXT    20
ed_ld_bc:
        IMM16   r0
        RD      r2, r0
        add     r0, r0, #1
        str     r0, [lr, #OFF_WZ]
        RD      r1, r0
        orr     r2, r2, r1, lsl #8
        mov     r7, r2
        KEPT
        NEXT    20
ed_sbc_de:
        mov     r0, r8
        b       ed_sbc16
ed_adc_de:
        mov     r0, r8
        ldr     pc, =ed_adc16
        COLD_START
ed_st_de:
        mov     r0, r8
        mov     r2, r0
        IMM16   r0
        WR      r0, r2
        add     r0, r0, #1
        mov     r1, r2, lsr #8
        WR      r0, r1
        str     r0, [lr, #OFF_WZ]
        KEPT
        NEXT    20
        COLD_END
ed_ld_de:
        IMM16   r0
        RD      r2, r0
        add     r0, r0, #1
        str     r0, [lr, #OFF_WZ]
        RD      r1, r0
        orr     r2, r2, r1, lsl #8
        mov     r8, r2
        KEPT
        NEXT    20
ed_sbc_hl:
        mov     r0, r9
        b       ed_sbc16
ed_adc_hl:
        mov     r0, r9
        ldr     pc, =ed_adc16
        COLD_START
ed_st_hl:
        mov     r0, r9
        mov     r2, r0
        IMM16   r0
        WR      r0, r2
        add     r0, r0, #1
        mov     r1, r2, lsr #8
        WR      r0, r1
        str     r0, [lr, #OFF_WZ]
        KEPT
        NEXT    20
        COLD_END
        COLD_START
ed_ld_hl:
        IMM16   r0
        RD      r2, r0
        add     r0, r0, #1
        str     r0, [lr, #OFF_WZ]
        RD      r1, r0
        orr     r2, r2, r1, lsl #8
        mov     r9, r2
        KEPT
        NEXT    20
        COLD_END
ed_sbc_sp:
        mov     r0, r10, lsr #16
        b       ed_sbc16
ed_adc_sp:
        mov     r0, r10, lsr #16
        ldr     pc, =ed_adc16
        COLD_START
ed_st_sp:
        mov     r0, r10, lsr #16
        mov     r2, r0
        IMM16   r0
        WR      r0, r2
        add     r0, r0, #1
        mov     r1, r2, lsr #8
        WR      r0, r1
        str     r0, [lr, #OFF_WZ]
        KEPT
        NEXT    20
        COLD_END
        COLD_START
ed_ld_sp:
        IMM16   r0
        RD      r2, r0
        add     r0, r0, #1
        str     r0, [lr, #OFF_WZ]
        RD      r1, r0
        orr     r2, r2, r1, lsl #8
        mov     r10, r2, lsl #16
        KEPT
        NEXT    20
        COLD_END
        COLD_START
ed_adc16:
        add     r1, r9, #1
        str     r1, [lr, #OFF_WZ]
        and     r1, r6, #1
        add     r1, r1, r0
        add     r1, r1, r9
        eor     r3, r9, r0
        eor     r3, r3, r1
        and     r2, r3, #0x1000
        mov     r2, r2, lsr #8
        eor     r3, r3, r1, lsr #1
        and     r3, r3, #0x8000
        orr     r2, r2, r3, lsr #13
        orr     r2, r2, r1, lsr #16
        and     r3, r1, #0xA800
        orr     r2, r2, r3, lsr #8
        bics    r9, r1, #0x10000
        orreq   r2, r2, #0x40
        SETF    r2
        NEXT    15
        COLD_END
ed_sbc16:
        add     r1, r9, #1
        str     r1, [lr, #OFF_WZ]
        and     r1, r6, #1
        add     r1, r1, r0
        sub     r1, r9, r1
        eor     r3, r9, r0
        eor     r3, r3, r1
        and     r2, r3, #0x1000
        mov     r2, r2, lsr #8
        eor     r3, r3, r1, lsr #1
        and     r3, r3, #0x8000
        orr     r2, r2, r3, lsr #13
        tst     r1, #0x10000
        orrne   r2, r2, #1
        orr     r2, r2, #2
        and     r3, r1, #0xA800
        orr     r2, r2, r3, lsr #8
        mov     r9, r1, lsl #16
        movs    r9, r9, lsr #16
        orreq   r2, r2, #0x40
        SETF    r2
        NEXT    15
        COLD_START
ed_neg:                                 @ NEG: rare, in the cartridge
        mov     r0, r5
        mov     r5, #0
        sub     r11, r11, #4
        GO      alu_sub
        COLD_END
ed_retn:
        POP16   r4
        str     r4, [lr, #OFF_WZ]
        ldr     r3, [lr, #OFF_CPU]
        ldrb    r0, [r3, #CPU_IFF2]
        strb    r0, [r3, #CPU_IFF1]
        sub     r11, r11, #14
        POLL
        KEPT
        b       leave
        COLD_START
ed_im0:
        mov     r0, #0
        b       1f
        COLD_END
        COLD_START
ed_im1:
        mov     r0, #1
        b       1f
        COLD_END
        COLD_START
ed_im2:
        mov     r0, #2
1:      ldr     r3, [lr, #OFF_CPU]
        strb    r0, [r3, #CPU_IM]
        KEPT
        NEXT    8
        COLD_END
        COLD_START
ed_ld_i_a:
        ldr     r3, [lr, #OFF_CPU]
        strb    r5, [r3, #CPU_I]
        KEPT
        NEXT    9
        COLD_END
        COLD_START
ed_ld_r_a:
        ldr     r3, [lr, #OFF_CPU]
        strb    r5, [r3, #CPU_R]
        mov     r12, r5
        KEPT
        NEXT    9
        COLD_END
ed_ld_a_i:
        ldr     r3, [lr, #OFF_CPU]
        ldrb    r5, [r3, #CPU_I]
        b       1f
ed_ld_a_r:
        ldr     r3, [lr, #OFF_CPU]
        ldrb    r5, [r3, #CPU_R]
        and     r5, r5, #0x80
        and     r0, r12, #0x7F
        orr     r5, r5, r0
1:      add     r1, lr, #OFF_SZ53
        ldrb    r1, [r1, r5]
        and     r2, r6, #1
        orr     r2, r2, r1
        ldrb    r0, [r3, #CPU_IFF2]
        cmp     r0, #0
        orrne   r2, r2, #4
        SETF    r2
        NEXT    9
        COLD_START
ed_rrd:
        RD      r0, r9
        mov     r1, r0, lsr #4
        orr     r1, r1, r5, lsl #4
        WR      r9, r1
        and     r5, r5, #0xF0
        and     r0, r0, #0x0F
        orr     r5, r5, r0
        b       1f
        COLD_END
        COLD_START
ed_rld:
        RD      r0, r9
        and     r1, r5, #0x0F
        orr     r1, r1, r0, lsl #4
        WR      r9, r1
        and     r5, r5, #0xF0
        orr     r5, r5, r0, lsr #4
1:      add     r0, r9, #1
        str     r0, [lr, #OFF_WZ]
        add     r1, lr, #OFF_SZ53P
        ldrb    r1, [r1, r5]
        and     r2, r6, #1
        orr     r2, r2, r1
        SETF    r2
        NEXT    18
        COLD_END
ed_ldi:
        RD      r2, r9
        WR      r8, r2
        add     r9, r9, #1
        mov     r9, r9, lsl #16
        mov     r9, r9, lsr #16
        add     r8, r8, #1
        mov     r8, r8, lsl #16
        mov     r8, r8, lsr #16
        sub     r7, r7, #1
        mov     r7, r7, lsl #16
        movs    r7, r7, lsr #16
        and     r0, r6, #0xC1
        orrne   r0, r0, #4
        add     r2, r2, r5
        and     r1, r2, #8
        orr     r0, r0, r1
        and     r1, r2, #2
        orr     r0, r0, r1, lsl #4
        SETF    r0
        NEXT    16
        COLD_START
ed_cpi:                                 @ CPI: rare alone, in the cartridge
        RD      r0, r9
        sub     r1, r5, r0
        eor     r2, r5, r0
        eor     r2, r2, r1
        and     r2, r2, #0x10
        add     r9, r9, #1
        mov     r9, r9, lsl #16
        mov     r9, r9, lsr #16
        sub     r7, r7, #1
        mov     r7, r7, lsl #16
        mov     r7, r7, lsr #16
        ldr     r0, [lr, #OFF_WZ]
        add     r0, r0, #1
        str     r0, [lr, #OFF_WZ]
        sub     r0, r1, r2, lsr #4
        and     r3, r0, #8
        orr     r2, r2, r3
        and     r3, r0, #2
        orr     r2, r2, r3, lsl #4
        and     r3, r6, #1
        orr     r2, r2, r3
        orr     r2, r2, #2
        cmp     r7, #0
        orrne   r2, r2, #4
        ands    r1, r1, #0xFF
        orreq   r2, r2, #0x40
        and     r3, r1, #0x80
        orr     r2, r2, r3
        SETF    r2
        NEXT    16
ed_ini:
        mov     r1, r7
        add     r0, r7, #1
        str     r0, [lr, #OFF_WZ]
        mov     r0, #9
        CALL    io_in
        WR      r9, r0
        add     r9, r9, #1
        mov     r9, r9, lsl #16
        mov     r9, r9, lsr #16
        add     r1, r7, #1
        and     r1, r1, #0xFF
        GO    ed_io_flags
        COLD_END
ed_outi:
        RD      r2, r9
        sub     r7, r7, #0x100
        mov     r7, r7, lsl #16
        mov     r7, r7, lsr #16
        add     r0, r7, #1
        str     r0, [lr, #OFF_WZ]
        str     r2, [lr, #OFF_TMP]
        mov     r1, r7
        mov     r0, #12
        bl      io_out
        ldr     r0, [lr, #OFF_TMP]
        add     r9, r9, #1
        mov     r9, r9, lsl #16
        mov     r9, r9, lsr #16
        and     r1, r9, #0xFF
        mov     r2, #0                  @ B already counted down, for the port
        b       ed_io_flags_b
        COLD_START
ed_ldd:
        RD      r2, r9
        WR      r8, r2
        sub     r9, r9, #1
        mov     r9, r9, lsl #16
        mov     r9, r9, lsr #16
        sub     r8, r8, #1
        mov     r8, r8, lsl #16
        mov     r8, r8, lsr #16
        sub     r7, r7, #1
        mov     r7, r7, lsl #16
        movs    r7, r7, lsr #16
        and     r0, r6, #0xC1
        orrne   r0, r0, #4
        add     r2, r2, r5
        and     r1, r2, #8
        orr     r0, r0, r1
        and     r1, r2, #2
        orr     r0, r0, r1, lsl #4
        SETF    r0
        NEXT    16
        COLD_END
        COLD_START
ed_cpd:
        RD      r0, r9
        sub     r1, r5, r0
        eor     r2, r5, r0
        eor     r2, r2, r1
        and     r2, r2, #0x10
        sub     r9, r9, #1
        mov     r9, r9, lsl #16
        mov     r9, r9, lsr #16
        sub     r7, r7, #1
        mov     r7, r7, lsl #16
        mov     r7, r7, lsr #16
        ldr     r0, [lr, #OFF_WZ]
        sub     r0, r0, #1
        str     r0, [lr, #OFF_WZ]
        sub     r0, r1, r2, lsr #4
        and     r3, r0, #8
        orr     r2, r2, r3
        and     r3, r0, #2
        orr     r2, r2, r3, lsl #4
        and     r3, r6, #1
        orr     r2, r2, r3
        orr     r2, r2, #2
        cmp     r7, #0
        orrne   r2, r2, #4
        ands    r1, r1, #0xFF
        orreq   r2, r2, #0x40
        and     r3, r1, #0x80
        orr     r2, r2, r3
        SETF    r2
        NEXT    16
        COLD_END
        COLD_START
ed_ind:
        mov     r1, r7
        sub     r0, r7, #1
        str     r0, [lr, #OFF_WZ]
        mov     r0, #9
        CALL    io_in
        WR      r9, r0
        sub     r9, r9, #1
        mov     r9, r9, lsl #16
        mov     r9, r9, lsr #16
        sub     r1, r7, #1
        and     r1, r1, #0xFF
        GO    ed_io_flags
        COLD_END
        COLD_START
ed_outd:
        RD      r2, r9
        sub     r7, r7, #0x100
        mov     r7, r7, lsl #16
        mov     r7, r7, lsr #16
        sub     r0, r7, #1
        str     r0, [lr, #OFF_WZ]
        str     r2, [lr, #OFF_TMP]
        mov     r1, r7
        mov     r0, #12
        CALL    io_out
        ldr     r0, [lr, #OFF_TMP]
        sub     r9, r9, #1
        mov     r9, r9, lsl #16
        mov     r9, r9, lsr #16
        and     r1, r9, #0xFF
        add     r7, r7, #0x100
        GO    ed_io_flags
        COLD_END
ed_ldir:
        RD      r2, r9
        WR      r8, r2
        add     r9, r9, #1
        mov     r9, r9, lsl #16
        mov     r9, r9, lsr #16
        add     r8, r8, #1
        mov     r8, r8, lsl #16
        mov     r8, r8, lsr #16
        sub     r7, r7, #1
        mov     r7, r7, lsl #16
        movs    r7, r7, lsr #16
        and     r0, r6, #0xC1
        orrne   r0, r0, #4
        add     r2, r2, r5
        and     r1, r2, #8
        orr     r0, r0, r1
        and     r1, r2, #2
        orr     r0, r0, r1, lsl #4
        SETF    r0
        cmp     r7, #0
        subne   r4, r4, #2
        addne   r0, r4, #1
        strne   r0, [lr, #OFF_WZ]
        subne   r11, r11, #5
        NEXT    16
        COLD_START
ed_cpir:
        RD      r0, r9
        sub     r1, r5, r0
        eor     r2, r5, r0
        eor     r2, r2, r1
        and     r2, r2, #0x10
        add     r9, r9, #1
        mov     r9, r9, lsl #16
        mov     r9, r9, lsr #16
        sub     r7, r7, #1
        mov     r7, r7, lsl #16
        mov     r7, r7, lsr #16
        ldr     r0, [lr, #OFF_WZ]
        add     r0, r0, #1
        str     r0, [lr, #OFF_WZ]
        sub     r0, r1, r2, lsr #4
        and     r3, r0, #8
        orr     r2, r2, r3
        and     r3, r0, #2
        orr     r2, r2, r3, lsl #4
        and     r3, r6, #1
        orr     r2, r2, r3
        orr     r2, r2, #2
        cmp     r7, #0
        orrne   r2, r2, #4
        ands    r1, r1, #0xFF
        orreq   r2, r2, #0x40
        and     r3, r1, #0x80
        orr     r2, r2, r3
        SETF    r2
        cmp     r7, #0
        cmpne   r1, #0
        subne   r4, r4, #2
        addne   r0, r4, #1
        strne   r0, [lr, #OFF_WZ]
        subne   r11, r11, #5
        NEXT    16
        COLD_END
        COLD_START
ed_inir:
        mov     r1, r7
        add     r0, r7, #1
        str     r0, [lr, #OFF_WZ]
        mov     r0, #9
        CALL    io_in
        WR      r9, r0
        add     r9, r9, #1
        mov     r9, r9, lsl #16
        mov     r9, r9, lsr #16
        add     r1, r7, #1
        and     r1, r1, #0xFF
        GO    ed_io_flags_rep
        COLD_END
ed_outir:
        RD      r2, r9
        sub     r7, r7, #0x100
        mov     r7, r7, lsl #16
        mov     r7, r7, lsr #16
        add     r0, r7, #1
        str     r0, [lr, #OFF_WZ]
        str     r2, [lr, #OFF_TMP]
        mov     r1, r7
        mov     r0, #12
        bl      io_out
        ldr     r0, [lr, #OFF_TMP]
        add     r9, r9, #1
        mov     r9, r9, lsl #16
        mov     r9, r9, lsr #16
        and     r1, r9, #0xFF
        mov     r2, #1
        b       ed_io_flags_b
        COLD_START
ed_lddr:
        RD      r2, r9
        WR      r8, r2
        sub     r9, r9, #1
        mov     r9, r9, lsl #16
        mov     r9, r9, lsr #16
        sub     r8, r8, #1
        mov     r8, r8, lsl #16
        mov     r8, r8, lsr #16
        sub     r7, r7, #1
        mov     r7, r7, lsl #16
        movs    r7, r7, lsr #16
        and     r0, r6, #0xC1
        orrne   r0, r0, #4
        add     r2, r2, r5
        and     r1, r2, #8
        orr     r0, r0, r1
        and     r1, r2, #2
        orr     r0, r0, r1, lsl #4
        SETF    r0
        cmp     r7, #0
        subne   r4, r4, #2
        addne   r0, r4, #1
        strne   r0, [lr, #OFF_WZ]
        subne   r11, r11, #5
        NEXT    16
        COLD_END
        COLD_START
ed_cpdr:
        RD      r0, r9
        sub     r1, r5, r0
        eor     r2, r5, r0
        eor     r2, r2, r1
        and     r2, r2, #0x10
        sub     r9, r9, #1
        mov     r9, r9, lsl #16
        mov     r9, r9, lsr #16
        sub     r7, r7, #1
        mov     r7, r7, lsl #16
        mov     r7, r7, lsr #16
        ldr     r0, [lr, #OFF_WZ]
        sub     r0, r0, #1
        str     r0, [lr, #OFF_WZ]
        sub     r0, r1, r2, lsr #4
        and     r3, r0, #8
        orr     r2, r2, r3
        and     r3, r0, #2
        orr     r2, r2, r3, lsl #4
        and     r3, r6, #1
        orr     r2, r2, r3
        orr     r2, r2, #2
        cmp     r7, #0
        orrne   r2, r2, #4
        ands    r1, r1, #0xFF
        orreq   r2, r2, #0x40
        and     r3, r1, #0x80
        orr     r2, r2, r3
        SETF    r2
        cmp     r7, #0
        cmpne   r1, #0
        subne   r4, r4, #2
        addne   r0, r4, #1
        strne   r0, [lr, #OFF_WZ]
        subne   r11, r11, #5
        NEXT    16
        COLD_END
        COLD_START
ed_indr:
        mov     r1, r7
        sub     r0, r7, #1
        str     r0, [lr, #OFF_WZ]
        mov     r0, #9
        CALL    io_in
        WR      r9, r0
        sub     r9, r9, #1
        mov     r9, r9, lsl #16
        mov     r9, r9, lsr #16
        sub     r1, r7, #1
        and     r1, r1, #0xFF
        GO    ed_io_flags_rep
        COLD_END
        COLD_START
ed_outdr:
        RD      r2, r9
        sub     r7, r7, #0x100
        mov     r7, r7, lsl #16
        mov     r7, r7, lsr #16
        sub     r0, r7, #1
        str     r0, [lr, #OFF_WZ]
        str     r2, [lr, #OFF_TMP]
        mov     r1, r7
        mov     r0, #12
        CALL    io_out
        ldr     r0, [lr, #OFF_TMP]
        sub     r9, r9, #1
        mov     r9, r9, lsl #16
        mov     r9, r9, lsr #16
        and     r1, r9, #0xFF
        add     r7, r7, #0x100
        GO    ed_io_flags_rep
        COLD_END
@ The block I/O flags from the byte r0 and the low byte r1 it was added to; B counts down here
@ (the OUT group has put it back up by one for this).
ed_io_flags_rep:
        mov     r2, #1
        b       1f
ed_io_flags:
        mov     r2, #0
1:      sub     r7, r7, #0x100
        mov     r7, r7, lsl #16
        mov     r7, r7, lsr #16
@ The same with B counted down already (r2 set as above).
ed_io_flags_b:
        add     r1, r1, r0
        mov     r3, r7, lsr #8
        str     r2, [lr, #OFF_TMP2]
        add     r2, lr, #OFF_SZ53
        ldrb    r2, [r2, r3]
        tst     r0, #0x80
        orrne   r2, r2, #2
        cmp     r1, #0xFF
        orrhi   r2, r2, #0x11
        and     r1, r1, #7
        eor     r1, r1, r3
        add     r0, lr, #OFF_SZ53P
        ldrb    r0, [r0, r1]
        and     r0, r0, #4
        orr     r2, r2, r0
        SETF    r2
        ldr     r0, [lr, #OFF_TMP2]
        cmp     r0, #0
        cmpne   r3, #0
        subne   r4, r4, #2
        subne   r11, r11, #5
        NEXT    16

@ ---- DD and FD: r2 points at IX or IY in the context.
op_FD:
        add     r2, lr, #OFF_IY
        b       1f
op_DD:
        add     r2, lr, #OFF_IX
1:      RD      r0, r4
        sub     r11, r11, #4
        add     r4, r4, #1
        add     r12, r12, #1
        add     r1, lr, #OFF_DDTAB
        ldr     pc, [r1, r0, lsl #2]
@ A prefix followed by another is an instruction of its own, the second's fetch undone; no
@ interrupt between them. Rare: in the cartridge.
        COLD_START
dd_prefix:
        sub     r4, r4, #1
        sub     r12, r12, #1
        ldr     r3, [lr, #OFF_CPU]
        mov     r0, #1
        strb    r0, [r3, #CPU_EIPENDING]
        POLL
        KEPT
        GO      leave
dd_09:
        str     r9, [lr, #OFF_HLSAVE]
        ldr     r9, [r2]
        mov     r0, r7
        ADD16   r9
        str     r9, [r2]
        ldr     r9, [lr, #OFF_HLSAVE]
        NEXT    11
        COLD_END
dd_19:
        str     r9, [lr, #OFF_HLSAVE]
        ldr     r9, [r2]
        mov     r0, r8
        ADD16   r9
        str     r9, [r2]
        ldr     r9, [lr, #OFF_HLSAVE]
        NEXT    11
        COLD_START
dd_29:
        str     r9, [lr, #OFF_HLSAVE]
        ldr     r9, [r2]
        mov     r0, r9
        ADD16   r9
        str     r9, [r2]
        ldr     r9, [lr, #OFF_HLSAVE]
        NEXT    11
        COLD_END
dd_39:
        str     r9, [lr, #OFF_HLSAVE]
        ldr     r9, [r2]
        mov     r0, r10, lsr #16
        ADD16   r9
        str     r9, [r2]
        ldr     r9, [lr, #OFF_HLSAVE]
        NEXT    11
dd_21:
        IMM16   r0
        str     r0, [r2]
        KEPT
        NEXT    10
        COLD_START
dd_22:
        IMM16   r0
        ldr     r2, [r2]
        WR      r0, r2
        add     r0, r0, #1
        mov     r1, r2, lsr #8
        WR      r0, r1
        str     r0, [lr, #OFF_WZ]
        KEPT
        NEXT    16
        COLD_END
        COLD_START
dd_2A:
        IMM16   r0
        RD      r1, r0
        add     r0, r0, #1
        str     r0, [lr, #OFF_WZ]
        RD      r0, r0
        orr     r0, r1, r0, lsl #8
        str     r0, [r2]
        KEPT
        NEXT    16
        COLD_END
dd_23:
        ldr     r0, [r2]
        add     r0, r0, #1
        bic     r0, r0, #0x10000
        str     r0, [r2]
        KEPT
        NEXT    6
        COLD_START
dd_2B:
        ldr     r0, [r2]
        sub     r0, r0, #1
        mov     r0, r0, lsl #16
        mov     r0, r0, lsr #16
        str     r0, [r2]
        KEPT
        NEXT    6
        COLD_END
        COLD_START
dd_24:
        ldr     r0, [r2]
        mov     r0, r0, lsr #8
        INC8
        ldr     r1, [r2]
        and     r1, r1, #0xFF
        orr     r1, r1, r0, lsl #8
        str     r1, [r2]
        NEXT    4
        COLD_END
        COLD_START
dd_25:
        ldr     r0, [r2]
        mov     r0, r0, lsr #8
        DEC8
        ldr     r1, [r2]
        and     r1, r1, #0xFF
        orr     r1, r1, r0, lsl #8
        str     r1, [r2]
        NEXT    4
        COLD_END
        COLD_START
dd_2C:
        ldr     r0, [r2]
        and     r0, r0, #0xFF
        INC8
        ldr     r1, [r2]
        bic     r1, r1, #0xFF
        orr     r1, r1, r0
        str     r1, [r2]
        NEXT    4
        COLD_END
        COLD_START
dd_2D:
        ldr     r0, [r2]
        and     r0, r0, #0xFF
        DEC8
        ldr     r1, [r2]
        bic     r1, r1, #0xFF
        orr     r1, r1, r0
        str     r1, [r2]
        NEXT    4
        COLD_END
        COLD_START
dd_26:
        IMM8    r0
        ldr     r1, [r2]
        and     r1, r1, #0xFF
        orr     r1, r1, r0, lsl #8
        str     r1, [r2]
        KEPT
        NEXT    7
        COLD_END
        COLD_START
dd_2E:
        IMM8    r0
        ldr     r1, [r2]
        bic     r1, r1, #0xFF
        orr     r1, r1, r0
        str     r1, [r2]
        KEPT
        NEXT    7
        COLD_END
dd_34:
        DISP
        mov     r2, r1
        RD      r0, r2
        INC8
        WR      r2, r0
        NEXT    19
dd_35:
        DISP
        mov     r2, r1
        RD      r0, r2
        DEC8
        WR      r2, r0
        NEXT    19
dd_36:
        DISP
        mov     r2, r1
        IMM8    r0
        WR      r2, r0
        KEPT
        NEXT    15
dd_46:
        DISP
        RD      r0, r1
        SETR    0, r0
        KEPT
        NEXT    15
dd_70:
        DISP
        GETR    r0, 0
        WR      r1, r0
        KEPT
        NEXT    15
dd_4E:
        DISP
        RD      r0, r1
        SETR    1, r0
        KEPT
        NEXT    15
dd_71:
        DISP
        GETR    r0, 1
        WR      r1, r0
        KEPT
        NEXT    15
dd_56:
        DISP
        RD      r0, r1
        SETR    2, r0
        KEPT
        NEXT    15
dd_72:
        DISP
        GETR    r0, 2
        WR      r1, r0
        KEPT
        NEXT    15
dd_5E:
        DISP
        RD      r0, r1
        SETR    3, r0
        KEPT
        NEXT    15
dd_73:
        DISP
        GETR    r0, 3
        WR      r1, r0
        KEPT
        NEXT    15
dd_66:
        DISP
        RD      r0, r1
        SETR    4, r0
        KEPT
        NEXT    15
dd_74:
        DISP
        GETR    r0, 4
        WR      r1, r0
        KEPT
        NEXT    15
dd_6E:
        DISP
        RD      r0, r1
        SETR    5, r0
        KEPT
        NEXT    15
dd_75:
        DISP
        GETR    r0, 5
        WR      r1, r0
        KEPT
        NEXT    15
dd_7E:
        DISP
        RD      r0, r1
        SETR    7, r0
        KEPT
        NEXTI   15
dd_77:
        DISP
        GETR    r0, 7
        WR      r1, r0
        KEPT
        NEXTI   15
        COLD_START
dd_44:
        ldr     r0, [r2]
        mov     r0, r0, lsr #8
        SETR    0, r0
        KEPT
        NEXT    4
        COLD_END
        COLD_START
dd_45:
        ldr     r0, [r2]
        and     r0, r0, #0xFF
        SETR    0, r0
        KEPT
        NEXT    4
        COLD_END
        COLD_START
dd_4C:
        ldr     r0, [r2]
        mov     r0, r0, lsr #8
        SETR    1, r0
        KEPT
        NEXT    4
        COLD_END
        COLD_START
dd_4D:
        ldr     r0, [r2]
        and     r0, r0, #0xFF
        SETR    1, r0
        KEPT
        NEXT    4
        COLD_END
        COLD_START
dd_54:
        ldr     r0, [r2]
        mov     r0, r0, lsr #8
        SETR    2, r0
        KEPT
        NEXT    4
        COLD_END
        COLD_START
dd_55:
        ldr     r0, [r2]
        and     r0, r0, #0xFF
        SETR    2, r0
        KEPT
        NEXT    4
        COLD_END
        COLD_START
dd_5C:
        ldr     r0, [r2]
        mov     r0, r0, lsr #8
        SETR    3, r0
        KEPT
        NEXT    4
        COLD_END
        COLD_START
dd_5D:
        ldr     r0, [r2]
        and     r0, r0, #0xFF
        SETR    3, r0
        KEPT
        NEXT    4
        COLD_END
        COLD_START
dd_60:
        GETR    r0, 0
        ldr     r1, [r2]
        and     r1, r1, #0xFF
        orr     r1, r1, r0, lsl #8
        str     r1, [r2]
        KEPT
        NEXT    4
        COLD_END
        COLD_START
dd_61:
        GETR    r0, 1
        ldr     r1, [r2]
        and     r1, r1, #0xFF
        orr     r1, r1, r0, lsl #8
        str     r1, [r2]
        KEPT
        NEXT    4
        COLD_END
        COLD_START
dd_62:
        GETR    r0, 2
        ldr     r1, [r2]
        and     r1, r1, #0xFF
        orr     r1, r1, r0, lsl #8
        str     r1, [r2]
        KEPT
        NEXT    4
        COLD_END
        COLD_START
dd_63:
        GETR    r0, 3
        ldr     r1, [r2]
        and     r1, r1, #0xFF
        orr     r1, r1, r0, lsl #8
        str     r1, [r2]
        KEPT
        NEXT    4
        COLD_END
        COLD_START
dd_64:
        ldr     r0, [r2]
        mov     r0, r0, lsr #8
        ldr     r1, [r2]
        and     r1, r1, #0xFF
        orr     r1, r1, r0, lsl #8
        str     r1, [r2]
        KEPT
        NEXT    4
        COLD_END
        COLD_START
dd_65:
        ldr     r0, [r2]
        and     r0, r0, #0xFF
        ldr     r1, [r2]
        and     r1, r1, #0xFF
        orr     r1, r1, r0, lsl #8
        str     r1, [r2]
        KEPT
        NEXT    4
        COLD_END
        COLD_START
dd_67:
        GETR    r0, 7
        ldr     r1, [r2]
        and     r1, r1, #0xFF
        orr     r1, r1, r0, lsl #8
        str     r1, [r2]
        KEPT
        NEXT    4
        COLD_END
        COLD_START
dd_68:
        GETR    r0, 0
        ldr     r1, [r2]
        bic     r1, r1, #0xFF
        orr     r1, r1, r0
        str     r1, [r2]
        KEPT
        NEXT    4
        COLD_END
        COLD_START
dd_69:
        GETR    r0, 1
        ldr     r1, [r2]
        bic     r1, r1, #0xFF
        orr     r1, r1, r0
        str     r1, [r2]
        KEPT
        NEXT    4
        COLD_END
        COLD_START
dd_6A:
        GETR    r0, 2
        ldr     r1, [r2]
        bic     r1, r1, #0xFF
        orr     r1, r1, r0
        str     r1, [r2]
        KEPT
        NEXT    4
        COLD_END
        COLD_START
dd_6B:
        GETR    r0, 3
        ldr     r1, [r2]
        bic     r1, r1, #0xFF
        orr     r1, r1, r0
        str     r1, [r2]
        KEPT
        NEXT    4
        COLD_END
        COLD_START
dd_6C:
        ldr     r0, [r2]
        mov     r0, r0, lsr #8
        ldr     r1, [r2]
        bic     r1, r1, #0xFF
        orr     r1, r1, r0
        str     r1, [r2]
        KEPT
        NEXT    4
        COLD_END
        COLD_START
dd_6D:
        ldr     r0, [r2]
        and     r0, r0, #0xFF
        ldr     r1, [r2]
        bic     r1, r1, #0xFF
        orr     r1, r1, r0
        str     r1, [r2]
        KEPT
        NEXT    4
        COLD_END
        COLD_START
dd_6F:
        GETR    r0, 7
        ldr     r1, [r2]
        bic     r1, r1, #0xFF
        orr     r1, r1, r0
        str     r1, [r2]
        KEPT
        NEXT    4
        COLD_END
        COLD_START
dd_7C:
        ldr     r0, [r2]
        mov     r0, r0, lsr #8
        SETR    7, r0
        KEPT
        NEXT    4
        COLD_END
        COLD_START
dd_7D:
        ldr     r0, [r2]
        and     r0, r0, #0xFF
        SETR    7, r0
        KEPT
        NEXT    4
        COLD_END
        COLD_START
dd_84:
        ldr     r0, [r2]
        mov     r0, r0, lsr #8
        GO    alu_add
        COLD_END
        COLD_START
dd_85:
        ldr     r0, [r2]
        and     r0, r0, #0xFF
        GO    alu_add
        COLD_END
dd_86:
        DISP
        RD      r0, r1
        sub     r11, r11, #11
        b       alu_add
        COLD_START
dd_8C:
        ldr     r0, [r2]
        mov     r0, r0, lsr #8
        GO    alu_adc
        COLD_END
        COLD_START
dd_8D:
        ldr     r0, [r2]
        and     r0, r0, #0xFF
        GO    alu_adc
        COLD_END
        COLD_START
dd_8E:
        DISP
        RD      r0, r1
        sub     r11, r11, #11
        GO    alu_adc
        COLD_END
        COLD_START
dd_94:
        ldr     r0, [r2]
        mov     r0, r0, lsr #8
        GO    alu_sub
        COLD_END
        COLD_START
dd_95:
        ldr     r0, [r2]
        and     r0, r0, #0xFF
        GO    alu_sub
        COLD_END
dd_96:
        DISP
        RD      r0, r1
        sub     r11, r11, #11
        b       alu_sub
        COLD_START
dd_9C:
        ldr     r0, [r2]
        mov     r0, r0, lsr #8
        GO    alu_sbc
        COLD_END
        COLD_START
dd_9D:
        ldr     r0, [r2]
        and     r0, r0, #0xFF
        GO    alu_sbc
        COLD_END
        COLD_START
dd_9E:
        DISP
        RD      r0, r1
        sub     r11, r11, #11
        GO    alu_sbc
        COLD_END
        COLD_START
dd_A4:
        ldr     r0, [r2]
        mov     r0, r0, lsr #8
        GO    alu_and
        COLD_END
        COLD_START
dd_A5:
        ldr     r0, [r2]
        and     r0, r0, #0xFF
        GO    alu_and
        COLD_END
dd_A6:
        DISP
        RD      r0, r1
        sub     r11, r11, #11
        b       alu_and
        COLD_START
dd_AC:
        ldr     r0, [r2]
        mov     r0, r0, lsr #8
        GO    alu_xor
        COLD_END
        COLD_START
dd_AD:
        ldr     r0, [r2]
        and     r0, r0, #0xFF
        GO    alu_xor
        COLD_END
        COLD_START
dd_AE:
        DISP
        RD      r0, r1
        sub     r11, r11, #11
        GO    alu_xor
        COLD_END
        COLD_START
dd_B4:
        ldr     r0, [r2]
        mov     r0, r0, lsr #8
        GO    alu_or
        COLD_END
        COLD_START
dd_B5:
        ldr     r0, [r2]
        and     r0, r0, #0xFF
        GO    alu_or
        COLD_END
dd_B6:
        DISP
        RD      r0, r1
        sub     r11, r11, #11
        b       alu_or
        COLD_START
dd_BC:
        ldr     r0, [r2]
        mov     r0, r0, lsr #8
        GO    alu_cp
        COLD_END
        COLD_START
dd_BD:
        ldr     r0, [r2]
        and     r0, r0, #0xFF
        GO    alu_cp
        COLD_END
        COLD_START
dd_BE:
        DISP
        RD      r0, r1
        sub     r11, r11, #11
        GO    alu_cp
        COLD_END
@ DDCB d op: the displacement, then the operation; neither byte is an M1.
        COLD_START
dd_CB:
        DISP
        str     r1, [lr, #OFF_TMP]
        IMM8    r0
        RD      r2, r1
        and     r3, r0, #0xC0
        cmp     r3, #0x40
        beq     1f
        mov     r3, #2
        str     r3, [lr, #OFF_CBMODE]
        and     r1, r0, #7
        cmp     r0, #0x40
        ldrhs   pc, =cb_resset
        GO    cb_rot
1:      mov     r3, r1, lsr #8
        CALL    cb_bit
        NEXT    16
        COLD_END
dd_E1:
        POP16   r1
        str     r1, [r2]
        KEPT
        NEXTI   10
dd_E5:
        ldr     r2, [r2]
        PUSH16  r2
        KEPT
        NEXTI   11
        COLD_START
dd_E3:
        str     r2, [lr, #OFF_XYSLOT]
        mov     r0, r10, lsr #16
        RD      r1, r0
        add     r0, r0, #1
        RD      r3, r0
        orr     r1, r1, r3, lsl #8
        str     r1, [lr, #OFF_TMP]
        ldr     r2, [r2]
        mov     r1, r2, lsr #8
        WR      r0, r1
        sub     r0, r0, #1
        WR      r0, r2
        ldr     r0, [lr, #OFF_TMP]
        ldr     r2, [lr, #OFF_XYSLOT]
        str     r0, [r2]
        str     r0, [lr, #OFF_WZ]
        KEPT
        NEXT    19
        COLD_END
dd_E9:
        ldr     r4, [r2]
        KEPT
        NEXT    4
dd_F9:
        ldr     r0, [r2]
        mov     r10, r0, lsl #16
        KEPT
        NEXT    6
        .ltorg


@ ---- The context block. The two page tables (written when a run starts) lie below K, backwards:
@ read page p at K - 4 - 4p (128 of them: p and p + 64 read the same byte, past FFFF), write page
@ p at K - 516 - 4p (65).
        .align  2
        .space  772
K:
main_table:
        .word   op_00, op_01, op_02, op_03
        .word   op_04, op_05, op_06, op_07
        .word   op_08, op_09, op_0A, op_0B
        .word   op_0C, op_0D, op_0E, op_0F
        .word   op_10, op_11, op_12, op_13
        .word   op_14, op_15, op_16, op_17
        .word   op_18, op_19, op_1A, op_1B
        .word   op_1C, op_1D, op_1E, op_1F
        .word   op_20, op_21, op_22, op_23
        .word   op_24, op_25, op_26, op_27
        .word   op_28, op_29, op_2A, op_2B
        .word   op_2C, op_2D, op_2E, op_2F
        .word   op_30, op_31, op_32, op_33
        .word   op_34, op_35, op_36, op_37
        .word   op_38, op_39, op_3A, op_3B
        .word   op_3C, op_3D, op_3E, op_3F
        .word   op_00, op_41, op_42, op_43
        .word   op_44, op_45, op_46, op_47
        .word   op_48, op_00, op_4A, op_4B
        .word   op_4C, op_4D, op_4E, op_4F
        .word   op_50, op_51, op_00, op_53
        .word   op_54, op_55, op_56, op_57
        .word   op_58, op_59, op_5A, op_00
        .word   op_5C, op_5D, op_5E, op_5F
        .word   op_60, op_61, op_62, op_63
        .word   op_00, op_65, op_66, op_67
        .word   op_68, op_69, op_6A, op_6B
        .word   op_6C, op_00, op_6E, op_6F
        .word   op_70, op_71, op_72, op_73
        .word   op_74, op_75, op_76, op_77
        .word   op_78, op_79, op_7A, op_7B
        .word   op_7C, op_7D, op_7E, op_00
        .word   op_80, op_81, op_82, op_83
        .word   op_84, op_85, op_86, op_87
        .word   op_88, op_89, op_8A, op_8B
        .word   op_8C, op_8D, op_8E, op_8F
        .word   op_90, op_91, op_92, op_93
        .word   op_94, op_95, op_96, op_97
        .word   op_98, op_99, op_9A, op_9B
        .word   op_9C, op_9D, op_9E, op_9F
        .word   op_A0, op_A1, op_A2, op_A3
        .word   op_A4, op_A5, op_A6, op_A7
        .word   op_A8, op_A9, op_AA, op_AB
        .word   op_AC, op_AD, op_AE, op_AF
        .word   op_B0, op_B1, op_B2, op_B3
        .word   op_B4, op_B5, op_B6, op_B7
        .word   op_B8, op_B9, op_BA, op_BB
        .word   op_BC, op_BD, op_BE, op_BF
        .word   op_C0, op_C1, op_C2, op_C3
        .word   op_C4, op_C5, op_C6, op_C7
        .word   op_C8, op_C9, op_CA, op_CB
        .word   op_CC, op_CD, op_CE, op_CF
        .word   op_D0, op_D1, op_D2, op_D3
        .word   op_D4, op_D5, op_D6, op_D7
        .word   op_D8, op_D9, op_DA, op_DB
        .word   op_DC, op_DD, op_DE, op_DF
        .word   op_E0, op_E1, op_E2, op_E3
        .word   op_E4, op_E5, op_E6, op_E7
        .word   op_E8, op_E9, op_EA, op_EB
        .word   op_EC, op_ED, op_EE, op_EF
        .word   op_F0, op_F1, op_F2, op_F3
        .word   op_F4, op_F5, op_F6, op_F7
        .word   op_F8, op_F9, op_FA, op_FB
        .word   op_FC, op_FD, op_FE, op_FF
@ The fields (OFF_WZ onwards), and CP's S Z PV N C by the NZCV of its subtraction shifted to the
@ top byte: N is S, V is PV, the ARM's C says no borrow.
        .space  OFF_CPF - 1024
        .set    v, 0
        .rept   16
        .byte   (v & 8) * 0x10 | (v & 4) * 0x10 | (v & 1) * 4 | 2 | (~v & 2) / 2
        .set    v, v + 1
        .endr
        .space  1280 - OFF_CPF - 16
@ Flag values by result byte: S Z 5 3; the same with even parity; INC's; DEC's.
        .set    v, 0
        .rept   256
        .byte   (v & 0xA8) | ((v == 0) & 1) * 0x40
        .set    v, v + 1
        .endr
        .set    v, 0
        .rept   256
        .byte   (v & 0xA8) | ((v == 0) & 1) * 0x40 | (~(v ^ (v >> 1) ^ (v >> 2) ^ (v >> 3) ^ (v >> 4) ^ (v >> 5) ^ (v >> 6) ^ (v >> 7)) & 1) * 4
        .set    v, v + 1
        .endr
        .set    v, 0
        .rept   256
        .byte   (v & 0xA8) | ((v == 0) & 1) * 0x40 | (((v & 15) == 0) & 1) * 0x10 | ((v == 0x80) & 1) * 4
        .set    v, v + 1
        .endr
        .set    v, 0
        .rept   256
        .byte   (v & 0xA8) | ((v == 0) & 1) * 0x40 | 2 | (((v & 15) == 15) & 1) * 0x10 | ((v == 0x7F) & 1) * 4
        .set    v, v + 1
        .endr
ed_table:
@ ED 40-BF; the others do nothing (op_ED).
        .word   ed_in_0, ed_out_0, ed_sbc_bc, ed_st_bc
        .word   ed_neg, ed_retn, ed_im0, ed_ld_i_a
        .word   ed_in_1, ed_out_1, ed_adc_bc, ed_ld_bc
        .word   ed_neg, ed_retn, ed_im0, ed_ld_r_a
        .word   ed_in_2, ed_out_2, ed_sbc_de, ed_st_de
        .word   ed_neg, ed_retn, ed_im1, ed_ld_a_i
        .word   ed_in_3, ed_out_3, ed_adc_de, ed_ld_de
        .word   ed_neg, ed_retn, ed_im2, ed_ld_a_r
        .word   ed_in_4, ed_out_4, ed_sbc_hl, ed_st_hl
        .word   ed_neg, ed_retn, ed_im0, ed_rrd
        .word   ed_in_5, ed_out_5, ed_adc_hl, ed_ld_hl
        .word   ed_neg, ed_retn, ed_im0, ed_rld
        .word   ed_in_6, ed_out_6, ed_sbc_sp, ed_st_sp
        .word   ed_neg, ed_retn, ed_im1, ed_nop
        .word   ed_in_7, ed_out_7, ed_adc_sp, ed_ld_sp
        .word   ed_neg, ed_retn, ed_im2, ed_nop
        .word   ed_nop, ed_nop, ed_nop, ed_nop
        .word   ed_nop, ed_nop, ed_nop, ed_nop
        .word   ed_nop, ed_nop, ed_nop, ed_nop
        .word   ed_nop, ed_nop, ed_nop, ed_nop
        .word   ed_nop, ed_nop, ed_nop, ed_nop
        .word   ed_nop, ed_nop, ed_nop, ed_nop
        .word   ed_nop, ed_nop, ed_nop, ed_nop
        .word   ed_nop, ed_nop, ed_nop, ed_nop
        .word   ed_ldi, ed_cpi, ed_ini, ed_outi
        .word   ed_nop, ed_nop, ed_nop, ed_nop
        .word   ed_ldd, ed_cpd, ed_ind, ed_outd
        .word   ed_nop, ed_nop, ed_nop, ed_nop
        .word   ed_ldir, ed_cpir, ed_inir, ed_outir
        .word   ed_nop, ed_nop, ed_nop, ed_nop
        .word   ed_lddr, ed_cpdr, ed_indr, ed_outdr
        .word   ed_nop, ed_nop, ed_nop, ed_nop
dd_table:
        .word   op_00, op_01, op_02, op_03
        .word   op_04, op_05, op_06, op_07
        .word   op_08, dd_09, op_0A, op_0B
        .word   op_0C, op_0D, op_0E, op_0F
        .word   op_10, op_11, op_12, op_13
        .word   op_14, op_15, op_16, op_17
        .word   op_18, dd_19, op_1A, op_1B
        .word   op_1C, op_1D, op_1E, op_1F
        .word   op_20, dd_21, dd_22, dd_23
        .word   dd_24, dd_25, dd_26, op_27
        .word   op_28, dd_29, dd_2A, dd_2B
        .word   dd_2C, dd_2D, dd_2E, op_2F
        .word   op_30, op_31, op_32, op_33
        .word   dd_34, dd_35, dd_36, op_37
        .word   op_38, dd_39, op_3A, op_3B
        .word   op_3C, op_3D, op_3E, op_3F
        .word   op_00, op_41, op_42, op_43
        .word   dd_44, dd_45, dd_46, op_47
        .word   op_48, op_00, op_4A, op_4B
        .word   dd_4C, dd_4D, dd_4E, op_4F
        .word   op_50, op_51, op_00, op_53
        .word   dd_54, dd_55, dd_56, op_57
        .word   op_58, op_59, op_5A, op_00
        .word   dd_5C, dd_5D, dd_5E, op_5F
        .word   dd_60, dd_61, dd_62, dd_63
        .word   dd_64, dd_65, dd_66, dd_67
        .word   dd_68, dd_69, dd_6A, dd_6B
        .word   dd_6C, dd_6D, dd_6E, dd_6F
        .word   dd_70, dd_71, dd_72, dd_73
        .word   dd_74, dd_75, op_76, dd_77
        .word   op_78, op_79, op_7A, op_7B
        .word   dd_7C, dd_7D, dd_7E, op_00
        .word   op_80, op_81, op_82, op_83
        .word   dd_84, dd_85, dd_86, op_87
        .word   op_88, op_89, op_8A, op_8B
        .word   dd_8C, dd_8D, dd_8E, op_8F
        .word   op_90, op_91, op_92, op_93
        .word   dd_94, dd_95, dd_96, op_97
        .word   op_98, op_99, op_9A, op_9B
        .word   dd_9C, dd_9D, dd_9E, op_9F
        .word   op_A0, op_A1, op_A2, op_A3
        .word   dd_A4, dd_A5, dd_A6, op_A7
        .word   op_A8, op_A9, op_AA, op_AB
        .word   dd_AC, dd_AD, dd_AE, op_AF
        .word   op_B0, op_B1, op_B2, op_B3
        .word   dd_B4, dd_B5, dd_B6, op_B7
        .word   op_B8, op_B9, op_BA, op_BB
        .word   dd_BC, dd_BD, dd_BE, op_BF
        .word   op_C0, op_C1, op_C2, op_C3
        .word   op_C4, op_C5, op_C6, op_C7
        .word   op_C8, op_C9, op_CA, dd_CB
        .word   op_CC, op_CD, op_CE, op_CF
        .word   op_D0, op_D1, op_D2, op_D3
        .word   op_D4, op_D5, op_D6, op_D7
        .word   op_D8, op_D9, op_DA, op_DB
        .word   op_DC, dd_prefix, op_DE, op_DF
        .word   op_E0, dd_E1, op_E2, dd_E3
        .word   op_E4, dd_E5, op_E6, op_E7
        .word   op_E8, dd_E9, op_EA, op_EB
        .word   op_EC, op_ED, op_EE, op_EF
        .word   op_F0, op_F1, op_F2, op_F3
        .word   op_F4, op_F5, op_F6, op_F7
        .word   op_F8, dd_F9, op_FA, op_FB
        .word   op_FC, dd_prefix, op_FE, op_FF

@ Verdicts of loopKind on loops in ROM (loop_new): 32 entries of the head's address in the
@ GBA's memory (0: none) and the verdict << 8 | jump - head. In EWRAM, cleared at start-up:
@ looked at once for every loop met anew, it is not worth IWRAM's room.
        .pushsection .ewbss.loop_verdicts, "aw", %nobits
        .align  2
loop_verdicts:
        .space  256
        .popsection

@ Copies of two ROM pages in IWRAM, which the host's page tables may point at instead of the
@ pages (Machine::fastCopy): opcodes and operands read there cost a cycle, not the cartridge's
@ four. z80ArmFastPageChanged forgets the verdicts kept by their addresses when a copy changes.
        .pushsection .bss.z80ArmFastPages, "aw", %nobits
        .align  2
        .global z80ArmFastPages
z80ArmFastPages:
        .space  2048
        .popsection
        .pushsection .text.z80ArmFastPageChanged, "ax", %progbits
        .align  2
        .global z80ArmFastPageChanged
        .type   z80ArmFastPageChanged, %function
z80ArmFastPageChanged:
        ldr     r0, =loop_verdicts
        add     r1, r0, #256
        mov     r2, #0
1:      str     r2, [r0], #4
        cmp     r0, r1
        blo     1b
        bx      lr
        .ltorg
        .popsection
.Lz80_hot_end:

@ The GBA's interrupt vector, ahead of the front end's handler (z80ArmIrqNext, called as the
@ BIOS calls a handler): an interrupt that came in the interpreter's IWRAM code (the lr the
@ BIOS pushed is past it) finds the Z80's PC in r4, all but always, and leaves it in z80ArmIrqPc
@ with bit 31 set, as a sample of where the Z80 spends the GBA's time.
        .pushsection .text.z80ArmIrq, "ax", %progbits
        .align  2
        .global z80ArmIrq
        .type   z80ArmIrq, %function
z80ArmIrq:
        ldr     r0, [sp, #20]
        sub     r0, r0, #4
        ldr     r1, =.Lz80_hot_start
        sub     r0, r0, r1
        ldr     r2, =.Lz80_hot_end
        sub     r2, r2, r1
        cmp     r0, r2
        ldrlo   r1, =z80ArmIrqPc
        orrlo   r0, r4, #0x80000000
        strlo   r0, [r1]
        ldr     r0, =z80ArmIrqNext
        ldr     pc, [r0]
        .ltorg
        .popsection
        .pushsection .bss.z80ArmIrq, "aw", %nobits
        .align  2
        .global z80ArmIrqPc, z80ArmIrqNext
z80ArmIrqPc:
        .space  4
z80ArmIrqNext:
        .space  4
        .popsection

@ ---- Countdowns, taken at most once a run for each loop: cartridge code, leaving IWRAM to the
@ opcodes. From looped with r0 = minus the loop's kind (countdownKind); back to loop_note.
        .section .text.z80arm_countdown, "ax", %progbits
        .arm
        .align  2
@ Kinds 1-3, DEC rr; LD A,hi; OR lo; JR NZ: the pair is 1 or more here and the turn that leaves
@ it at 0 falls through; turns = min(budget / 26, pair - 1) go at once, A and F as the last OR
@ left them.
loop_countdown:
        cmn     r0, #6
        beq     loop_vcount
        cmn     r0, #4
        ble     countdown_add
        subs    r3, r11, #26
        blt     9f
        ldr     r1, =40330              @ budget / 26 for a budget below 2^16: * 40330 >> 20
        mul     r3, r11, r1
        mov     r3, r3, lsr #20
        cmn     r0, #1
        moveq   r2, r7
        cmn     r0, #2
        moveq   r2, r8
        cmn     r0, #3
        moveq   r2, r9
        sub     r1, r2, #1
        cmp     r3, r1
        movhi   r3, r1
        cmp     r3, #0
        beq     9f
        sub     r2, r2, r3
        cmn     r0, #1
        moveq   r7, r2
        cmn     r0, #2
        moveq   r8, r2
        cmn     r0, #3
        moveq   r9, r2
        and     r5, r2, #0xFF
        orr     r5, r5, r2, lsr #8
        add     r1, lr, #OFF_SZ53P
        ldrb    r6, [r1, r5]
        add     r12, r12, r3, lsl #2    @ four opcodes a turn
        mov     r1, #26
        mul     r0, r3, r1
        sub     r11, r11, r0
9:      ldr     pc, =loop_note
@ Kinds 4 and 5, ADD HL,BC (or DE); JR C: a turn goes round again while HL is at least what the
@ add takes away (take = 10000h - the pair); turns = min(budget / 23, HL / take) go at once, F as
@ the last ADD left it.
countdown_add:
        subs    r3, r11, #23
        blt     9b
        push    {r4, r5}
        cmn     r0, #4
        moveq   r5, r7
        movne   r5, r8                  @ what is added
        rsb     r2, r5, #0x10000        @ take, 1 to 10000h
        ldr     r1, =45591              @ budget / 23 for a budget below 2^16: * 45591 >> 20
        mul     r3, r11, r1
        mov     r3, r3, lsr #20
        @ HL / take (below 2^16) by shift and subtract.
        mov     r4, r9
        mov     r1, r2, lsl #15
        mov     r0, #0
1:      cmp     r4, r1
        subhs   r4, r4, r1
        adc     r0, r0, r0
        cmp     r1, r2
        mov     r1, r1, lsr #1
        bhi     1b
        cmp     r3, r0
        movhi   r3, r0
        cmp     r3, #0
        beq     8f
        @ The last turn's ADD: before = HL - (turns - 1) * take, sum = before + the pair.
        sub     r0, r3, #1
        mul     r1, r0, r2
        sub     r0, r9, r1
        add     r1, r0, r5
        eor     r2, r0, r5
        eor     r2, r2, r1
        and     r2, r2, #0x1000
        and     r6, r6, #0xC4           @ S, Z and P/V kept
        orr     r6, r6, r2, lsr #8      @ H
        orr     r6, r6, r1, lsr #16     @ C
        and     r2, r1, #0x2800
        orr     r6, r6, r2, lsr #8      @ 5 and 3
        bic     r9, r1, #0x10000
        add     r12, r12, r3, lsl #1    @ two opcodes a turn
        mov     r1, #23
        mul     r0, r3, r1
        sub     r11, r11, r0
8:      pop     {r4, r5}
        b       9b
        .ltorg
@ Kind 6, a wait for a steady port to read a value: the host works the turns out on the CPU's
@ state (registers stored, the count current), up to the run's end, then they come back. A few times a frame: cartridge code.
        COLD_START
loop_vcount:
        ldr     r3, [lr, #OFF_HOST]
        ldr     r3, [r3, #HOST_VCOUNTWAIT]
        cmp     r3, #0
        beq     9f
        ldr     r0, [lr, #OFF_BASE]
        sub     r0, r0, r11
        ldr     r1, [lr, #OFF_CPU]
        str     r0, [r1, #CPU_CYCLES]
        CALL    store_regs
        ldr     lr, =K
        ldr     r0, [lr, #OFF_HOST]
        ldr     r2, [r0, #HOST_VCOUNTWAIT]
        ldr     r0, [r0, #HOST_USER]
        ldr     r1, [lr, #OFF_BASE]
        mov     lr, pc
        bx      r2
        CALL    load_regs
        ldr     lr, =K
        ldr     r3, [lr, #OFF_CPU]
        ldr     r0, [r3, #CPU_CYCLES]
        ldr     r1, [lr, #OFF_BASE]
        sub     r11, r1, r0
9:      GO      loop_note
        COLD_END
