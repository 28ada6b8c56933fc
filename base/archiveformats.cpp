/*
 * Recognises archive formats by their first bytes and finds a ZIP's end record. formatOfHead asks
 * startsLike about the kFormats rows in order; startsLike compares a row's magic bytes, but leaves
 * the zstd row to startsZstdStream. The functions keep no state between calls.
 */
#include "archiveformats.h"

#include "littleendian.h"

#include <cstring>

namespace corvanta::base {

bool startsZstdStream(std::span<const std::uint8_t> head)
{
    const std::uint8_t* data = head.data();
    const std::size_t size = head.size();
    std::size_t at = 0;
    // Skippable frames: a magic number from 0x184D2A50 to 0x184D2A5F, a 4-byte length, then
    // that many bytes.
    while (size - at >= 8 && (data[at] & 0xF0) == 0x50 &&
           std::memcmp(data + at + 1, "\x2A\x4D\x18", 3) == 0) {
        const std::uint64_t length = littleEndian(data + at + 4, 4);
        if (length > size - at - 8)
            return at > 0; // what follows is beyond the bytes looked at
        // The length check above keeps at from passing size, so size - at cannot wrap around.
        at += 8 + static_cast<std::size_t>(length);
    }
    const auto frame = formatFacts(ArchiveFormat::TarZstd).magic[0].bytes;
    return size - at >= frame.size() && std::memcmp(data + at, frame.data(), frame.size()) == 0;
}

bool startsLike(const FormatFacts& facts, std::span<const std::uint8_t> head)
{
    if (facts.format == ArchiveFormat::TarZstd)
        return startsZstdStream(head);
    return std::any_of(facts.magic.begin(), facts.magic.end(), [head](const Magic& magic) {
        // An unused entry has to be skipped, since comparing zero bytes would match anything. The
        // tar magic at 257 needs a head of at least 262 bytes.
        return !magic.bytes.empty() && head.size() >= magic.offset + magic.bytes.size() &&
               std::memcmp(head.data() + magic.offset, magic.bytes.data(), magic.bytes.size()) == 0;
    });
}

std::optional<ArchiveFormat> formatOfHead(std::span<const std::uint8_t> head)
{
    for (const auto& facts : kFormats) {
        if (startsLike(facts, head))
            return facts.format;
    }
    return std::nullopt;
}

std::string missingPartReason(std::uint32_t part, std::string_view partName)
{
    return "part " + std::to_string(part) + " of the set is missing (" + std::string(partName) +
           ")";
}

std::optional<std::size_t> zipEndRecordIn(std::span<const std::uint8_t> tail)
{
    constexpr std::uint32_t kSignature = 0x06054b50; // "PK\5\6"
    if (tail.size() < kZipEndRecordSize)
        return std::nullopt;
    for (std::size_t at = tail.size() - kZipEndRecordSize + 1; at-- > 0;) {
        // The comment length at offset 20 must equal the bytes left after the record: in a
        // 100-byte tail, a record at 70 needs 8.
        if (littleEndian32(tail.data() + at) == kSignature &&
            littleEndian16(tail.data() + at + 20) == tail.size() - at - kZipEndRecordSize)
            return at;
    }
    return std::nullopt;
}

} // namespace corvanta::base
