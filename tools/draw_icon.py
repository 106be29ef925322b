#!/usr/bin/env python3
"""Draws the program's brand mark as an RGBA PNG (run by hand when the mark
changes; the result is committed under settings-ui/)."""
import math
import struct
import sys
import zlib


def draw(size):
    rows = []
    r_corner = size * 0.22
    for y in range(size):
        row = bytearray([0])  # filter: none
        for x in range(size):
            px, py = x + 0.5, y + 0.5
            # rounded-square coverage
            dx = max(r_corner - px, 0, px - (size - r_corner))
            dy = max(r_corner - py, 0, py - (size - r_corner))
            d = math.hypot(dx, dy)
            a = max(0.0, min(1.0, r_corner - d + 0.5)) if (dx or dy) else 1.0
            # vertical gradient, teal to green
            t = py / size
            r, g, b = int(0x12 + 0x10 * t), int(0x8c - 0x20 * t), int(0x7e - 0x30 * t)
            # a light ring with a "V" notch: the brook under the vellum
            cx, cy = px - size / 2, py - size / 2
            rr = math.hypot(cx, cy)
            ring = abs(rr - size * 0.28) < size * 0.045
            vee = abs(abs(cx) * 1.1 - (size * 0.12 - cy)) < size * 0.05 and -size * 0.16 < cy < size * 0.2
            if ring or vee:
                r, g, b = 0xed, 0xf4, 0xf1
            row += bytes([r, g, b, int(round(a * 255))])
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    size = int(sys.argv[1])
    sys.stdout.buffer.write(draw(size))
