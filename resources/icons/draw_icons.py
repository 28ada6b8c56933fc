#!/usr/bin/env python3
"""Draws the program's icons: a blue capital P with a black outline on a light cyan square.

Standard library only, so the committed PNGs can be redrawn anywhere:

    python3 resources/icons/draw_icons.py resources/icons

tray.png is the 16 x 16 notification-area picture; app.png (48 x 48) is the window icon.
Both are 24-bit RGB without transparency.
"""

import struct
import sys
import zlib
from pathlib import Path

CYAN = (0xC8, 0xF4, 0xFF)
BLUE = (0x10, 0x40, 0xE0)
BLACK = (0x00, 0x00, 0x00)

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


def outlined(letter, thickness):
    """Pixels: blue for the letter, black within `thickness` of it, cyan elsewhere."""
    size = len(letter)
    blue = {(x, y) for y, line in enumerate(letter) for x, ch in enumerate(line) if ch == "#"}
    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            if (x, y) in blue:
                row.append(BLUE)
            elif any(
                (x + dx, y + dy) in blue
                for dx in range(-thickness, thickness + 1)
                for dy in range(-thickness, thickness + 1)
            ):
                row.append(BLACK)
            else:
                row.append(CYAN)
        pixels.append(row)
    return pixels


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


if __name__ == "__main__":
    main()
