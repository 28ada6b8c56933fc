#include "formats.h"

#include "archiveformats.h"
#include "archivenames.h"
#include "common/filebytes.h"
#include "common/filemodes.h"
#include "filedescriptor.h"
#include "littleendian.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <vector>

namespace corvanta::extractor {

using corvanta::base::FileDescriptor;

namespace {

bool startsLikeZip(const unsigned char* data, size_t size)
{
    return corvanta::base::startsLike(
        corvanta::base::formatFacts(corvanta::base::ArchiveFormat::Zip),
        std::span<const unsigned char>(data, size));
}

bool endsWithNoCase(const std::string& text, std::string_view ending)
{
    return text.size() >= ending.size() &&
           std::equal(ending.begin(), ending.end(), text.end() - ending.size(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

bool isRegularFile(const std::string& path)
{
    FileFacts st;
    return pathFacts(path, st) && st.type == S_IFREG;
}

// How many disks the ZIP archive whose last part is open on fd was written on, by its end of
// central directory record (and the ZIP64 locator before it when the record's field is full).
// 1 for an archive in one piece, or when no record is found.
uint32_t zipDiskCount(int fd, uint64_t size)
{
    // The record is 22 bytes and its comment up to 65,535 more.
    constexpr size_t kTail = 22 + 65535 + 20;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size, kTail));
    if (want < 22)
        return 1;
    std::vector<unsigned char> tail(want);
    if (readAt(fd, tail.data(), want, size - want) != static_cast<ssize_t>(want))
        return 1;
    const std::optional<size_t> at = corvanta::base::zipEndRecordIn(tail);
    if (!at)
        return 1;
    const unsigned char* p = tail.data() + *at;
    const uint32_t disk = base::littleEndian(p + 4, 2);
    if (disk != 0xFFFF)
        return disk + 1;
    if (*at >= 20 && std::memcmp(p - 20, "PK\x06\x07", 4) == 0)
        return std::max<uint32_t>(1, base::littleEndian(p - 20 + 16, 4));
    return 1;
}

uint32_t zipDiskCount(const std::string& path)
{
    const corvanta::base::FileDescriptor fd(openForReading(path));
    FileFacts st;
    if (!fd.valid() || !fileFacts(fd.get(), st) || st.type != S_IFREG)
        return 1;
    return zipDiskCount(fd.get(), st.size);
}

// The first bytes of a regular file (never blocking on a FIFO put in an archive's place); 0
// bytes for anything else.
size_t readHead(const std::string& path, unsigned char* head, size_t size)
{
    const corvanta::base::FileDescriptor fd(openForReading(path));
    FileFacts st;
    if (!fd.valid() || !fileFacts(fd.get(), st) || st.type != S_IFREG)
        return 0;
    const ssize_t n = readAt(fd.get(), head, size, 0);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

std::string kindReason(corvanta::base::ArchiveFormat format)
{
    return "not a " + std::string(corvanta::base::formatFacts(format).kindWords) +
           ", or incomplete";
}

std::string fileName(const std::string& path)
{
    const size_t cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

} // namespace

ArchiveFamily archiveFamily(const std::string& path)
{
    unsigned char head[512] = {};
    ssize_t size = 0;
    {
        // Never blocks on a FIFO put in an archive's place; whatever is not a regular file
        // goes to the ZIP reader, which refuses it with its reason.
        const corvanta::base::FileDescriptor fd(openForReading(path));
        FileFacts st;
        if (fd.valid() && fileFacts(fd.get(), st) && st.type == S_IFREG) {
            size = readAt(fd.get(), head, sizeof head, 0);
            // The .zip part of a split set starts wherever the writer cut it; libarchive reads
            // the parts joined.
            if (endsWithNoCase(path, ".zip") && zipDiskCount(fd.get(), st.size) > 1)
                return ArchiveFamily::Libarchive;
        }
    }
    const size_t n = size > 0 ? static_cast<size_t>(size) : 0;
    const std::span<const unsigned char> bytes(head, n);
    for (const auto& facts : corvanta::base::kFormats) {
        if (facts.family == corvanta::base::ReaderFamily::SevenZipReader &&
            corvanta::base::startsLike(facts, bytes))
            return ArchiveFamily::SevenZip;
        if (facts.family == corvanta::base::ReaderFamily::Libarchive &&
            corvanta::base::startsLike(facts, bytes))
            return ArchiveFamily::Libarchive;
    }
    // Old tar headers carry no magic; their name tells them.
    const auto named = corvanta::base::parseArchiveName(fileName(path));
    if (!startsLikeZip(head, n) && named && named->format == corvanta::base::ArchiveFormat::Tar)
        return ArchiveFamily::Libarchive;
    return ArchiveFamily::Zip;
}

std::string unrecognisedReason(const std::string& path)
{
    using corvanta::base::ArchiveFormat;
    if (const auto named = corvanta::base::parseArchiveName(fileName(path)))
        return kindReason(named->format);
    unsigned char head[512] = {};
    const size_t n = readHead(path, head, sizeof head);
    // Old tar headers carry no magic: whatever else is unrecognised is called a tar.
    return kindReason(corvanta::base::formatOfHead(std::span<const unsigned char>(head, n))
                          .value_or(ArchiveFormat::Tar));
}

std::string misnamedReason(const std::string& path)
{
    const auto named = corvanta::base::parseArchiveName(fileName(path));
    if (!named || named->format == corvanta::base::ArchiveFormat::Zip)
        return {};
    unsigned char head[2] = {};
    if (startsLikeZip(head, readHead(path, head, sizeof head)))
        return {};
    // Missing, or not a regular file: the ZIP reader's reasons say so.
    FileFacts st;
    if (!pathFacts(path, st) || st.type != S_IFREG)
        return {};
    return kindReason(named->format);
}

ArchiveParts archiveParts(const std::string& first)
{
    using corvanta::base::SplitNaming;
    ArchiveParts parts;
    parts.paths.push_back(first);
    const auto named = corvanta::base::parseArchiveName(first);
    if (!named || !named->naming)
        return parts;
    const auto addFollowingParts = [&](std::uint32_t number) {
        while (const auto next = corvanta::base::splitPartName(first, ++number)) {
            if (!isRegularFile(*next))
                break;
            parts.paths.push_back(*next);
        }
    };
    switch (*named->naming) {
    case SplitNaming::RarParts:
        addFollowingParts(named->part);
        break;
    case SplitNaming::SevenZipParts:
        parts.joined = true;
        addFollowingParts(named->part);
        break;
    case SplitNaming::RarOld:
        // name.rar, then name.r00 ... name.r99, then name.s00 ...
        if (named->part == 1)
            addFollowingParts(1);
        break;
    case SplitNaming::ZipParts:
        if (const uint32_t disks = named->part == 0 ? zipDiskCount(first) : 1; disks > 1) {
            // name.z01 ... then name.zip, which holds the last disk and the directory.
            parts.joined = true;
            parts.zipSet = true;
            parts.paths.clear();
            for (uint32_t disk = 1; disk < disks; ++disk) {
                const std::optional<std::string> part = corvanta::base::splitPartName(first, disk);
                if (!part || !isRegularFile(*part)) {
                    parts.missing =
                        corvanta::base::missingPartReason(disk, fileName(part.value_or(first)));
                    break;
                }
                parts.paths.push_back(*part);
            }
            parts.paths.push_back(first);
        }
        break;
    }
    return parts;
}

} // namespace corvanta::extractor
