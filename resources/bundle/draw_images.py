#!/usr/bin/env python3
"""Draws the pictures of the English language bundle (resources/bundle/qsc30enu).

The bundle's PNGs are checked in; run this after changing a drawing:
    python3 resources/bundle/draw_images.py resources/bundle/qsc30enu
Only the standard library is used: shapes are drawn at four times the size
and averaged down, so their edges are smooth.

  bitmaps/196.png   the about box and the splash: artwork above, white below
                    where the titles, the version, the status line and the
                    legal text lie
  toolbars/108.png  the main toolbar's strip of 16 by 16 images, pure green
                    (0, 255, 0) where the toolbar shows through
  icons/108.png     the main window's icon (32 by 32, with transparency)
  bitmaps/157.png   the selection state boxes of the trees and lists (cells
                    of 16 by 16: unused, ticked, partly, empty, every child)
  bitmaps/173.png   the node images of the trees and lists (20 cells; cells
                    3 and 4 are the overlays excluded and inactive version)
  icons/3154-3157   the task pane's buttons (16 by 16): report, stop,
                    details shown, details hidden
  icons/3185.png    a tasklet's state icon (waiting), also bitmaps/3185.png
                    for the tasklet pane's picture
"""

import math
import os
import struct
import sys
import zlib

SS = 4  # supersampling factor


def png_bytes(width, height, rgba):
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        raw += rgba[y * width * 4:(y + 1) * width * 4]

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


class Canvas:
    """RGBA floats at SS times the final size."""

    def __init__(self, width, height, fill=(0, 0, 0, 0)):
        self.w, self.h = width * SS, height * SS
        self.width, self.height = width, height
        self.px = [list(fill) for _ in range(self.w * self.h)]

    def blend(self, x, y, colour, alpha=1.0):
        if not (0 <= x < self.w and 0 <= y < self.h):
            return
        a = (colour[3] / 255.0 if len(colour) > 3 else 1.0) * alpha
        p = self.px[y * self.w + x]
        pa = p[3] / 255.0
        oa = a + pa * (1 - a)
        if oa <= 0:
            return
        for i in range(3):
            p[i] = (colour[i] * a + p[i] * pa * (1 - a)) / oa
        p[3] = oa * 255.0

    def fill(self, inside, colour):
        """Paints every subpixel whose centre (in final pixels) satisfies inside(x, y)."""
        for y in range(self.h):
            fy = (y + 0.5) / SS
            for x in range(self.w):
                fx = (x + 0.5) / SS
                c = inside(fx, fy)
                if c:
                    self.blend(x, y, colour if c is True else c)

    def fill_box(self, x0, y0, x1, y1, colour):
        for y in range(max(0, int(y0 * SS)), min(self.h, int(math.ceil(y1 * SS)))):
            for x in range(max(0, int(x0 * SS)), min(self.w, int(math.ceil(x1 * SS)))):
                self.blend(x, y, colour)

    def down(self):
        out = bytearray()
        n = SS * SS
        for y in range(self.height):
            for x in range(self.width):
                acc = [0.0, 0.0, 0.0, 0.0]
                for sy in range(SS):
                    row = (y * SS + sy) * self.w
                    for sx in range(SS):
                        p = self.px[row + x * SS + sx]
                        a = p[3]
                        acc[0] += p[0] * a
                        acc[1] += p[1] * a
                        acc[2] += p[2] * a
                        acc[3] += a
                if acc[3] > 0:
                    out += bytes(int(round(acc[i] / acc[3])) for i in range(3))
                else:
                    out += b"\0\0\0"
                out.append(int(round(acc[3] / n)))
        return out


def ring(cx, cy, r0, r1):
    return lambda x, y: r0 * r0 <= (x - cx) ** 2 + (y - cy) ** 2 <= r1 * r1


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ellipse(cx, cy, rx, ry):
    return lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1


def segment(x0, y0, x1, y1, half):
    dx, dy = x1 - x0, y1 - y0
    ll = dx * dx + dy * dy

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / ll))
        px, py = x0 + t * dx, y0 + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= half * half
    return inside


def box(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def frame(x0, y0, x1, y1, t):
    return lambda x, y: box(x0, y0, x1, y1)(x, y) and not box(x0 + t, y0 + t, x1 - t, y1 - t)(x, y)


def polygon(points):
    def inside(x, y):
        c = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                c = not c
            j = i
        return c
    return inside


def circling_arrow(c, cx, cy, r0, r1, spread, length, colour):
    """A ring open at the upper right, ending in an arrowhead that points
    clockwise into the gap."""
    gap0, gap1 = math.radians(-75), math.radians(-30)

    def on_ring(x, y):
        a = math.atan2(y - cy, x - cx)
        return ring(cx, cy, r0, r1)(x, y) and not gap0 < a < gap1
    c.fill(on_ring, colour)
    mid = (r0 + r1) / 2
    bx, by = cx + mid * math.cos(gap0), cy + mid * math.sin(gap0)
    nx, ny = math.cos(gap0), math.sin(gap0)      # outwards
    tx, ty = -math.sin(gap0), math.cos(gap0)     # clockwise
    c.fill(polygon([(bx - nx * spread, by - ny * spread), (bx + nx * spread, by + ny * spread),
                    (bx + tx * length, by + ty * length)]), colour)


def storage_stack(c, cx, top, rx, ry, gap, count, body, rim):
    """Platters seen from the side: a stack of flat cylinders."""
    for i in reversed(range(count)):
        y = top + i * gap
        c.fill(lambda x, yy, y=y: box(cx - rx, y, cx + rx, y + gap * 0.55)(x, yy)
               or ellipse(cx, y + gap * 0.55, rx, ry)(x, yy), body)
        c.fill(ellipse(cx, y, rx, ry), rim)


def about_picture(path):
    w, h = 544, 432
    art = 236
    c = Canvas(w, h, (255, 255, 255, 255))
    top, bottom = (11, 37, 69), (27, 108, 168)

    def gradient(x, y):
        if y >= art:
            return False
        t = y / art
        return tuple(top[i] + (bottom[i] - top[i]) * t for i in range(3)) + (255,)
    c.fill(gradient, None)
    # Soft arcs across the band.
    for k, (r, a) in enumerate(((300, 40), (360, 30), (420, 22))):
        c.fill(ring(w + 40, art + 120, r, r + 10 - 2 * k), (255, 255, 255, a))
    # The emblem: a stack of platters in a circling arrow.
    cx, cy = 150, 118
    circling_arrow(c, cx, cy, 78, 88, 14, 24, (242, 165, 65, 255))
    storage_stack(c, cx, cy - 40, 46, 13, 28, 3, (200, 225, 245, 255), (240, 248, 255, 255))
    # Three dots of progress to the right, as a copy under way.
    for i in range(3):
        c.fill(disc(290 + i * 34, cy, 9 - i * 2), (240, 248, 255, 220 - i * 60))
    # The accent stripe and the rule above the legal text.
    c.fill_box(0, art, w, art + 4, (242, 165, 65, 255))
    c.fill_box(24, 380, 520, 381, (208, 215, 222, 255))
    # A thin edge all round: the box has no frame of its own.
    c.fill(frame(0, 0, w, h, 1), (60, 70, 80, 255))
    write(path, w, h, c.down())


# The toolbar's background shows through pure green; edges are smoothed
# against the usual light toolbar grey so no green fringe is left.
TOOLBAR_GREY = (236, 236, 236)


def toolbar_strip(path, glyphs):
    size = 16
    out = bytearray()
    images = []
    for g in glyphs:
        c = Canvas(size, size)
        g(c)
        images.append(c.down())
    for y in range(size):
        for img in images:
            for x in range(size):
                r, gg, b, a = img[(y * size + x) * 4:(y * size + x) * 4 + 4]
                if a < 24:
                    out += bytes((0, 255, 0, 255))
                else:
                    t = a / 255.0
                    px = [int(round(v * t + TOOLBAR_GREY[i] * (1 - t))) for i, v in enumerate((r, gg, b))]
                    if px == [0, 255, 0]:
                        px = [0, 254, 0]
                    out += bytes(px + [255])
    write(path, size * len(glyphs), size, out)


BLUE = (30, 90, 170, 255)
DARK = (50, 55, 60, 255)
RED = (200, 40, 40, 255)
GREEN = (30, 130, 60, 255)
PAPER = (250, 250, 250, 255)
WHITE = (255, 255, 255, 255)


def g_information(c):
    c.fill(disc(8, 8, 7.2), BLUE)
    c.fill(disc(8, 4.6, 1.3), WHITE)
    c.fill(box(7, 6.8, 9, 12.4), WHITE)


def g_find(c):
    c.fill(ring(6.5, 6.5, 3.4, 5.3), DARK)
    c.fill(disc(6.5, 6.5, 3.4), (200, 225, 245, 255))
    c.fill(segment(10.2, 10.2, 14.4, 14.4, 1.5), DARK)


def checkbox(c):
    c.fill(box(1.5, 1.5, 14.5, 14.5), PAPER)
    c.fill(frame(1.5, 1.5, 14.5, 14.5, 1.2), DARK)


def g_select(c):
    checkbox(c)
    c.fill(segment(4.4, 8.4, 7, 11, 1.2), GREEN)
    c.fill(segment(7, 11, 11.8, 4.6, 1.2), GREEN)


def g_deselect(c):
    checkbox(c)
    c.fill(segment(5, 5, 11, 11, 1.1), RED)
    c.fill(segment(5, 11, 11, 5, 1.1), RED)


def g_exclude(c):
    c.fill(disc(8, 8, 7.2), RED)
    c.fill(box(4, 7, 12, 9), WHITE)


def g_include(c):
    c.fill(disc(8, 8, 7.2), GREEN)
    c.fill(box(4, 7, 12, 9), WHITE)
    c.fill(box(7, 4, 9, 12), WHITE)


def page(c, x, y, fill):
    c.fill(box(x, y, x + 8, y + 10), fill)
    c.fill(frame(x, y, x + 8, y + 10, 1), DARK)


def g_active_only(c):
    page(c, 6.5, 1.5, PAPER)
    page(c, 1.5, 4.5, (120, 170, 230, 255))


def g_all_versions(c):
    page(c, 6.5, 1.5, (120, 170, 230, 255))
    page(c, 1.5, 4.5, (120, 170, 230, 255))


def strip_on(path, glyphs, ground):
    """A strip of 16 by 16 cells, pure green where nothing is drawn; edges
    blended with the ground the cells are shown on."""
    size = 16
    images = []
    for g in glyphs:
        c = Canvas(size, size)
        if g is not None:
            g(c)
        images.append(c.down())
    out = bytearray()
    for y in range(size):
        for img in images:
            for x in range(size):
                r, gg, b, a = img[(y * size + x) * 4:(y * size + x) * 4 + 4]
                if a < 40:
                    out += bytes((0, 255, 0, 255))
                else:
                    t = a / 255.0
                    px = [int(round(v * t + ground[i] * (1 - t))) for i, v in enumerate((r, gg, b))]
                    if px == [0, 255, 0]:
                        px = [0, 254, 0]
                    out += bytes(px + [255])
    write(path, size * len(glyphs), size, out)


def state_box(c):
    c.fill(box(2, 2, 14, 14), WHITE)
    c.fill(frame(2, 2, 14, 14, 1.1), DARK)


def s_ticked(c):
    state_box(c)
    c.fill(segment(4.6, 8.2, 7, 10.8, 1.25), GREEN)
    c.fill(segment(7, 10.8, 11.6, 4.8, 1.25), GREEN)


def s_partly(c):
    state_box(c)
    c.fill(box(5, 5, 11, 11), (120, 160, 120, 255))


def s_every_child(c):
    state_box(c)
    c.fill(segment(4.6, 8.2, 7, 10.8, 1.25), (110, 150, 200, 255))
    c.fill(segment(7, 10.8, 11.6, 4.8, 1.25), (110, 150, 200, 255))


FOLDER = (235, 190, 80, 255)
FOLDER_DARK = (170, 125, 30, 255)
STEEL = (150, 160, 170, 255)


def n_folder(c):
    c.fill(box(1.5, 3.5, 7, 5.5), FOLDER_DARK)
    c.fill(box(1.5, 5, 14.5, 13.5), FOLDER)
    c.fill(frame(1.5, 5, 14.5, 13.5, 0.8), FOLDER_DARK)


def n_folder_open(c):
    c.fill(box(1.5, 3.5, 7, 5.5), FOLDER_DARK)
    c.fill(box(1.5, 5, 13, 13.5), FOLDER_DARK)
    c.fill(polygon([(3.5, 7.5), (15.5, 7.5), (13, 13.5), (1.5, 13.5)]), FOLDER)


def n_file(c):
    c.fill(polygon([(3, 1.5), (10, 1.5), (13, 4.5), (13, 14.5), (3, 14.5)]), PAPER)
    c.fill(frame(3, 1.5, 13, 14.5, 0.8), DARK)
    c.fill(box(5, 7, 11, 7.8), STEEL)
    c.fill(box(5, 9.5, 11, 10.3), STEEL)
    c.fill(box(5, 12, 9, 12.8), STEEL)


def o_excluded(c):
    c.fill(disc(4.5, 11.5, 4.2), RED)
    c.fill(box(2, 10.8, 7, 12.2), WHITE)


def o_inactive(c):
    c.fill(disc(4.5, 11.5, 4.2), (110, 110, 110, 255))
    c.fill(ring(4.5, 11.5, 0, 2.6), WHITE)
    c.fill(segment(4.5, 11.5, 4.5, 9.6, 0.45), DARK)
    c.fill(segment(4.5, 11.5, 6, 11.5, 0.45), DARK)


def drive(c, body):
    c.fill(box(1.5, 6, 14.5, 12.5), body)
    c.fill(frame(1.5, 6, 14.5, 12.5, 0.8), DARK)
    c.fill(disc(12, 10.5, 0.9), GREEN)


def n_drive(c):
    drive(c, STEEL)


def n_network(c):
    drive(c, STEEL)
    c.fill(box(7.3, 12.5, 8.7, 15), DARK)
    c.fill(box(3, 14.2, 13, 15.2), DARK)


def n_computer(c):
    c.fill(box(1.5, 2, 14.5, 11), DARK)
    c.fill(box(2.7, 3.2, 13.3, 9.8), (120, 170, 230, 255))
    c.fill(box(6, 11, 10, 13), DARK)
    c.fill(box(3.5, 13, 12.5, 14.5), DARK)


def n_removable(c):
    c.fill(disc(8, 8, 6.8), (200, 205, 215, 255))
    c.fill(ring(8, 8, 6, 6.8), DARK)
    c.fill(disc(8, 8, 1.6), WHITE)


def n_generic(c):
    c.fill(box(2.5, 2.5, 13.5, 13.5), (120, 150, 200, 255))
    c.fill(frame(2.5, 2.5, 13.5, 13.5, 0.8), DARK)


def n_volumes(c):
    for y in (3, 7.5):
        c.fill(ellipse(8, y + 3, 6, 2.2), STEEL)
        c.fill(ring(8, y + 3, 0, 0), DARK)
    c.fill(frame(2, 4, 14, 12.5, 0.8), DARK)


def n_volume(c):
    c.fill(box(2, 5, 14, 12), STEEL)
    c.fill(ellipse(8, 5, 6, 2), (190, 200, 210, 255))
    c.fill(frame(2, 5, 14, 12, 0.7), DARK)


def n_image(c):
    n_volume(c)
    c.fill(disc(8, 9, 2.2), (120, 170, 230, 255))


def n_gear(c):
    c.fill(disc(8, 8, 5.2), STEEL)
    for a in range(8):
        ang = a * math.pi / 4
        c.fill(disc(8 + 5.6 * math.cos(ang), 8 + 5.6 * math.sin(ang), 1.3), STEEL)
    c.fill(disc(8, 8, 2), WHITE)


def n_folder_gear(c):
    n_folder(c)
    c.fill(disc(10.5, 10, 2.6), STEEL)
    c.fill(disc(10.5, 10, 1), WHITE)


def n_database(c):
    c.fill(box(3, 4, 13, 12.5), (120, 150, 200, 255))
    c.fill(ellipse(8, 12.5, 5, 1.8), (120, 150, 200, 255))
    c.fill(ellipse(8, 4, 5, 1.8), (170, 195, 230, 255))


def n_stack(c):
    for y in (10, 7, 4):
        c.fill(box(2.5, y, 13.5, y + 2.5), STEEL)
        c.fill(frame(2.5, y, 13.5, y + 2.5, 0.6), DARK)


def tree_strips(root):
    strip_on(os.path.join(root, "bitmaps", "157.png"),
             [None, s_ticked, s_partly, state_box, s_every_child], WHITE)
    strip_on(os.path.join(root, "bitmaps", "173.png"),
             [n_folder, n_folder_open, n_file, o_excluded, o_inactive, n_drive, n_network, n_computer,
              n_removable, n_generic, n_volumes, n_volume, n_image, n_folder_gear, n_gear, n_generic,
              n_generic, n_generic, n_database, n_stack], WHITE)


def i_report(c):
    c.fill(box(3.5, 1.5, 12.5, 14.5), PAPER)
    c.fill(frame(3.5, 1.5, 12.5, 14.5, 0.8), DARK)
    for y in (4.5, 7, 9.5, 12):
        c.fill(box(5.5, y, 10.5, y + 0.9), BLUE)


def i_stop(c):
    r = 6.8
    pts = [(8 + r * math.cos(math.pi / 8 + a * math.pi / 4), 8 + r * math.sin(math.pi / 8 + a * math.pi / 4))
           for a in range(8)]
    c.fill(polygon(pts), RED)
    c.fill(box(4.5, 7, 11.5, 9), WHITE)


def i_chevron(c, up):
    y0, y1 = (10.5, 5.5) if up else (5.5, 10.5)
    c.fill(segment(3.5, y0, 8, y1, 1.3), DARK)
    c.fill(segment(8, y1, 12.5, y0, 1.3), DARK)


def i_waiting(c):
    c.fill(polygon([(8, 1.5), (14.8, 14), (1.2, 14)]), (245, 190, 40, 255))
    c.fill(box(7.2, 5.5, 8.8, 10.2), DARK)
    c.fill(disc(8, 12, 0.9), DARK)


def task_icons(root):
    for name, draw in (("3154", i_report), ("3155", i_stop), ("3156", lambda c: i_chevron(c, True)),
                       ("3157", lambda c: i_chevron(c, False)), ("3185", i_waiting)):
        c = Canvas(16, 16)
        draw(c)
        rgba = c.down()
        write(os.path.join(root, "icons", name + ".png"), 16, 16, rgba)
        if name == "3185":
            write(os.path.join(root, "bitmaps", name + ".png"), 16, 16, rgba)


def main_icon(path):
    c = Canvas(32, 32)
    c.fill(disc(16, 16, 15.5), (11, 37, 69, 255))
    circling_arrow(c, 16, 16, 10.8, 13, 3.4, 5, (242, 165, 65, 255))
    storage_stack(c, 16, 11, 6.5, 2, 4, 3, (200, 225, 245, 255), (240, 248, 255, 255))
    write(path, 32, 32, c.down())


def write(path, w, h, rgba):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(png_bytes(w, h, rgba))


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "enu")
    about_picture(os.path.join(root, "bitmaps", "196.png"))
    # The main toolbar: object information, find, select, deselect, exclude,
    # include, active versions only; and the image the restore window puts
    # on the last button while it shows every version.
    toolbar_strip(os.path.join(root, "toolbars", "108.png"),
                  [g_information, g_find, g_select, g_deselect, g_exclude, g_include, g_active_only,
                   g_all_versions])
    main_icon(os.path.join(root, "icons", "108.png"))
    tree_strips(root)
    task_icons(root)


if __name__ == "__main__":
    main()
