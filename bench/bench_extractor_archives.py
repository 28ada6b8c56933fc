#!/usr/bin/env python3
"""Builds the extractor benchmark's three archives, deterministically, in the given folder.

  many-small.zip  30,000 small files (0.2-8 KB) in 600 folders
  large.zip       three 256 MB files: text, structured binary, incompressible
  download.zip    ~80 MB, 300 entries of mixed kinds and sizes, like a typical download
  methods.zip     ~80 MB, 300 entries: Deflate64 and XZ as 7-Zip writes them, Zstandard made
                  by the zstd tool
  huge.zip        one 5 GiB entry (the memory check; only with --huge)
  downloads/      ~170 MB of the "downloads" tree below (only with --downloads; the formats
                  bench packs it as 7z)

With --downloads-tree DIR MB it makes instead the tree of the "downloads" set in DIR: about MB
megabytes of what big downloads hold, a third each of text (sources, logs, documents), program
binaries (copies of this machine's shared libraries) and already-compressed media (random bytes
named .jpg, .gz files).
"""
import glob
import gzip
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


def downloads_tree(folder, megabytes, rnd):
    budget = megabytes << 20
    text = text_block(rnd, 16 << 20)
    noise = rnd.randbytes(16 << 20)
    libraries = sorted(p for p in glob.glob("/usr/lib/x86_64-linux-gnu/*.so*") + glob.glob("/usr/bin/*")
                       if os.path.isfile(p) and not os.path.islink(p))
    rnd.shuffle(libraries)

    def put(name, data):
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return len(data)

    made, i = [0, 0, 0], 0
    while sum(made) < budget:
        kind = made.index(min(made))
        if kind == 0:  # text: many small files, a few large ones
            size = int(200 * 1.035 ** rnd.randint(0, 250))
            start = rnd.randrange(0, len(text) - size)
            made[0] += put("src/mod%02d/file%05d.%s" % (i % 40, i, ("c", "h", "txt", "log")[i % 4]),
                           text[start:start + size])
        elif kind == 1 and libraries:  # program binaries
            source = libraries.pop()
            with open(source, "rb") as f:
                data = f.read()
            made[1] += put("lib/%s" % os.path.basename(source), data) if data else 1
        elif kind == 1:
            made[1] = budget
        else:  # compressed media
            size = int(50_000 * 1.03 ** rnd.randint(0, 100))
            if i % 2:
                start = rnd.randrange(0, len(noise) - size)
                made[2] += put("media/photo%05d.jpg" % i, noise[start:start + size])
            else:
                start = rnd.randrange(0, len(text) - size)
                made[2] += put("media/data%05d.gz" % i, gzip.compress(text[start:start + size], 6, mtime=0))
        i += 1


def main():
    if sys.argv[1] == "--downloads-tree":
        downloads_tree(sys.argv[2], int(sys.argv[3]), random.Random("downloads"))
        return
    out = sys.argv[1]
    if "--downloads" in sys.argv[2:]:
        path = os.path.join(out, "downloads")
        if not os.path.exists(path):
            downloads_tree(path + ".part", 170, random.Random("downloads"))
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
