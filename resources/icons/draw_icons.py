#!/usr/bin/env python3
"""Draws the program's icons.

The application icon: an amber archive box with a zipper and a blue arrow badge pointing out
of it, on a transparent background. The tray picture: a blue capital P with a black outline on
a light cyan square, the icon that the hint on minimising names, and the same P greyed for
while monitoring is off.

Standard library only, so the committed files can be redrawn anywhere:

    python3 resources/icons/draw_icons.py resources/icons

The picture is defined once, as shapes on a 256-unit canvas, and written both as the
scalable icon (hicolor/scalable/apps/corvanta-archive-watch.svg) and, anti-aliased by
supersampling, as PNG files with an alpha channel: hicolor/<N>x<N>/apps at each size the
icon theme asks for, and app.png (48 x 48, the window icon). Every shape has a dark outline
and the badge a white ring inside a dark one, so the icon reads on dark and on light panels.

The tray pictures are SVG only (tray-on.svg, tray-off.svg): the program draws them at whatever
size and scale the panel asks for, so they stay crisp from 16 pixels up.
"""

import struct
import sys
import zlib
from pathlib import Path

APP_ICON_NAME = "corvanta-archive-watch"
HICOLOR_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
CANVAS = 256

OUTLINE = "#3d2604"
BOX = "#e39b2d"
LID = "#f6c56a"
BADGE_RING = "#0b2a5b"
BADGE = "#1f6feb"
WHITE = "#ffffff"

# Shapes in painting order: ("rect", x0, y0, x1, y1, radius, fill),
# ("circle", cx, cy, r, fill), ("polygon", [(x, y), ...], fill). Outlines are drawn as a
# larger shape of the outline colour underneath.
SHAPES = [
    ("rect", 22, 58, 234, 234, 30, OUTLINE),
    ("rect", 32, 68, 224, 224, 22, BOX),
    ("rect", 14, 28, 242, 98, 22, OUTLINE),
    ("rect", 24, 38, 232, 88, 14, LID),
    # The zipper: teeth left and right of the middle, down from the lid.
    *[
        ("rect", 110 if i % 2 == 0 else 128, 98 + 16 * i, 128 if i % 2 == 0 else 146,
         98 + 16 * i + 12, 3, OUTLINE)
        for i in range(5)
    ],
    ("circle", 178, 176, 74, BADGE_RING),
    ("circle", 178, 176, 66, WHITE),
    ("circle", 178, 176, 56, BADGE),
    ("polygon", [(166, 130), (190, 130), (190, 176), (214, 176), (178, 216), (142, 176),
                 (166, 176)], WHITE),
]


def svg_text():
    parts = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{CANVAS}" height="{CANVAS}" '
        f'viewBox="0 0 {CANVAS} {CANVAS}">',
        "  <title>Corvanta Archive Watch</title>",
    ]
    for shape in SHAPES:
        kind = shape[0]
        if kind == "rect":
            _, x0, y0, x1, y1, r, fill = shape
            parts.append(
                f'  <rect x="{x0}" y="{y0}" width="{x1 - x0}" height="{y1 - y0}" rx="{r}" '
                f'fill="{fill}"/>'
            )
        elif kind == "circle":
            _, cx, cy, r, fill = shape
            parts.append(f'  <circle cx="{cx}" cy="{cy}" r="{r}" fill="{fill}"/>')
        else:
            _, points, fill = shape
            coords = " ".join(f"{x},{y}" for x, y in points)
            parts.append(f'  <polygon points="{coords}" fill="{fill}"/>')
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


# The tray picture on a 256-unit canvas: the square fills it (no transparency, as on a panel of
# any colour); the P is drawn twice, first as a wider black stroke, then filled, so its outline
# lies outside the letter's blue and around its counter. At 16 pixels one pixel is 16 units.
TRAY_LETTER = ("M 48 32 H 152 A 56 56 0 0 1 152 144 H 112 V 224 H 48 Z "
               "M 112 64 H 144 A 24 24 0 0 1 144 112 H 112 Z")
TRAY_OUTLINE_WIDTH = 24
TRAY_ON = {"square": "#b3f0fa", "letter": "#1656d9", "outline": "#000000"}
TRAY_OFF = {"square": "#dadada", "letter": "#8a8a8a", "outline": "#4a4a4a"}


def tray_svg_text(colours):
    return "\n".join([
        '<?xml version="1.0" encoding="UTF-8"?>',
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{CANVAS}" height="{CANVAS}" '
        f'viewBox="0 0 {CANVAS} {CANVAS}">',
        "  <title>Corvanta Archive Watch</title>",
        f'  <rect x="0" y="0" width="{CANVAS}" height="{CANVAS}" fill="{colours["square"]}"/>',
        f'  <path d="{TRAY_LETTER}" fill="{colours["outline"]}" fill-rule="evenodd" '
        f'stroke="{colours["outline"]}" stroke-width="{TRAY_OUTLINE_WIDTH}" '
        'stroke-linejoin="round"/>',
        f'  <path d="{TRAY_LETTER}" fill="{colours["letter"]}" fill-rule="evenodd"/>',
        "</svg>",
    ]) + "\n"


def rgb(colour):
    return tuple(int(colour[i : i + 2], 16) for i in (1, 3, 5))


def inside(shape, x, y):
    kind = shape[0]
    if kind == "rect":
        _, x0, y0, x1, y1, r, _ = shape
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    if kind == "circle":
        _, cx, cy, r, _ = shape
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    _, points, _ = shape
    crossings = False
    for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1]):
        if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
            crossings = not crossings
    return crossings


def bounds(shape):
    kind = shape[0]
    if kind == "rect":
        return shape[1], shape[2], shape[3], shape[4]
    if kind == "circle":
        _, cx, cy, r, _ = shape
        return cx - r, cy - r, cx + r, cy + r
    xs = [p[0] for p in shape[1]]
    ys = [p[1] for p in shape[1]]
    return min(xs), min(ys), max(xs), max(ys)


def rasterised(size, samples=4):
    """RGBA rows at size x size: each pixel the average of samples x samples points."""
    scale = CANVAS / size
    fills = [rgb(shape[-1]) for shape in SHAPES]
    boxes = [bounds(shape) for shape in SHAPES]
    offsets = [(i + 0.5) / samples for i in range(samples)]
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            red = green = blue = alpha = 0
            for oy in offsets:
                y = (py + oy) * scale
                for ox in offsets:
                    x = (px + ox) * scale
                    colour = None
                    for shape, fill, (x0, y0, x1, y1) in zip(SHAPES, fills, boxes):
                        if x0 <= x <= x1 and y0 <= y <= y1 and inside(shape, x, y):
                            colour = fill
                    if colour:
                        red += colour[0]
                        green += colour[1]
                        blue += colour[2]
                        alpha += 1
            if alpha:
                # Colours are averaged over the covered samples only: no dark fringe.
                row.append((red // alpha, green // alpha, blue // alpha,
                            round(255 * alpha / samples**2)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def png_bytes(pixels):
    height = len(pixels)
    width = len(pixels[0])
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(raw, 9))
        + chunk(b"IEND", b"")
    )


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent)
    scalable = out / "hicolor" / "scalable" / "apps"
    scalable.mkdir(parents=True, exist_ok=True)
    (scalable / f"{APP_ICON_NAME}.svg").write_text(svg_text())
    drawn = {}
    for size in sorted(set(HICOLOR_SIZES) | {48}):
        drawn[size] = png_bytes(rasterised(size))
    (out / "tray-on.svg").write_text(tray_svg_text(TRAY_ON))
    (out / "tray-off.svg").write_text(tray_svg_text(TRAY_OFF))
    (out / "app.png").write_bytes(drawn[48])
    for size in HICOLOR_SIZES:
        folder = out / "hicolor" / f"{size}x{size}" / "apps"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / f"{APP_ICON_NAME}.png").write_bytes(drawn[size])


if __name__ == "__main__":
    main()
