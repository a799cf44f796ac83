#!/usr/bin/env python3
"""Draws the program's icons and writes them as .ico files (16x16 and 32x32,
32-bit BGRA with alpha plus the 1-bit mask).  The .ico files are committed;
run this script again after changing a drawing:  python3 make_icons.py

Every drawing is a list of shapes in a 0..1 square (x right, y down), painted
in order.  Each pixel is sampled on a SUB x SUB grid, so edges are smooth at
both sizes; the small size uses slightly thicker strokes (see `px`)."""
import math
import os
import struct
import sys

SUB = 4


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def rrect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r0, r1):
    return lambda x, y: r0 * r0 <= (x - cx) ** 2 + (y - cy) ** 2 <= r1 * r1


def polygon(points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return inside


def line(x0, y0, x1, y1, w):
    def inside(x, y):
        dx, dy = x1 - x0, y1 - y0
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
        px, py = x0 + t * dx, y0 + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= (w / 2) ** 2
    return inside


def minus(a, b):
    return lambda x, y: a(x, y) and not b(x, y)


# Colours (R, G, B, A)
OUTLINE = (60, 60, 70, 255)
WHITE = (255, 255, 255, 255)
PAPER = (250, 250, 246, 255)
FOLDER = (240, 196, 72, 255)
FOLDER_DARK = (196, 146, 34, 255)
BLUE = (36, 110, 200, 255)
GREEN = (46, 150, 76, 255)
ORANGE = (232, 128, 30, 255)
PURPLE = (128, 70, 178, 255)
RED = (208, 40, 40, 255)
YELLOW = (250, 200, 30, 255)
GOLD = (214, 164, 28, 255)
GRAY = (120, 124, 132, 255)
BLACK = (20, 20, 20, 255)


def page(band):
    """A sheet with a folded corner and a coloured band on its left edge."""
    corner = polygon([(0.64, 0.06), (0.86, 0.28), (0.64, 0.28)])
    sheet = polygon([(0.14, 0.06), (0.64, 0.06), (0.86, 0.28), (0.86, 0.96), (0.14, 0.96)])
    return [
        (sheet, OUTLINE),
        (polygon([(0.20, 0.12), (0.61, 0.12), (0.80, 0.31), (0.80, 0.90), (0.20, 0.90)]), PAPER),
        (rect(0.20, 0.12, 0.34, 0.90), band),
        (corner, (200, 200, 200, 255)),
    ]


def folder(body=FOLDER):
    return [
        (rrect(0.04, 0.16, 0.46, 0.40, 0.05), FOLDER_DARK),
        (rrect(0.04, 0.26, 0.96, 0.88, 0.06), FOLDER_DARK),
        (rrect(0.08, 0.32, 0.92, 0.84, 0.04), body),
    ]


def badge_windows():
    s = []
    for (x, y) in [(0.52, 0.50), (0.73, 0.50), (0.52, 0.71), (0.73, 0.71)]:
        s.append((rect(x, y, x + 0.18, y + 0.18), BLUE))
    return [(rect(0.48, 0.46, 0.95, 0.93), WHITE)] + s


def badge_apps():
    return [
        (circle(0.72, 0.70, 0.25), WHITE),
        (circle(0.72, 0.70, 0.21), GREEN),
        (rect(0.60, 0.66, 0.84, 0.74), WHITE),
        (rect(0.68, 0.58, 0.76, 0.82), WHITE),
    ]


def person(color):
    return [(circle(0.57, 0.38, 0.10), color), (rrect(0.40, 0.52, 0.74, 0.80, 0.12), color)]


def gear(color):
    shapes = [(circle(0.57, 0.55, 0.20), color)]
    for k in range(8):
        a = k * math.pi / 4
        shapes.append((line(0.57, 0.55, 0.57 + 0.27 * math.cos(a), 0.55 + 0.27 * math.sin(a), 0.09), color))
    shapes.append((circle(0.57, 0.55, 0.08), PAPER))
    return shapes


def bars(color):
    return [
        (rect(0.40, 0.58, 0.48, 0.82), color),
        (rect(0.53, 0.44, 0.61, 0.82), color),
        (rect(0.66, 0.30, 0.74, 0.82), color),
    ]


def bug(color):
    shapes = []
    for y in (0.46, 0.58, 0.70):
        shapes.append((line(0.38, y - 0.03, 0.77, y + 0.03, 0.05), OUTLINE))
    shapes += [(circle(0.575, 0.36, 0.08), OUTLINE), (polygon([(0.46, 0.44), (0.69, 0.44), (0.72, 0.60), (0.575, 0.82), (0.43, 0.60)]), color)]
    return shapes


def monitor():
    return [
        (rrect(0.04, 0.10, 0.96, 0.74, 0.06), OUTLINE),
        (rect(0.11, 0.17, 0.89, 0.66), (70, 150, 230, 255)),
        (rect(0.15, 0.22, 0.60, 0.28), WHITE),
        (rect(0.15, 0.34, 0.80, 0.40), (200, 225, 250, 255)),
        (rect(0.15, 0.46, 0.70, 0.52), (200, 225, 250, 255)),
        (rect(0.42, 0.74, 0.58, 0.86), GRAY),
        (rrect(0.24, 0.84, 0.76, 0.94, 0.04), OUTLINE),
    ]


def information():
    return [(circle(0.5, 0.5, 0.47), (20, 80, 170, 255)), (circle(0.5, 0.5, 0.42), BLUE),
            (circle(0.5, 0.27, 0.08), WHITE), (rrect(0.42, 0.40, 0.58, 0.80, 0.04), WHITE)]


def warning():
    return [(polygon([(0.5, 0.03), (0.98, 0.93), (0.02, 0.93)]), (170, 120, 0, 255)),
            (polygon([(0.5, 0.13), (0.90, 0.87), (0.10, 0.87)]), YELLOW),
            (polygon([(0.43, 0.34), (0.57, 0.34), (0.54, 0.64), (0.46, 0.64)]), BLACK),
            (circle(0.5, 0.75, 0.065), BLACK)]


def error():
    return [(circle(0.5, 0.5, 0.47), (140, 20, 20, 255)), (circle(0.5, 0.5, 0.42), RED),
            (line(0.32, 0.32, 0.68, 0.68, 0.13), WHITE), (line(0.68, 0.32, 0.32, 0.68, 0.13), WHITE)]


def key():
    return [(ring(0.32, 0.40, 0.10, 0.26), (150, 110, 10, 255)),
            (ring(0.32, 0.40, 0.13, 0.23), GOLD),
            (rect(0.50, 0.34, 0.95, 0.46), (150, 110, 10, 255)),
            (rect(0.50, 0.37, 0.92, 0.43), GOLD),
            (rect(0.72, 0.44, 0.80, 0.66), (150, 110, 10, 255)),
            (rect(0.84, 0.44, 0.92, 0.60), (150, 110, 10, 255))]


def padlock():
    return [(ring(0.5, 0.40, 0.17, 0.29), GRAY),
            (rect(0.0, 0.40, 1.0, 1.0), (0, 0, 0, 0)),
            (rect(0.21, 0.36, 0.33, 0.50), GRAY), (rect(0.67, 0.36, 0.79, 0.50), GRAY),
            (rrect(0.10, 0.46, 0.90, 0.96, 0.08), (140, 20, 20, 255)),
            (rrect(0.14, 0.50, 0.86, 0.92, 0.06), RED),
            (circle(0.5, 0.66, 0.08), BLACK), (rect(0.46, 0.66, 0.54, 0.82), BLACK)]


def program():
    # A log sheet with coloured level marks, under a magnifying glass.
    return [
        (rrect(0.06, 0.04, 0.76, 0.96, 0.05), OUTLINE),
        (rect(0.11, 0.09, 0.71, 0.91), PAPER),
        (rect(0.11, 0.09, 0.71, 0.22), BLUE),
        (circle(0.20, 0.34, 0.05), BLUE), (rect(0.29, 0.31, 0.63, 0.37), GRAY),
        (circle(0.20, 0.50, 0.05), YELLOW), (rect(0.29, 0.47, 0.63, 0.53), GRAY),
        (circle(0.20, 0.66, 0.05), RED), (rect(0.29, 0.63, 0.55, 0.69), GRAY),
        (line(0.70, 0.70, 0.94, 0.94, 0.12), OUTLINE),
        (ring(0.58, 0.58, 0.14, 0.22), OUTLINE),
        (circle(0.58, 0.58, 0.14), (200, 230, 255, 200)),
    ]


ICONS = {
    "tarnwick": program(),
    "tree_root": monitor(),
    "tree_publisher_folder": folder(),
    "tree_windows_logs": folder() + badge_windows(),
    "tree_service_logs": folder() + badge_apps(),
    "tree_admin_channel": page(BLUE) + person(BLUE),
    "tree_operational_channel": page(GREEN) + gear(GREEN),
    "tree_analytic_channel": page(ORANGE) + bars(ORANGE),
    "tree_debug_channel": page(PURPLE) + bug(PURPLE),
    "level_information": information(),
    "level_warning": warning(),
    "level_error": error(),
    "level_audit_success": key(),
    "level_audit_failure": padlock(),
}


def render(shapes, size):
    """Returns rows (top first) of (r, g, b, a) pixels."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SUB):
                for sx in range(SUB):
                    x = (px + (sx + 0.5) / SUB) / size
                    y = (py + (sy + 0.5) / SUB) / size
                    colour = (0, 0, 0, 0)
                    for inside, c in shapes:
                        if inside(x, y):
                            if c[3] == 0:
                                colour = c  # a transparent shape cuts out what is below
                            elif c[3] == 255 or colour[3] == 0:
                                colour = c
                            else:
                                a = c[3] / 255
                                colour = tuple(int(c[i] * a + colour[i] * (1 - a)) for i in range(3)) + (colour[3],)
                    alpha = colour[3] / 255
                    for i in range(3):
                        acc[i] += colour[i] * alpha
                    acc[3] += alpha
            n = SUB * SUB
            a = acc[3] / n
            if a > 0:
                row.append(tuple(int(round(acc[i] / acc[3])) for i in range(3)) + (int(round(a * 255)),))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def ico_image(rows):
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = b""
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + xor + mask


def ico_file(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, blob in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return out + entries + data


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else here
    for name, shapes in ICONS.items():
        images = [(size, ico_image(render(shapes, size))) for size in (16, 32)]
        with open(os.path.join(out_dir, name + ".ico"), "wb") as f:
            f.write(ico_file(images))


if __name__ == "__main__":
    main()
