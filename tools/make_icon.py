#!/usr/bin/env python3
"""Draws assets/images/app-icon.png: a rounded dark tile with a 6 x 4 grid of LED
modules, lit in a diagonal blue-to-cyan sweep. Pure standard library."""
import pathlib
import struct
import zlib

SIZE = 256
OUT = pathlib.Path(__file__).resolve().parent.parent / "assets" / "images" / "app-icon.png"


def inside_rounded(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def pixel(x, y):
    if not inside_rounded(x + 0.5, y + 0.5, 8, 8, SIZE - 8, SIZE - 8, 48):
        return (0, 0, 0, 0)
    bg = (17, 24, 39, 255)
    cols, rows, pad, gap = 6, 4, 36, 6
    cw = (SIZE - 2 * pad - (cols - 1) * gap) / cols
    ch = cw
    top = (SIZE - rows * ch - (rows - 1) * gap) / 2
    for r in range(rows):
        for c in range(cols):
            x0 = pad + c * (cw + gap)
            y0 = top + r * (ch + gap)
            if inside_rounded(x + 0.5, y + 0.5, x0, y0, x0 + cw, y0 + ch, 6):
                t = (c + r) / (cols + rows - 2)
                return (int(37 + t * (34 - 37)), int(99 + t * (211 - 99)), int(235 + t * (238 - 235)), 255)
    return bg


def main():
    raw = bytearray()
    for y in range(SIZE):
        raw.append(0)
        for x in range(SIZE):
            raw.extend(pixel(x, y))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    OUT.parent.mkdir(parents=True, exist_ok=True)
    OUT.write_bytes(png)
    print(OUT, len(png), "bytes")


if __name__ == "__main__":
    main()
