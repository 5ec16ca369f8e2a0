#!/usr/bin/env python3
"""Measures on MAME's Mark III the facts in FINDINGS.md with the probe ROMs in this folder and
the test ROMs in tests/sms/roms, and prints them. Needs pasmo, MAME and a built rom_header:

    measure.py BUILD_DIR        (the CMake tree that holds bin/rom_header)

Each measurement runs MAME once per probe ROM (a quarter of a second each); sweeps over a delay
find the exact cycle where something changes. Takes a few minutes."""
import functools, os, shutil, struct, subprocess, sys, tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROMS = os.path.join(HERE, '..', '..', 'roms')
DUMP = os.path.join(HERE, '..', 'mame_dump.sh')
WORK = tempfile.mkdtemp(prefix='rurarior-probe.')
ROM_HEADER = None


def build(source, defines=None, size=None):
    path = source if os.path.isabs(source) else os.path.join(HERE, source)
    if not os.path.exists(path):
        path = os.path.join(ROMS, source)
    out = tempfile.mktemp(suffix='.sms', dir=WORK)
    args = ['pasmo', '-I', ROMS]
    for k, v in (defines or {}).items():
        args += ['-E', f'{k}={v}']
    r = subprocess.run(args + ['--bin', path, out], capture_output=True, text=True)
    if r.returncode or 'WARNING' in r.stdout + r.stderr:
        raise SystemExit(f'pasmo failed on {source} {defines}:\n{r.stdout}{r.stderr}')
    if size:
        subprocess.run([ROM_HEADER, out, str(size)], check=True)
    return out


def run(rom, frames, presses=(), env=None):
    out = tempfile.mkdtemp(dir=WORK)
    e = dict(os.environ, RURARIOR_MAME_PICTURE='', **(env or {}))
    r = subprocess.run([DUMP, rom, str(frames), out, *presses], capture_output=True, text=True,
                       env=e)
    if r.returncode:
        raise SystemExit(f'MAME run failed: {r.stderr}')
    res = {f[:-4]: open(os.path.join(out, f), 'rb').read()
           for f in ('ram.bin', 'vram.bin', 'cram.bin', 'vdpregs.bin')}
    shutil.rmtree(out)
    return res


def probe(source, defines=None, frames=3, size=None, **kw):
    rom = build(source, defines, size)
    try:
        return run(rom, frames, **kw)
    finally:
        os.remove(rom)


def usable(d):
    return d in (0, 4, 7, 8, 9, 11, 12, 13) or d >= 15


def transition(f, lo, hi):
    """The first value in (lo, hi] where f differs from f(lo); lo and hi must differ."""
    base = f(lo)
    if f(hi) == base:
        return None
    while True:
        middle = [d for d in range(lo + 1, hi) if usable(d)]
        if not middle:
            return hi
        m = middle[len(middle) // 2]
        if f(m) == base:
            lo = m
        else:
            hi = m


def word(ram, at):
    return struct.unpack_from('<H', ram, at)[0]


def main():
    global ROM_HEADER
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    ROM_HEADER = os.path.join(sys.argv[1], 'bin', 'rom_header')
    try:
        power_on()
        counters()
        interrupts()
        flags_and_ports()
        mapper()
    finally:
        shutil.rmtree(WORK, ignore_errors=True)


def power_on():
    r = probe('poweron.asm', frames=3, size=65536)
    ram = r['ram']
    names = ['SP', 'BC', 'DE', 'HL', 'IX', 'IY', 'AF', "BC'", "DE'", "HL'", "AF'"]
    print('power-on registers:', ', '.join(f'{n}={word(ram, 2 * i):04X}' for i, n in enumerate(names)))
    print(f'  LD A,I: A={ram[0x17]:02X} F={ram[0x16]:02X} (P/V = IFF2); LD A,R read {ram[0x18]:02X}'
          ' after 31 opcode fetches')
    print(f'  port DC={ram[0x19]:02X} DD={ram[0x1A]:02X} 3F={ram[0x1B]:02X} status={ram[0x1C]:02X}'
          f' data={ram[0x1D]:02X} 7F={ram[0x1E]:02X} F2={ram[0x1F]:02X}')
    print(f'  FFFC-FFFF read {ram[0x20:0x24].hex(" ")}; slots hold banks {ram[0x24:0x27].hex(" ")}')
    print(f'  frame interrupt went to {"38h" if ram[0x30] == 1 else "the IM 2 vector"}')
    rest = set(ram[0x40:0x1FE0])
    print(f'  RAM fill {sorted(rest)}; VRAM {sorted(set(r["vram"]))}; CRAM {sorted(set(r["cram"]))}')
    blank = probe('readport.asm', {'DLY': 20, 'PORT': 126}, frames=1)
    print(f'  VDP registers (MAME\'s own copy) {blank["vdpregs"].hex(" ")}')


def counters():
    @functools.lru_cache(None)
    def vcount(d):  # IN A,(7Eh) starting at cycle d
        if d < 2000:
            return probe('vfirst.asm', {'DLY': d}, frames=2)['ram'][0]
        return probe('readport.asm', {'DLY': d - 10, 'PORT': 126}, frames=2)['ram'][0]

    @functools.lru_cache(None)
    def vcount_c(d):  # IN A,(C) starting at cycle d
        return probe('readportc.asm', {'DLY': d, 'PORT': 126}, frames=2)['ram'][0]

    print('V counter: IN A,(7Eh) reads the next value when it starts at cycle')
    for k in (0, 1, 2, 3, 4, 246, 247):
        base = 228 * k
        at = transition(vcount, base, base + 20)
        print(f'  line {k} after power-on: {at} = 228*{k} + {at - base},'
              f' {vcount(base):02X} -> {vcount(at):02X}' if at else f'  line {k}: no change')
    at = transition(vcount_c, 228 * 246, 228 * 246 + 20)
    print(f'  IN A,(C) for line 246: {at} = 228*246 + {at - 228 * 246}')
    r = probe('vcounter.asm', frames=4)['ram'][0x100:0x100 + 600]
    runs, start = [], 0
    for i in range(1, 601):
        if i == 600 or r[i] != (r[i - 1] + 1) & 0xFF:
            runs.append(f'{r[start]:02X}-{r[i - 1]:02X}')
            start = i
    print('  values a line apart from power-on:', ', '.join(runs))
    r = probe('io3f.asm', frames=2)['ram'][0x100:0x118]
    print('  after port 3F writes FF F5 55 F5 FF 00 FF AA, DC DD 7F read:', r.hex(' '))


def slide(defines, entries, setup):
    """Cycle of the first instruction boundary at which the slide was interrupted."""
    r = probe('irqslide.asm', defines, frames=2)['ram']
    return r, setup + defines['DLY'] + 4 * (word(r, 0) - entries)


def interrupts():
    # irqslide: JP (10) + set-up (130) + delay DLY, then NOPs from 11Ch + the delay's bytes.
    size = {15: 4, 16: 4, 17: 4, 18: 4}
    print('interrupts taken at the first instruction boundary at or after cycle:')
    for name, defines in (('frame', {'REG0': 0, 'REG1': 32, 'REG10': 255}),
                          ('line (reg 10 = 0)', {'REG0': 22, 'REG1': 0, 'REG10': 0})):
        seen = []
        for d in (15, 16, 17, 18):
            r, at = slide(dict(defines, DLY=d), 0x11C + size[d], 140)
            seen.append(at)
        print(f'  {name}: boundaries taken {seen} (the smallest is the threshold);'
              f' V counter in the handler {r[2]:02X}, status {r[3]:02X}')

    @functools.lru_cache(None)
    def status(d):
        return probe('readport.asm', {'DLY': d - 10, 'PORT': 191}, frames=2)['ram'][0] & 0x80

    at = transition(status, 56200, 56500)
    print(f'  frame flag seen by IN A,(BFh) starting at cycle {at} = 228*247 + {at - 228 * 247}')
    for name, rom in (('line interrupts per frame', 'line_irq.asm'),):
        for reg10 in (0, 1, 2, 10, 95, 191, 192, 193, 255):
            a = word(probe(rom, {'REG10': reg10}, frames=2)['ram'], 0)
            b = word(probe(rom, {'REG10': reg10}, frames=3)['ram'], 0)
            print(f'  register 10 = {reg10}: {b - a} {name}')
    # nmislide: JP (10) + 300 lines (228*300+5) + DLY, NOPs from 13Ah + the delay's bytes.
    seen = []
    for d, extra in ((20, 5), (21, 5), (22, 5), (23, 6)):
        r = probe('nmislide.asm', {'DLY': d}, frames=4, presses=('P@2',))['ram']
        seen.append(10 + 228 * 300 + 5 + d + 4 * (word(r, 0) - (0x13A + extra)))
    print(f'  Pause pressed for frame 2: NMI at boundaries {seen}, V counter {r[2]:02X}')


def flags_and_ports():
    print('VDP status and ports:')
    for case, what in ((0, 'no sprites'), (1, 'nine on line 50'), (2, 'two overlapping')):
        r = probe('sprflags.asm', {'CASE': case}, frames=30)['ram']
        st, vc = r[0x100:0x100 + 262], r[0x300:0x300 + 262]
        seen = sorted({(vc[i], st[i]) for i in range(262) if st[i] != 0x1F})
        print(f'  status with {what}: ' + ', '.join(f'line {v:02X}: {s:02X}' for v, s in seen[:3]) +
              (' ...' if len(seen) > 3 else ''))
    for start in (0, 1, 2, 3, 5, 8, 20):
        r = probe('sprflags.asm', {'CASE': 4, 'START': start, 'COUNT': 9}, frames=30)['ram']
        st, vc = r[0x100:0x100 + 262], r[0x300:0x300 + 262]
        seen = sorted({st[i] for i in range(262) if vc[i] == 0x32})
        print(f'  nine sprites from index {start}: status ' + ' '.join(f'{s:02X}' for s in seen))
    r = probe('ports.asm', frames=4,
              env={'RURARIOR_MAME_PRELUDE': os.path.join(HERE, 'hold_fields.lua')})['ram']
    print('  ports 00-FF with pad 1 Up and 2 and pad 2 Down held:')
    for row in range(0, 256, 32):
        print(f'    {row:02X}: ' + r[0x100 + row:0x120 + row].hex(' '))
    print('  port F2 read, after writing 1, 0, 3:', probe('fm.asm', frames=2)['ram'][:4].hex(' '))


def mapper():
    print('mapper:')
    values = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 17, 31, 32, 33, 63, 64, 127, 128, 255]
    for size in (32768, 49152, 65536, 163840, 34140, 524288):
        ram = probe('mapper.asm', frames=3, size=size)['ram']
        slot2 = ' '.join(f'{v}:{ram[0x100 + 2 * i]:02X}/{ram[0x100 + 2 * i + 1]:02X}'
                         for i, v in enumerate(values))
        print(f'  {size}-byte ROM, FFFF = value: reads at 8100/A000 (3E/00 is bank 0): {slot2}')
        print(f'    cartridge RAM: {ram[0x1D0:0x1D9].hex(" ")}; FFFC-FFFF and DFFC-DFFF read back'
              f' {ram[0x1C0:0x1C8].hex(" ")}')
    base = build('mapper.asm', size=49152)
    with open(base, 'rb') as f:
        data = f.read()
    with open(base, 'wb') as f:
        f.write(b'\xEE' * 512 + data)
    ram = run(base, 3)['ram']
    print(f'  with a 512-byte header in front: done flag {ram[0x1DF]:02X}, bank at FFFF=2 reads'
          f' {ram[0x105]:02X}')


if __name__ == '__main__':
    main()
