#!/usr/bin/env python3
# Draws the hub's bitmaps of the English bundle: the picture 197 (760 by
# 390) and the four faces (up, selected, focused, disabled) of each of the
# four operation buttons (96 by 86). Run it from the repository's top to
# write them into resources/bundle/qsc30enu/bitmaps.
import struct
import zlib

OUT = 'resources/bundle/qsc30enu/bitmaps/'


def write_png(path, w, h, px):
    raw = b''.join(b'\x00' + bytes(px[y * w * 4:(y + 1) * w * 4]) for y in range(h))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(len(a)))


def inside_round_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_poly(x, y, pts):
    c = False
    n = len(pts)
    for i in range(n):
        x0, y0 = pts[i]
        x1, y1 = pts[(i + 1) % n]
        if (y0 > y) != (y1 > y) and x < (x1 - x0) * (y - y0) / (y1 - y0) + x0:
            c = not c
    return c


def picture():
    w, h = 760, 390
    px = bytearray(w * h * 4)
    top, bottom = (222, 235, 240), (252, 253, 253)
    for y in range(h):
        base = mix(top, bottom, min(1.0, y / 120.0))
        for x in range(w):
            c = base
            # The two panels behind the groups of buttons.
            for x0 in (35, 397):
                if inside_round_rect(x, y, x0, 98, x0 + 328, 372, 10):
                    c = mix(c, (234, 242, 245), 0.8)
                    edge = not inside_round_rect(x, y, x0 + 1, 99, x0 + 327, 371, 9)
                    if edge:
                        c = (190, 212, 220)
            if y in (88, 89) and 30 <= x <= 740:
                c = (150, 185, 198) if y == 88 else (255, 255, 255)
            i = (y * w + x) * 4
            px[i:i + 4] = bytes(c) + b'\xff'
    write_png(OUT + '197.png', w, h, px)


def face(path, colour, down, kind, grey=False, pressed=False, focused=False):
    w, h, s = 96, 86, 3
    W, H = w * s, h * s
    light = mix(colour, (255, 255, 255), 0.35)
    dark = mix(colour, (0, 0, 0), 0.25)
    if pressed:
        light, dark = mix(light, (0, 0, 0), 0.15), mix(dark, (0, 0, 0), 0.2)
    # The glyph: a tray (server) and an arrow into it (up) or out of it.
    ax = W / 2
    if kind == 'tray':
        body = [(54, 150), (234, 150), (234, 204), (54, 204)]
    else:
        body = [(54, 160), (234, 160), (214, 206), (74, 206)]
    if down:
        arrow = [(ax - 26, 30), (ax + 26, 30), (ax + 26, 84), (ax + 52, 84), (ax, 136), (ax - 52, 84), (ax - 26, 84)]
    else:
        arrow = [(ax, 28), (ax + 52, 80), (ax + 26, 80), (ax + 26, 136), (ax - 26, 136), (ax - 26, 80), (ax - 52, 80)]
    off = 6 if pressed else 0
    acc = [[0, 0, 0, 0] for _ in range(w * h)]
    for Y in range(H):
        for X in range(W):
            x, y = X + 0.5, Y + 0.5
            if not inside_round_rect(x, y, 3, 3, W - 4, H - 4, 30):
                continue
            t = y / H
            c = mix(light, dark, t)
            if focused and not inside_round_rect(x, y, 12, 12, W - 13, H - 13, 22):
                c = (255, 214, 90)
            if inside_poly(x - off, y - off, body) or inside_poly(x - off, y - off, arrow):
                c = (255, 255, 255)
            if grey:
                g = int(0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2])
                g = int(g * 0.5 + 200 * 0.5)
                c = (g, g, g)
            a = acc[(Y // s) * w + (X // s)]
            a[0] += c[0]; a[1] += c[1]; a[2] += c[2]; a[3] += 1
    px = bytearray(w * h * 4)
    for i, a in enumerate(acc):
        n = a[3]
        if n:
            px[i * 4:i * 4 + 4] = bytes((a[0] // n, a[1] // n, a[2] // n, 255 * n // (s * s)))
    write_png(path, w, h, px)


BUTTONS = [
    ((119, 148, 3196, 3191), (46, 104, 168), False, 'tray'),   # backup
    ((165, 166, 3197, 3192), (46, 104, 168), True, 'tray'),    # restore
    ((163, 164, 3198, 3193), (30, 130, 112), False, 'box'),    # archive
    ((167, 168, 3199, 3194), (30, 130, 112), True, 'box'),     # retrieve
]

if __name__ == '__main__':
    picture()
    for (up, sel, foc, dis), colour, down, kind in BUTTONS:
        face(OUT + f'{up}.png', colour, down, kind)
        face(OUT + f'{sel}.png', colour, down, kind, pressed=True)
        face(OUT + f'{foc}.png', colour, down, kind, focused=True)
        face(OUT + f'{dis}.png', colour, down, kind, grey=True)
