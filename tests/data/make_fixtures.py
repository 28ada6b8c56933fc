#!/usr/bin/env python3
"""Writes the test archives of the monitor and of the headless program into monitor/ and
headless/ beside this file (output is committed)."""
import io
import os
import zipfile

FIXED = (2016, 11, 3, 14, 5, 8)
HERE = os.path.dirname(os.path.abspath(__file__))


def archive(entries):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name, FIXED), data, zipfile.ZIP_DEFLATED)
    return buffer.getvalue()


def write(path, data):
    with open(os.path.join(HERE, path), "wb") as f:
        f.write(data)


# A small archive with a folder: two files, 6 + 160 bytes.
small = archive([("hello.txt", b"hello\n"), ("docs/readme.txt", b"read me\n" * 20)])
write("monitor/one.zip", small)
write("headless/good.zip", small)

# Nine archives inside each other: deep.zip holds d1.zip, which holds d2.zip, ... d9.zip.
inner = archive([("bottom.txt", b"the bottom\n")])
for level in range(9, 0, -1):
    name = "d%d.zip" % level
    inner = archive([(name, inner), ("level%d.txt" % (level - 1), b"level\n")])
write("monitor/deep.zip", inner)

# An archive holding another: nested.zip -> note.txt and inner.zip (the small one).
write("headless/nested.zip", archive([("note.txt", b"outer\n"), ("inner.zip", small)]))
