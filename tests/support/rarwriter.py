#!/usr/bin/env python3
"""Writes RAR 4 and RAR 5 archives of stored entries, whole or split into volumes.

  rarwriter.py [--format 4|5] [--volume-size BYTES] [--digits N] [--old-names] [--no-end]
               [--password PASSWORD] ARCHIVE PATH...

Debian has no RAR writer; the tests make the archives they need with this one. PATHs are read
relative to the current folder and stored under those names (folders with what they hold).
With --volume-size the data is cut into volumes named ARCHIVE's stem + .partN.rar (N padded to
--digits), or, with --old-names (RAR 4), stem.rar, stem.r00 … stem.r99, stem.s00…; the volumes'
names are printed, one a line. --no-end leaves out the end-of-archive block (RAR 4 makes it optional).
--password (RAR 5, whole archives) encrypts each file's data as RAR 5 does: AES-256-CBC under
a PBKDF2-HMAC-SHA256 key, with the password check value and checksums keyed by the password.
Only what the published formats need for stored data: no compression.
"""
import argparse
import hashlib
import hmac
import os
import struct
import subprocess
import sys
import time
import zlib


class Entry:
    """One file or folder to store: its name in the archive, data, Unix mode and time."""

    def __init__(self, name, data=b"", folder=False, mode=0o100644, mtime=0):
        self.name, self.data, self.folder, self.mode, self.mtime = name, data, folder, mode, mtime

    @classmethod
    def of_path(cls, name, path):
        st = os.lstat(path)
        folder = os.path.isdir(path)
        data = b"" if folder else open(path, "rb").read()
        return cls(name, data, folder, st.st_mode, int(st.st_mtime))


def entries_of(paths):
    found = []
    for path in paths:
        found.append(Entry.of_path(path.replace(os.sep, "/").rstrip("/"), path))
        if os.path.isdir(path):
            for folder, dirs, files in os.walk(path):
                dirs.sort()
                for name in sorted(dirs) + sorted(files):
                    full = os.path.join(folder, name)
                    found.append(Entry.of_path(full.replace(os.sep, "/"), full))
    return found


def vint(n):
    out = bytearray()
    while True:
        byte = n & 0x7F
        n >>= 7
        out.append(byte | (0x80 if n else 0))
        if not n:
            return bytes(out)


def aes_256_cbc(key, iv, data):
    """AES-256-CBC of whole blocks, by openssl (Python has no AES of its own)."""
    return subprocess.run(["openssl", "enc", "-aes-256-cbc", "-K", key.hex(), "-iv", iv.hex(),
                           "-nopad"], input=data, stdout=subprocess.PIPE, check=True).stdout


class Rar5Sealing:
    """One password's keys for one salt, as RAR 5 derives them."""

    def __init__(self, password, lg2count=15, salt=None):
        self.lg2count, self.salt = lg2count, salt or os.urandom(16)
        rounds = 1 << lg2count
        derive = lambda n: hashlib.pbkdf2_hmac("sha256", password.encode(), self.salt, n)
        self.key, self.hash_key = derive(rounds), derive(rounds + 16)
        folded = bytearray(8)
        for i, byte in enumerate(derive(rounds + 32)):
            folded[i % 8] ^= byte
        self.check = bytes(folded) + hashlib.sha256(folded).digest()[:4]

    def keyed_crc(self, crc):
        digest = hmac.new(self.hash_key, struct.pack("<I", crc), hashlib.sha256).digest()
        keyed = 0
        for i, byte in enumerate(digest):
            keyed ^= byte << ((i & 3) * 8)
        return keyed

    def seal(self, data):
        """The encryption record and the encrypted data."""
        iv = os.urandom(16)
        record = vint(1) + vint(0) + vint(0x0003) + bytes([self.lg2count]) + self.salt + iv
        record += self.check
        padded = data + bytes(-len(data) % 16)
        return vint(len(record)) + record, aes_256_cbc(self.key, iv, padded) if padded else b""


class Rar5:
    SIGNATURE = b"Rar!\x1a\x07\x01\x00"

    def __init__(self, sealing=None):
        self.sealing = sealing

    @staticmethod
    def block(kind, flags, body, data_size=None, extra=b""):
        fields = vint(kind) + vint(flags | (0x0001 if extra else 0)
                                   | (0x0002 if data_size is not None else 0))
        if extra:
            fields += vint(len(extra))
        if data_size is not None:
            fields += vint(data_size)
        fields += body + extra
        head = vint(len(fields)) + fields
        return struct.pack("<I", zlib.crc32(head)) + head

    def main(self, volume, number):
        flags = (0x0001 | (0x0002 if number else 0)) if volume else 0
        return self.block(1, 0, vint(flags) + (vint(number) if number else b""))

    def file(self, entry, piece, before, after, crc):
        flags = 0x0001 if entry.folder else 0
        extra = b""
        if self.sealing and not entry.folder:
            extra, piece = self.sealing.seal(piece)
            crc = self.sealing.keyed_crc(crc)
        body = (vint(flags | 0x0002 | 0x0004) + vint(len(entry.data)) + vint(entry.mode)
                + struct.pack("<II", entry.mtime, crc) + vint(0) + vint(1)
                + vint(len(entry.name.encode())) + entry.name.encode())
        split = (0x0008 if before else 0) | (0x0010 if after else 0)
        return self.block(2, split, body, len(piece), extra) + piece

    def end(self, more):
        return self.block(5, 0, vint(0x0001 if more else 0))


class Rar4:
    SIGNATURE = b"Rar!\x1a\x07\x00"

    def __init__(self, new_names):
        self.new_names = new_names

    @staticmethod
    def block(kind, flags, body):
        head = struct.pack("<BHH", kind, flags, 7 + len(body)) + body
        return struct.pack("<H", zlib.crc32(head) & 0xFFFF) + head

    def main(self, volume, number):
        flags = (0x0001 | (0x0010 if self.new_names else 0) | (0x0100 if number == 0 else 0)
                 if volume else 0)
        return self.block(0x73, flags, bytes(6))

    @staticmethod
    def dos_time(seconds):
        t = time.localtime(seconds)
        return ((max(t.tm_year, 1980) - 1980) << 25 | t.tm_mon << 21 | t.tm_mday << 16
                | t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec // 2)

    def file(self, entry, piece, before, after, crc):
        name = entry.name.encode()
        flags = 0x8000 | (0x01 if before else 0) | (0x02 if after else 0)
        flags |= 0xE0 if entry.folder else 0
        flags |= 0x200 if not entry.name.isascii() else 0
        body = struct.pack("<IIBIIBBHI", len(piece), len(entry.data), 3, crc,
                           self.dos_time(entry.mtime), 29, 0x30, len(name), entry.mode)
        return self.block(0x74, flags, body + name) + piece

    def end(self, more):
        return self.block(0x7B, 0x4000 | (0x0001 if more else 0), b"")


def volume_names(archive, count, digits, old_names):
    stem = archive[:-4] if archive.lower().endswith(".rar") else archive
    if old_names:
        # .r00 … .r99, then .s00 … as WinRAR goes on
        return [stem + ".rar"] + ["%s.%s%02d" % (stem, chr(ord("r") + i // 100), i % 100)
                                  for i in range(count - 1)]
    width = max(digits, len(str(count)))
    return ["%s.part%0*d.rar" % (stem, width, i + 1) for i in range(count)]


def archive_bytes(entries, fmt=5):
    """A whole archive of the entries, in memory."""
    writer = Rar5() if fmt == 5 else Rar4(new_names=True)
    out = bytearray(writer.SIGNATURE + writer.main(False, 0))
    for entry in entries:
        out += writer.file(entry, entry.data, False, False, zlib.crc32(entry.data))
    return bytes(out + writer.end(more=False))


def write(archive, paths, fmt=5, volume_size=None, digits=1, old_names=False, end=True,
          password=None):
    writer = (Rar5(Rar5Sealing(password) if password else None) if fmt == 5
              else Rar4(new_names=not old_names))
    entries = entries_of(paths)
    # Each volume holds the pieces of data that fit its size; a file's header goes again into
    # every volume its data reaches, as RAR's own writer does.
    volumes = [[]]
    room = volume_size
    for entry in entries:
        data, offset = entry.data, 0
        while True:
            if room == 0 and offset < len(data):
                volumes.append([])
                room = volume_size
            take = len(data) - offset if room is None else min(len(data) - offset, room)
            volumes[-1].append((entry, offset, take))
            offset += take
            if room is not None:
                room -= take
            if offset == len(data):
                break
    split = volume_size is not None
    names = volume_names(archive, len(volumes), digits, old_names) if split else [archive]
    for number, (name, pieces) in enumerate(zip(names, volumes)):
        out = bytearray(writer.SIGNATURE + writer.main(split, number))
        for entry, offset, take in pieces:
            piece = entry.data[offset : offset + take]
            before, after = offset > 0, offset + take < len(entry.data)
            # A part before the last carries its own piece's CRC; the last part the whole file's.
            crc = zlib.crc32(piece) if after else zlib.crc32(entry.data)
            out += writer.file(entry, piece, before, after, crc)
        if end:
            out += writer.end(more=number + 1 < len(names))
        with open(name, "wb") as f:
            f.write(out)
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--format", type=int, choices=(4, 5), default=5)
    parser.add_argument("--volume-size", type=int)
    parser.add_argument("--digits", type=int, default=1)
    parser.add_argument("--old-names", action="store_true")
    parser.add_argument("--no-end", action="store_true")
    parser.add_argument("--password")
    parser.add_argument("archive")
    parser.add_argument("paths", nargs="+")
    args = parser.parse_args()
    if args.old_names and args.format != 4:
        parser.error("--old-names is RAR 4's volume naming")
    if args.password is not None and (args.format != 5 or args.volume_size is not None):
        parser.error("--password makes whole RAR 5 archives")
    if args.volume_size is not None and args.volume_size <= 0:
        parser.error("--volume-size must be positive")
    for name in write(args.archive, args.paths, args.format, args.volume_size, args.digits,
                      args.old_names, not args.no_end, args.password):
        print(name)


if __name__ == "__main__":
    sys.exit(main())
