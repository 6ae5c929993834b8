#!/usr/bin/env python3
"""Draws the program icon: a blue database drum on the window's pale yellow,
with a spanner across it for maintenance. Writes a 32 x 32 image in 24-bit
colour as PNG (for the desktop and the window) and as ICO (for Windows).

Run it from this folder after changing the picture; both outputs are kept in
the repository so building needs no Python.
"""
import struct
import zlib

SIZE = 32
SAMPLES = 4  # per axis, for smooth edges

YELLOW = (255, 255, 128)
FRAME = (128, 96, 0)
DRUM_LIGHT = (96, 160, 232)
DRUM_DARK = (24, 72, 160)
DRUM_TOP = (160, 208, 255)
RIM = (16, 40, 96)
SPANNER = (200, 200, 208)
SPANNER_EDGE = (64, 64, 72)


def in_ellipse(x, y, cx, cy, rx, ry):
    return ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


def drum(x, y):
    """Colour of the drum at (x, y), or None outside it."""
    cx, rx, ry, top, bottom = 14.0, 10.0, 3.5, 8.0, 24.0
    if in_ellipse(x, y, cx, top, rx, ry):
        inner = in_ellipse(x, y, cx, top, rx - 1.0, ry - 1.0)
        return DRUM_TOP if inner else RIM
    body = abs(x - cx) <= rx and top <= y <= bottom
    if body or in_ellipse(x, y, cx, bottom, rx, ry):
        if abs(x - cx) > rx - 1.0 or not in_ellipse(x, y, cx, bottom, rx - 1.0, ry - 1.0) and y > bottom:
            return RIM
        # Two bands, as on the usual database symbol.
        for band in (13.5, 19.0):
            if abs(y - (band + ry * (1 - ((x - cx) / rx) ** 2) ** 0.5)) < 0.6:
                return RIM
        shade = (x - (cx - rx)) / (2 * rx)
        return tuple(round(l + (d - l) * shade) for l, d in zip(DRUM_LIGHT, DRUM_DARK))
    return None


def spanner(x, y):
    """Colour of the spanner at (x, y), or None outside it."""
    # A bar from lower right to upper left, ending in an open jaw.
    ax, ay, bx, by = 28.0, 28.0, 18.5, 18.5
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    dist = ((x - (ax + t * dx)) ** 2 + (y - (ay + t * dy)) ** 2) ** 0.5
    jaw_x, jaw_y = 16.5, 16.5
    jaw = ((x - jaw_x) ** 2 + (y - jaw_y) ** 2) ** 0.5
    mouth = ((x - (jaw_x - 2.2)) ** 2 + (y - (jaw_y - 2.2)) ** 2) ** 0.5
    if (dist <= 2.0 or jaw <= 4.5) and mouth > 2.0:
        edge = dist > 1.2 and (jaw > 3.7 or jaw <= 4.5 and dist > 2.0)
        return SPANNER_EDGE if edge else SPANNER
    return None


def pixel(x, y):
    if x < 1 or y < 1 or x > SIZE - 1 or y > SIZE - 1:
        return FRAME
    return spanner(x, y) or drum(x, y) or YELLOW


def render():
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            acc = [0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = pixel(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
                    for i in range(3):
                        acc[i] += c[i]
            row.append(tuple(round(a / SAMPLES ** 2) for a in acc))
        rows.append(row)
    return rows


def write_png(rows, name):
    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0)  # 8 bits, truecolour
    with open(name, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def write_ico(rows, name):
    # One BMP image: 24-bit colour rows bottom-up, then the 1-bit mask (all
    # opaque); the header counts both halves in its height.
    colour = b""
    for row in reversed(rows):
        line = bytes(v for (r, g, b) in row for v in (b, g, r))
        colour += line + b"\0" * (-len(line) % 4)
    mask = b"\0" * (((SIZE + 31) // 32) * 4 * SIZE)
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 24, 0, len(colour) + len(mask), 0, 0, 0, 0)
    image = info + colour + mask
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 24, len(image), 6 + 16)
    with open(name, "wb") as f:
        f.write(directory + image)


if __name__ == "__main__":
    picture = render()
    write_png(picture, "qdl-db-bearbeiten.png")
    write_ico(picture, "qdl-db-bearbeiten.ico")
