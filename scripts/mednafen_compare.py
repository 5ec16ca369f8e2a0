#!/usr/bin/env python3
"""Runs a ROM on mednafen (Debian's, headless, as a second opinion beside MAME) and on
rurarior-cli run, and counts the frames whose pictures are equal. mednafen records its frames as
a raw QuickTime movie; the 256 x 192 picture sits 24 lines down in its 256 x 240 frames, and its
levels are mapped back to 2-bit channels (c x 85) as run --png writes them. For trying ROMs by
hand.

    scripts/mednafen_compare.py ROM [FRAMES [BUILD_DIR]]   (BUILD_DIR default build/optimised)
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

WIDTH, TOP, LINES = 256, 24, 192


def atom(data, start, end, path):
    """The payload range of the atom at path (a list of four-byte types) within data."""
    while start < end:
        size, kind = struct.unpack('>I4s', data[start:start + 8])
        header = 8
        if size == 1:
            size = struct.unpack('>Q', data[start + 8:start + 16])[0]
            header = 16
        if size < header:
            raise ValueError('damaged movie')
        if kind == path[0]:
            if len(path) == 1:
                return start + header, start + size
            return atom(data, start + header, start + size, path[1:])
        start += size
    raise ValueError('no %s atom' % path[0].decode())


def frames(movie):
    """Yields each recorded frame's bytes (RGB, 3 bytes a pixel, rows of 256 pixels)."""
    data = open(movie, 'rb').read()
    table = [b'moov', b'trak', b'mdia', b'minf', b'stbl']
    a, _ = atom(data, 0, len(data), table + [b'stsz'])
    fixed, count = struct.unpack('>II', data[a + 4:a + 12])
    sizes = [fixed] * count if fixed else list(struct.unpack('>%dI' % count, data[a + 12:a + 12 + 4 * count]))
    a, _ = atom(data, 0, len(data), table + [b'stco'])
    chunk_count = struct.unpack('>I', data[a + 4:a + 8])[0]
    chunks = struct.unpack('>%dI' % chunk_count, data[a + 8:a + 8 + 4 * chunk_count])
    a, _ = atom(data, 0, len(data), table + [b'stsc'])
    runs = [struct.unpack('>III', data[a + 8 + 12 * i:a + 20 + 12 * i]) for i in range(struct.unpack('>I', data[a + 4:a + 8])[0])]
    sample = 0
    for index, offset in enumerate(chunks):
        per_chunk = [run[1] for run in runs if run[0] <= index + 1][-1]
        for _ in range(per_chunk):
            yield data[offset:offset + sizes[sample]]
            offset += sizes[sample]
            sample += 1


def png(rows):
    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xFFFFFFFF)
    header = struct.pack('>IIBBBBB', WIDTH, LINES, 8, 2, 0, 0, 0)
    pixels = zlib.compress(b''.join(b'\0' + row for row in rows), 1)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', pixels) + chunk(b'IEND', b'')


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    rom = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 600
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = sys.argv[3] if len(sys.argv) > 3 else os.path.join(here, 'build', 'optimised')
    cli = os.path.join(build, 'bin', 'rurarior-cli')
    picture = os.path.join(build, 'bin', 'mame_picture')
    mednafen = shutil.which('mednafen') or '/usr/games/mednafen'
    levels = bytes(min(range(4), key=lambda c: abs(v - c * 85)) * 85 for v in range(256))
    with tempfile.TemporaryDirectory(prefix='rurarior-mednafen.') as work:
        movie = os.path.join(work, 'run.mov')
        environment = dict(os.environ, HOME=work, SDL_VIDEODRIVER='dummy', SDL_AUDIODRIVER='dummy')
        # mednafen runs until stopped; 60 frames a second, so this leaves room for count frames.
        process = subprocess.Popen([mednafen, '-sound', '0', '-sms.fm', '0', '-qtrecord.vcodec', 'raw',
                                    '-qtrecord.w_double_threshold', '0', '-qtrecord.h_double_threshold', '0',
                                    '-qtrecord', movie, rom], env=environment,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            process.wait(timeout=count / 50 + 5)
        except subprocess.TimeoutExpired:
            process.terminate()
            process.wait()
        ours = os.path.join(work, 'ours')
        os.mkdir(ours)
        subprocess.run([cli, 'run', rom, '--frames', str(count), '--png-every', ours], check=True)
        equal = 0
        recorded = 0
        theirs = os.path.join(work, 'theirs.png')
        for number, frame in enumerate(frames(movie), start=1):
            if number > count:
                break
            recorded = number
            stride = len(frame) // 240
            rows = [frame[y * stride:y * stride + WIDTH * 3].translate(levels) for y in range(TOP, TOP + LINES)]
            open(theirs, 'wb').write(png(rows))
            same = subprocess.run([picture, 'diff', theirs, os.path.join(ours, 'frame-%05d.png' % number)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
            equal += same
        print('%s: %d of %d frames equal to mednafen\'s (%d recorded)' % (os.path.basename(rom), equal, count, recorded))


if __name__ == '__main__':
    main()
