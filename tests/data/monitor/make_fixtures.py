#!/usr/bin/env python3
"""Writes the monitor test archives (run from this folder; output is committed)."""
import io
import zipfile

FIXED = (2016, 11, 3, 14, 5, 8)


def archive(entries):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name, FIXED), data, zipfile.ZIP_DEFLATED)
    return buffer.getvalue()


# A small archive with a folder: two files.
with open("one.zip", "wb") as f:
    f.write(archive([("hello.txt", b"hello\n"), ("docs/readme.txt", b"read me\n" * 20)]))

# Nine archives inside each other: deep.zip holds d1.zip, which holds d2.zip, ... d9.zip.
inner = archive([("bottom.txt", b"the bottom\n")])
for level in range(9, 0, -1):
    name = "d%d.zip" % level
    inner = archive([(name, inner), ("level%d.txt" % (level - 1), b"level\n")])
with open("deep.zip", "wb") as f:
    f.write(inner)
