#!/usr/bin/env python3
"""Writes the client marks of ui/public: plain monogram tiles of our own (a letter on a coloured rounded square)."""
import struct
import sys
import zlib
from pathlib import Path

GLYPHS = {  # 5 x 7 block letters
    'A': ['01110', '10001', '10001', '11111', '10001', '10001', '10001'],
    'C': ['01111', '10000', '10000', '10000', '10000', '10000', '01111'],
    'D': ['11110', '10001', '10001', '10001', '10001', '10001', '11110'],
    'H': ['10001', '10001', '10001', '11111', '10001', '10001', '10001'],
    'K': ['10001', '10010', '10100', '11000', '10100', '10010', '10001'],
    'O': ['01110', '10001', '10001', '10001', '10001', '10001', '01110'],
    'W': ['10001', '10001', '10001', '10101', '10101', '11011', '10001'],
}

PNG_MARKS = [  # file, size, letter, tile colour
    ('workbuddy.png', 128, 'W', (0x1f, 0x8a, 0x70)),
    ('opencode-cli.png', 96, 'O', (0x33, 0x33, 0x3d)),
    ('opencode-desktop.png', 512, 'O', (0x4b, 0x4b, 0x58)),
    ('cursor-desktop.png', 128, 'C', (0x2b, 0x2f, 0x36)),
    ('hermes-agent.png', 180, 'H', (0x7a, 0x4c, 0xc2)),
    ('deepseek-harness.png', 1024, 'D', (0x3a, 0x5b, 0xd9)),
]
SVG_MARKS = [  # file, view box, letter, tile colour
    ('openclaw.svg', 120, 'C', '#d9463a'),
    ('kimi-cli.svg', 512, 'K', '#111827'),
    ('antigravity-cli.svg', 16, 'A', '#2f6fe4'),
]


def cells(letter, size):
    """The lit cells of a glyph as (x, y, w, h) rectangles, centred on a tile of the given size."""
    unit = size / 12
    left, top = (size - 5 * unit) / 2, (size - 7 * unit) / 2
    return [(left + x * unit, top + y * unit, unit, unit)
            for y, row in enumerate(GLYPHS[letter]) for x, bit in enumerate(row) if bit == '1']


def inside_tile(px, py, size):
    radius = size * 0.22
    cx = min(max(px, radius), size - radius)
    cy = min(max(py, radius), size - radius)
    return (px - cx) ** 2 + (py - cy) ** 2 <= radius ** 2


def png(size, letter, colour):
    lit = cells(letter, size)
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            px, py = x + 0.5, y + 0.5
            if not inside_tile(px, py, size):
                row += bytes(4)
            elif any(rx <= px < rx + w and ry <= py < ry + h for rx, ry, w, h in lit):
                row += bytes((255, 255, 255, 255))
            else:
                row += bytes((*colour, 255))
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(b''.join(rows), 9)) + chunk(b'IEND', b'')


def svg(size, letter, colour):
    fmt = lambda v: f'{v:.3f}'.rstrip('0').rstrip('.')
    rects = ''.join(f'<rect x="{fmt(x)}" y="{fmt(y)}" width="{fmt(w)}" height="{fmt(h)}"/>' for x, y, w, h in cells(letter, size))
    radius = fmt(size * 0.22)
    return (f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {size} {size}">'
            f'<rect width="{size}" height="{size}" rx="{radius}" fill="{colour}"/><g fill="#fff">{rects}</g></svg>\n')


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / 'public')
    for name, size, letter, colour in PNG_MARKS:
        (out / name).write_bytes(png(size, letter, colour))
    for name, size, letter, colour in SVG_MARKS:
        (out / name).write_text(svg(size, letter, colour))


if __name__ == '__main__':
    main()
