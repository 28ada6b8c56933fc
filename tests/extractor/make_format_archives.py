#!/usr/bin/env python3
"""Makes the 7z and tar archives of the extractor's format tests at test time.

  make_format_archives.py OUT [RAR_FIXTURES]

OUT/src is the tree the good archives hold (the tests compare what is extracted with it byte for
byte). Good archives are written by the tools people use (7zz, tar with each compressor, bsdtar);
hostile ones by Python's tarfile, which writes whatever a header may say, and by 7zz with its
header then altered where a test needs a lie. With RAR_FIXTURES (the shared real RAR files),
copies of them cut short at every block boundary and inside every block's data go to
OUT/rar-cuts.
"""
import gzip
import io
import lzma
import os
import random
import shutil
import struct
import subprocess
import sys
import tarfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import rarwriter  # noqa: E402  (Debian has no RAR writer: the tests' own)
from xzblocks import damaged_inside_block, with_huge_dictionary, xz_blocks  # noqa: E402

# Set by main(); the writers of RAR files below are also used by the fuzz seeds.
OUT = SRC = None
MTIME = 1589710830


def run(*args, cwd=None):
    subprocess.run(args, cwd=cwd or OUT, check=True, stdout=subprocess.DEVNULL)


def make_tree():
    rng = random.Random(21)
    files = {
        "a.txt": b"hello from the archive\n",
        "sub/b.bin": rng.randbytes(300_000),
        "sub/deep/c.txt": b"text " * 50_000,
        "sub/deep/empty": b"",
        "big.bin": rng.randbytes(1_500_000) + b"\0" * 1_000_000,
        "tool.sh": b"#!/bin/sh\necho hi\n",
    }
    for name, data in files.items():
        path = os.path.join(SRC, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (MTIME, MTIME))
    os.chmod(os.path.join(SRC, "tool.sh"), 0o755)


def sevenzip_number(value):
    """A number as 7z writes it: the first byte's leading one bits count the bytes that follow."""
    for extra in range(9):
        if extra == 8 or value < (1 << (7 * (extra + 1))):
            break
    if extra == 0:
        return bytes([value])
    if extra == 8:
        return b"\xff" + struct.pack("<Q", value)
    high = value >> (8 * extra)
    first = (0xFF << (8 - extra)) & 0xFF | high
    return bytes([first]) + (value & ((1 << (8 * extra)) - 1)).to_bytes(extra, "little")


def copy_coded_header_7z(source, target):
    """The archive 7zz wrote with a plain header, its header given archive properties and then
    stored as the pack stream of a Copy coder behind an encoded header, as other 7z writers
    store theirs."""
    data = open(source, "rb").read()
    offset, size, _ = struct.unpack_from("<QQI", data, 12)
    packed = data[32 : 32 + offset]
    header = data[32 + offset : 32 + offset + size]
    assert header[0] == 0x01, "7zz wrote a packed header"
    # kArchiveProperties: one property (type 0x20, one byte), then kEnd.
    header = b"\x01\x02\x20\x01\x07\x00" + header[1:]
    encoded = (b"\x17" + b"\x06" + sevenzip_number(len(packed)) + b"\x01" + b"\x09" +
               sevenzip_number(len(header)) + b"\x00" + b"\x07\x0b\x01\x00" + b"\x01\x01\x00" +
               b"\x0c" + sevenzip_number(len(header)) + b"\x0a\x01" +
               struct.pack("<I", zlib.crc32(header)) + b"\x00\x00")
    start = bytearray(data[:32])
    struct.pack_into("<QQI", start, 12, len(packed) + len(header), len(encoded), zlib.crc32(encoded))
    struct.pack_into("<I", start, 8, zlib.crc32(bytes(start[12:32])))
    open(target, "wb").write(bytes(start) + packed + header + encoded)


def good_archives():
    names = sorted(os.listdir(SRC))
    run("tar", "-cf", "good.tar", "-C", SRC, *names)
    run("tar", "--format=pax", "-cf", "good-pax.tar", "-C", SRC, *names)
    run("tar", "--format=gnu", "-czf", "good.tar.gz", "-C", SRC, *names)
    run("tar", "-cjf", "good.tar.bz2", "-C", SRC, *names)
    run("tar", "-cJf", "good.tar.xz", "-C", SRC, *names)
    # Blocks of 64 KiB, as xz -T writes blocks (of more): dozens, decoded side by side.
    plain = open(os.path.join(OUT, "good.tar"), "rb").read()
    open(os.path.join(OUT, "good-blocks.tar.xz"), "wb").write(xz_blocks(plain, 64 << 10))
    run("tar", "--zstd", "-cf", "good.tar.zst", "-C", SRC, *names)
    run("bsdtar", "--lz4", "-cf", "good.tar.lz4", "-C", SRC, *names)
    seven = ["7zz", "a", "-bd", "-y"]
    run(*seven, "-ms=off", os.path.join(OUT, "good.7z"), *names, cwd=SRC)
    run(*seven, "-ms=on", os.path.join(OUT, "good-solid.7z"), *names, cwd=SRC)
    run(*seven, "-m0=LZMA", os.path.join(OUT, "good-lzma.7z"), *names, cwd=SRC)
    run(*seven, "-m0=PPMd", os.path.join(OUT, "good-ppmd.7z"), *names, cwd=SRC)
    run(*seven, "-m0=LZMA:d=192m", os.path.join(OUT, "good-bigdict.7z"), *names, cwd=SRC)
    run(*seven, "-mf=BCJ2", os.path.join(OUT, "good-bcj2.7z"), *names, cwd=SRC)
    run(*seven, "-mf=ARM", os.path.join(OUT, "good-arm.7z"), *names, cwd=SRC)
    run(*seven, "-v700k", os.path.join(OUT, "split.7z"), *names, cwd=SRC)
    run(*seven, "-mhc=off", os.path.join(OUT, "plain-header.7z"), *names, cwd=SRC)
    copy_coded_header_7z(os.path.join(OUT, "plain-header.7z"), os.path.join(OUT, "copy-header.7z"))
    # The set without its second part.
    for part in sorted(os.listdir(OUT)):
        if part.startswith("split.7z."):
            data = open(os.path.join(OUT, part), "rb").read()
            if not part.endswith(".002"):
                open(os.path.join(OUT, "gap" + part[len("split"):]), "wb").write(data)
    # Cut short inside the second file's data.
    data = open(os.path.join(OUT, "good.tar.gz"), "rb").read()
    open(os.path.join(OUT, "truncated.tar.gz"), "wb").write(data[: len(data) // 2])
    data = open(os.path.join(OUT, "good.7z"), "rb").read()
    open(os.path.join(OUT, "truncated.7z"), "wb").write(data[: len(data) // 2])


def written_rars():
    """RAR 4 and 5 of stored entries, whole and split, by the tests' own writer."""
    names = sorted(os.listdir(SRC))
    total = sum(os.path.getsize(os.path.join(folder, f))
                for folder, _, files in os.walk(SRC) for f in files)
    cwd = os.getcwd()
    os.chdir(SRC)
    try:
        rarwriter.write(os.path.join(OUT, "written5.rar"), names)
        rarwriter.write(os.path.join(OUT, "written4.rar"), names, fmt=4)
        rarwriter.write(os.path.join(OUT, "written5-set.rar"), names, volume_size=700_000)
        rarwriter.write(os.path.join(OUT, "written4-set.rar"), names, fmt=4, volume_size=700_000)
        rarwriter.write(os.path.join(OUT, "written4-old.rar"), names, fmt=4, volume_size=700_000,
                        old_names=True)
        # More than a hundred old-style volumes: past .r99 come .s00, .s01…
        rarwriter.write(os.path.join(OUT, "written4-many.rar"), names, fmt=4,
                        volume_size=total // 110 + 1, old_names=True)
        # A last volume of a few bytes, shorter than a reader's look for the next signature.
        rarwriter.write(os.path.join(OUT, "written5-tail.rar"), names, volume_size=total - 6)
    finally:
        os.chdir(cwd)


def sparse_and_layered():
    """A file with holes at its start, in its middle and at its end, in every sparse form GNU tar
    writes; tars in zstd behind a skippable frame (pzstd) and in lz4's legacy frame; gzip twice
    and ten times over; and files whose names claim kinds their bytes are not."""
    holes = os.path.join(OUT, "holes")
    os.makedirs(holes)
    with open(os.path.join(holes, "image"), "wb") as f:
        f.seek(2 << 20)
        f.write(b"middle " * 20_000)
        f.seek(5 << 20)
        f.write(b"late")
        f.truncate(8 << 20)
    with open(os.path.join(holes, "small"), "wb") as f:
        f.seek(70_000)
        f.write(b"x")
        f.truncate(300_000)
    # The pax forms (--sparse-version applies to pax alone), and GNU's own sparse headers.
    for version in ("0.0", "0.1", "1.0"):
        run("tar", "--format=pax", "--sparse", "--sparse-version=" + version, "-cf",
            f"sparse-{version}.tar", "-C", holes, "image", "small")
    run("tar", "--format=gnu", "--sparse", "-cf", "sparse-gnu.tar", "-C", holes, "image", "small")
    run("tar", "--format=oldgnu", "--sparse", "-cf", "sparse-oldgnu.tar", "-C", holes, "image", "small")
    run("pzstd", "-q", "-f", "good.tar", "-o", "good-pzstd.tar.zst")
    run("lz4", "-q", "-f", "-l", "good.tar", "good-legacy.tar.lz4")
    data = open(os.path.join(OUT, "good.tar"), "rb").read()
    for times in range(1, 11):
        data = gzip.compress(data, mtime=0)
        if times == 2:
            open(os.path.join(OUT, "twice.tar.gz"), "wb").write(data)
    open(os.path.join(OUT, "tentimes.tar.gz"), "wb").write(data)
    # A 7z inside gzip: compression holds a tar or nothing.
    open(os.path.join(OUT, "seven.tar.gz"), "wb").write(
        gzip.compress(open(os.path.join(OUT, "good.7z"), "rb").read(), mtime=0))
    rng = random.Random(9)
    for name in ("noise.tar.gz", "noise.7z", "noise.rar", "noise.tar"):
        open(os.path.join(OUT, name), "wb").write(b"\0" + rng.randbytes(2000))


def bit_bytes(fields):
    """Bytes from (value, width, huffman) fields packed as deflate packs them: values low bit
    first, Huffman codes high bit first."""
    bits = []
    for value, width, huffman in fields:
        order = reversed(range(width)) if huffman else range(width)
        bits += [(value >> i) & 1 for i in order]
    return bytes(sum(b << i for i, b in enumerate(bits[k : k + 8])) for k in range(0, len(bits), 8))


def gzip_quine():
    """A gzip file that decompresses to itself, after the published construction: a program of
    deflate literal (stored) and repeat (fixed Huffman) blocks of 5 bytes each that prints
    itself, between a gzip header of 15 bytes and a trailer of 15 (CRC, size, padding), the
    CRC solved as a fixed point (CRC-32 is affine over GF(2))."""
    head = b"\x1f\x8b\x08\x08" + bytes(4) + b"\x00\xffquin\x00"

    def literal(n):
        return bit_bytes([(0, 8, False)]) + struct.pack("<HH", n, n ^ 0xFFFF)

    def repeat(final=False):  # the last 20 bytes, as two copies of 10 from distance 20
        pair = [(264 - 256, 7, True), (8, 5, True), (20 - 17, 3, False)]
        return bit_bytes([(int(final), 1, False), (1, 2, False)] + pair + pair + [(0, 7, True)])

    L20, R20, L5, L0, last = literal(20), repeat(), literal(5), literal(0), repeat(True)

    def build(crc):
        def whole(size):
            tail = struct.pack("<II", crc, size) + bytes(7)
            ops = [L20 + head + L20, R20, L5 + R20, L5 + L5, L20 + R20 + L5 + L5 + L20, R20,
                   L20 + R20 + L20 + R20 + L20, R20, L20 + R20 + L0 + L0 + L20, R20, L0, L0,
                   L20 + last + tail, last]
            return head + b"".join(ops) + tail
        return whole(len(whole(0)))

    # crc(build(x)) = c0 + M x; solve (M + I) x = c0 by elimination over GF(2).
    c0 = zlib.crc32(build(0))
    columns = [zlib.crc32(build(1 << i)) ^ c0 for i in range(32)]
    rows = [[sum((((columns[c] >> r) & 1) ^ (r == c)) << c for c in range(32)), (c0 >> r) & 1]
            for r in range(32)]
    pivot_rows = {}
    rank = 0
    for c in range(32):
        p = next((i for i in range(rank, 32) if (rows[i][0] >> c) & 1), None)
        if p is None:
            continue
        rows[rank], rows[p] = rows[p], rows[rank]
        for i in range(32):
            if i != rank and (rows[i][0] >> c) & 1:
                rows[i] = [rows[i][0] ^ rows[rank][0], rows[i][1] ^ rows[rank][1]]
        pivot_rows[c] = rank
        rank += 1
    crc = sum(rows[r][1] << c for c, r in pivot_rows.items())
    data = build(crc)
    assert zlib.crc32(data) == crc and zlib.decompress(data[len(head):], -15) == data
    open(os.path.join(OUT, "quine.tar.gz"), "wb").write(data)


def member(name, type=tarfile.REGTYPE, data=b"", **fields):
    info = tarfile.TarInfo(name)
    info.type = type
    info.size = len(data)
    info.mtime = MTIME
    info.mode = fields.pop("mode", 0o644)
    for key, value in fields.items():
        setattr(info, key, value)
    return info, data


def write_tar(path, members, mode="w"):
    with tarfile.open(os.path.join(OUT, path), mode, format=tarfile.PAX_FORMAT) as tar:
        for info, data in members:
            tar.addfile(info, io.BytesIO(data) if info.isreg() else None)


def hostile_tars():
    ok = member("ok.txt", data=b"fine\n")
    write_tar("climb.tar", [ok, member("../evil.txt", data=b"x"), member("a/../../evil2.txt", data=b"x")])
    write_tar("absolute.tar", [ok, member("/tmp/corvanta-absolute.txt", data=b"x")])
    write_tar("links.tar", [
        ok,
        member("dir/inner.txt", data=b"inner\n"),
        member("good-link", tarfile.SYMTYPE, linkname="ok.txt"),
        member("dir/up-link", tarfile.SYMTYPE, linkname="../ok.txt"),
        member("out-link", tarfile.SYMTYPE, linkname="../outside"),
        member("dir/deep-out", tarfile.SYMTYPE, linkname="../../etc"),
        member("abs-link", tarfile.SYMTYPE, linkname="/etc/passwd"),
        # here -> "." stays inside, yet here/.. would leave through it
        member("here", tarfile.SYMTYPE, linkname="."),
        member("through", tarfile.SYMTYPE, linkname="here/../etc"),
        member("hard-good", tarfile.LNKTYPE, linkname="ok.txt"),
        member("hard-out", tarfile.LNKTYPE, linkname="../outside.txt"),
        member("hard-abs", tarfile.LNKTYPE, linkname="/etc/passwd"),
        member("hard-unwritten", tarfile.LNKTYPE, linkname="not-in-archive.txt"),
    ])
    write_tar("special.tar", [
        ok,
        member("char-device", tarfile.CHRTYPE, devmajor=1, devminor=3),
        member("block-device", tarfile.BLKTYPE, devmajor=8, devminor=0),
        member("fifo", tarfile.FIFOTYPE),
    ])
    write_tar("modes.tar", [
        member("setuid", data=b"x", mode=0o4755),
        member("sticky-group", data=b"x", mode=0o3770),
        member("plain", data=b"x", mode=0o640),
    ])
    write_tar("duplicate.tar", [member("same.txt", data=b"first\n"), member("same.txt", data=b"second\n")])
    # A header that promises more bytes than the archive holds.
    info, data = member("liar.bin", data=b"y" * 5000)
    with open(os.path.join(OUT, "sizelie.tar"), "wb") as f:
        f.write(ok[0].tobuf(tarfile.USTAR_FORMAT) + ok[1] + b"\0" * (512 - len(ok[1])))
        info.size = 100_000
        f.write(info.tobuf(tarfile.USTAR_FORMAT) + data)
    # 64 MB of zeros in a few KB.
    with tarfile.open(os.path.join(OUT, "bomb.tar.gz"), "w:gz") as tar:
        for i in range(4):
            info = tarfile.TarInfo(f"zeros{i}")
            info.size = 16 << 20
            tar.addfile(info, io.BytesIO(bytes(info.size)))


def damaged_streams():
    """Damage where Unzip decodes a .tar.gz or .tar.zst in a thread of its own, and in the
    second half of a non-solid 7z, which a second reader decodes."""
    plain = open(os.path.join(OUT, "good.tar"), "rb").read()
    # Two gzip members, as pigz or a concatenation writes them.
    half = len(plain) // 2
    with open(os.path.join(OUT, "members.tar.gz"), "wb") as f:
        f.write(gzip.compress(plain[:half], mtime=0) + gzip.compress(plain[half:], mtime=0))
    # Every byte decodes, but the member's checksum says they are not the ones packed.
    data = bytearray(gzip.compress(plain, mtime=0))
    data[-8] ^= 0xFF
    open(os.path.join(OUT, "badcrc.tar.gz"), "wb").write(data)
    # ok.txt in a whole member or frame; after it a gzip member whose first deflate block has
    # the reserved type, or a zstd frame header with its reserved bit set.
    info, body = member("ok.txt", data=b"fine\n")
    first = info.tobuf(tarfile.USTAR_FORMAT) + body + b"\0" * (512 - len(body))
    with open(os.path.join(OUT, "badblock.tar.gz"), "wb") as f:
        f.write(gzip.compress(first, mtime=0) + b"\x1f\x8b\x08\0\0\0\0\0\0\xff\x07" + bytes(16))
    frame = subprocess.run(["zstd", "-q", "-c"], input=first, stdout=subprocess.PIPE, check=True).stdout
    with open(os.path.join(OUT, "badframe.tar.zst"), "wb") as f:
        f.write(frame + b"\x28\xb5\x2f\xfd\x08" + bytes(16))
    # A block in the middle of big.bin damaged, blocks on either side whole.
    big = plain.index(open(os.path.join(SRC, "big.bin"), "rb").read(4096))
    damaged = damaged_inside_block(xz_blocks(plain, 64 << 10), big + 1_200_000)
    open(os.path.join(OUT, "badblock.tar.xz"), "wb").write(damaged)
    for name in ("good.tar.zst", "good.tar.xz"):
        data = open(os.path.join(OUT, name), "rb").read()
        open(os.path.join(OUT, name.replace("good", "truncated")), "wb").write(data[: len(data) // 2])
    # Six files in folders of their own, the fifth one's packed bytes damaged: with two readers
    # the second decodes the last three files.
    tree = os.path.join(OUT, "nonsolid")
    os.makedirs(tree)
    rng = random.Random(5)
    words = [rng.randbytes(4).hex().encode() for _ in range(500)]
    for i in range(6):
        with open(os.path.join(tree, f"f{i}.txt"), "wb") as f:
            f.write(b" ".join(rng.choice(words) for _ in range(40_000)))
    path = os.path.join(OUT, "damaged-nonsolid.7z")
    run("7zz", "a", "-bd", "-ms=off", "-m0=LZMA", path, *sorted(os.listdir(tree)), cwd=tree)
    listing = subprocess.run(["7zz", "l", "-slt", path], stdout=subprocess.PIPE, check=True, text=True).stdout
    packed = [int(line.split("=")[1]) for line in listing.splitlines() if line.startswith("Packed Size = ")]
    data = bytearray(open(path, "rb").read())
    at = 32 + sum(packed[:4]) + packed[4] // 2
    data[at : at + 8] = bytes(b ^ 0x5A for b in data[at : at + 8])
    open(path, "wb").write(data)
    # The same with stored files: only each file's checksum tells the damage.
    path = os.path.join(OUT, "badcrc-nonsolid.7z")
    run("7zz", "a", "-bd", "-ms=off", "-m0=Copy", path, *sorted(os.listdir(tree)), cwd=tree)
    data = bytearray(open(path, "rb").read())
    at = 32 + sum(os.path.getsize(os.path.join(tree, f"f{i}.txt")) for i in range(4)) + 100
    data[at] ^= 0xFF
    open(path, "wb").write(data)


def big_blocks():
    """A .tar.xz of 192 MiB in blocks of 80 MiB: two of them in flight would need more than the
    decoders' budget, so they are decoded one at a time; mostly zeros, so it is small and quick
    to make."""
    rng = random.Random(34)
    tar = subprocess.Popen(["xz", "-c", "-T2", "--block-size=80MiB", "-0"], stdin=subprocess.PIPE,
                           stdout=open(os.path.join(OUT, "bigblocks.tar.xz"), "wb"))
    with tarfile.open(fileobj=tar.stdin, mode="w|") as out:
        for i in range(3):
            info = tarfile.TarInfo("part%d.bin" % i)
            info.size = 64 << 20
            info.mtime = MTIME
            head = rng.randbytes(1 << 20)
            out.addfile(info, io.BytesIO(head + bytes(info.size - len(head))))
    tar.stdin.close()
    if tar.wait() != 0:
        raise RuntimeError("xz failed")


def dictionary_lie():
    """7z archives whose LZMA2 coder asks for a 1 GB dictionary (their plain header altered, CRCs
    redone): for a.txt's few bytes, and for the 1 GB the folder then claims to unpack to. (7zz
    itself writes no dictionary larger than the data, whatever -m0=LZMA:d= asks.)"""
    for name, claimed in (("hugedict-small.7z", None), ("hugedict.7z", 1 << 30)):
        path = os.path.join(OUT, name)
        run("7zz", "a", "-bd", "-mhc=off", "-m0=LZMA2", path, "a.txt", cwd=SRC)
        data = bytearray(open(path, "rb").read())
        offset, size, _ = struct.unpack_from("<QQI", data, 12)
        header = bytearray(data[32 + offset : 32 + offset + size])
        at = header.find(b"\x21\x01")
        header[at + 2] = 36  # 2^(36/2 + 12) bytes
        if claimed:
            real = os.path.getsize(os.path.join(SRC, "a.txt"))
            at = header.find(b"\x0c" + seven_number(real), at)
            header[at + 1 : at + 1 + len(seven_number(real))] = seven_number(claimed)
        rewrite_7z_header(path, bytes(header))


def seven_number(n):
    """A number as the 7z header writes it: leading one bits count the bytes that follow."""
    for extra in range(8):
        if n < 1 << (8 * extra + 7 - extra):
            first = (0xFF00 >> extra) & 0xFF | n >> (8 * extra)
            return bytes([first]) + (n & ((1 << 8 * extra) - 1)).to_bytes(extra, "little")
    return b"\xff" + n.to_bytes(8, "little")


def rewrite_7z_header(path, header, packed=b""):
    """Puts a new header (after `packed`, bytes it may refer to) at the end of a 7z archive."""
    data = bytearray(open(path, "rb").read())
    offset, _, _ = struct.unpack_from("<QQI", data, 12)
    data = data[: 32 + offset] + packed + header
    struct.pack_into("<QQI", data, 12, offset + len(packed), len(header), zlib.crc32(header))
    struct.pack_into("<I", data, 8, zlib.crc32(bytes(data[12:32])))
    open(path, "wb").write(data)


def model_lie():
    """7z archives whose PPMd coder asks for a 256 MB model, with a plain header and with the
    header packed by LZMA as 7-Zip packs it; and a .tar.xz whose LZMA2 dictionary is 1 GB."""
    plain = os.path.join(OUT, "hugemodel.7z")
    run("7zz", "a", "-bd", "-mhc=off", "-m0=PPMd", plain, "a.txt", cwd=SRC)
    data = open(plain, "rb").read()
    offset, size, _ = struct.unpack_from("<QQI", data, 12)
    header = bytearray(data[32 + offset : 32 + offset + size])
    at = header.find(b"\x03\x04\x01\x05")
    struct.pack_into("<I", header, at + 5, 256 << 20)
    rewrite_7z_header(plain, bytes(header))

    packed_path = os.path.join(OUT, "hugemodel-packed.7z")
    shutil.copy(plain, packed_path)
    data = open(packed_path, "rb").read()
    offset, _, _ = struct.unpack_from("<QQI", data, 12)
    lzma_options = {"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16, "lc": 3, "lp": 0, "pb": 2}
    packed = lzma.compress(bytes(header), format=lzma.FORMAT_RAW, filters=[lzma_options])
    properties = bytes([(2 * 5 + 0) * 9 + 3]) + (1 << 16).to_bytes(4, "little")
    n = seven_number
    encoded = (b"\x17"  # packed header: its pack stream, then one folder with one LZMA coder
               + b"\x06" + n(offset) + n(1) + b"\x09" + n(len(packed)) + b"\x00"
               + b"\x07\x0b" + n(1) + b"\x00" + n(1) + b"\x23\x03\x01\x01" + n(5) + properties
               + b"\x0c" + n(len(header)) + b"\x0a\x01" + struct.pack("<I", zlib.crc32(header))
               + b"\x00\x00")
    rewrite_7z_header(packed_path, encoded, packed)

    tar = io.BytesIO()
    with tarfile.open(fileobj=tar, mode="w") as t:
        t.add(os.path.join(SRC, "a.txt"), "a.txt")
    xz = lzma.compress(tar.getvalue(), format=lzma.FORMAT_XZ,
                       filters=[{"id": lzma.FILTER_LZMA2, "dict_size": 1 << 20}])
    open(os.path.join(OUT, "hugedict.tar.xz"), "wb").write(with_huge_dictionary(xz))


rar4_block = rarwriter.Rar4.block


def rar4_model_lie():
    """A RAR 4 archive (no RAR writer in Debian: written here) whose one file's data starts a
    PPMd block that asks for a 256 MB model."""
    data = bytes([0x80 | 0x20, 0xFF]) + bytes(14)
    name = b"a.txt"
    header = struct.pack("<IIBIIBBHI", len(data), 100, 3, 0, 0, 29, 0x33, len(name), 0o100644)
    archive = (b"Rar!\x1a\x07\x00" + rar4_block(0x73, 0, bytes(6))
               + rar4_block(0x74, 0x8000, header + name) + data + rar4_block(0x7B, 0x4000, b""))
    open(os.path.join(OUT, "hugemodel.rar"), "wb").write(archive)


def absolute_names():
    """/abs/name/file.txt as GNU tar -P, bsdtar -P, 7zz (-spf, then renamed) and Python's zipfile
    store it."""
    work = os.path.join(OUT, "absolute-src")
    os.makedirs(work)
    path = os.path.join(work, "file.txt")
    with open(path, "wb") as f:
        f.write(b"absolute\n")
    run("tar", "-P", "-cf", "absolute-gnu.tar", "--transform=s,^.*/,/abs/name/,", path)
    run("bsdtar", "-P", "-cf", "absolute-bsdtar.tar", "-s", ",^.*/,/abs/name/,", path)
    run("7zz", "a", "-bd", "-spf", "absolute.7z", path)
    run("7zz", "rn", "-bd", "absolute.7z", path, "/abs/name/file.txt")
    import zipfile
    with zipfile.ZipFile(os.path.join(OUT, "absolute.zip"), "w") as z:
        z.writestr(zipfile.ZipInfo("/abs/name/file.txt"), b"absolute\n")


def typeless_7z():
    """A 7z whose files' modes hold permission bits but no file type, as some writers store
    them (7zz's own, the type bits cleared; CRCs redone), beside a folder without one."""
    tree = os.path.join(OUT, "typeless-src")
    os.makedirs(os.path.join(tree, "dir"))
    for name, data in {"dir/a.txt": b"in a folder\n", "b.txt": b"plain data\n"}.items():
        with open(os.path.join(tree, name), "wb") as f:
            f.write(data)
        os.chmod(os.path.join(tree, name), 0o644)
    os.chmod(os.path.join(tree, "dir"), 0o755)
    path = os.path.join(OUT, "typeless.7z")
    run("7zz", "a", "-bd", "-mhc=off", path, "dir", "b.txt", cwd=tree)
    data = bytearray(open(path, "rb").read())
    offset, size, _ = struct.unpack_from("<QQI", data, 12)
    start = 32 + offset
    header = bytes(data[start : start + size])
    # Attributes: Unix mode high, FILE_ATTRIBUTE_UNIX_EXTENSION (0x8000) and the DOS byte low.
    for mode, dos in ((0o100644, 0x20), (0o040755, 0x10)):
        stored = struct.pack("<I", mode << 16 | 0x8000 | dos)
        assert stored in header, "7zz stored other attributes"
        header = header.replace(stored, struct.pack("<I", (mode & 0o7777) << 16 | 0x8000 | dos))
    data[start : start + size] = header
    struct.pack_into("<I", data, 28, zlib.crc32(header))
    struct.pack_into("<I", data, 8, zlib.crc32(bytes(data[12:32])))
    open(path, "wb").write(data)


def special_7z():
    """A 7z holding a FIFO (without data: one with data is what 7zz -si read from a pipe) and a
    device beside a file: 7zz's own archive, the two files' types changed in the stored modes
    (CRCs redone)."""
    tree = os.path.join(OUT, "special-src")
    os.makedirs(tree)
    for name, data, mode in (("ok.txt", b"fine\n", 0o644), ("fifo", b"", 0o640),
                             ("device", b"y", 0o600)):
        with open(os.path.join(tree, name), "wb") as f:
            f.write(data)
        os.chmod(os.path.join(tree, name), mode)
    path = os.path.join(OUT, "special.7z")
    run("7zz", "a", "-bd", "-mhc=off", path, ".", cwd=tree)
    data = bytearray(open(path, "rb").read())
    offset, size, _ = struct.unpack_from("<QQI", data, 12)
    start = 32 + offset
    header = bytes(data[start : start + size])
    for mode, changed in ((0o100640, 0o010640), (0o100600, 0o020600)):
        stored = struct.pack("<I", mode << 16 | 0x8000 | 0x20)
        assert stored in header, "7zz stored other attributes"
        header = header.replace(stored, struct.pack("<I", changed << 16 | 0x8000 | 0x20))
    data[start : start + size] = header
    struct.pack_into("<I", data, 28, zlib.crc32(header))
    struct.pack_into("<I", data, 8, zlib.crc32(bytes(data[12:32])))
    open(path, "wb").write(data)


def undecodable_name():
    """A name whose bytes are not UTF-8 (Latin-1, as old tars hold them), refused for its "..".
    """
    info, data = member("ok.txt", data=b"fine\n")
    bad = tarfile.TarInfo("x")
    bad.name = b"caf\xe9/../../x".decode("utf-8", "surrogateescape")
    bad.size = 1
    bad.mtime = MTIME
    with tarfile.open(os.path.join(OUT, "undecodable.tar"), "w", format=tarfile.GNU_FORMAT,
                      encoding="utf-8", errors="surrogateescape") as tar:
        tar.addfile(info, io.BytesIO(data))
        tar.addfile(bad, io.BytesIO(b"x"))


def rar4_file(name, data):
    """A RAR 4 file block with its data, stored (method 0x30) as RAR 2.9 and later write it."""
    entry = rarwriter.Entry(name.decode(), data)
    return rarwriter.Rar4(new_names=True).file(entry, data, False, False, zlib.crc32(data))


def rar4_archives():
    """Stored RAR 4 archives and volumes: whole, cut inside a header or a file's data, a later
    volume given alone, and a first volume whose set goes on in a volume that is not there."""
    marker = b"Rar!\x1a\x07\x00"
    second = bytes(range(256)) * 20
    body = rar4_file(b"a.txt", b"first file\n") + rar4_file(b"b.bin", second)
    whole = marker + rar4_block(0x73, 0, bytes(6)) + body + rar4_block(0x7B, 0x4000, b"")
    open(os.path.join(OUT, "stored4.rar"), "wb").write(whole)
    start_of_b = len(marker) + 13 + len(rar4_file(b"a.txt", b"first file\n"))
    open(os.path.join(OUT, "cut4-data.rar"), "wb").write(whole[: len(whole) - 7 - 100])
    open(os.path.join(OUT, "cut4-header.rar"), "wb").write(whole[: start_of_b + 20])
    # Volumes named name.partN.rar: the first marked as first (0x0100), each set to go on
    # (0x0010 new numbering, 0x0001 volume); the end block says a next volume follows.
    first = (marker + rar4_block(0x73, 0x0111, bytes(6)) + rar4_file(b"a.txt", b"first file\n")
             + rar4_block(0x7B, 0x4001, b""))
    later = (marker + rar4_block(0x73, 0x0011, bytes(6)) + rar4_file(b"c.txt", b"third\n")
             + rar4_block(0x7B, 0x4000, b""))
    open(os.path.join(OUT, "lonely.part1.rar"), "wb").write(first)
    open(os.path.join(OUT, "orphan.part2.rar"), "wb").write(later)


def rar5_archive(files):
    """A RAR 5 archive of stored files (name, data)."""
    return rarwriter.archive_bytes([rarwriter.Entry(name.decode(), data) for name, data in files])


def rar5_archives():
    """A stored RAR 5 archive, and the same without its end block (where a cut at a file's end
    leaves it) and cut inside its last file."""
    whole = rar5_archive([(b"a.txt", b"first file\n"), (b"b.bin", bytes(range(256)) * 20)])
    open(os.path.join(OUT, "stored5.rar"), "wb").write(whole)
    end = len(rarwriter.Rar5().end(more=False))
    open(os.path.join(OUT, "cut5-end.rar"), "wb").write(whole[:-end])
    open(os.path.join(OUT, "cut5-data.rar"), "wb").write(whole[: -end - 100])


def rar_blocks(data):
    """(start, header end, data end, type) of each block of a RAR 4 or RAR 5 file, to its end
    block."""
    blocks = []
    if data.startswith(b"Rar!\x1a\x07\x01\x00"):
        def vint(at):
            value, shift = 0, 0
            while True:
                byte = data[at]
                at += 1
                value |= (byte & 0x7F) << shift
                shift += 7
                if not byte & 0x80:
                    return value, at
        at = 8
        while at < len(data):
            size, head = vint(at + 4)
            kind, field = vint(head)
            flags, field = vint(field)
            if flags & 1:
                _, field = vint(field)
            data_size = vint(field)[0] if flags & 2 else 0
            blocks.append((at, head + size, head + size + data_size, kind))
            if kind == 5:
                break
            at = head + size + data_size
    else:
        at = 7
        while at + 7 <= len(data):
            kind, flags, size = struct.unpack_from("<BHH", data, at + 2)
            data_size = struct.unpack_from("<I", data, at + 7)[0] if flags & 0x8000 else 0
            blocks.append((at, at + size, at + size + data_size, kind))
            if kind == 0x7B:
                break
            at += size + data_size
    return blocks


def rar_cuts(fixtures):
    """The real RAR files that read whole, cut at every block's start, inside its header and in
    the middle of its data."""
    cuts = os.path.join(OUT, "rar-cuts")
    os.makedirs(cuts)
    if not fixtures or not os.path.isdir(fixtures):
        return
    for name in ("rar5_stored.rar", "rar5_compressed.rar", "rar5_multiple_files.rar",
                 "rar5_multiple_files_solid.rar", "rar5_solid.rar", "rar5_win32.rar",
                 "rar5_arm.rar", "rar5_symlink.rar", "rar5_hardlink.rar", "rar5_unicode.rar",
                 "rar5_stored_manyfiles.rar", "rar5_split.part01.rar", "rar4_split.part1.rar",
                 "rar_unicode.rar", "rar_subblock.rar"):
        data = open(os.path.join(fixtures, name), "rb").read()
        points = {10}
        for start, head_end, data_end, kind in rar_blocks(data):
            points.add(start)
            points.add((start + head_end) // 2)
            if data_end > head_end:
                points.add((head_end + data_end) // 2)
        stem = name.replace(".part", "-part")  # a cut is no part of a set
        for point in sorted(p for p in points if p < len(data)):
            open(os.path.join(cuts, f"{point:06d}-{stem}"), "wb").write(data[:point])


def encrypted_7z():
    run("7zz", "a", "-bd", "-pSecret", "-mhe=off", os.path.join(OUT, "encrypted.7z"), "a.txt", cwd=SRC)
    run("7zz", "a", "-bd", "-pSecret", "-mhe=on", os.path.join(OUT, "encrypted-names.7z"), "a.txt", cwd=SRC)


def main():
    global OUT, SRC
    OUT = os.path.abspath(sys.argv[1])
    if os.path.exists(OUT):
        shutil.rmtree(OUT)
    SRC = os.path.join(OUT, "src")
    os.makedirs(SRC, exist_ok=True)
    make_tree()
    good_archives()
    written_rars()
    hostile_tars()
    damaged_streams()
    big_blocks()
    dictionary_lie()
    model_lie()
    rar4_model_lie()
    encrypted_7z()
    absolute_names()
    typeless_7z()
    special_7z()
    undecodable_name()
    sparse_and_layered()
    rar4_archives()
    rar5_archives()
    gzip_quine()
    rar_cuts(sys.argv[2] if len(sys.argv) > 2 else None)
    open(os.path.join(OUT, "done"), "w").close()


if __name__ == "__main__":
    main()
