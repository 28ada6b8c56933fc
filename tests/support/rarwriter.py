#!/usr/bin/env python3
"""Writes RAR 4 and RAR 5 archives of stored entries, whole or split into volumes.

  rarwriter.py [--format 4|5] [--volume-size BYTES] [--digits N] [--old-names] [--no-end]
               [--password PASSWORD [--encrypt-headers]] [--oem-names] ARCHIVE PATH...
  rarwriter.py --reseal SOURCE [--volume-size BYTES] [--password ...] ARCHIVE

Debian has no RAR writer; the tests make the archives they need with this one. PATHs are read
relative to the current folder and stored under those names (folders with what they hold).
With --volume-size the data is cut into volumes named ARCHIVE's stem + .partN.rar (N padded to
--digits), or, with --old-names (RAR 4), stem.rar, stem.r00 … stem.r99, stem.s00…; the volumes'
names are printed, one a line. --no-end leaves out the end-of-archive block (RAR 4 makes it optional).
--password encrypts each file's data: RAR 5 as RAR 5 does (AES-256-CBC under a PBKDF2-HMAC-SHA256
key, with the password check value and checksums keyed by the password; in volumes, each piece
under an IV of its own, pieces before the last in whole blocks), RAR 4 as RAR 3 and 4 do
(AES-128-CBC, key and IV from 2^18 rounds of SHA-1; whole archives only). --encrypt-headers
encrypts every header after the main header too (RAR 4: each after a salt; RAR 5: after an
archive encryption header, each under an IV of its own).
--oem-names (RAR 4) writes names beyond ASCII as RAR does: an OEM form, then the Unicode one.
--reseal writes the files of SOURCE, a plain RAR 5 archive, their headers and packed data as
they are (compressed by real RAR), with the encryption and volumes asked for.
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
    """One file or folder to store: its name in the archive, data, Unix mode and time; or, with
    fields, a file of another RAR 5 archive: its header's fields and extra area as they are, and
    its packed data."""

    def __init__(self, name, data=b"", folder=False, mode=0o100644, mtime=0, fields=None):
        self.name, self.data, self.folder, self.mode, self.mtime = name, data, folder, mode, mtime
        self.fields = fields

    @classmethod
    def of_path(cls, name, path):
        st = os.lstat(path)
        folder = os.path.isdir(path)
        data = b"" if folder else open(path, "rb").read()
        return cls(name, data, folder, st.st_mode, int(st.st_mtime))


def read_vint(data, at):
    value, shift = 0, 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, at


def entries_of_archive(source):
    """The files of a plain, whole RAR 5 archive, as they are, and whether it is solid."""
    data = open(source, "rb").read()
    if not data.startswith(Rar5.SIGNATURE):
        sys.exit(source + ": not a RAR 5 archive")
    found, solid, at = [], False, len(Rar5.SIGNATURE)
    while at < len(data):
        size, start = read_vint(data, at + 4)
        kind, field = read_vint(data, start)
        flags, field = read_vint(data, field)
        extra_size = data_size = 0
        if flags & 0x0001:
            extra_size, field = read_vint(data, field)
        if flags & 0x0002:
            data_size, field = read_vint(data, field)
        end = start + size
        if kind == 4:
            sys.exit(source + ": its headers are encrypted")
        if kind == 1:
            solid = bool(read_vint(data, field)[0] & 0x0004)
        if kind == 2:
            fields = (data[field : end - extra_size], data[end - extra_size : end])
            found.append(Entry("", data[end : end + data_size], fields=fields))
        if kind == 5:
            break
        at = end + data_size
    return found, solid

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


def aes_cbc(key, iv, data):
    """AES-CBC of whole blocks (AES-128 or AES-256 by the key's length), by openssl (Python has
    no AES of its own)."""
    cipher = {16: "-aes-128-cbc", 32: "-aes-256-cbc"}[len(key)]
    return subprocess.run(["openssl", "enc", cipher, "-K", key.hex(), "-iv", iv.hex(), "-nopad"],
                          input=data, stdout=subprocess.PIPE, check=True).stdout


def padded(data):
    return data + bytes(-len(data) % 16)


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
        return vint(len(record)) + record, aes_cbc(self.key, iv, padded(data)) if data else b""

    def header(self):
        """The archive encryption header's fields: version, flags (a check value), count, salt."""
        return vint(0) + vint(0x0001) + bytes([self.lg2count]) + self.salt + self.check

    def hide(self, block):
        """A header as -hp writes it: an IV, then the header encrypted in whole blocks."""
        iv = os.urandom(16)
        return iv + aes_cbc(self.key, iv, padded(block))


class Rar4Sealing:
    """One password's key and IV for one salt, as RAR 3 and 4 derive them."""

    ROUNDS = 1 << 18

    def __init__(self, password, salt=None):
        self.salt = salt or os.urandom(8)
        raw = password.encode("utf-16-le") + self.salt
        sha1, iv = hashlib.sha1(), bytearray(16)
        for i in range(self.ROUNDS):
            sha1.update(raw)
            raw = self.overwrite_as_rar3_does(raw, i * (len(raw) + 3))
            sha1.update(bytes((i & 0xFF, (i >> 8) & 0xFF, i >> 16)))
            # Each IV byte: the last byte of the digest so far.
            if i % (self.ROUNDS // 16) == 0:
                iv[i // (self.ROUNDS // 16)] = sha1.copy().digest()[19]
        digest = sha1.digest()
        # The key: the digest's first four words, each byte-reversed.
        self.key = b"".join(digest[w * 4 : w * 4 + 4][::-1] for w in range(4))
        self.iv = bytes(iv)

    @staticmethod
    def overwrite_as_rar3_does(raw, fed):
        """RAR 3's SHA-1 writes each 64-byte block it hashes straight from its input back into
        it, as the block's last sixteen schedule words (little-endian); the derivation hashes
        that buffer again in later rounds (passwords of 28 characters and more)."""
        buffered = fed % 64
        if buffered + len(raw) < 64:
            return raw
        raw = bytearray(raw)
        at = 64 - buffered
        while at + 64 <= len(raw):
            w = list(struct.unpack(">16I", raw[at : at + 64]))
            for t in range(16, 80):
                x = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16]
                w.append(((x << 1) | (x >> 31)) & 0xFFFFFFFF)
            raw[at : at + 64] = struct.pack("<16I", *w[64:])
            at += 64
        return bytes(raw)

    def seal(self, data):
        return aes_cbc(self.key, self.iv, padded(data)) if data else b""

    def hide(self, block):
        """A header as -hp writes it: the salt, then the header encrypted in whole blocks."""
        return self.salt + self.seal(block)


class Rar5:
    SIGNATURE = b"Rar!\x1a\x07\x01\x00"
    # Pieces of an encrypted file's data before its last are cut in whole AES blocks.
    PIECE_UNIT = 16

    def __init__(self, sealing=None, hide_headers=False, solid=False):
        self.sealing, self.hide_headers, self.solid = sealing, hide_headers, solid

    def hide(self, block):
        return self.sealing.hide(block) if self.hide_headers else block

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
        flags |= 0x0004 if self.solid else 0
        main = self.block(1, 0, vint(flags) + (vint(number) if number else b""))
        if not self.hide_headers:
            return main
        return self.block(4, 0, self.sealing.header()) + self.hide(main)

    def file(self, entry, piece, before, after, crc):
        split = (0x0008 if before else 0) | (0x0010 if after else 0)
        if entry.fields:
            body, extra = entry.fields
            if self.sealing:
                record, piece = self.sealing.seal(piece)
                extra += record
            return self.hide(self.block(2, split, body, len(piece), extra)) + piece
        flags = 0x0001 if entry.folder else 0
        extra = b""
        if self.sealing and not entry.folder:
            extra, piece = self.sealing.seal(piece)
            crc = self.sealing.keyed_crc(crc)
        body = (vint(flags | 0x0002 | 0x0004) + vint(len(entry.data)) + vint(entry.mode)
                + struct.pack("<II", entry.mtime, crc) + vint(0) + vint(1)
                + vint(len(entry.name.encode())) + entry.name.encode())
        return self.hide(self.block(2, split, body, len(piece), extra)) + piece

    def end(self, more):
        return self.hide(self.block(5, 0, vint(0x0001 if more else 0)))


class Rar4:
    SIGNATURE = b"Rar!\x1a\x07\x00"
    PIECE_UNIT = 1

    def __init__(self, new_names, sealing=None, hide_headers=False, oem_names=False):
        self.new_names, self.sealing, self.hide_headers = new_names, sealing, hide_headers
        self.oem_names = oem_names

    def name_field(self, name):
        """A name beyond ASCII: UTF-8 bytes, or as RAR writes it, an OEM form ('?' for what it
        lacks) and after a NUL the UTF-16 form (no high byte shared: two bytes a character)."""
        if name.isascii() or not self.oem_names:
            return name.encode()
        units = name.encode("utf-16-le")
        encoded = bytearray([0])
        for i in range(0, len(units) // 2):
            if i % 4 == 0:
                encoded.append(0xAA)  # four characters of two bytes each
            encoded += units[2 * i : 2 * i + 2]
        return name.encode("ascii", "replace") + b"\0" + bytes(encoded)

    def hide(self, block):
        return self.sealing.hide(block) if self.hide_headers else block

    @staticmethod
    def block(kind, flags, body):
        head = struct.pack("<BHH", kind, flags, 7 + len(body)) + body
        return struct.pack("<H", zlib.crc32(head) & 0xFFFF) + head

    def main(self, volume, number):
        flags = (0x0001 | (0x0010 if self.new_names else 0) | (0x0100 if number == 0 else 0)
                 if volume else 0)
        return self.block(0x73, flags | (0x0080 if self.hide_headers else 0), bytes(6))

    @staticmethod
    def dos_time(seconds):
        t = time.localtime(seconds)
        return ((max(t.tm_year, 1980) - 1980) << 25 | t.tm_mon << 21 | t.tm_mday << 16
                | t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec // 2)

    def file(self, entry, piece, before, after, crc):
        name = self.name_field(entry.name)
        flags = 0x8000 | (0x01 if before else 0) | (0x02 if after else 0)
        flags |= 0xE0 if entry.folder else 0
        flags |= 0x200 if not entry.name.isascii() else 0
        salt = b""
        if self.sealing and not entry.folder:
            # The password flag, and the salt after the name.
            flags |= 0x0004 | 0x0400
            piece, salt = self.sealing.seal(piece), self.sealing.salt
        body = struct.pack("<IIBIIBBHI", len(piece), len(entry.data), 3, crc,
                           self.dos_time(entry.mtime), 29, 0x30, len(name), entry.mode)
        return self.hide(self.block(0x74, flags, body + name + salt)) + piece

    def end(self, more):
        return self.hide(self.block(0x7B, 0x4000 | (0x0001 if more else 0), b""))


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
          password=None, hide_headers=False, reseal=None, oem_names=False):
    if fmt == 5:
        writer = Rar5(Rar5Sealing(password) if password else None, hide_headers)
    else:
        writer = Rar4(not old_names, Rar4Sealing(password) if password else None, hide_headers,
                      oem_names)
    if reseal:
        entries, writer.solid = entries_of_archive(reseal)
    else:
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
            if take < len(data) - offset and writer.sealing:
                take -= take % writer.PIECE_UNIT
                if take == 0:
                    room = 0
                    continue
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
    parser.add_argument("--encrypt-headers", action="store_true")
    parser.add_argument("--reseal")
    parser.add_argument("--oem-names", action="store_true")
    parser.add_argument("archive")
    parser.add_argument("paths", nargs="*")
    args = parser.parse_args()
    if bool(args.paths) == bool(args.reseal):
        parser.error("either PATHs or --reseal SOURCE")
    if args.reseal and args.format != 5:
        parser.error("--reseal reads and writes RAR 5")
    if args.old_names and args.format != 4:
        parser.error("--old-names is RAR 4's volume naming")
    if args.password is not None and args.format == 4 and args.volume_size is not None:
        parser.error("--password makes whole RAR 4 archives")
    if args.encrypt_headers and args.password is None:
        parser.error("--encrypt-headers needs --password")
    if args.volume_size is not None and args.volume_size <= 0:
        parser.error("--volume-size must be positive")
    for name in write(args.archive, args.paths, args.format, args.volume_size, args.digits,
                      args.old_names, not args.no_end, args.password, args.encrypt_headers,
                      args.reseal, args.oem_names):
        print(name)


if __name__ == "__main__":
    sys.exit(main())
