/*
 * Works back from the end of the last part: the end record, or the ZIP64 record it leads to, gives
 * the central directory's disk and offset, which become one position in the parts laid end to end.
 * The directory is then read whole and walked record by record. A failure before that walk returns
 * an empty map, with no error reported.
 */
#include "libarchive/splitzip.h"

#include "archiveformats.h"
#include "common/filebytes.h"
#include "littleendian.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace corvanta::extractor {

std::unordered_map<std::string, uint32_t> splitZipModes(const std::vector<Part>& parts)
{
    std::unordered_map<std::string, uint32_t> modes;
    // There must be at least one part, as back() needs one.
    const Part& last = parts.back();
    // The fixed end record, plus the longest comment its 16-bit length allows.
    const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(last.size, 22 + 65535));
    std::vector<uint8_t> tail(tailSize);
    if (tailSize < 22 || readAt(last.fd.get(), tail.data(), tailSize, last.size - tailSize) !=
                             static_cast<ssize_t>(tailSize))
        return modes;
    const std::optional<size_t> end = base::zipEndRecordIn(tail);
    if (!end)
        return modes;
    const uint8_t* record = tail.data() + *end;
    uint64_t disk = base::littleEndian(record + 6, 2);
    uint64_t size = base::littleEndian(record + 12, 4);
    uint64_t offset = base::littleEndian(record + 16, 4);
    if (disk == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF) {
        // ZIP64: the locator just before the record names the disk and place of the ZIP64
        // record, which holds the directory's true place.
        const uint8_t* locator = record - std::min<size_t>(record - tail.data(), 20);
        // With fewer than 20 bytes ahead of the record, no locator fits.
        if (record - locator != 20 || std::memcmp(locator, "PK\x06\x07", 4) != 0)
            return modes;
        const uint64_t recordDisk = base::littleEndian(locator + 4, 4);
        if (recordDisk >= parts.size())
            return modes;
        uint64_t at = base::littleEndian64(locator + 8);
        // Offsets count from their own disk's start: with parts of 1000 bytes, offset 50 on disk 2
        // is joined position 2050.
        for (uint64_t i = 0; i < recordDisk; ++i)
            at += parts[i].size;
        uint8_t zip64[56];
        if (!readJoined(parts, at, zip64, sizeof zip64) || std::memcmp(zip64, "PK\x06\x06", 4) != 0)
            return modes;
        disk = base::littleEndian(zip64 + 20, 4);
        size = base::littleEndian64(zip64 + 40);
        offset = base::littleEndian64(zip64 + 48);
    }
    // The size comes from the archive, so it is capped before the allocation below.
    if (disk >= parts.size() || size > (uint64_t(64) << 20))
        return modes;
    uint64_t start = offset;
    for (uint32_t i = 0; i < disk; ++i)
        start += parts[i].size;
    std::vector<uint8_t> directory(size);
    if (!readJoined(parts, start, directory.data(), directory.size()))
        return modes;
    for (size_t at = 0; at + 46 <= directory.size();) {
        const uint8_t* p = directory.data() + at;
        if (std::memcmp(p, "PK\x01\x02", 4) != 0)
            break;
        const size_t nameSize = base::littleEndian(p + 28, 2);
        // Name, extra field and comment follow the 46 fixed bytes: lengths 10, 4 and 0 make a
        // record of 60.
        const size_t next =
            at + 46 + nameSize + base::littleEndian(p + 30, 2) + base::littleEndian(p + 32, 2);
        // Modes gathered before a cut-off record are kept.
        if (next > directory.size())
            break;
        // Made on Unix: the mode is the attributes' high half.
        if (p[5] == 3)
            modes[std::string(reinterpret_cast<const char*>(p + 46), nameSize)] =
                base::littleEndian(p + 38, 4) >> 16;
        at = next;
    }
    return modes;
}

} // namespace corvanta::extractor
