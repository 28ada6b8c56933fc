#!/usr/bin/env python3
"""Writes the headless test archives (run from this folder; output is committed)."""
import io
import zipfile

FIXED = (2016, 11, 3, 14, 5, 8)


def archive(entries):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name, FIXED), data, zipfile.ZIP_DEFLATED)
    return buffer.getvalue()


# Two files, 6 + 160 bytes.
good = archive([("hello.txt", b"hello\n"), ("docs/readme.txt", b"read me\n" * 20)])
with open("good.zip", "wb") as f:
    f.write(good)

# An archive holding another: outer.zip -> note.txt and inner.zip (the good one).
with open("nested.zip", "wb") as f:
    f.write(archive([("note.txt", b"outer\n"), ("inner.zip", good)]))
