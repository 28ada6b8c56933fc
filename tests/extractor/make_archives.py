#!/usr/bin/env python3
"""Makes the extractor tests' archives at test time, with the tools people make them with.

  make_archives.py OUT

OUT/src holds the files the archives are made of (the tests compare the extracted files with
them byte for byte); OUT/*.zip are the archives: written by 7zz, Info-ZIP zip and Python's
zipfile, and where those cannot (Zstandard, names as other platforms write them, odd entries),
by the small writer below around payloads made by the xz and zstd tools.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import warnings
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xzblocks import damaged_inside_block, with_huge_dictionary, xz_blocks  # noqa: E402

DOS_TIME = (2020, 5, 17, 10, 20, 30)


def dos_datetime(t):
    y, mo, d, h, mi, s = t
    return ((h << 11) | (mi << 5) | (s // 2)), (((y - 1980) << 9) | (mo << 5) | d)


def write_zip(path, entries):
    """entries: dicts with name (bytes), data, payload, method, flags, extra; crc and size
    default to those of data."""
    out, central = bytearray(), bytearray()
    t, d = dos_datetime(DOS_TIME)
    for e in entries:
        data, payload = e["data"], e.get("payload", e["data"])
        crc = e.get("crc", zlib.crc32(data))
        size = e.get("size", len(data))
        flags, method, extra, name = e.get("flags", 0), e.get("method", 0), e.get("extra", b""), e["name"]
        central_extra = extra + e.get("central_extra", b"")
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, flags, method, t, d, crc, len(payload),
                           size, len(name), len(extra)) + name + extra + payload
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (3 << 8) | 63, 63, flags, method,
                               t, d, crc, len(payload), size, len(name), len(central_extra), 0, 0,
                               0, 0o100644 << 16, offset) + name + central_extra
    start = len(out)
    out += central
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central),
                       start, 0)
    with open(path, "wb") as f:
        f.write(out)


def unicode_path(raw_name, utf8_name, crc=None):
    body = struct.pack("<BI", 1, zlib.crc32(raw_name) if crc is None else crc) + utf8_name.encode()
    return struct.pack("<HH", 0x7075, len(body)) + body


def rnd_bytes(size, seed=5):
    return random.Random(seed).randbytes(size)


def tool(*args, data=None):
    return subprocess.run(args, input=data, stdout=subprocess.PIPE, check=True).stdout


def make_sources(src):
    rnd = random.Random(11)
    words = "archive folder extract file data value result system window monitor report".split()
    text = "".join(" ".join(rnd.choices(words, k=rnd.randint(3, 12))) + "\n" for _ in range(9000))
    files = {
        "docs/readme.txt": text.encode(),
        "data/records.bin": b"".join(struct.pack("<IIH", i, i * 7 % 251, rnd.randrange(9))
                                     for i in range(30000)),
        "data/noise.bin": rnd.randbytes(100000),
        "empty.txt": b"",
    }
    for name, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(src, name)) or src, exist_ok=True)
        with open(os.path.join(src, name), "wb") as f:
            f.write(data)
    return files


def main():
    out = os.path.abspath(sys.argv[1])
    src = os.path.join(out, "src")
    files = make_sources(src)
    names = sorted(files)

    # One archive per method, as 7-Zip writes them.
    for method in ("Deflate64", "LZMA", "XZ", "BZip2", "PPMd"):
        target = os.path.join(out, "7zz-%s.zip" % method.lower())
        subprocess.run(["7zz", "a", "-tzip", "-mm=" + method, "-bso0", "-bsp0", target] + names,
                       cwd=src, check=True)
    subprocess.run(["7zz", "a", "-tzip", "-pSecret", "-bso0", "-bsp0",
                    os.path.join(out, "7zz-encrypted.zip"), "docs/readme.txt"], cwd=src, check=True)
    # Python's LZMA entries carry the end-of-stream marker; 7-Zip's do not.
    with zipfile.ZipFile(os.path.join(out, "zipfile-lzma.zip"), "w", zipfile.ZIP_LZMA) as z:
        for name in names:
            z.write(os.path.join(src, name), name)
    # XZ and Zstandard entries around what the xz and zstd tools make.
    write_zip(os.path.join(out, "tools-xz-zstd.zip"),
              [dict(name=n.encode(), data=files[n], method=95, payload=tool("xz", "-c", "-6", data=files[n]))
               for n in names[:2]] +
              [dict(name=n.encode(), data=files[n], method=93,
                    payload=tool("zstd", "-c", "-q", "-19", data=files[n])) for n in names[2:]])

    # Edge cases of the stream methods: Zstandard entries whose size is a whole number of MiB
    # (the decoder's buffer fills exactly), XZ entries of several streams (xz -d reads them as
    # one, as does "cat a.xz b.xz"). Their sources are in OUT/edge.
    edge = {
        "mib.zst.bin": rnd_bytes(1 << 20),
        "two-mib.zst.bin": bytes(2 << 20),
        "concatenated.xz.txt": files["docs/readme.txt"] + files["docs/readme.txt"][:5000],
        "mib.xz.bin": rnd_bytes(1 << 20),
        # Large enough to be decoded on several threads, in blocks of 1 MiB as xz -T writes them.
        "blocks.xz.bin": rnd_bytes(3 << 20) + (files["docs/readme.txt"] * 3000)[:9 << 20],
    }
    os.makedirs(os.path.join(out, "edge"), exist_ok=True)
    for name, data in edge.items():
        with open(os.path.join(out, "edge", name), "wb") as f:
            f.write(data)
    first, second = edge["concatenated.xz.txt"][:len(files["docs/readme.txt"])], \
        edge["concatenated.xz.txt"][len(files["docs/readme.txt"]):]
    write_zip(os.path.join(out, "tools-edge.zip"), [
        dict(name=b"mib.zst.bin", data=edge["mib.zst.bin"], method=93,
             payload=tool("zstd", "-c", "-q", data=edge["mib.zst.bin"])),
        dict(name=b"two-mib.zst.bin", data=edge["two-mib.zst.bin"], method=93,
             payload=tool("zstd", "-c", "-q", data=edge["two-mib.zst.bin"])),
        dict(name=b"concatenated.xz.txt", data=edge["concatenated.xz.txt"], method=95,
             payload=tool("xz", "-c", data=first) + tool("xz", "-c", "-1", data=second)),
        dict(name=b"mib.xz.bin", data=edge["mib.xz.bin"], method=95,
             payload=tool("xz", "-c", data=edge["mib.xz.bin"])),
        dict(name=b"blocks.xz.bin", data=edge["blocks.xz.bin"], method=95,
             payload=xz_blocks(edge["blocks.xz.bin"], 1 << 20, "-1")),
    ])

    # Odd entries: each fails alone, the good one is extracted.
    readme = files["docs/readme.txt"]
    xz = bytearray(tool("xz", "-c", data=readme))
    xz[len(xz) // 2] ^= 0x55
    zst = tool("zstd", "-c", "-q", data=readme)
    write_zip(os.path.join(out, "odd-entries.zip"), [
        dict(name=b"good.txt", data=b"good\n"),
        dict(name=b"good.txt", data=b"second copy\n"),
        dict(name=b"GOOD.TXT", data=b"other case\n"),
        dict(name=b"bad\xff\xfename.txt", data=b"x", flags=0x800),
        dict(name=b"damaged.xz.txt", data=readme, method=95, payload=bytes(xz)),
        # Decoded on several threads: a block in the middle damaged; a dictionary beyond the
        # decoders' budget.
        dict(name=b"damaged-blocks.xz.bin", data=edge["blocks.xz.bin"], method=95,
             payload=damaged_inside_block(xz_blocks(edge["blocks.xz.bin"], 1 << 20, "-1"), 6 << 20)),
        dict(name=b"hugedict.xz.bin", data=edge["blocks.xz.bin"], method=95,
             payload=with_huge_dictionary(xz_blocks(edge["blocks.xz.bin"], 1 << 20, "-1"))),
        dict(name=b"short.zst.txt", data=readme, method=93, payload=zst[:len(zst) // 2]),
        dict(name=b"longer.zst.txt", data=readme[:1000], method=93,
             payload=tool("zstd", "-c", "-q", data=readme), crc=zlib.crc32(readme[:1000])),
        dict(name=b"shrunk.txt", data=b"x", method=1),
    ])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # "Duplicate name"
        with zipfile.ZipFile(os.path.join(out, "zipfile-duplicates.zip"), "w") as z:
            z.writestr("dir/a.txt", "first\n")
            z.writestr("dir/a.txt", "second\n")
            z.writestr("dir\\a.txt", "third\n")
            z.writestr("b.txt", "b\n")

    # Names as the platforms write them.
    os.makedirs(os.path.join(out, "infozip"), exist_ok=True)
    with open(os.path.join(out, "infozip", "Résumé.txt"), "wb") as f:
        f.write(b"resume\n")
    if shutil.which("zip"):
        subprocess.run(["zip", "-q", "-X", os.path.join(out, "names-infozip.zip"), "Résumé.txt"],
                       cwd=os.path.join(out, "infozip"), check=True)
    with zipfile.ZipFile(os.path.join(out, "names-zipfile-cp437.zip"), "w") as z:
        z.writestr("Résumé.txt", "resume\n")  # zipfile writes CP437 bytes, no flag
    with zipfile.ZipFile(os.path.join(out, "names-zipfile-utf8.zip"), "w") as z:
        z.writestr("名前/ファイル.txt", "resume\n")  # not CP437: UTF-8 with the flag
    write_zip(os.path.join(out, "names-utf8-unflagged.zip"),
              [dict(name="naïve/Résumé.txt".encode(), data=b"resume\n")])
    write_zip(os.path.join(out, "names-cp437.zip"),
              [dict(name=b"caf\x82/\x8e\x99.txt", data=b"resume\n")])
    write_zip(os.path.join(out, "names-unicode-path.zip"),
              [dict(name=b"R_sum_.txt", data=b"resume\n",
                    extra=unicode_path(b"R_sum_.txt", "Résumé.txt"))])
    # The Unicode Path field in the central directory alone, as some writers leave it.
    write_zip(os.path.join(out, "names-unicode-path-central.zip"),
              [dict(name=b"R_sum_.txt", data=b"resume\n",
                    central_extra=unicode_path(b"R_sum_.txt", "Résumé.txt"))])
    write_zip(os.path.join(out, "names-unicode-path-stale.zip"),
              [dict(name=b"R_sum_.txt", data=b"resume\n",
                    extra=unicode_path(b"R_sum_.txt", "Résumé.txt", crc=12345))])


if __name__ == "__main__":
    main()
