/*
 * Turns the bytes of a whole ZIP image into entry records, and tells whether the byte ranges of
 * such records collide. The search runs backward from the end of the image for an end record. Each
 * candidate's directory is read front to back, and the first one that reads in full gives the
 * result. Every offset taken from the archive is checked against the image before it is followed,
 * so a bad one ends that candidate with a failure. The overlap test relies on the data offsets and
 * the zip64 sizes that this reading has settled.
 */
#include "zip/zipcentraldirectory.h"

#include "littleendian.h"

#include <algorithm>
#include <cstring>
#include <libdeflate.h>

namespace corvanta::extractor {

namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint16_t kZip64Field = 0x0001;
constexpr uint16_t kExtendedTimestampField = 0x5455;
constexpr uint16_t kUnicodePathField = 0x7075;
constexpr uint16_t kWinZipAesField = 0x9901;
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;

// Compares by subtraction because offset + length could wrap: in a 100-byte image, offset 90 with
// length 2^64 - 1 would sum to 89 and seem to fit.
bool fits(std::span<const uint8_t> image, uint64_t offset, uint64_t length)
{
    return offset <= image.size() && length <= image.size() - offset;
}

// Reads the extra fields of a central record; false when the zip64 field lacks a value it needs.
bool readExtraFields(const uint8_t* extra, size_t extraLength, EntryRecord& e)
{
    // One to three bytes left at the end are too few for a field header and are ignored. A field
    // that claims more than remains ends the walk, and what was read before it is kept.
    for (size_t x = 0; x + 4 <= extraLength;) {
        const uint16_t id = base::littleEndian16(extra + x);
        const uint16_t length = base::littleEndian16(extra + x + 2);
        if (x + 4 + length > extraLength)
            break;
        const uint8_t* field = extra + x + 4;
        if (id == kZip64Field) {
            // Only the values whose 32-bit field is all ones, in this order.
            size_t left = length;
            // Each value taken moves field on by eight bytes, so the calls below must keep their
            // order. With both sizes all ones and an ordinary header offset, 16 bytes are used and
            // the offset stays as it was.
            auto take = [&](uint64_t& value) {
                if (value != 0xffffffff)
                    return true;
                if (left < 8)
                    return false;
                value = base::littleEndian64(field);
                field += 8;
                left -= 8;
                return true;
            };
            if (!take(e.size) || !take(e.compressedSize) || !take(e.headerOffset))
                return false;
        } else if (id == kExtendedTimestampField && length >= 5 && (field[0] & 1) != 0) {
            // The cast to a signed type keeps times before 1970: 0xffffffff becomes -1, not a date
            // in 2106.
            e.modified = static_cast<int32_t>(base::littleEndian32(field + 1));
        } else if (id == kWinZipAesField && length >= 7) {
            e.aesVersion = base::littleEndian16(field);
            e.aesStrength = field[4];
            e.aesMethod = base::littleEndian16(field + 5);
        } else if (id == kUnicodePathField && length >= 5 && field[0] == 1) {
            // Valid only while the name it was made for is unchanged: its CRC must match.
            const uint32_t nameCrc = base::littleEndian32(field + 1);
            if (libdeflate_crc32(0, e.rawName.data(), e.rawName.size()) == nameCrc)
                e.unicodePath.emplace(reinterpret_cast<const char*>(field + 5), length - 5u);
        }
        x += 4 + length;
    }
    return true;
}

} // namespace

namespace {

// The entries of the central directory that the end record at `end` describes.
Result<std::vector<EntryRecord>> readDirectoryOf(std::span<const uint8_t> image, size_t end)
{
    const Failure damaged{"damaged archive (central directory)"};
    uint64_t count = base::littleEndian16(&image[end + 10]);
    uint64_t directoryOffset = base::littleEndian32(&image[end + 16]);
    if (count == 0xffff || directoryOffset == 0xffffffff) {
        // The zip64 locator is the 20 bytes just before the end record, and holds at its byte 8
        // the offset of the zip64 end record.
        if (end < 20 || base::littleEndian32(&image[end - 20]) != kZip64LocatorSignature)
            return damaged;
        const uint64_t zip64End = base::littleEndian64(&image[end - 20 + 8]);
        if (!fits(image, zip64End, 56) ||
            base::littleEndian32(&image[zip64End]) != kZip64EndSignature)
            return damaged;
        count = base::littleEndian64(&image[zip64End + 32]);
        directoryOffset = base::littleEndian64(&image[zip64End + 48]);
    }
    // Must come before the reserve, which would otherwise ask for whatever the archive claims. An
    // image of 1000 bytes has room for at most 21 records of 46 bytes.
    if (count > image.size() / kCentralSize)
        return damaged;
    std::vector<EntryRecord> entries;
    entries.reserve(count);

    uint64_t at = directoryOffset;
    for (uint64_t i = 0; i < count; ++i) {
        if (!fits(image, at, kCentralSize) || base::littleEndian32(&image[at]) != kCentralSignature)
            return damaged;
        const uint8_t* c = &image[at];
        EntryRecord e;
        e.centralOffset = at;
        e.madeBySystem = c[5];
        e.flags = base::littleEndian16(c + 8);
        e.method = base::littleEndian16(c + 10);
        e.dosTime = base::littleEndian16(c + 12);
        e.dosDate = base::littleEndian16(c + 14);
        e.crc = base::littleEndian32(c + 16);
        e.compressedSize = base::littleEndian32(c + 20);
        e.size = base::littleEndian32(c + 24);
        e.externalAttributes = base::littleEndian32(c + 38);
        e.headerOffset = base::littleEndian32(c + 42);
        const uint16_t nameLength = base::littleEndian16(c + 28);
        const uint16_t extraLength = base::littleEndian16(c + 30);
        const uint16_t commentLength = base::littleEndian16(c + 32);
        const uint64_t recordSize = kCentralSize + nameLength + extraLength + commentLength;
        if (!fits(image, at, recordSize))
            return damaged;
        e.rawName.assign(reinterpret_cast<const char*>(c + kCentralSize), nameLength);
        // Needs rawName already set, since the Unicode Path checksum is taken over it, and must
        // precede the checks below, since it may replace the sizes and the header offset.
        if (!readExtraFields(c + kCentralSize + nameLength, extraLength, e))
            return damaged;
        if (!fits(image, e.headerOffset, kLocalSize) ||
            base::littleEndian32(&image[e.headerOffset]) != kLocalSignature)
            return damaged;
        const uint8_t* l = &image[e.headerOffset];
        const uint16_t localNameLength = base::littleEndian16(l + 26);
        // The lengths come from the local header, whose extra fields may differ from the central
        // ones. With the header at 100, a 5-byte name and 28 extra bytes, the data start at 163.
        e.dataOffset = e.headerOffset + kLocalSize + localNameLength + base::littleEndian16(l + 28);
        if (!fits(image, e.dataOffset, e.compressedSize))
            return damaged;
        // The lengths are compared first, so memcmp runs only when both names are equally long and
        // cannot read past the local one, which the check above placed inside the image.
        e.localNameDiffers = localNameLength != nameLength ||
                             std::memcmp(l + kLocalSize, e.rawName.data(), nameLength) != 0;
        entries.push_back(std::move(e));
        at += recordSize;
    }
    return entries;
}

} // namespace

Result<std::vector<EntryRecord>> readCentralDirectory(std::span<const uint8_t> image)
{
    if (image.size() < kEndSize)
        return Failure{"not a ZIP archive, or incomplete"};
    // The last end record whose directory reads. Its comment may stop short of the end of the
    // file: bsdtar writing to a pipe pads the archive with zeros to its block size.
    Result<std::vector<EntryRecord>> found = Failure{"damaged archive (central directory)"};
    // A comment length has 16 bits, so the search goes back at most 65535 bytes from the last
    // possible position. In an image of 100000 bytes it stops at 34443.
    const size_t lowest = image.size() > kEndSize + 0xffff ? image.size() - kEndSize - 0xffff : 0;
    for (size_t end = image.size() - kEndSize;; --end) {
        if (base::littleEndian32(&image[end]) == kEndSignature &&
            end + kEndSize + base::littleEndian16(&image[end + 20]) <= image.size()) {
            // A signature that merely occurs inside a comment or data normally fails here, and the
            // search goes on to earlier positions.
            found = readDirectoryOf(image, end);
            if (found)
                return found;
        }
        // Tested before the decrement, since end is unsigned and would wrap below zero when lowest
        // is 0.
        if (end == lowest)
            return found;
    }
}

bool entriesOverlap(const std::vector<EntryRecord>& entries)
{
    std::vector<std::pair<uint64_t, uint64_t>> ranges; // local header, end of data
    ranges.reserve(entries.size());
    for (const EntryRecord& e : entries)
        ranges.emplace_back(e.headerOffset, e.dataOffset + e.compressedSize);
    std::sort(ranges.begin(), ranges.end());
    // Neighbours are enough once sorted: a range that reaches into a later one also reaches into
    // the one right after it. Two records sharing a local header count as overlapping even without
    // data, as a range spans at least the 30 header bytes.
    for (size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].first < ranges[i - 1].second)
            return true;
    }
    return false;
}

} // namespace corvanta::extractor
