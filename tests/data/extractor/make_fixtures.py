#!/usr/bin/env python3
"""Writes the small ZIP fixtures of the extractor tests into this folder.

Most of them are malformed or hostile on purpose, so they are written byte by byte here
rather than with a ZIP library that would refuse to. Deterministic: run it again and the
files come out identical.
"""
import bz2
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
DOS_TIME = (2020, 5, 17, 10, 20, 30)  # local time; the tests run with TZ=UTC
UNIX_TIME = 1589710830  # 2020-05-17 10:20:30 UTC


def dos_datetime(t):
    y, mo, d, h, mi, s = t
    return ((h << 11) | (mi << 5) | (s // 2)), (((y - 1980) << 9) | (mo << 5) | d)


def deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def entry(name, data=b"", method=8, mode=0o100644, **kw):
    e = dict(name=name.encode() if isinstance(name, str) else name, data=data, method=method,
             mode=mode, flags=0, crc=None, size=None, payload=None, zip64=False, utime=None)
    e.update(kw)
    return e


def build(entries):
    """Lays out local headers, data, central directory and end record."""
    out = bytearray()
    central = bytearray()
    t, d = dos_datetime(DOS_TIME)
    for e in entries:
        data = e["data"]
        if e["payload"] is not None:
            payload = e["payload"]
        elif e["method"] == 8:
            payload = deflate(data)
        elif e["method"] == 12:
            payload = bz2.compress(data)
        else:
            payload = data
        crc = e["crc"] if e["crc"] is not None else zlib.crc32(data)
        size = e["size"] if e["size"] is not None else len(data)
        flags = e["flags"]
        if any(b >= 0x80 for b in e["name"]) and e.get("utf8", True):
            flags |= 0x800
        extra = b""
        if e["utime"] is not None:
            extra += struct.pack("<HHBi", 0x5455, 5, 1, e["utime"])
        csize, usize = len(payload), size
        if e["zip64"]:
            extra += struct.pack("<HHQQ", 0x0001, 16, usize, csize)
            csize32 = usize32 = 0xFFFFFFFF
            version = 45
        else:
            csize32, usize32, version = csize, usize, 20
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, version, flags, e["method"], t, d, crc,
                           csize32, usize32, len(e["name"]), len(extra))
        out += e["name"] + extra + payload
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (3 << 8) | version, version, flags,
                               e["method"], t, d, crc, csize32, usize32, len(e["name"]), len(extra),
                               0, 0, 0, (e["mode"] << 16) & 0xFFFFFFFF, offset)
        central += e["name"] + extra
    return finish(out, central, len(entries))


def finish(out, central, count):
    cd_offset = len(out)
    out += central
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), cd_offset, 0)
    return bytes(out)


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


README = b"The quick brown fox jumps over the lazy dog.\n" * 40
BIG = b"".join(b"line %06d of a compressible text\n" % i for i in range(6000))  # ~200 KB


def main():
    basic = build([
        entry("docs/readme.txt", README),
        entry("docs/empty.txt", b"", method=0),
        entry("bin/tool.sh", b"#!/bin/sh\necho tool\n", mode=0o104755),  # setuid bit set
        entry("data/stored.bin", bytes(range(256)) * 4, method=0),
        entry("data/packed.bz2.txt", README * 3, method=12),
        entry("data/big.txt", BIG),
        entry("emptydir/", b"", method=0, mode=0o040755),
        entry("utime.txt", b"timestamp\n", utime=UNIX_TIME + 1),
        entry("\u540d\u524d.txt", b"utf-8 name\n"),
        entry(b"caf\x82.txt", b"cp437 name\n", utf8=False),  # 0x82 is e-acute in CP437
        entry("dos\\style\\path.txt", b"backslashes\n"),
    ])
    write("basic.zip", basic)
    write("truncated.zip", basic[: len(basic) * 3 // 5])

    write("unsafe-names.zip", build([
        entry("../evil.txt", b"evil\n"),
        entry("/abs-corvanta-test.txt", b"evil\n"),
        entry("C:/drive.txt", b"evil\n"),
        entry("a/../../up.txt", b"evil\n"),
        entry("..\\back.txt", b"evil\n"),
        entry("good/ok.txt", b"fine\n"),
    ]))

    write("links.zip", build([
        entry("escape", b"../outside", method=0, mode=0o120777),
        entry("fifo", b"", method=0, mode=0o010644),
        entry("plain.txt", b"plain\n"),
    ]))

    write("through-link.zip", build([
        entry("escape/payload.txt", b"payload\n"),
        entry("victim.txt", b"replaced\n"),
    ]))

    write("bad-entries.zip", build([
        entry("good.txt", b"good\n"),
        entry("bad-crc.txt", README, crc=zlib.crc32(README) ^ 1),
        entry("bad-crc.bz2.txt", README, method=12, crc=zlib.crc32(README) ^ 1),
        entry("damaged.txt", README, payload=b"\xff" * 64),
        entry("declared-longer.txt", README, size=len(README) + 10),
        entry("declared-shorter.txt", README, size=len(README) - 10),
        entry("encrypted.txt", b"\x00" * 40, method=0, flags=1, payload=b"\x5a" * 40),
        entry("lzma.txt", b"x" * 10, method=14, payload=b"\x00" * 10),
    ]))

    # Entry "outer" is stored and its data holds the whole of entry "inner": the ranges overlap.
    inner = build([entry("inner.txt", README)])
    inner_local = inner[: inner.index(struct.pack("<I", 0x02014B50))]
    outer_data = inner_local
    t, d = dos_datetime(DOS_TIME)
    out = bytearray()
    out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, t, d, zlib.crc32(outer_data),
                       len(outer_data), len(outer_data), 9, 0) + b"outer.txt" + outer_data
    inner_offset = 30 + 9
    central = bytearray()
    central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x314, 20, 0, 0, t, d, zlib.crc32(outer_data),
                           len(outer_data), len(outer_data), 9, 0, 0, 0, 0, 0o100644 << 16, 0) + b"outer.txt"
    payload = deflate(README)
    central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x314, 20, 0, 8, t, d, zlib.crc32(README),
                           len(payload), len(README), 9, 0, 0, 0, 0, 0o100644 << 16, inner_offset) + b"inner.txt"
    write("overlap.zip", finish(out, central, 2))

    # A few bytes that claim to inflate to an exabyte.
    write("huge-declared.zip", build([entry("huge.bin", b"", size=1 << 60, zip64=True)]))


if __name__ == "__main__":
    main()
