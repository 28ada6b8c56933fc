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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import sevenzipwriter  # noqa: E402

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


def sevenzip_coder_seeds(out):
    """7z seeds for the coders of our own: BCJ2 over real program code (as a filter and with its
    bind pairs spelled out), PPMd at a low and a high order, LZMA2 whose stream resets its
    dictionary (runs decoded side by side), and the forks' methods and a Copy-coded header by
    the tests' 7z writer."""
    varied = b"".join(b"entry %d weighs %d\n" % (i, (i * 7919) % 10007) for i in range(12000))
    program = open(sys.executable, "rb").read()[:48 << 10]
    with tempfile.TemporaryDirectory() as work:
        tree = os.path.join(work, "tree")
        os.makedirs(tree)
        for name, data in (("program", program), ("varied.txt", varied), ("readme.txt", TEXT)):
            with open(os.path.join(tree, name), "wb") as f:
                f.write(data)
        if shutil.which("7zz"):
            for name, options in (
                    ("bcj2.7z", ["-mf=BCJ2"]),
                    ("bcj2-bound.7z", ["-m0=BCJ2", "-m1=LZMA", "-m2=LZMA:d=64k", "-m3=LZMA:d=64k",
                                       "-mb0s0:1", "-mb0s1:2", "-mb0s2:3"]),
                    ("ppmd-o2.7z", ["-m0=PPMd:o=2:mem=1m"]),
                    ("ppmd-o16.7z", ["-m0=PPMd:o=16:mem=1m"]),
                    ("lzma2-resets.7z", ["-mx=1", "-m0=LZMA2:d=64k:c=64k", "-mmt=2"])):
                target = os.path.join(work, name)
                subprocess.run(["7zz", "a", "-bd", "-y", *options, target, "."], cwd=tree,
                               check=True, stdout=subprocess.DEVNULL)
                shutil.copy(target, os.path.join(out, name))
        files = [("program", program), ("readme.txt", TEXT), ("empty", b"")]
        for method, tool in (("zstd", "zstd"), ("lz4", "lz4"), ("brotli", "brotli")):
            if shutil.which(tool):
                sevenzipwriter.write(os.path.join(out, "fork-%s.7z" % method), files, method,
                                     solid=True)
        sevenzipwriter.write(os.path.join(out, "copy-header.7z"), files, "copy",
                             copy_header=True, archive_property=True, nameless=True)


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
    sevenzip_coder_seeds(out)


if __name__ == "__main__":
    main()
