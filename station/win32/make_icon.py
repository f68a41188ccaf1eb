#!/usr/bin/env python3
"""Writes Marlin.ico, the station's application icon: a blue tile with a white arrow
pointing down onto a bar (an image going onto the headset), at 32x32 and 16x16 in
32-bit colour. Run once; the .ico beside it is its output.

    python3 make_icon.py Marlin.ico
"""
import struct
import sys

BLUE = (0x1E, 0x5A, 0xC8)
WHITE = (0xFF, 0xFF, 0xFF)


def pixel(size, x, y):
    """Colour and opacity of pixel (x, y), y counted from the top."""
    u = (x + 0.5) / size
    v = (y + 0.5) / size
    margin, corner = 0.06, 0.18
    # Rounded tile.
    cx = min(max(u, margin + corner), 1 - margin - corner)
    cy = min(max(v, margin + corner), 1 - margin - corner)
    if (u - cx) ** 2 + (v - cy) ** 2 > corner ** 2:
        return None
    shaft = 0.42 <= u <= 0.58 and 0.18 <= v <= 0.50
    head = 0.46 <= v <= 0.70 and abs(u - 0.5) <= (0.70 - v) * 1.1
    bar = 0.76 <= v <= 0.84 and 0.24 <= u <= 0.76
    return WHITE if (shaft or head or bar) else BLUE


def image(size):
    """One icon image: BITMAPINFOHEADER, BGRA rows bottom-up, then the AND mask."""
    rows = []
    mask_rows = []
    mask_stride = ((size + 31) // 32) * 4
    for y in reversed(range(size)):
        row = bytearray()
        mask = bytearray(mask_stride)
        for x in range(size):
            colour = pixel(size, x, y)
            if colour is None:
                row += bytes((0, 0, 0, 0))
                mask[x // 8] |= 0x80 >> (x % 8)
            else:
                r, g, b = colour
                row += bytes((b, g, r, 0xFF))
        rows.append(bytes(row))
        mask_rows.append(bytes(mask))
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         size * size * 4 + mask_stride * size, 0, 0, 0, 0)
    return header + b"".join(rows) + b"".join(mask_rows)


def main(path):
    sizes = (32, 16)
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "Marlin.ico")
