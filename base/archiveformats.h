#pragma once

// What the watcher, the extractor and the front end know of each archive format, in one table:
// its endings, the bytes its files start with, how its arrival is known to be whole, which
// reader extracts it and the words that name it; and the words for a split set that lacks a
// part. Split-part naming lives beside the names (archivenames.h). Plain C++ (no Qt).
// A new format is a row here (and an ArchiveFormat value).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvanta::base {

// In the table's order (kFormats).
enum class ArchiveFormat
{
    Zip,
    SevenZip,
    Rar,
    Tar, // plain
    TarGzip,
    TarBzip2,
    TarXz,
    TarZstd,
    TarLz4,
};

// The bytes every 7z archive starts with.
inline constexpr std::string_view kSevenZipSignature{"7z\xBC\xAF\x27\x1C", 6};

// The bytes every RAR archive (4 and before) and every RAR 5 archive starts with.
inline constexpr std::array<std::uint8_t, 7> kRar4Signature{'R', 'a', 'r', '!', 0x1a, 0x07, 0x00};
inline constexpr std::array<std::uint8_t, 8> kRar5Signature{'R',  'a',  'r',  '!',
                                                            0x1a, 0x07, 0x01, 0x00};

// How the watcher knows an archive has fully arrived.
enum class Completeness
{
    EndMarker,   // its structure ends in a record that can be checked cheaply
    QuietPeriod, // no such end: it is whole once it has stopped changing for a while
};

// Which reader the extractor hands the archive to.
enum class ReaderFamily
{
    ZipReader,      // our own
    SevenZipReader, // our own
    Libarchive,
};

// Bytes a format's files carry at a fixed place from their start.
struct Magic
{
    std::size_t offset = 0;
    std::string_view bytes; // empty: none
};

struct FormatFacts
{
    ArchiveFormat format;
    std::array<std::string_view, 3> endings; // lower case; empty ones unused
    std::array<Magic, 2> magic;              // either one marks the format; empty ones unused
    Completeness completeness;
    ReaderFamily family;
    std::string_view kindWords; // "gzip-compressed tar archive"
    std::string_view doneVerb;  // what the log and the notification say happened to it
};

using namespace std::string_view_literals;

// In ArchiveFormat's order, which is also the order in which formatOfHead tries the first
// bytes: a tar whose first member's name starts with "PK" is named a ZIP there, while the
// extractor still hands it to libarchive, as it does whatever any Libarchive row's bytes match.
inline constexpr std::array kFormats{
    FormatFacts{ArchiveFormat::Zip,
                {".zip"},
                {Magic{0, "PK"sv}},
                Completeness::EndMarker,
                ReaderFamily::ZipReader,
                "ZIP archive",
                "unzipped"},
    FormatFacts{ArchiveFormat::SevenZip,
                {".7z"},
                {Magic{0, kSevenZipSignature}},
                Completeness::EndMarker,
                ReaderFamily::SevenZipReader,
                "7z archive",
                "extracted"},
    // RAR 4 and RAR 5 share their first six bytes.
    FormatFacts{ArchiveFormat::Rar,
                {".rar"},
                {Magic{0, "Rar!\x1A\x07"sv}},
                Completeness::EndMarker,
                ReaderFamily::Libarchive,
                "RAR archive",
                "extracted"},
    // Old tar headers carry no magic: only the name tells them.
    FormatFacts{ArchiveFormat::Tar,
                {".tar"},
                {Magic{257, "ustar"sv}},
                Completeness::QuietPeriod,
                ReaderFamily::Libarchive,
                "tar archive",
                "extracted"},
    FormatFacts{ArchiveFormat::TarGzip,
                {".tar.gz", ".tgz"},
                {Magic{0, "\x1F\x8B"sv}},
                Completeness::QuietPeriod,
                ReaderFamily::Libarchive,
                "gzip-compressed tar archive",
                "extracted"},
    FormatFacts{ArchiveFormat::TarBzip2,
                {".tar.bz2", ".tbz2", ".tbz"},
                {Magic{0, "BZh"sv}},
                Completeness::QuietPeriod,
                ReaderFamily::Libarchive,
                "bzip2-compressed tar archive",
                "extracted"},
    // xz's stream footer ends the file.
    FormatFacts{ArchiveFormat::TarXz,
                {".tar.xz", ".txz"},
                {Magic{0, "\xFD"
                          "7zXZ\0"sv}},
                Completeness::EndMarker,
                ReaderFamily::Libarchive,
                "xz-compressed tar archive",
                "extracted"},
    // A frame; skippable frames before it (pzstd writes one) are stepped over by
    // startsZstdStream.
    FormatFacts{ArchiveFormat::TarZstd,
                {".tar.zst", ".tzst"},
                {Magic{0, "\x28\xB5\x2F\xFD"sv}},
                Completeness::QuietPeriod,
                ReaderFamily::Libarchive,
                "zstd-compressed tar archive",
                "extracted"},
    // lz4's frame, and its legacy frame (lz4 -l).
    FormatFacts{ArchiveFormat::TarLz4,
                {".tar.lz4", ".tlz4"},
                {Magic{0, "\x04\x22\x4D\x18"sv}, Magic{0, "\x02\x21\x4C\x18"sv}},
                Completeness::QuietPeriod,
                ReaderFamily::Libarchive,
                "lz4-compressed tar archive",
                "extracted"},
};

constexpr const FormatFacts& formatFacts(ArchiveFormat format)
{
    return *std::find_if(kFormats.begin(), kFormats.end(),
                         [format](const FormatFacts& facts) { return facts.format == format; });
}

// Whether head (a file's first bytes) carries the format's magic. zstd's is also found behind
// skippable frames.
bool startsLike(const FormatFacts& facts, std::span<const std::uint8_t> head);

// The first format in the table whose magic head carries; nothing when none does.
std::optional<ArchiveFormat> formatOfHead(std::span<const std::uint8_t> head);

// Whether the bytes start a zstd stream: a frame, or skippable frames (pzstd writes one first)
// before a frame, as far as the bytes go.
bool startsZstdStream(std::span<const std::uint8_t> head);

// A ZIP archive's end record: 22 bytes, then a comment of up to 65,535.
inline constexpr std::size_t kZipEndRecordSize = 22;
inline constexpr std::size_t kZipLongestComment = 0xffff;

// Where in tail (the last bytes of a file, up to its end) the ZIP end record lies whose
// comment reaches exactly to the end of the file; nothing when there is none. The last such
// record is taken, as readers take it.
std::optional<std::size_t> zipEndRecordIn(std::span<const std::uint8_t> tail);

// Why a split set is not read while one of its parts is not there: "part 3 of the set is
// missing (name.part3.rar)". partName is the missing part's file name as it is shown.
std::string missingPartReason(std::uint32_t part, std::string_view partName);

} // namespace corvanta::base
