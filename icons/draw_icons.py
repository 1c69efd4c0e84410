#!/usr/bin/env python3
"""Draws orvel's compiled-in images and writes them as XPM sources.

The pictures are simple shapes on a pixel grid; run this script after changing
one and commit the .xpm files it writes (the program includes them as C
arrays, so the build needs no image tools).

    python3 icons/draw_icons.py
"""

import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# One character per colour; "." is transparent.
PALETTE = {
    ".": "None",
    "k": "#202020",  # outline
    "w": "#FFFFFF",
    "g": "#2E9E3E",  # start
    "G": "#7BD88A",
    "r": "#C62828",  # stop
    "R": "#EF7A7A",
    "o": "#E08A1E",  # break
    "O": "#F8C57A",
    "b": "#1E5AA8",  # sea / help
    "B": "#8CB8EE",
    "y": "#F2D64B",  # envelope
    "Y": "#FFF4B8",
    "s": "#7A7A7A",  # metal
    "S": "#C8C8C8",
    "c": "#1FA3A3",  # nimbo
    "C": "#A6E4E4",
    "n": "#8A5A2B",  # folder
    "N": "#D9A86C",
}


class Canvas:
    def __init__(self, size):
        self.size = size
        self.px = [["." for _ in range(size)] for _ in range(size)]

    def set(self, x, y, c):
        if 0 <= x < self.size and 0 <= y < self.size:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, fill, outline="k"):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                edge = x in (x0, x1) or y in (y0, y1)
                self.set(x, y, outline if (edge and outline) else fill)

    def circle(self, cx, cy, r, fill, outline="k"):
        for y in range(self.size):
            for x in range(self.size):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                if d <= r:
                    self.set(x, y, outline if (outline and d > r - 1.2) else fill)

    def ring(self, cx, cy, r0, r1, c):
        for y in range(self.size):
            for x in range(self.size):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                if r0 <= d <= r1:
                    self.set(x, y, c)

    def polygon(self, pts, fill, outline="k"):
        def inside(px, py):
            n = len(pts)
            hit = False
            j = n - 1
            for i in range(n):
                xi, yi = pts[i]
                xj, yj = pts[j]
                if (yi > py) != (yj > py) and px < (xj - xi) * (py - yi) / (yj - yi) + xi:
                    hit = not hit
                j = i
            return hit

        for y in range(self.size):
            for x in range(self.size):
                if inside(x + 0.5, y + 0.5):
                    self.set(x, y, fill)
        if outline:
            for i in range(len(pts)):
                self.line(pts[i], pts[(i + 1) % len(pts)], outline)

    def line(self, a, b, c, width=1):
        (x0, y0), (x1, y1) = a, b
        steps = int(max(abs(x1 - x0), abs(y1 - y0)) * 2) + 1
        for i in range(steps + 1):
            t = i / steps
            x = x0 + (x1 - x0) * t
            y = y0 + (y1 - y0) * t
            for dx in range(width):
                for dy in range(width):
                    self.set(int(round(x - 0.5)) + dx, int(round(y - 0.5)) + dy, c)

    def xpm(self, name):
        used = sorted({c for row in self.px for c in row})
        lines = ['"%d %d %d 1",' % (self.size, self.size, len(used))]
        for c in used:
            lines.append('"%s c %s",' % (c, PALETTE[c]))
        for i, row in enumerate(self.px):
            lines.append('"%s"%s' % ("".join(row), "," if i < self.size - 1 else ""))
        return "/* XPM */\nstatic const char* const %s[] = {\n%s\n};\n" % (name, "\n".join(lines))


def envelope(cv, x0, y0, x1, y1, fill="Y", flap="y"):
    cv.rect(x0, y0, x1, y1, fill)
    mx = (x0 + x1) / 2 + 0.5
    my = (y0 + y1) / 2 + 1
    cv.polygon([(x0 + 0.5, y0 + 0.5), (x1 + 0.5, y0 + 0.5), (mx, my)], flap)


def start():
    cv = Canvas(32)
    cv.circle(16, 16, 14, "G", "g")
    cv.polygon([(11, 8), (11, 24), (24, 16)], "g", "k")
    return cv


def stop():
    cv = Canvas(32)
    cv.polygon([(10, 2), (22, 2), (30, 10), (30, 22), (22, 30), (10, 30), (2, 22), (2, 10)], "r", "k")
    cv.rect(10, 14, 22, 18, "w", None)
    return cv


def brk():
    cv = Canvas(32)
    # A cable cut in two, with a spark between the ends.
    cv.rect(2, 13, 11, 19, "s")
    cv.rect(21, 13, 30, 19, "s")
    cv.rect(11, 14, 13, 18, "S")
    cv.rect(19, 14, 21, 18, "S")
    cv.polygon([(17, 4), (13, 15), (17, 15), (14, 28), (20, 13), (16, 13), (19, 4)], "O", "o")
    return cv


def mail():
    cv = Canvas(32)
    envelope(cv, 3, 8, 28, 25)
    return cv


def nimbo():
    cv = Canvas(32)
    cv.circle(16, 16, 13, "C", "c")
    cv.ring(16, 16, 0, 0, "c")
    for y in (10, 16, 22):
        cv.line((5, y), (27, y), "c")
    cv.line((16, 3), (16, 29), "c")
    cv.ring(16, 16, 6.5, 7.3, "c")
    # A speed streak: accelerated browsing.
    cv.polygon([(1, 27), (12, 22), (12, 25), (22, 20), (12, 29), (12, 26)], "O", "o")
    return cv


def settings():
    cv = Canvas(32)
    teeth = []
    for i in range(16):
        a = i * math.pi / 8
        r = 14 if i % 2 == 0 else 10.5
        teeth.append((16 + r * math.cos(a), 16 + r * math.sin(a)))
    cv.polygon(teeth, "S", "s")
    cv.circle(16, 16, 8, "S", "s")
    cv.circle(16, 16, 4, ".", "k")
    return cv


def hide():
    cv = Canvas(32)
    # A window dropping into the tray.
    cv.rect(4, 3, 27, 16, "w")
    cv.rect(4, 3, 27, 6, "b", "k")
    cv.polygon([(11, 17), (21, 17), (21, 21), (25, 21), (16, 27), (7, 21), (11, 21)], "B", "b")
    cv.rect(2, 28, 29, 30, "s")
    return cv


def help_():
    cv = Canvas(32)
    cv.circle(16, 16, 14, "B", "b")
    cv.ring(16, 12, 4.2, 6.2, "w")
    for x in range(8, 17):
        for y in range(6, 18):
            if x < 16 and y > 11:
                cv.set(x, y, "B")
    cv.rect(15, 16, 17, 20, "w", None)
    cv.rect(15, 23, 17, 25, "w", None)
    return cv


def spool():
    cv = Canvas(32)
    # A folder with letters in it: the local mailboxes.
    cv.rect(3, 8, 14, 11, "N", "n")
    cv.rect(8, 5, 26, 16, "w")
    cv.line((11, 9), (23, 9), "s")
    cv.line((11, 12), (23, 12), "s")
    cv.rect(3, 11, 28, 27, "N", "n")
    return cv


def bigmail():
    cv = Canvas(32)
    envelope(cv, 1, 5, 30, 28)
    cv.circle(24, 23, 7, "R", "r")
    cv.rect(23, 19, 25, 27, "w", None)
    cv.rect(20, 22, 28, 24, "w", None)
    return cv


def tlq(size):
    cv = Canvas(size)
    s = size / 32.0
    # The program's sign: a letter over the sea, under a signal arc.
    cv.circle(16 * s, 16 * s, 15 * s, "B", "b")
    cv.polygon([(3 * s, 20 * s), (29 * s, 20 * s), (27 * s, 26 * s), (5 * s, 26 * s)], "b", None)
    envelope(cv, int(8 * s), int(11 * s), int(23 * s), int(20 * s))
    if size >= 32:
        cv.ring(16, 11, 8, 9, "w")
        for y in range(11, 32):
            for x in range(32):
                if cv.px[y][x] == "w" and math.hypot(x + 0.5 - 16, y + 0.5 - 11) >= 8 and y > 10:
                    cv.px[y][x] = "B"
    return cv


IMAGES = [
    ("Icon32x32/start32x32.xpm", "start32x32_xpm", start),
    ("Icon32x32/stop32x32.xpm", "stop32x32_xpm", stop),
    ("Icon32x32/break32x32.xpm", "break32x32_xpm", brk),
    ("Icon32x32/mail32x32.xpm", "mail32x32_xpm", mail),
    ("Icon32x32/nimbo32x32.xpm", "nimbo32x32_xpm", nimbo),
    ("Icon32x32/settings32x32.xpm", "settings32x32_xpm", settings),
    ("Icon32x32/hide32x32.xpm", "hide32x32_xpm", hide),
    ("Icon32x32/help32x32.xpm", "help32x32_xpm", help_),
    ("Icon32x32/spool32x32.xpm", "spool32x32_xpm", spool),
    ("Icon32x32/bigmail32x32.xpm", "bigmail32x32_xpm", bigmail),
    ("tlq32x32.xpm", "tlq32x32_xpm", lambda: tlq(32)),
    ("tlq16x16.xpm", "tlq16x16_xpm", lambda: tlq(16)),
]


def main():
    for path, name, draw in IMAGES:
        full = os.path.join(HERE, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(draw().xpm(name))


if __name__ == "__main__":
    main()
