/*
 * Judges from a file's size and a few positioned reads whether an archive has arrived whole,
 * without unpacking it. examineArchive hands the file to its format's examiner, which reads
 * through the ReadAt callback and fills an ArchiveStructure. ZIP, 7z and xz are checked from the
 * records that locate their directory, header or index, while RAR is walked block by block. An
 * examiner returns what it has filled in so far as soon as a read fails or a field does not fit.
 * Sizes and offsets taken from the file are compared by subtraction, so a huge value cannot wrap
 * past a check.
 */
#include "archivecompleteness.h"

#include "archiveformats.h"
#include "littleendian.h"
#include "treefiles.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>
#include <zlib.h>

namespace corvanta::watcher {
namespace {

using base::ArchiveFormat;

// Passing the result of one piece as crc continues the checksum, so a run read in pieces gives the
// same value as one pass.
std::uint32_t crc32Of(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0)
{
    return static_cast<std::uint32_t>(
        ::crc32_z(crc, bytes.data(), static_cast<z_size_t>(bytes.size())));
}

// The checksum of length bytes at offset, read a piece at a time.
std::optional<std::uint32_t> crc32At(const ReadAt& read, std::uint64_t offset, std::uint64_t length)
{
    // The buffer holds 64 KB at most, so 150000 bytes are read as 65536, 65536 and 18928. A length
    // of zero skips the loop and gives 0, the checksum of no bytes.
    std::vector<std::uint8_t> piece(
        static_cast<std::size_t>(std::min<std::uint64_t>(length, 1 << 16)));
    std::uint32_t crc = 0;
    while (length > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length, piece.size()));
        // The empty result equals no stored checksum, so callers compare directly and a failed
        // read counts as a mismatch.
        if (!read(offset, std::span(piece).first(n)))
            return std::nullopt;
        crc = crc32Of(std::span(piece).first(n), crc);
        offset += n;
        length -= n;
    }
    return crc;
}

// ---- ZIP

constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint64_t kEndSize = base::kZipEndRecordSize;
constexpr std::uint64_t kZip64LocatorSize = 20;
constexpr std::uint64_t kZip64EndSize = 56;
constexpr std::uint64_t kMaxCommentSize = base::kZipLongestComment;

// The offset of the end record whose comment reaches exactly to the end of the file.
std::optional<std::uint64_t> findEndRecord(std::uint64_t size, const ReadAt& read)
{
    // The comment's length varies, so the record may start anywhere in this tail. Taking the
    // minimum keeps size - tailSize from wrapping for a small file.
    const std::uint64_t tailSize = std::min(size, kEndSize + kMaxCommentSize);
    std::vector<std::uint8_t> tail(tailSize);
    if (!read(size - tailSize, tail))
        return std::nullopt;
    if (const std::optional<std::size_t> at = base::zipEndRecordIn(tail))
        return size - tailSize + *at;
    return std::nullopt;
}

ArchiveStructure examineZip(std::uint64_t size, const ReadAt& read)
{
    ArchiveStructure structure;
    if (size < kEndSize)
        return structure;
    const auto endAt = findEndRecord(size, read);
    if (!endAt)
        return structure;
    std::uint8_t end[kEndSize];
    if (!read(*endAt, end))
        return structure;
    std::uint64_t thisDisk = base::littleEndian(std::data(end) + 4, 2);
    std::uint64_t directoryDisk = base::littleEndian(std::data(end) + 6, 2);
    std::uint64_t directorySize = base::littleEndian(std::data(end) + 12, 4);
    std::uint64_t directoryOffset = base::littleEndian(std::data(end) + 16, 4);
    std::uint64_t directoryEnd = *endAt; // where the directory must stop

    std::uint8_t locator[kZip64LocatorSize];
    // The locator sits right before the end record. The size test comes first because the
    // subtraction would wrap when fewer than 20 bytes precede the record.
    const bool zip64 = *endAt >= kZip64LocatorSize && read(*endAt - kZip64LocatorSize, locator) &&
                       base::littleEndian(std::data(locator), 4) == kZip64LocatorSignature;
    if (zip64) {
        const std::uint64_t recordAt = base::littleEndian(std::data(locator) + 8, 8);
        const std::uint64_t locatorAt = *endAt - kZip64LocatorSize;
        std::uint8_t record[kZip64EndSize];
        // The 56 bytes must fit before the locator. A gap between the two is accepted, as the
        // record may carry further data.
        if (recordAt > locatorAt || locatorAt - recordAt < kZip64EndSize ||
            !read(recordAt, record) ||
            base::littleEndian(std::data(record), 4) != kZip64EndSignature)
            return structure;
        thisDisk = base::littleEndian(std::data(record) + 16, 4);
        directoryDisk = base::littleEndian(std::data(record) + 20, 4);
        directorySize = base::littleEndian(std::data(record) + 40, 8);
        directoryOffset = base::littleEndian(std::data(record) + 48, 8);
        // The ZIP64 record stands between the directory and the end record, so the directory has
        // to stop here instead.
        directoryEnd = recordAt;
    } else if (directorySize == 0xffffffff || directoryOffset == 0xffffffff) {
        return structure; // needs the ZIP64 record, which has not arrived
    }
    // A directory cannot start on a later disk than the one holding its end record. The upper
    // bound also keeps the disk count below within 32 bits.
    if (thisDisk >= 0xffff || directoryDisk > thisDisk)
        return structure;
    // Disks are numbered from 0: a last disk of 2 means three parts.
    structure.disks = static_cast<std::uint32_t>(thisDisk + 1);
    structure.volume = thisDisk > 0;
    // With the record at 500 and a directory of 800 bytes, 300 lie in earlier parts and all 500
    // here belong to it. A directory of 300 would have fitted into this part, so that is refused.
    if (directoryDisk != thisDisk) {
        // The directory starts in an earlier part; what lies in this one ends at the record.
        structure.complete = directorySize >= directoryEnd;
        return structure;
    }
    // Adding offset and size could wrap, hence the subtraction. With the end at 1000 and the
    // offset at 900, a size of 100 passes and 101 does not.
    if (directoryOffset > directoryEnd || directorySize > directoryEnd - directoryOffset)
        return structure;
    // An empty archive has no central header to look for, so the end record alone decides.
    if (directorySize == 0) {
        structure.complete = true;
        return structure;
    }
    // Data put before the archive (a self-extractor) shifts the offsets, never the place of
    // the directory right before its end record. Its signature shows that it has been
    // written, not only the end record after it (a downloader may write the end first).
    std::uint8_t header[4];
    // Counted back from the end instead of using directoryOffset: with the end at 5000 and a size
    // of 300 the header is read at 4700, whatever the stored offset says.
    structure.complete = read(directoryEnd - directorySize, header) &&
                         base::littleEndian(std::data(header), 4) == kCentralHeaderSignature;
    return structure;
}

// ---- 7z

constexpr std::uint64_t kSevenZipStartSize = 32;

ArchiveStructure examineSevenZip(std::uint64_t size, const ReadAt& read)
{
    ArchiveStructure structure;
    std::uint8_t start[kSevenZipStartSize];
    // The checksum at byte 8 covers bytes 12 to 31, which hold the end header's offset, length and
    // checksum. They are used only once it matches.
    if (size < kSevenZipStartSize || !read(0, start) ||
        std::memcmp(start, base::kSevenZipSignature.data(), base::kSevenZipSignature.size()) != 0 ||
        crc32Of(std::span(start).subspan(12)) != base::littleEndian(std::data(start) + 8, 4))
        return structure;
    const std::uint64_t offset = base::littleEndian(std::data(start) + 12, 8);
    const std::uint64_t length = base::littleEndian(std::data(start) + 20, 8);
    const std::uint64_t maximum = ~std::uint64_t(0) - kSevenZipStartSize;
    if (offset > maximum || length > maximum - offset)
        return structure;
    // Set before the completeness test, so the caller learns the full size even from a partial
    // file. Offset 1000 and length 200 give 1232.
    structure.setSize = kSevenZipStartSize + offset + length;
    // The header comes last and its checksum shows it was written, not only reserved.
    structure.complete =
        structure.setSize == size && crc32At(read, kSevenZipStartSize + offset, length) ==
                                         base::littleEndian(std::data(start) + 28, 4);
    return structure;
}

// ---- RAR

using base::kRar4Signature;
using base::kRar5Signature;
// A RAR 5 header is at most 2 MB; RAR 4's size field holds 16 bits.
constexpr std::uint64_t kRar5MaxHeader = 2 * 1024 * 1024;
// Zero bytes after the end block, as volumes made to a fixed size carry.
constexpr std::uint64_t kMaxPadding = 64 * 1024;

bool zerosFrom(const ReadAt& read, std::uint64_t offset, std::uint64_t size)
{
    // When more than kMaxPadding bytes remain the answer is no without reading them, which also
    // bounds the buffer.
    if (offset > size || size - offset > kMaxPadding)
        return false;
    std::vector<std::uint8_t> tail(size - offset);
    return read(offset, tail) &&
           std::all_of(tail.begin(), tail.end(), [](std::uint8_t b) { return b == 0; });
}

// RAR 5's variable-length numbers: seven bits a byte, low first.
std::optional<std::uint64_t> readNumber(std::span<const std::uint8_t> bytes, std::size_t& at)
{
    // The bytes 0x96 0x01 give 0x16 + (1 << 7) = 150. at moves past the number; running out of
    // bytes, or ten bytes without a last one, gives nothing.
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64 && at < bytes.size(); shift += 7) {
        const std::uint8_t byte = bytes[at++];
        value |= std::uint64_t(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0)
            return value;
    }
    return std::nullopt;
}

// Walks from header to header, skipping each block's data, until the end block. A file that stops
// at a block boundary without one returns without being marked complete.
ArchiveStructure examineRar5(std::uint64_t size, const ReadAt& read)
{
    enum : std::uint64_t
    {
        Main = 1,
        Encryption = 4,
        End = 5
    };
    ArchiveStructure structure;
    std::uint64_t at = kRar5Signature.size();
    for (;;) {
        // The checksum and the header's size, whose number takes three bytes at most.
        std::uint8_t lead[7];
        if (at > size || size - at < sizeof lead || !read(at, lead))
            return structure;
        // The number starts after the four checksum bytes; readNumber leaves sizeEnd at the first
        // byte behind it.
        std::size_t sizeEnd = 4;
        const auto headerSize = readNumber(std::span(lead).first(7), sizeEnd);
        if (!headerSize || *headerSize == 0 || *headerSize > kRar5MaxHeader ||
            *headerSize > size - at - sizeEnd)
            return structure;
        // The checksum also covers the size number, so the buffer includes it. A one-byte number
        // holding 10 makes 11 bytes, and the type is then read at index 1.
        std::vector<std::uint8_t> header(sizeEnd - 4 + *headerSize);
        if (!read(at + 4, header) || crc32Of(header) != base::littleEndian(std::data(lead), 4))
            return structure;
        std::size_t field = sizeEnd - 4;
        const auto type = readNumber(header, field);
        const auto flags = readNumber(header, field);
        if (!type || !flags)
            return structure;
        // Read only to step over the number: the extra area lies inside the header and is already
        // counted in its size.
        if ((*flags & 1) != 0 && !readNumber(header, field)) // extra area
            return structure;
        std::uint64_t dataSize = 0;
        if ((*flags & 2) != 0) {
            const auto data = readNumber(header, field);
            if (!data)
                return structure;
            dataSize = *data;
        }
        if (*type == Encryption)
            return structure; // the headers after it are encrypted: the quiet period
        if (*type == Main || *type == End) {
            const auto specific = readNumber(header, field);
            if (!specific)
                return structure;
            if (*type == Main)
                structure.volume = (*specific & 1) != 0;
            else
                structure.moreVolumes = (*specific & 1) != 0;
        }
        // A header of 11 bytes in a block at 100 ends at 115. The check on headerSize keeps this
        // within size, so the subtraction below cannot wrap.
        const std::uint64_t blockEnd = at + 4 + header.size();
        if (dataSize > size - blockEnd)
            return structure;
        if (*type == End) {
            structure.complete = zerosFrom(read, blockEnd + dataSize, size);
            return structure;
        }
        at = blockEnd + dataSize;
    }
}

// The same walk as examineRar5, but with fixed-width fields, a 16-bit header checksum and a header
// size that counts the whole header.
ArchiveStructure examineRar4(std::uint64_t size, const ReadAt& read)
{
    enum : std::uint8_t
    {
        Main = 0x73,
        File = 0x74,
        NewSub = 0x7a,
        End = 0x7b
    };
    constexpr std::uint16_t kMainVolume = 0x0001, kMainEncryptedHeaders = 0x0080;
    constexpr std::uint16_t kLongBlock = 0x8000, kLargeFile = 0x0100, kEndNextVolume = 0x0001;
    constexpr std::uint16_t kFileSplitAfter = 0x0002;
    ArchiveStructure structure;
    std::uint64_t at = kRar4Signature.size();
    bool lastFileGoesOn = false;
    for (;;) {
        // A volume may end right after a block, without an end block. This is reported apart from
        // complete, and has to be tested before the lead is read, since no bytes are left for one.
        if (at == size && structure.volume) {
            structure.endsWithoutEndBlock = true;
            structure.moreVolumes = lastFileGoesOn;
            return structure;
        }
        std::uint8_t lead[7];
        if (at > size || size - at < sizeof lead || !read(at, lead))
            return structure; // no end block: the quiet period decides
        const auto type = lead[2];
        const auto flags = static_cast<std::uint16_t>(base::littleEndian(std::data(lead) + 3, 2));
        const std::uint64_t headerSize = base::littleEndian(std::data(lead) + 5, 2);
        // The size includes these seven bytes, so a smaller one is invalid. Refusing it also
        // ensures that each round moves forward.
        if (headerSize < sizeof lead || headerSize > size - at)
            return structure;
        std::vector<std::uint8_t> header(headerSize);
        // The checksum skips its own two bytes and keeps the low 16 bits of the CRC-32.
        if (!read(at, header) || (crc32Of(std::span(header).subspan(2)) & 0xffff) !=
                                     base::littleEndian(std::data(header), 2))
            return structure;
        std::uint64_t dataSize = 0;
        // File and NewSub blocks carry a data size even when the long-block flag is not set.
        if ((flags & kLongBlock) != 0 || type == File || type == NewSub) {
            if (headerSize < 11)
                return structure;
            dataSize = base::littleEndian(std::data(header) + 7, 4);
            // Large files keep the upper half of the size at byte 32: a low half of 16 and an
            // upper half of 1 make 4294967312 bytes.
            if ((type == File || type == NewSub) && (flags & kLargeFile) != 0) {
                if (headerSize < 36)
                    return structure;
                dataSize |= base::littleEndian(std::data(header) + 32, 4) << 32;
            }
        }
        // Each file block overwrites this, so at the end of the volume it tells whether the last
        // file continues in the next one.
        if (type == File)
            lastFileGoesOn = (flags & kFileSplitAfter) != 0;
        if (type == Main) {
            structure.volume = (flags & kMainVolume) != 0;
            if ((flags & kMainEncryptedHeaders) != 0)
                return structure; // the headers after it are encrypted: the quiet period
        }
        const std::uint64_t blockEnd = at + headerSize;
        if (dataSize > size - blockEnd)
            return structure;
        if (type == End) {
            structure.moreVolumes = (flags & kEndNextVolume) != 0;
            structure.complete = zerosFrom(read, blockEnd + dataSize, size);
            return structure;
        }
        at = blockEnd + dataSize;
    }
}

ArchiveStructure examineRar(std::uint64_t size, const ReadAt& read)
{
    // Sized for the longer signature; each comparison below stops at its own signature's length.
    std::uint8_t signature[kRar5Signature.size()];
    if (size < sizeof signature || !read(0, signature))
        return {};
    if (std::equal(kRar5Signature.begin(), kRar5Signature.end(), signature))
        return examineRar5(size, read);
    if (std::equal(kRar4Signature.begin(), kRar4Signature.end(), signature))
        return examineRar4(size, read);
    return {};
}

// ---- xz

constexpr std::uint64_t kXzHeaderSize = 12;
constexpr std::uint64_t kXzFooterSize = 12;

ArchiveStructure examineXz(std::uint64_t size, const ReadAt& read)
{
    ArchiveStructure structure;
    std::uint8_t header[kXzHeaderSize];
    std::uint8_t footer[kXzFooterSize];
    // Header and footer each carry a checksum of their own fields: bytes 6 and 7 in the header,
    // bytes 4 to 9 in the footer. The size test first keeps the two from overlapping.
    if (size < kXzHeaderSize + kXzFooterSize || !read(0, header) ||
        !base::startsLike(base::formatFacts(ArchiveFormat::TarXz), header) ||
        crc32Of(std::span(header).subspan(6, 2)) != base::littleEndian(std::data(header) + 8, 4) ||
        !read(size - kXzFooterSize, footer) || footer[10] != 'Y' || footer[11] != 'Z' ||
        crc32Of(std::span(footer).subspan(4, 6)) != base::littleEndian(std::data(footer), 4))
        return structure;
    // The index before the footer: its indicator byte first, its checksum last.
    const std::uint64_t indexSize = (base::littleEndian(std::data(footer) + 4, 4) + 1) * 4;
    // The footer stores the index size in units of four bytes, less one: a stored 2 means 12
    // bytes. The index must fit between header and footer.
    if (indexSize > size - kXzHeaderSize - kXzFooterSize)
        return structure;
    // In a file of 1000 bytes a 12-byte index starts at 976; its checksum at 984 covers the eight
    // bytes before it.
    const std::uint64_t indexAt = size - kXzFooterSize - indexSize;
    std::uint8_t indicator[1];
    std::uint8_t checksum[4];
    structure.complete =
        read(indexAt, indicator) && indicator[0] == 0 && read(indexAt + indexSize - 4, checksum) &&
        crc32At(read, indexAt, indexSize - 4) == base::littleEndian(std::data(checksum), 4);
    return structure;
}

} // namespace

// A format needs both an EndMarker entry in the facts table and a case here; with only one of them
// it gets the default structure.
ArchiveStructure examineArchive(ArchiveFormat format, std::uint64_t size, const ReadAt& read)
{
    if (!hasStructuralEnd(format))
        return {}; // no end that can be checked cheaply
    switch (format) {
    case ArchiveFormat::Zip:
        return examineZip(size, read);
    case ArchiveFormat::SevenZip:
        return examineSevenZip(size, read);
    case ArchiveFormat::Rar:
        return examineRar(size, read);
    case ArchiveFormat::TarXz:
        return examineXz(size, read);
    default:
        break; // the table says the quiet period decides
    }
    return {};
}

bool hasStructuralEnd(ArchiveFormat format)
{
    return base::formatFacts(format).completeness == base::Completeness::EndMarker;
}

// Looks for a ZIP ending only; the other formats go through examineArchive.
bool isCompleteArchive(std::uint64_t size, const ReadAt& read)
{
    return examineZip(size, read).complete;
}

// The reader keeps only the descriptor's number, so the caller has to hold the file open for as
// long as the reader is used.
ReadAt readerOf(int fd)
{
    return [fd](std::uint64_t offset, std::span<std::uint8_t> buffer) {
        return readAt(fd, offset, buffer);
    };
}

} // namespace corvanta::watcher
