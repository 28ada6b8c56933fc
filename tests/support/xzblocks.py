"""xz files of several blocks, as xz -T writes them, one such file damaged inside a block, and
one asking for a dictionary beyond any budget: the extractor's tests make them at test time."""
import struct
import subprocess
import tempfile
import zlib


def xz_blocks(data, block_size, *options):
    """data packed by xz -T2 in blocks of block_size bytes (each header gives its sizes, so the
    blocks decode side by side)."""
    return subprocess.run(["xz", "-c", "-T2", "--block-size=%d" % block_size, *options], input=data,
                          stdout=subprocess.PIPE, check=True).stdout


def blocks(packed):
    """(compressed offset, header size, compressed data size, uncompressed offset, uncompressed
    size) of each block, as xz --list tells them."""
    with tempfile.NamedTemporaryFile(suffix=".xz") as f:
        f.write(packed)
        f.flush()
        listing = subprocess.run(["xz", "--robot", "--list", "-vv", f.name], stdout=subprocess.PIPE,
                                 check=True, text=True).stdout
    found = []
    for line in listing.splitlines():
        fields = line.split("\t")
        if fields[0] == "block":
            found.append((int(fields[4]), int(fields[11]), int(fields[13]), int(fields[5]),
                          int(fields[7])))
    return found


def damaged_inside_block(packed, plain_offset):
    """packed with the compressed data of the block that holds plain byte plain_offset altered
    in its middle: the blocks before it decode, that one fails."""
    data = bytearray(packed)
    for at, header, size, start, length in blocks(packed):
        if start <= plain_offset < start + length:
            middle = at + header + size // 2
            data[middle:middle + 8] = bytes(b ^ 0x5A for b in data[middle:middle + 8])
            return bytes(data)
    raise ValueError("no block holds byte %d" % plain_offset)


def with_huge_dictionary(packed):
    """packed with its first block's LZMA2 dictionary made 1 GB (its header's CRC32 made anew):
    a decoder within a memory budget refuses it and says what it needs."""
    xz = bytearray(packed)
    header_size = (xz[12] + 1) * 4
    at = xz.find(b"\x21\x01", 12, 12 + header_size)
    xz[at + 2] = 36  # 2^(36/2 + 12) bytes
    struct.pack_into("<I", xz, 12 + header_size - 4, zlib.crc32(bytes(xz[12:12 + header_size - 4])))
    return bytes(xz)
