#!/usr/bin/env python3
"""Draws the program's icons: a blue capital P with a black outline on a light cyan square.

Standard library only, so the committed PNGs can be redrawn anywhere:

    python3 resources/icons/draw_icons.py resources/icons

tray.png is the 16 x 16 notification-area picture; app.png (48 x 48) is the window icon.
Both are 24-bit RGB without transparency. The desktop's icons (menu, notifications) go to
hicolor/<N>x<N>/apps/corvanta-archive-watch.png at each size the icon theme asks for.
"""

import struct
import sys
import zlib
from pathlib import Path

CYAN = (0xC8, 0xF4, 0xFF)
BLUE = (0x10, 0x40, 0xE0)
BLACK = (0x00, 0x00, 0x00)

APP_ICON_NAME = "corvanta-archive-watch"
HICOLOR_SIZES = (16, 32, 48, 64, 128, 256)

# The 16 x 16 letter, drawn by hand so it stays crisp at tray size ('#' = blue).
TRAY_LETTER = [
    "................",
    "................",
    "...########.....",
    "...#########....",
    "...##.....###...",
    "...##......##...",
    "...##......##...",
    "...##.....###...",
    "...#########....",
    "...########.....",
    "...##...........",
    "...##...........",
    "...##...........",
    "...##...........",
    "................",
    "................",
]


def scaled_letter(size):
    """The letter for a larger icon: the 16-pixel design, each cell drawn as a block."""
    factor = size // 16
    rows = []
    for line in TRAY_LETTER:
        row = "".join(ch * factor for ch in line)
        rows.extend([row] * factor)
    return rows


def dilated(marks, thickness):
    """Every cell within `thickness` (in x and in y) of a marked cell, as rows of booleans.

    The square is done as a row pass and a column pass, so large icons draw quickly."""
    size = len(marks)

    def spread(line):
        return [
            any(line[max(0, i - thickness) : i + thickness + 1]) for i in range(len(line))
        ]

    rows = [spread(line) for line in marks]
    columns = [spread([rows[y][x] for y in range(size)]) for x in range(size)]
    return [[columns[x][y] for x in range(size)] for y in range(size)]


def outlined(letter, thickness):
    """Pixels: blue for the letter, black within `thickness` of it, cyan elsewhere."""
    blue = [[ch == "#" for ch in line] for line in letter]
    near = dilated(blue, thickness)
    return [
        [BLUE if b else BLACK if n else CYAN for b, n in zip(blue_row, near_row)]
        for blue_row, near_row in zip(blue, near)
    ]


def app_icon(size):
    """The program's icon at one of the theme's sizes: the hand-drawn letter at 16 pixels,
    scaled up with an outline that grows with it."""
    if size == 16:
        return outlined(TRAY_LETTER, 1)
    return outlined(scaled_letter(size), max(1, size // 24))


def png_bytes(pixels):
    height = len(pixels)
    width = len(pixels[0])
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)  # 8-bit RGB
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(raw, 9))
        + chunk(b"IEND", b"")
    )


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent)
    (out / "tray.png").write_bytes(png_bytes(outlined(TRAY_LETTER, 1)))
    (out / "app.png").write_bytes(png_bytes(outlined(scaled_letter(48), 2)))
    for size in HICOLOR_SIZES:
        folder = out / "hicolor" / f"{size}x{size}" / "apps"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / f"{APP_ICON_NAME}.png").write_bytes(png_bytes(app_icon(size)))


if __name__ == "__main__":
    main()
