#!/usr/bin/env python3
"""Builds the extractor benchmark's three archives, deterministically, in the given folder.

  many-small.zip  30,000 small files (0.2-8 KB) in 600 folders
  large.zip       three 256 MB files: text, structured binary, incompressible
  download.zip    ~80 MB, 300 entries of mixed kinds and sizes, like a typical download
  methods.zip     ~80 MB, 300 entries: Deflate64 and XZ as 7-Zip writes them, Zstandard made
                  by the zstd tool
  huge.zip        one 5 GiB entry (the memory check; only with --huge)
  downloads/      ~170 MB of files as a download folder holds them: text, this machine's
                  program libraries (x86 code, which 7zz packs under BCJ), already-compressed
                  data (only with --downloads; the formats bench packs it as 7z)
"""
import os
import random
import struct
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "extractor"))
from make_archives import write_zip  # noqa: E402

WHEN = (2024, 3, 1, 12, 0, 0)
WORDS = ("the of and to in is that for it as was with be by on not he this are or his from at which "
         "but have an they you were her she there been one all we their has would when if so no will "
         "archive folder extract file data value result system window monitor report").split()


def text_block(rnd, size):
    out, n = [], 0
    while n < size:
        line = " ".join(rnd.choices(WORDS, k=rnd.randint(4, 14))) + "\n"
        out.append(line)
        n += len(line)
    return "".join(out).encode()[:size]


def binary_block(rnd, size):
    # Records with small varying integers and a few random bytes: compresses to about half.
    out = bytearray()
    i = 0
    while len(out) < size:
        out += i.to_bytes(4, "little") + rnd.randbytes(4) + bytes(8) + (i * 7 % 251).to_bytes(2, "little")
        i += 1
    return bytes(out[:size])


def add(z, name, data):
    info = zipfile.ZipInfo(name, WHEN)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = 0o100644 << 16
    z.writestr(info, data)


def many_small(path, rnd):
    text = text_block(rnd, 4 << 20)
    binary = binary_block(rnd, 4 << 20)
    with zipfile.ZipFile(path, "w") as z:
        for i in range(30000):
            size = rnd.randint(200, 8000)
            src = text if i % 3 else binary
            start = rnd.randrange(0, len(src) - size)
            add(z, "project/m%02d/f%03d/item%05d.%s" % (i % 30, i % 600, i, "txt" if i % 3 else "bin"),
                src[start:start + size])


def large(path, rnd):
    block = 4 << 20
    kinds = [("text.log", text_block(rnd, block)), ("records.bin", binary_block(rnd, block)),
             ("media.bin", rnd.randbytes(block))]
    with zipfile.ZipFile(path, "w", allowZip64=True) as z:
        for name, data in kinds:
            info = zipfile.ZipInfo("big/" + name, WHEN)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o100644 << 16
            with z.open(info, "w", force_zip64=True) as f:
                for _ in range(64):  # 256 MB; repeats lie far beyond deflate's 32 KB window
                    f.write(data)


def download(path, rnd):
    text = text_block(rnd, 8 << 20)
    binary = binary_block(rnd, 8 << 20)
    noise = rnd.randbytes(8 << 20)
    with zipfile.ZipFile(path, "w") as z:
        for i in range(300):
            size = int(500 * 1.03 ** rnd.randint(0, 300))
            src = (text, binary, noise)[i % 3]
            start = rnd.randrange(0, len(src) - size)
            add(z, "app-1.2.3/%s/part%03d.%s" % (("docs", "lib", "assets")[i % 3], i, ("txt", "so", "png")[i % 3]),
                src[start:start + size])


def raw_entries(path):
    """(name, method, crc, size, payload) of every entry, read as stored."""
    data = open(path, "rb").read()
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            at = info.header_offset
            name_length, extra_length = struct.unpack("<HH", data[at + 26:at + 30])
            start = at + 30 + name_length + extra_length
            yield (info.filename.encode(), info.compress_type, info.CRC, info.file_size,
                   data[start:start + info.compress_size])


def methods(path, rnd):
    text = text_block(rnd, 8 << 20)
    binary = binary_block(rnd, 8 << 20)
    with tempfile.TemporaryDirectory() as work:
        parts = {"Deflate64": [], "XZ": [], "Zstandard": []}
        for i in range(300):
            size = int(2000 * 1.025 ** rnd.randint(0, 240))
            src = (text, binary)[i % 2]
            start = rnd.randrange(0, len(src) - size)
            method = ("Deflate64", "XZ", "Zstandard")[i % 3]
            name = "set-%s/item%03d.%s" % (method.lower(), i, ("txt", "bin")[i % 2])
            os.makedirs(os.path.join(work, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(work, name), "wb") as f:
                f.write(src[start:start + size])
            parts[method].append(name)
        entries = []
        for method in ("Deflate64", "XZ"):
            part = os.path.join(work, method + ".zip")
            subprocess.run(["7zz", "a", "-tzip", "-mm=" + method, "-bso0", "-bsp0", part] + parts[method],
                           cwd=work, check=True)
            entries += [dict(name=n, method=m, crc=c, data=b"", size=s, payload=p)
                        for n, m, c, s, p in raw_entries(part)]
        for name in parts["Zstandard"]:
            data = open(os.path.join(work, name), "rb").read()
            payload = subprocess.run(["zstd", "-c", "-q", "-5"], input=data, stdout=subprocess.PIPE,
                                     check=True).stdout
            entries.append(dict(name=name.encode(), method=93, data=data, payload=payload))
    entries.sort(key=lambda e: e["name"])
    write_zip(path, entries)


def huge(path, rnd):
    block = text_block(rnd, 8 << 20)
    info = zipfile.ZipInfo("big/huge.log", WHEN)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = 0o100644 << 16
    with zipfile.ZipFile(path, "w", allowZip64=True, compresslevel=1) as z:
        with z.open(info, "w", force_zip64=True) as f:
            for _ in range(640):  # 5 GiB
                f.write(block)


def downloads(path, rnd):
    os.makedirs(path)
    text = text_block(rnd, 16 << 20)
    for i in range(30):  # about 70 MB of documents and logs, each a different cut of the text
        size = int(200_000 * 1.12 ** rnd.randint(0, 30))
        start = rnd.randrange(0, len(text) - size)
        with open(os.path.join(path, "doc%02d.txt" % i), "wb") as f:
            f.write(text[start:start + size])
    os.makedirs(os.path.join(path, "lib"))
    libraries = "/usr/lib/x86_64-linux-gnu"
    taken = 0
    for name in sorted(os.listdir(libraries)):  # 60 MB of real program code
        full = os.path.join(libraries, name)
        if (".so" not in name or os.path.islink(full) or not os.path.isfile(full)
                or os.path.getsize(full) > 8 << 20):
            continue
        data = open(full, "rb").read()
        open(os.path.join(path, "lib", name), "wb").write(data)
        taken += len(data)
        if taken >= 60 << 20:
            break
    os.makedirs(os.path.join(path, "media"))
    for i in range(8):  # 40 MB that compresses no further
        with open(os.path.join(path, "media", "clip%d.mp4" % i), "wb") as f:
            f.write(rnd.randbytes(5 << 20))


def main():
    out = sys.argv[1]
    if "--downloads" in sys.argv[2:]:
        path = os.path.join(out, "downloads")
        if not os.path.exists(path):
            downloads(path + ".part", random.Random("downloads"))
            os.rename(path + ".part", path)
        return
    makers = [("many-small.zip", many_small), ("large.zip", large), ("download.zip", download),
              ("methods.zip", methods)]
    if "--huge" in sys.argv[2:]:
        makers.append(("huge.zip", huge))
    for name, make in makers:
        path = os.path.join(out, name)
        if not os.path.exists(path):
            make(path + ".part", random.Random(name))
            os.rename(path + ".part", path)


if __name__ == "__main__":
    main()
