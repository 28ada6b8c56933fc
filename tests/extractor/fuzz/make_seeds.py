#!/usr/bin/env python3
"""Writes the fuzz target's seed corpus: small archives of every method and of the odd shapes
the extractor must handle, each a good starting point for mutation.

  make_seeds.py OUT
"""
import io
import lzma
import os
import shutil
import struct
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from make_archives import write_zip, unicode_path  # noqa: E402

TEXT = b"".join(b"line %d of a small text to compress\n" % i for i in range(200))


def zipfile_seed(method, **kwargs):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", method, **kwargs) as z:
        z.writestr("docs/readme.txt", TEXT)
        z.writestr("empty.txt", b"")
        z.writestr("folder/", b"")
    return buffer.getvalue()


def main():
    out = sys.argv[1]
    if os.path.isdir(out):
        shutil.rmtree(out)
    os.makedirs(out)
    seeds = {
        "stored.zip": zipfile_seed(zipfile.ZIP_STORED),
        "deflate.zip": zipfile_seed(zipfile.ZIP_DEFLATED),
        "bzip2.zip": zipfile_seed(zipfile.ZIP_BZIP2),
        "lzma.zip": zipfile_seed(zipfile.ZIP_LZMA),
        "zip64.zip": None,
    }
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        with z.open("big.txt", "w", force_zip64=True) as f:
            f.write(TEXT)
    seeds["zip64.zip"] = buffer.getvalue()
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    xz = lzma.compress(TEXT[:3000]) + lzma.compress(TEXT[3000:])
    entries = [dict(name=b"xz.txt", data=TEXT, method=95, payload=xz),
               dict(name=b"R_sum_.txt", data=b"resume\n",
                    extra=unicode_path(b"R_sum_.txt", "R\u00e9sum\u00e9.txt")),
               dict(name=b"../up.txt", data=b"x"),
               dict(name=b"bad\xff.txt", data=b"x", flags=0x800)]
    if shutil.which("zstd"):
        zst = subprocess.run(["zstd", "-c", "-q"], input=TEXT, stdout=subprocess.PIPE,
                             check=True).stdout
        entries.append(dict(name=b"zstd.txt", data=TEXT, method=93, payload=zst))
    write_zip(os.path.join(out, "methods-and-names.zip"), entries)


if __name__ == "__main__":
    main()
