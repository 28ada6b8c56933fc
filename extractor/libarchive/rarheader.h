#pragma once

#include "littleendian.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvanta::extractor {

// The largest PPMd model the files of a RAR 4 archive (or of the volumes of a set, read joined)
// ask for where their data starts. libarchive allocates a RAR PPMd model whole, up to 256 MB,
// at whatever size the data names, so this is looked at before it reads anything. Only files
// that start a stream are looked at (a solid file or a continued part goes on with the model
// already made). 0 when no file starts with a PPMd block, when the file is not RAR 4, or when
// its headers are encrypted.
uint64_t rar4PpmdMemory(const base::ReadAt& read, uint64_t archiveSize);

// What one RAR 4 or RAR 5 file (an archive, or one volume of a set) says of itself, from its
// blocks' headers. libarchive ends a RAR file that is cut short as if it ended there, so this
// is looked at before it reads anything.
struct RarVolume
{
    bool isRar = false;
    // A volume after the first of its set: its main header numbers it, or its first file goes
    // on from the volume before.
    bool laterPart = false;
    // The set goes on in a next volume: its end block says so, or (RAR 4 without one) its last
    // file goes on.
    bool continues = false;
    // Where the file ends before what its headers announce ("ends before the end of a.txt",
    // "ends before its end-of-archive block"), as stored bytes; empty when nothing is missing.
    // RAR 5 and RAR 3.0 on always write an end block; RAR 2 wrote none, so a RAR 4 file that
    // shows no sign of a later writer, and holds a file, is whole when its last block is.
    // Encrypted headers are not looked into.
    std::string cutShort;
};
RarVolume rarVolume(const base::ReadAt& read, uint64_t size);

// What a RAR 4 or RAR 5 file with plain headers holds, each counted in the part its data starts
// in: its entries as libarchive gives them, and the files (not folders) among them.
struct RarCounts
{
    size_t entries = 0;
    size_t files = 0;
};
RarCounts rarCounts(const base::ReadAt& read, uint64_t size);

// A RAR 5 file whose data is encrypted (AES-256), as its header and encryption record give it.
// libarchive reads such a file's header but not its data.
struct Rar5SealedFile
{
    uint64_t dataAt = 0;
    uint64_t dataSize = 0;
    uint64_t unpackedSize = 0;
    bool stored = false; // not compressed
    bool split = false;  // the data goes on in another volume
    std::optional<uint32_t> crc;
    unsigned kdfLog2 = 0;
    std::array<uint8_t, 16> salt{};
    std::array<uint8_t, 16> iv{};
    // The password check value (8 bytes) and its checksum (4).
    std::optional<std::array<uint8_t, 12>> check;
    // The CRC is stored as an HMAC of it, keyed by the password.
    bool macChecksum = false;
    // Where its block lies (from its CRC on) and the parts of its header a decrypted copy of
    // the archive leaves out: the CRC (at crcAt, or 0) and the encryption record, as offsets
    // within the header that follows the header's size.
    uint64_t blockAt = 0;
    std::vector<uint8_t> head;
    uint64_t type = 0;
    uint64_t flags = 0;
    size_t fileFieldsAt = 0; // from the file flags on
    size_t crcAt = 0;
    size_t extraAt = 0;
    size_t recordAt = 0;
    size_t recordEnd = 0;
};
// The encrypted files of a RAR 5 file with plain (or decrypted) headers, by name; empty for
// anything else.
std::map<std::string, Rar5SealedFile> rar5SealedFiles(const base::ReadAt& read, uint64_t size);

} // namespace corvanta::extractor
