/*
 * Finds where each entry of a ZIP image lies, working backwards from the end record to the central
 * directory and from there to the local headers. Offsets and lengths read from the image are
 * checked with fits before the bytes they point at are read. locateEntries fills the list of
 * locations, and entriesOverlap then tells from such a list whether two entries claim the same
 * bytes.
 */
#include "centraldirectory.h"

#include <algorithm>

namespace extractor {

namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;

uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t* p)
{
    return le16(p) | (static_cast<uint32_t>(le16(p + 2)) << 16);
}
uint64_t le64(const uint8_t* p)
{
    return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

// Subtracts instead of adding offset and length, whose sum could wrap round in 64 bits. In an
// image of 100 bytes, offset 90 with length 20 fails because 20 is more than the 10 left.
bool fits(std::span<const uint8_t> image, uint64_t offset, uint64_t length)
{
    return offset <= image.size() && length <= image.size() - offset;
}

} // namespace

bool locateEntries(std::span<const uint8_t> image, std::vector<EntryLocation>& entries,
                   std::string& reason)
{
    // Set first so that every early return carries it; only success clears it. After a failure
    // entries may still hold the ones read so far.
    reason = "damaged archive (central directory)";
    entries.clear();
    if (image.size() < kEndSize)
        return false;
    // The end record whose comment reaches exactly to the end of the file, as libzip's
    // consistency check demands.
    size_t end = image.size() - kEndSize;
    // The comment length has 16 bits, so the record starts at most 65535 bytes before the last
    // possible place: for 100000 bytes the search runs from 99978 down to 34443.
    const size_t lowest = image.size() > kEndSize + 0xffff ? image.size() - kEndSize - 0xffff : 0;
    for (;;) {
        if (le32(&image[end]) == kEndSignature &&
            end + kEndSize + le16(&image[end + 20]) == image.size())
            break;
        if (end == lowest)
            return false;
        --end;
    }
    uint64_t count = le16(&image[end + 10]);
    uint64_t directoryOffset = le32(&image[end + 16]);
    // All ones in either field means the real value is in the Zip64 end record, found through the
    // 20-byte locator directly before this one.
    if (count == 0xffff || directoryOffset == 0xffffffff) {
        if (end < 20 || le32(&image[end - 20]) != kZip64LocatorSignature)
            return false;
        const uint64_t zip64End = le64(&image[end - 20 + 8]);
        if (!fits(image, zip64End, 56) || le32(&image[zip64End]) != kZip64EndSignature)
            return false;
        count = le64(&image[zip64End + 32]);
        directoryOffset = le64(&image[zip64End + 48]);
    }
    // Each entry needs at least 46 bytes of directory, so 1000 bytes hold at most 21. This keeps a
    // false count from making reserve ask for huge memory.
    if (count > image.size() / kCentralSize)
        return false;
    entries.reserve(count);

    uint64_t at = directoryOffset;
    for (uint64_t i = 0; i < count; ++i) {
        if (!fits(image, at, kCentralSize) || le32(&image[at]) != kCentralSignature)
            return false;
        const uint8_t* c = &image[at];
        EntryLocation e;
        e.crc = le32(c + 16);
        e.compressedSize = le32(c + 20);
        e.size = le32(c + 24);
        e.headerOffset = le32(c + 42);
        const uint16_t nameLength = le16(c + 28);
        const uint16_t extraLength = le16(c + 30);
        const uint16_t commentLength = le16(c + 32);
        const uint64_t recordSize = kCentralSize + nameLength + extraLength + commentLength;
        if (!fits(image, at, recordSize))
            return false;
        // Zip64 extra field: only the fields whose 32-bit value is all ones, in this order.
        const uint8_t* extra = c + kCentralSize + nameLength;
        for (size_t x = 0; x + 4 <= extraLength;) {
            const uint16_t id = le16(extra + x);
            const uint16_t length = le16(extra + x + 2);
            if (x + 4 + length > extraLength)
                break;
            if (id == 0x0001) {
                const uint8_t* field = extra + x + 4;
                size_t left = length;
                // Moves on only when a value is taken: if the header offset alone is all ones, the
                // field's first 8 bytes are that offset, not a size.
                auto take = [&](uint64_t& value) {
                    if (value != 0xffffffff)
                        return true;
                    if (left < 8)
                        return false;
                    value = le64(field);
                    field += 8;
                    left -= 8;
                    return true;
                };
                if (!take(e.size) || !take(e.compressedSize) || !take(e.headerOffset))
                    return false;
            }
            x += 4 + length;
        }
        if (!fits(image, e.headerOffset, kLocalSize) ||
            le32(&image[e.headerOffset]) != kLocalSignature)
            return false;
        const uint8_t* l = &image[e.headerOffset];
        // The name and extra lengths come from the local header, as its extra field may differ
        // from the central one. A header at 0 with a 5-byte name and no extra puts the data at 35.
        e.dataOffset = e.headerOffset + kLocalSize + le16(l + 26) + le16(l + 28);
        if (!fits(image, e.dataOffset, e.compressedSize))
            return false;
        entries.push_back(e);
        at += recordSize;
    }
    reason.clear();
    return true;
}

// Takes a copy because it sorts. Once sorted by header offset, comparing neighbours is enough: if
// each entry ends before the next begins, no two further apart can meet. Touching entries do not
// overlap.
bool entriesOverlap(std::vector<EntryLocation> entries)
{
    std::sort(entries.begin(), entries.end(), [](const EntryLocation& a, const EntryLocation& b) {
        return a.headerOffset < b.headerOffset;
    });
    for (size_t i = 1; i < entries.size(); ++i) {
        const EntryLocation& before = entries[i - 1];
        if (entries[i].headerOffset < before.dataOffset + before.compressedSize)
            return true;
    }
    return false;
}

} // namespace extractor
