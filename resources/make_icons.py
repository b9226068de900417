#!/usr/bin/env python3
"""Draws the programs' icons: QZ_LAUNCHER.ico and Instar.ico.

Each .ico holds nine images: 48x48, 32x32 and 16x16 pixels, each in 16
colours (4 bits per pixel, the standard VGA palette), 256 colours (8 bits,
a 6x6x6 colour cube and a grey ramp) and 24-bit colour, with a 1-bit mask
for the transparent corners. The pictures are simple shapes drawn here:

  QZ_LAUNCHER  a blue chip with pins on its sides and a white arrow up
               (the launcher starts the update)
  Instar       a green tile with a white arrow down into a tray
               (the updater installs)

The 16-colour images use plain palette colours (a shading would fall
apart into bands there); the others are shaded lighter at the top.

The .ico files are kept in the repository: the build does not run this
script. Run it again after changing a drawing:

    python3 resources/make_icons.py [OUTPUT_DIR]     (default: this folder)

Only the standard library is used; the output is the same on every run.
"""

import os
import struct
import sys

SIZES = (48, 32, 16)
DEPTHS = (4, 8, 24)
SAMPLES = 4  # per pixel and axis: edges are smoothed before the colours are reduced

# The 16 colours of the VGA palette, as Windows' 16-colour icons use them.
VGA = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]


def cube_palette():
    """256 colours: a 6x6x6 cube, then 40 greys."""
    steps = (0, 51, 102, 153, 204, 255)
    pal = [(r, g, b) for r in steps for g in steps for b in steps]
    for i in range(40):
        v = round(i * 255 / 39)
        pal.append((v, v, v))
    return pal


# ---- the drawings: colour (r, g, b) or None at a point of the unit square ----

def in_rounded_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_polygon(x, y, points):
    inside = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def shade(colour, factor):
    return tuple(max(0, min(255, round(c * factor))) for c in colour)


def launcher(x, y, flat=False):
    body = (0, 0, 128) if flat else (24, 72, 168)
    pin = (128, 128, 128)
    white = (255, 255, 255)
    # Pins: four on each side of the chip.
    for k in range(4):
        lo = 0.22 + k * 0.16
        if lo <= y <= lo + 0.08 and (0.02 <= x <= 0.14 or 0.86 <= x <= 0.98):
            return pin
        if lo <= x <= lo + 0.08 and (0.02 <= y <= 0.14 or 0.86 <= y <= 0.98):
            return pin
    if not in_rounded_rect(x, y, 0.12, 0.12, 0.88, 0.88, 0.08):
        return None
    arrow = [(0.50, 0.22), (0.76, 0.50), (0.60, 0.50), (0.60, 0.78),
             (0.40, 0.78), (0.40, 0.50), (0.24, 0.50)]
    if in_polygon(x, y, arrow):
        return white
    return body if flat else shade(body, 1.25 - 0.5 * y)  # lighter at the top


def instar(x, y, flat=False):
    body = (0, 128, 0) if flat else (16, 136, 72)
    white = (255, 255, 255)
    if not in_rounded_rect(x, y, 0.04, 0.04, 0.96, 0.96, 0.16):
        return None
    arrow = [(0.42, 0.14), (0.58, 0.14), (0.58, 0.44), (0.74, 0.44),
             (0.50, 0.68), (0.26, 0.44), (0.42, 0.44)]
    if in_polygon(x, y, arrow):
        return white
    # The tray: a U under the arrow.
    tray = (0.18 <= x <= 0.82 and 0.76 <= y <= 0.86) or \
           (0.18 <= x <= 0.28 and 0.60 <= y <= 0.86) or \
           (0.72 <= x <= 0.82 and 0.60 <= y <= 0.86)
    if tray:
        return white
    return body if flat else shade(body, 1.25 - 0.5 * y)


# ---- rendering and the file format ------------------------------------------------

def render(draw, size, flat):
    """Rows top to bottom of (r, g, b) or None (transparent); `flat`: in
    plain colours of the 16-colour palette, without the shading."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = draw((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size, flat)
                    if c is not None:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            if hits * 2 < SAMPLES * SAMPLES:
                row.append(None)
            else:
                row.append(tuple(round(a / hits) for a in acc))
        rows.append(row)
    return rows


def nearest(palette, colour):
    best, best_d = 0, None
    for i, p in enumerate(palette):
        d = sum((a - b) ** 2 for a, b in zip(p, colour))
        if best_d is None or d < best_d:
            best, best_d = i, d
    return best


def padded(data):
    return data + b"\0" * (-len(data) % 4)


def pack_bits(values, bits):
    """One row of palette indexes or mask bits, most significant first."""
    out = bytearray()
    per_byte = 8 // bits
    for i in range(0, len(values), per_byte):
        byte = 0
        for k in range(per_byte):
            v = values[i + k] if i + k < len(values) else 0
            byte |= v << (8 - bits * (k + 1))
        out.append(byte)
    return bytes(out)


def image(rows, depth):
    """The DIB of one icon image: header, palette, colour bits, mask bits."""
    size = len(rows)
    palette = VGA if depth == 4 else cube_palette() if depth == 8 else []
    colour_rows, mask_rows = [], []
    for row in reversed(rows):  # bottom-up
        mask = [1 if c is None else 0 for c in row]
        mask_rows.append(padded(pack_bits(mask, 1)))
        if depth == 24:
            data = b"".join(bytes((0, 0, 0)) if c is None else bytes((c[2], c[1], c[0])) for c in row)
        else:
            data = pack_bits([0 if c is None else nearest(palette, c) for c in row], depth)
        colour_rows.append(padded(data))
    bits = b"".join(colour_rows) + b"".join(mask_rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, depth, 0, len(bits), 0, 0,
                         len(palette), 0)
    pal = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    return header + pal + bits


def icon_file(draw):
    entries = []
    for size in SIZES:
        for depth in DEPTHS:
            entries.append((size, depth, image(render(draw, size, depth == 4), depth)))
    out = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    data = b""
    for size, depth, dib in entries:
        colours = 16 if depth == 4 else 0
        out += struct.pack("<BBBBHHII", size, size, colours, 0, 1, depth, len(dib), offset + len(data))
        data += dib
    return out + data


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, draw in (("QZ_LAUNCHER.ico", launcher), ("Instar.ico", instar)):
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(icon_file(draw))
        print(path)


if __name__ == "__main__":
    main()
