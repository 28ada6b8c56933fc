#!/usr/bin/env python3
"""Writes 7z archives whose data some other tool has already packed.

  sevenzipwriter.py [--method copy|zstd|lz4|brotli] [--solid] [--copy-header]
                    [--archive-property] [--nameless] ARCHIVE PATH...

7zz writes none of the methods 7-Zip's widely used forks register, nor some header forms other
writers use; the tests make such archives with this one. Each PATH (a file) becomes an entry
under that name; its data is packed by the method's own tool (zstd, lz4, brotli: plain frames
as those forks store them) and stored under the method id the forks register. Every file has a
folder of its own, or with --solid all share one. --copy-header stores the header through a
Copy coder (an encoded header, as some writers make it); --archive-property puts an archive
property in the header; --nameless leaves the first entry without a name. Empty files are
stored as 7z stores them (no stream). Only what the tests need: no times, no attributes.
"""
import argparse
import struct
import subprocess
import sys
import zlib

SIGNATURE = b"7z\xbc\xaf\x27\x1c"

# Method id, the forks' properties (version, level), and the tool that packs the data.
METHODS = {
    "copy": (0x00, b"", None),
    "zstd": (0x04F71101, bytes([1, 5, 3, 0, 0]), ["zstd", "-q", "-c", "-3"]),
    "brotli": (0x04F71102, bytes([1, 0, 3, 0, 0]), ["brotli", "-c", "-q", "5"]),
    "lz4": (0x04F71104, bytes([1, 9, 3, 0, 0]), ["lz4", "-q", "-c"]),
}

K_END, K_HEADER, K_ARCHIVE_PROPERTIES = 0x00, 0x01, 0x02
K_MAIN_STREAMS, K_FILES, K_PACK_INFO, K_UNPACK_INFO = 0x04, 0x05, 0x06, 0x07
K_SUBSTREAMS, K_SIZE, K_CRC, K_FOLDER = 0x08, 0x09, 0x0A, 0x0B
K_UNPACK_SIZE, K_SUBSTREAM_COUNT, K_EMPTY_STREAM, K_EMPTY_FILE = 0x0C, 0x0D, 0x0E, 0x0F
K_NAME, K_ENCODED_HEADER = 0x11, 0x17


def number(n):
    """A number as the 7z header writes it: leading one bits count the bytes that follow."""
    for extra in range(8):
        if n < 1 << (8 * extra + 7 - extra):
            first = (0xFF << (8 - extra)) & 0xFF | (n >> (8 * extra))
            return bytes([first]) + n.to_bytes(8, "little")[:extra]
    return b"\xff" + n.to_bytes(8, "little")


def bits(flags):
    out = bytearray((len(flags) + 7) // 8)
    for i, flag in enumerate(flags):
        if flag:
            out[i // 8] |= 0x80 >> (i % 8)
    return bytes(out)


def packed_by(method, data):
    tool = METHODS[method][2]
    if tool is None:
        return data
    return subprocess.run(tool, input=data, stdout=subprocess.PIPE, check=True).stdout


def coder(method_id, properties):
    id_bytes = method_id.to_bytes(max(1, (method_id.bit_length() + 7) // 8), "big")
    flags = len(id_bytes) | (0x20 if properties else 0)
    out = bytes([flags]) + id_bytes
    if properties:
        out += number(len(properties)) + properties
    return out


def streams_info(pack_position, pack_sizes, folders, substreams=None):
    """folders: (method id, properties, unpack size, crc or None), one coder each;
    substreams: per folder, the sizes and CRCs of the files it holds."""
    out = bytearray([K_PACK_INFO]) + number(pack_position) + number(len(pack_sizes))
    out += bytes([K_SIZE]) + b"".join(number(s) for s in pack_sizes) + bytes([K_END])
    out += bytes([K_UNPACK_INFO, K_FOLDER]) + number(len(folders)) + b"\x00"
    for method_id, properties, _, _ in folders:
        out += number(1) + coder(method_id, properties)
    out += bytes([K_UNPACK_SIZE]) + b"".join(number(f[2]) for f in folders)
    crcs = [f[3] for f in folders]
    if all(c is not None for c in crcs):
        out += bytes([K_CRC, 1]) + b"".join(struct.pack("<I", c) for c in crcs)
    out += bytes([K_END])
    if substreams is not None:
        out += bytes([K_SUBSTREAMS, K_SUBSTREAM_COUNT])
        out += b"".join(number(len(files)) for files in substreams)
        out += bytes([K_SIZE]) + b"".join(
            number(size) for files in substreams for size, _ in files[:-1])
        out += bytes([K_CRC, 1]) + b"".join(
            struct.pack("<I", crc) for files in substreams for _, crc in files)
        out += bytes([K_END])
    return bytes(out + bytes([K_END]))


def write(archive, files, method="copy", solid=False, copy_header=False,
          archive_property=False, nameless=False):
    """files: (name, data) pairs."""
    method_id, properties, _ = METHODS[method]
    with_data = [(name, data) for name, data in files if data]
    groups = [with_data] if solid else [[f] for f in with_data]
    groups = [g for g in groups if g]
    packs, folders, substreams = [], [], []
    for group in groups:
        joined = b"".join(data for _, data in group)
        packs.append(packed_by(method, joined))
        folders.append((method_id, properties, len(joined), None))
        substreams.append([(len(data), zlib.crc32(data)) for _, data in group])
    body = b"".join(packs)

    header = bytearray([K_HEADER])
    if archive_property:
        header += bytes([K_ARCHIVE_PROPERTIES, 0x25]) + number(3) + b"abc" + bytes([K_END])
    if folders:
        header += bytes([K_MAIN_STREAMS]) + streams_info(0, [len(p) for p in packs], folders,
                                                        substreams)
    header += bytes([K_FILES]) + number(len(files))
    empty = [not data for _, data in files]
    if any(empty):
        flags = bits(empty)
        header += bytes([K_EMPTY_STREAM]) + number(len(flags)) + flags
        flags = bits([True] * sum(empty))
        header += bytes([K_EMPTY_FILE]) + number(len(flags)) + flags
    names = b"".join(("" if nameless and i == 0 else name).encode("utf-16-le") + b"\x00\x00"
                     for i, (name, _) in enumerate(files))
    header += bytes([K_NAME]) + number(len(names) + 1) + b"\x00" + names
    header += bytes([K_END, K_END])
    header = bytes(header)

    if copy_header:
        # The header as a pack stream of its own behind the data, and an encoded header that
        # says how to unpack it.
        position = len(body)
        body += header
        header = bytes([K_ENCODED_HEADER]) + streams_info(
            position, [len(header)], [(0x00, b"", len(header), zlib.crc32(header))])

    start = struct.pack("<QQI", len(body), len(header), zlib.crc32(header))
    with open(archive, "wb") as out:
        out.write(SIGNATURE + bytes([0, 4]) + struct.pack("<I", zlib.crc32(start)) + start)
        out.write(body)
        out.write(header)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--method", choices=sorted(METHODS), default="copy")
    parser.add_argument("--solid", action="store_true")
    parser.add_argument("--copy-header", action="store_true")
    parser.add_argument("--archive-property", action="store_true")
    parser.add_argument("--nameless", action="store_true")
    parser.add_argument("archive")
    parser.add_argument("paths", nargs="+")
    options = parser.parse_args()
    files = [(path, open(path, "rb").read()) for path in options.paths]
    write(options.archive, files, options.method, options.solid, options.copy_header,
          options.archive_property, options.nameless)


if __name__ == "__main__":
    sys.exit(main())
