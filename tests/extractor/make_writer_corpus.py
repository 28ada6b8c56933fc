#!/usr/bin/env python3
"""Writes one small tree with every ZIP writer Debian packages, at test time.

  make_writer_corpus.py OUT

OUT/tree is the tree (a text file, a 300 KB random file in a subfolder, a name with non-ASCII
letters, an empty folder); OUT/<row>.zip are the archives, one per writer and shape, each
encrypted one with the password s3cret. A writer that is not installed leaves its rows out (the
test skips them); any other failure of a writer fails the script.

Where 7zz cannot write an encrypted shape (Zstandard beneath AES), the archive 7zz writes with
AES over stored data is mended here: the method beneath is changed and the stored bytes are a
Zstandard frame made by the zstd tool beforehand.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib

PASSWORD = "s3cret"
TEXT = "".join("line %d of a text that compresses well enough\n" % i for i in range(3000))
NAME = "Grüße aus Köln.txt"


def make_tree(tree):
    os.makedirs(os.path.join(tree, "sub"), exist_ok=True)
    os.makedirs(os.path.join(tree, "empty folder"), exist_ok=True)
    with open(os.path.join(tree, "readme.txt"), "w") as f:
        f.write(TEXT)
    with open(os.path.join(tree, "sub", "noise.bin"), "wb") as f:
        f.write(random.Random(29).randbytes(300 * 1024))
    with open(os.path.join(tree, NAME), "w") as f:
        f.write("Viele Grüße\n")


def run(args, cwd, shell=False):
    """Runs a program, or with shell a bash command line whose pipes fail as a whole."""
    if shell:
        args = ["bash", "-o", "pipefail", "-c", args]
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def have(program):
    return shutil.which(program) is not None


def sevenzip(out, tree, row, method, password=None, aes="AES256"):
    args = ["7zz", "a", "-tzip", "-mm=" + method, "-bso0", "-bsp0", "-bse0"]
    if password:
        args += ["-mem=" + aes, "-p" + password]
    run(args + [os.path.join(out, row + ".zip"), "readme.txt", "sub", NAME, "empty folder"], tree)


def python_zipfile(out, tree, row, compression):
    with zipfile.ZipFile(os.path.join(out, row + ".zip"), "w", compression) as z:
        for root, dirs, files in sorted(os.walk(tree)):
            for name in sorted(dirs + files):
                path = os.path.join(root, name)
                z.write(path, os.path.relpath(path, tree))


PYTHON_STREAMED = """
import os, sys, zipfile
tree = sys.argv[1]
with zipfile.ZipFile(sys.stdout.buffer, "w", zipfile.ZIP_DEFLATED) as z:
    for root, dirs, files in sorted(os.walk(tree)):
        for name in sorted(files):
            path = os.path.join(root, name)
            with open(path, "rb") as source, z.open(os.path.relpath(path, tree), "w",
                                                     force_zip64=True) as target:
                target.write(source.read())
"""

PERL_WRITER = """
use Archive::Zip qw(:ERROR_CODES :CONSTANTS);
my ($tree, $target) = @ARGV;
my $zip = Archive::Zip->new();
chdir $tree or die;
$zip->addTree(".", "");
if ($target eq "-") {
    binmode STDOUT;
    $zip->writeToFileHandle(\\*STDOUT, 0) == AZ_OK or die;
} else {
    $zip->writeToFileNamed($target) == AZ_OK or die;
}
"""


def mend_aes_method(path, method, payloads):
    """Sets the method beneath AES (0x9901 field) of each entry named in payloads to method, with
    the size and CRC of the content that payloads gives for it."""
    data = bytearray(open(path, "rb").read())
    end = data.rfind(b"PK\x05\x06")
    count, _, start = struct.unpack_from("<HII", data, end + 10)
    at = start
    for _ in range(count):
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, at + 28)
        name = bytes(data[at + 46:at + 46 + name_len]).decode()
        local = struct.unpack_from("<I", data, at + 42)[0]
        if name in payloads:
            content = payloads[name]
            for header, extra_at, extra_size in (
                    (at + 16, at + 46 + name_len, extra_len),
                    (local + 14, local + 30 + struct.unpack_from("<H", data, local + 26)[0],
                     struct.unpack_from("<H", data, local + 28)[0])):
                # CRC, compressed size (unchanged) and size.
                crc = struct.unpack_from("<I", data, header)[0]
                struct.pack_into("<I", data, header, zlib.crc32(content) if crc else 0)
                struct.pack_into("<I", data, header + 8, len(content))
                x = extra_at
                while x + 4 <= extra_at + extra_size:
                    field, size = struct.unpack_from("<HH", data, x)
                    if field == 0x9901:
                        struct.pack_into("<H", data, x + 9, method)
                    x += 4 + size
        at += 46 + name_len + extra_len + comment_len
    open(path, "wb").write(data)


def main():
    out = os.path.abspath(sys.argv[1])
    tree = os.path.join(out, "tree")
    make_tree(tree)

    everything = "readme.txt sub '%s' 'empty folder'" % NAME
    if have("zip"):
        run("zip -qr ../zip.zip " + everything, tree, shell=True)
        run("zip -qr0 ../zip-store.zip " + everything, tree, shell=True)
        run("zip -qr -Z bzip2 ../zip-bzip2.zip " + everything, tree, shell=True)
        # To a pipe: data descriptors, and sizes that zip cannot go back to fill in.
        run("find . -mindepth 1 | sort | zip -q - -@ | cat > ../zip-pipe.zip", tree, shell=True)
    if have("7zz"):
        for method in ("Deflate", "Deflate64", "BZip2", "LZMA", "PPMd", "Copy", "XZ"):
            sevenzip(out, tree, "7zz-" + method.lower(), method)
        for method in ("Copy", "Deflate", "LZMA", "XZ", "PPMd", "BZip2", "Deflate64"):
            sevenzip(out, tree, "7zz-aes256-" + method.lower(), method, PASSWORD)
        sevenzip(out, tree, "7zz-aes128-copy", "Copy", PASSWORD, "AES128")
        for method in ("LZMA", "PPMd"):
            sevenzip(out, tree, "7zz-zipcrypto-" + method.lower(), method, PASSWORD, "ZipCrypto")
        if have("zstd"):
            # 7zz writes no Zstandard: the frames are stored under AES, then the method beneath
            # is made to say Zstandard.
            frames = os.path.join(out, "zstd-frames")
            payloads = {}
            for name in ("readme.txt", "sub/noise.bin", NAME):
                os.makedirs(os.path.dirname(os.path.join(frames, name)), exist_ok=True)
                with open(os.path.join(tree, name), "rb") as f:
                    payloads[name] = f.read()
                with open(os.path.join(frames, name), "wb") as f:
                    f.write(subprocess.run(["zstd", "-q", "-c", "-19"], input=payloads[name],
                                           stdout=subprocess.PIPE, check=True).stdout)
            os.makedirs(os.path.join(frames, "empty folder"), exist_ok=True)
            sevenzip(out, frames, "7zz-aes256-zstd", "Copy", PASSWORD)
            mend_aes_method(os.path.join(out, "7zz-aes256-zstd.zip"), 93, payloads)
    if have("bsdtar"):
        for shape, options in (("deflate", ""), ("store", "--options zip:compression=store")):
            run("bsdtar --format zip %s -cf ../bsdtar-%s.zip %s" % (options, shape, everything),
                tree, shell=True)
            # To a pipe: data descriptors, and zeros after the end record up to a whole block.
            run("bsdtar --format zip %s -cf - %s | cat > ../bsdtar-pipe-%s.zip"
                % (options, everything, shape), tree, shell=True)
    if have("cmake"):
        run("cmake -E tar cf ../cmake.zip --format=zip " + everything, tree, shell=True)
    for name, compression in (("zipfile-store", zipfile.ZIP_STORED),
                              ("zipfile-deflate", zipfile.ZIP_DEFLATED),
                              ("zipfile-bzip2", zipfile.ZIP_BZIP2),
                              ("zipfile-lzma", zipfile.ZIP_LZMA)):
        python_zipfile(out, tree, name, compression)
    run("python3 -c '%s' . | cat > ../zipfile-pipe-zip64.zip" % PYTHON_STREAMED, tree, shell=True)
    if have("git"):
        repo = os.path.join(out, "git")
        shutil.copytree(tree, repo)
        run("git init -q . && git add -A && git -c user.name=Test -c user.email=test@example.org "
            "commit -qm tree && git archive --format=zip HEAD > ../git.zip", repo, shell=True)
    if have("minizip"):
        # zlib's example writer, files only (its -p writes what no reader opens).
        for name, options in (("minizip", []), ("minizip-store", ["-0"])):
            run(["minizip", "-o"] + options + ["../%s.zip" % name, "readme.txt", "sub/noise.bin",
                                               NAME], tree)
    if have("fastjar"):
        run(["fastjar", "-cMf", "../fastjar.zip", "readme.txt", "sub", NAME, "empty folder"], tree)
    if have("advzip") and have("zip"):
        # Info-ZIP's archive deflated again by AdvanceCOMP's own encoder.
        shutil.copy(os.path.join(out, "zip.zip"), os.path.join(out, "advzip.zip"))
        run(["advzip", "-q", "-z", "-4", "advzip.zip"], out)
    if have("perl") and subprocess.run(["perl", "-MArchive::Zip", "-e", "1"],
                                       stderr=subprocess.DEVNULL).returncode == 0:
        run(["perl", "-e", PERL_WRITER, tree, os.path.join(out, "perl.zip")], out)
        run("perl -e '%s' '%s' - | cat > perl-pipe.zip" % (PERL_WRITER, tree), out, shell=True)


if __name__ == "__main__":
    main()
