#include "formats.h"

#include "archiveformats.h"
#include "archivenames.h"
#include "filedescriptor.h"
#include "littleendian.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace corvanta::extractor {

using corvanta::base::FileDescriptor;

namespace {

bool startsWith(const unsigned char* data, size_t size, std::string_view magic)
{
    return size >= magic.size() && std::memcmp(data, magic.data(), magic.size()) == 0;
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
    struct stat st
    {
    };
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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
    if (pread(fd, tail.data(), want, static_cast<off_t>(size - want)) != static_cast<ssize_t>(want))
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
    const corvanta::base::FileDescriptor fd(
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st
    {
    };
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return 1;
    return zipDiskCount(fd.get(), static_cast<uint64_t>(st.st_size));
}

// The first bytes of a regular file (never blocking on a FIFO put in an archive's place); 0
// bytes for anything else.
size_t readHead(const std::string& path, unsigned char* head, size_t size)
{
    const corvanta::base::FileDescriptor fd(
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st
    {
    };
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    const ssize_t n = pread(fd.get(), head, size, 0);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

std::string kindReason(corvanta::base::ArchiveFormat format)
{
    using corvanta::base::ArchiveFormat;
    const char* kind = "ZIP archive";
    switch (format) {
    case ArchiveFormat::Zip:
        break;
    case ArchiveFormat::SevenZip:
        kind = "7z archive";
        break;
    case ArchiveFormat::Rar:
        kind = "RAR archive";
        break;
    case ArchiveFormat::Tar:
        kind = "tar archive";
        break;
    case ArchiveFormat::TarGzip:
        kind = "gzip-compressed tar archive";
        break;
    case ArchiveFormat::TarBzip2:
        kind = "bzip2-compressed tar archive";
        break;
    case ArchiveFormat::TarXz:
        kind = "xz-compressed tar archive";
        break;
    case ArchiveFormat::TarZstd:
        kind = "zstd-compressed tar archive";
        break;
    case ArchiveFormat::TarLz4:
        kind = "lz4-compressed tar archive";
        break;
    }
    return std::string("not a ") + kind + ", or incomplete";
}

std::string fileName(const std::string& path)
{
    const size_t cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

} // namespace

bool startsZstdStream(const unsigned char* data, size_t size)
{
    size_t at = 0;
    // Skippable frames: a magic number from 0x184D2A50 to 0x184D2A5F, a 4-byte length, then
    // that many bytes.
    while (size - at >= 8 && (data[at] & 0xF0) == 0x50 &&
           std::memcmp(data + at + 1, "\x2A\x4D\x18", 3) == 0) {
        const uint64_t length = base::littleEndian(data + at + 4, 4);
        if (length > size - at - 8)
            return at > 0; // what follows is beyond the bytes looked at
        at += 8 + static_cast<size_t>(length);
    }
    return size - at >= 4 && std::memcmp(data + at, "\x28\xB5\x2F\xFD", 4) == 0;
}

ArchiveFamily archiveFamily(const std::string& path)
{
    unsigned char head[512] = {};
    ssize_t size = 0;
    {
        // Never blocks on a FIFO put in an archive's place; whatever is not a regular file
        // goes to the ZIP reader, which refuses it with its reason.
        const corvanta::base::FileDescriptor fd(
            ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st
        {
        };
        if (fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
            size = pread(fd.get(), head, sizeof head, 0);
            // The .zip part of a split set starts wherever the writer cut it; libarchive reads
            // the parts joined.
            if (endsWithNoCase(path, ".zip") &&
                zipDiskCount(fd.get(), static_cast<uint64_t>(st.st_size)) > 1)
                return ArchiveFamily::Libarchive;
        }
    }
    const size_t n = size > 0 ? static_cast<size_t>(size) : 0;
    using namespace std::string_view_literals;
    for (const std::string_view magic :
         {corvanta::base::kSevenZipSignature, "Rar!\x1A\x07"sv, "\x1F\x8B"sv, "BZh"sv,
          "\xFD"
          "7zXZ\0"sv,
          // lz4's frame, and its legacy frame (lz4 -l)
          "\x04\x22\x4D\x18"sv, "\x02\x21\x4C\x18"sv}) {
        if (startsWith(head, n, magic))
            return ArchiveFamily::Libarchive;
    }
    if (startsZstdStream(head, n))
        return ArchiveFamily::Libarchive;
    if (n >= 262 && std::memcmp(head + 257, "ustar", 5) == 0)
        return ArchiveFamily::Libarchive;
    // Old tar headers carry no magic; their name tells them.
    if (!startsWith(head, n, "PK") && endsWithNoCase(path, ".tar"))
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
    if (startsWith(head, n, corvanta::base::kSevenZipSignature))
        return kindReason(ArchiveFormat::SevenZip);
    if (startsWith(head, n, "Rar!\x1A\x07"))
        return kindReason(ArchiveFormat::Rar);
    if (startsWith(head, n, "\x1F\x8B"))
        return kindReason(ArchiveFormat::TarGzip);
    if (startsWith(head, n, "BZh"))
        return kindReason(ArchiveFormat::TarBzip2);
    if (startsWith(head, n, "\xFD\x37zXZ"))
        return kindReason(ArchiveFormat::TarXz);
    if (startsZstdStream(head, n))
        return kindReason(ArchiveFormat::TarZstd);
    if (startsWith(head, n, "\x04\x22\x4D\x18") || startsWith(head, n, "\x02\x21\x4C\x18"))
        return kindReason(ArchiveFormat::TarLz4);
    if (startsWith(head, n, "PK"))
        return kindReason(ArchiveFormat::Zip);
    return kindReason(ArchiveFormat::Tar);
}

std::string misnamedReason(const std::string& path)
{
    const auto named = corvanta::base::parseArchiveName(fileName(path));
    if (!named || named->format == corvanta::base::ArchiveFormat::Zip)
        return {};
    unsigned char head[2] = {};
    if (readHead(path, head, sizeof head) == 2 && startsWith(head, 2, "PK"))
        return {};
    // Missing, or not a regular file: the ZIP reader's reasons say so.
    struct stat st
    {
    };
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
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
