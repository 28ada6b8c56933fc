#pragma once

#include "common/result.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvanta::extractor {

// One entry as the central directory records it, with where its bytes lie in the archive.
// These records are what extraction works from (libzip decrypts, and decodes bzip2, by the same
// index), since libzip neither tells where an entry's data starts nor keeps a name it cannot
// decode.
struct EntryRecord
{
    uint64_t centralOffset = 0; // the central directory record
    uint64_t headerOffset = 0;  // local header
    uint64_t dataOffset = 0;    // first byte of the stored or compressed data
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint32_t crc = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint8_t madeBySystem = 0; // high byte of "version made by"
    uint32_t externalAttributes = 0;
    std::string rawName;                    // the name's bytes as stored
    std::optional<std::string> unicodePath; // Info-ZIP Unicode Path field whose checksum matches
    std::optional<int64_t> modified;        // Info-ZIP extended timestamp (UTC seconds)
    // WinZip AES (method 99), from its extra field: 1, 2 or 3 for 128, 192 or 256 bits (0: no
    // such field), AE-1 or AE-2 (which records no CRC), and the method beneath the encryption.
    uint8_t aesStrength = 0;
    uint16_t aesVersion = 0;
    uint16_t aesMethod = 0;
    // The local header gives another name than the central record: readers that go by the
    // local headers would write another file than this one.
    bool localNameDiffers = false;

    static constexpr uint16_t kEncrypted = 1u << 0;
    static constexpr uint16_t kStrongEncryption = 1u << 6;
    static constexpr uint16_t kUtf8 = 1u << 11;
    static constexpr uint16_t kWinZipAes = 99;

    // The method the data are compressed with (beneath the encryption, for WinZip AES).
    uint16_t dataMethod() const
    {
        return method == kWinZipAes && aesStrength != 0 ? aesMethod : method;
    }
};

// Walks the central directory (zip64 included) in order, so record i matches libzip's index i.
// Fails with a plain reason on anything that does not fit inside the image.
Result<std::vector<EntryRecord>> readCentralDirectory(std::span<const uint8_t> image);

// True when the byte ranges of two entries (local header through data) overlap: the trick of
// the overlapping-file zip bomb, where one small kernel is inflated again and again.
bool entriesOverlap(const std::vector<EntryRecord>& entries);

} // namespace corvanta::extractor
