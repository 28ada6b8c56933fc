#!/usr/bin/env python3
"""Writes the fuzz target's seed corpus: small archives of every method and of the odd shapes
the extractor must handle, each a good starting point for mutation.

  make_seeds.py OUT
"""
import bz2
import gzip
import io
import lzma
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from make_archives import write_zip, unicode_path  # noqa: E402
from make_format_archives import rar4_block, rar4_file, rar5_archive  # noqa: E402

TEXT = b"".join(b"line %d of a small text to compress\n" % i for i in range(200))


def zipfile_seed(method, **kwargs):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", method, **kwargs) as z:
        z.writestr("docs/readme.txt", TEXT)
        z.writestr("empty.txt", b"")
        z.writestr("folder/", b"")
    return buffer.getvalue()


def tar_seed():
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for name, data in (("docs/readme.txt", TEXT), ("empty.txt", b"")):
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
        for name, kind, target in (("docs", tarfile.DIRTYPE, ""),
                                   ("link", tarfile.SYMTYPE, "docs/readme.txt"),
                                   ("hard", tarfile.LNKTYPE, "docs/readme.txt")):
            info = tarfile.TarInfo(name)
            info.type = kind
            info.linkname = target
            tar.addfile(info)
    return buffer.getvalue()


def piped(command, data):
    return subprocess.run(command, input=data, stdout=subprocess.PIPE, check=True).stdout


def libarchive_seeds(out):
    """Seeds for the libarchive path: tar plain and in each compression (and twice gzipped),
    sparse, 7z with its usual coders, RAR 4 and RAR 5."""
    plain = tar_seed()
    seeds = {
        "plain.tar": plain,
        "tar.gz": gzip.compress(plain, mtime=0),
        "twice.tar.gz": gzip.compress(gzip.compress(plain, mtime=0), mtime=0),
        "tar.bz2": bz2.compress(plain),
        "tar.xz": lzma.compress(plain),
        "stored.rar4": b"Rar!\x1a\x07\x00" + rar4_block(0x73, 0, bytes(6))
        + rar4_file(b"a.txt", TEXT[:500]) + rar4_block(0x7B, 0x4000, b""),
        "stored.rar5": rar5_archive([(b"a.txt", TEXT[:500]), (b"docs/b.txt", b"b\n")]),
    }
    for name, command in (("tar.zst", ["zstd", "-q", "-c"]), ("pzstd.tar.zst", ["pzstd", "-q", "-c"]),
                          ("tar.lz4", ["lz4", "-q", "-c"]), ("legacy.tar.lz4", ["lz4", "-q", "-l", "-c"])):
        if shutil.which(command[0]):
            seeds[name] = piped(command, plain)
    with tempfile.TemporaryDirectory() as work:
        tree = os.path.join(work, "tree")
        os.makedirs(os.path.join(tree, "docs"))
        with open(os.path.join(tree, "docs", "readme.txt"), "wb") as f:
            f.write(TEXT)
        with open(os.path.join(tree, "holes"), "wb") as f:
            f.seek(20_000)
            f.write(b"data")
            f.truncate(60_000)
        if shutil.which("tar"):
            for version in ("0.0", "1.0"):
                target = os.path.join(work, "sparse.tar")
                subprocess.run(["tar", "--sparse", "--sparse-version=" + version, "-cf", target,
                                "-C", tree, "holes"], check=True)
                seeds["sparse-%s.tar" % version] = open(target, "rb").read()
        if shutil.which("7zz"):
            for name, options in (("lzma2.7z", ["-m0=LZMA2"]), ("ppmd.7z", ["-m0=PPMd:mem=1m"]),
                                  ("nonsolid.7z", ["-ms=off"]), ("bcj.7z", ["-mf=BCJ"]),
                                  ("arm-lzma.7z", ["-m0=ARM", "-m1=LZMA"]),
                                  ("delta-copy.7z", ["-m0=Delta:2", "-m1=Copy"]),
                                  ("bzip2.7z", ["-m0=BZip2"]), ("deflate.7z", ["-m0=Deflate"]),
                                  ("deflate64.7z", ["-m0=Deflate64"]),
                                  ("aes.7z", ["-pseed"]),
                                  ("aes-header.7z", ["-mhe=on", "-pseed"])):
                target = os.path.join(work, name)
                subprocess.run(["7zz", "a", "-bd", "-y", *options, target, "."], cwd=tree,
                               check=True, stdout=subprocess.DEVNULL)
                seeds[name] = open(target, "rb").read()
    if "lzma2.7z" in seeds:
        # A start header naming a header of 12 EB (libarchive once went to allocate it).
        data = bytearray(seeds["lzma2.7z"])
        struct.pack_into("<Q", data, 20, 0xAA00000000000023)
        struct.pack_into("<I", data, 8, zlib.crc32(bytes(data[12:32])))
        seeds["huge-header.7z"] = bytes(data)
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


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
    libarchive_seeds(out)


if __name__ == "__main__":
    main()
